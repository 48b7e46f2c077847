/*
 * Serves the report routes. report turns the query string into a ReportQuery. A non-JSON format
 * becomes an export job answered with its number, while JSON reads into a shared table and is
 * answered once the job ends, through ApiReply::afterJob. clear submits a job that empties the
 * reports for a user and password, and shapes its answer from a shared Clearing. file returns an
 * export's file only after its job has finished in the Done state.
 */
#include "engine/ServiceApiReports.h"

#include "engine/Engine.h"
#include "engine/JobRunner.h"
#include "engine/ReportActions.h"
#include "reports/LogTime.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

namespace {

// Decimal digits only, at most 9 of them; -1 otherwise.
qint64 number(const QString &text)
{
    // At most nine digits keeps the value below 10^9, so the int casts of top and limit in report
    // cannot overflow; a sign, a space or an empty value gives -1.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    return digits.match(text).hasMatch() ? text.toLongLong() : -1;
}

// "YYYY-MM-DD" (the whole day) or "YYYY-MM-DDTHH:MM[:SS]" (to: the whole minute or second), local.
std::optional<QDateTime> moment(const QString &text, bool isEnd)
{
    // The patterns check only the shape; impossible values such as month 13 pass them and are
    // caught by the validity checks that follow.
    static const QRegularExpression day(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    static const QRegularExpression minute(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}$"));
    static const QRegularExpression second(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}$"));
    if (day.match(text).hasMatch()) {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        if (!date.isValid())
            return std::nullopt;
        // A day covers all of it: as from it starts at 00:00, as to it ends at 23:59:59.999.
        return isEnd ? LogTime::at(date, QTime(23, 59, 59, 999)) : LogTime::at(date, QTime(0, 0));
    }
    if (minute.match(text).hasMatch()) {
        QDateTime when = QDateTime::fromString(text, QStringLiteral("yyyy-MM-ddTHH:mm"));
        // Validity is checked on the value that LogTime::at returns for the parsed date and time.
        when = LogTime::at(when.date(), when.time());
        if (!when.isValid())
            return std::nullopt;
        // As to, a minute is taken whole: THH:MM of 10:15 ends at 10:15:59.999.
        return isEnd ? when.addMSecs(59999) : when;
    }
    if (second.match(text).hasMatch()) {
        QDateTime when = QDateTime::fromString(text, QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        when = LogTime::at(when.date(), when.time());
        if (!when.isValid())
            return std::nullopt;
        // As to, a second ends 999 ms later, so the bound includes that whole second.
        return isEnd ? when.addMSecs(999) : when;
    }
    return std::nullopt;
}

// Chosen by the path's suffix; any suffix other than .csv, .html or .pdf is answered as an xlsx
// workbook.
QByteArray contentTypeOf(const QString &path)
{
    if (path.endsWith(QLatin1String(".csv")))
        return "text/csv; charset=utf-8";
    if (path.endsWith(QLatin1String(".html")))
        return "text/html; charset=utf-8";
    if (path.endsWith(QLatin1String(".pdf")))
        return "application/pdf";
    return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
}

// Values are paired with columns by index, up to the shorter of the two; a number column holding a
// LongLong stays a JSON number, and every other value becomes text through Reports::dataText.
QJsonObject reportJson(const ReportTable &table, const QString &name, const QString &fromText, const QString &toText,
                       ReportKind kind)
{
    QJsonArray rows;
    for (const QVariantList &values : table.rows) {
        QJsonObject row;
        for (int i = 0; i < static_cast<int>(table.columns.size()) && i < values.size(); ++i) {
            const QVariant &value = values[i];
            if (table.columns[i].isNumber && value.typeId() == QMetaType::LongLong)
                row.insert(table.columns[i].key, value.toLongLong());
            else
                row.insert(table.columns[i].key, Reports::dataText(value));
        }
        rows.append(row);
    }
    // from and to echo the query text as given, or null when absent.
    QJsonObject answer{{QStringLiteral("report"), name},
                       {QStringLiteral("from"), fromText.isEmpty() ? QJsonValue() : QJsonValue(fromText)},
                       {QStringLiteral("to"), toText.isEmpty() ? QJsonValue() : QJsonValue(toText)},
                       {QStringLiteral("unreadable"), table.unreadable},
                       {QStringLiteral("rows"), rows}};
    // Only the General report carries next, and it is null when the table's next is null.
    if (kind == ReportKind::General)
        answer.insert(QStringLiteral("next"), table.next.isNull() ? QJsonValue() : QJsonValue(table.next.toLongLong()));
    return answer;
}

} // namespace

// The report name must be known before any query field is read; an unknown name is 404 with at
// most 32 of its characters repeated.
ApiReply ReportsApi::report(ApiContext &context, const ApiRequest &request)
{
    const QString name = request.capture("report");
    const std::optional<ReportKind> kind = reportKindNamed(name);
    if (!kind)
        return ApiReply::error(HttpStatus::NotFound, QStringLiteral("no report %1").arg(name.left(32)));
    ReportQuery query;
    query.kind = *kind;
    ReportFormat format = ReportFormat::Json;
    QString fromText;
    QString toText;
    bool hasLimit = false;
    // Fields are read in order, and a repeated field keeps its last value; top applies only to
    // MostSearched, and after and limit only to General, so on any other report they fall through
    // to the unknown-field refusal.
    for (const auto &[key, value] : QUrlQuery(request.http().url()).queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("format")) {
            const std::optional<ReportFormat> named = formatNamed(value);
            if (!named)
                return ApiReply::error(HttpStatus::BadRequest, QStringLiteral("format: json, csv, xlsx, html or pdf"));
            format = *named;
        } else if (key == QLatin1String("from") || key == QLatin1String("to")) {
            const bool isEnd = key == QLatin1String("to");
            const std::optional<QDateTime> when = moment(value, isEnd);
            if (!when)
                return ApiReply::error(HttpStatus::BadRequest,
                                       key + QStringLiteral(": YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS]"));
            (isEnd ? query.to : query.from) = when;
            (isEnd ? toText : fromText) = value;
        } else if (key == QLatin1String("top") && query.kind == ReportKind::MostSearched) {
            const qint64 top = number(value);
            // Zero, a negative number and non-digits all come out below 1 here.
            if (top < 1)
                return ApiReply::error(HttpStatus::BadRequest, QStringLiteral("top: a number from 1"));
            query.top = static_cast<int>(top);
        } else if (key == QLatin1String("after") && query.kind == ReportKind::General) {
            const qint64 after = number(value);
            if (after < 0)
                return ApiReply::error(HttpStatus::BadRequest, QStringLiteral("after: a row number from 0"));
            query.hasAfter = true;
            query.after = after;
        } else if (key == QLatin1String("limit") && query.kind == ReportKind::General) {
            const qint64 limit = number(value);
            if (limit < 1 || limit > ReportsApi::kMaxLimit)
                return ApiReply::error(HttpStatus::BadRequest,
                                       QStringLiteral("limit: a number from 1 to %1").arg(ReportsApi::kMaxLimit));
            query.limit = static_cast<int>(limit);
            hasLimit = true;
        } else {
            return ApiReply::error(HttpStatus::BadRequest,
                                   QStringLiteral("%1: unknown query field for this report").arg(key.left(64)));
        }
    }
    // Checked after the loop, so from and to may come in either order.
    if (query.from && query.to && *query.from > *query.to)
        return ApiReply::error(HttpStatus::BadRequest, QStringLiteral("from: after to"));

    ReportActions &actions = context.engine.reportActions();
    // Every format except JSON becomes an export job, and the answer carries that job's number.
    if (format != ReportFormat::Json) {
        qint64 job = 0;
        const ReportActions::Refusal refusal = actions.submitExport(query, format, QString(), &job); // sets job
        return ApiReply::of(refusal, job);
    }

    // The default limit applies only to JSON reads of the General report made without a limit
    // field.
    if (query.kind == ReportKind::General && !hasLimit)
        query.limit = ReportsApi::kDefaultLimit;
    // The read job fills this table while the reply lambda keeps it alive through its own
    // shared_ptr until the answer is built.
    auto table = std::make_shared<ReportTable>();
    qint64 job = 0;
    if (const ReportActions::Refusal refusal = actions.submitRead(query, table, &job); refusal.isRefused())
        return ApiReply::of(refusal, job);
    // The lambda holds copies of everything it uses; Cancelled gives 409, any other end but Done
    // gives 500 with the job's error or a default text.
    return ApiReply::afterJob(job, [table, name, fromText, toText, kind = query.kind](const JobSnapshot &read) {
        if (read.state == JobState::Cancelled)
            return ApiReply::error(HttpStatus::Conflict, QStringLiteral("the report read was cancelled"));
        if (read.state != JobState::Done)
            return ApiReply::error(HttpStatus::ServerError,
                                   read.error.isEmpty() ? QStringLiteral("the report was not read") : read.error);
        return ApiReply::json(HttpStatus::Ok, reportJson(*table, name, fromText, toText, kind));
    });
}

ApiReply ReportsApi::clear(ApiContext &context, const ApiRequest &request)
{
    ApiReply refusal;
    const std::optional<QJsonObject> body = request.object(
        &refusal, QStringList{QStringLiteral("user"), QStringLiteral("password")});
    if (!body)
        return refusal;
    const QJsonObject &fields = *body;
    // Both fields must be text; empty text passes this check.
    for (const QString &field : {QStringLiteral("user"), QStringLiteral("password")})
        if (!fields.value(field).isString())
            return ApiReply::error(HttpStatus::BadRequest, field + QStringLiteral(": text is expected"));
    auto clearing = std::make_shared<ReportActions::Clearing>();
    qint64 job = 0;
    const ReportActions::Refusal refused = context.engine.reportActions().submitClear(
        fields.value(QStringLiteral("user")).toString(), fields.value(QStringLiteral("password")).toString(), clearing,
        &job);
    if (refused.isRefused())
        return ApiReply::of(refused, job);
    // The wrong-password case is tested before cancellation, so a job that ended with a wrong
    // password is 403 even if it was also cancelled.
    return ApiReply::afterJob(job, [clearing](const JobSnapshot &done) {
        if (done.state == JobState::Done)
            return ApiReply::json(HttpStatus::Ok, QJsonObject{{QStringLiteral("rows"), clearing->rows}});
        if (clearing->isWrongPassword)
            return ApiReply::error(HttpStatus::Forbidden, QStringLiteral("wrong user or password"));
        if (done.state == JobState::Cancelled)
            return ApiReply::error(HttpStatus::Conflict, QStringLiteral("the clear was cancelled"));
        return ApiReply::error(HttpStatus::ServerError, done.error);
    });
}

// The id must be positive digits; a missing file path or job is 404, an unfinished job is 409, and
// a job that ended other than Done or whose file cannot be opened is 404.
ApiReply ReportsApi::file(ApiContext &context, const ApiRequest &request)
{
    const QString idText = request.capture("id");
    const qint64 id = number(idText);
    const QString path = id > 0 ? context.engine.reportActions().fileOf(id) : QString();
    const std::optional<JobSnapshot> job = id > 0 ? context.engine.jobs().snapshot(id) : std::nullopt;
    if (path.isEmpty() || !job)
        return ApiReply::error(HttpStatus::NotFound, QStringLiteral("no export job %1").arg(idText.left(32)));
    if (!job->isFinished())
        return ApiReply::error(HttpStatus::Conflict,
                               QStringLiteral("job %1 is %2").arg(id).arg(jobStateName(job->state)));
    QFile file(path);
    if (job->state != JobState::Done || !file.open(QIODevice::ReadOnly))
        return ApiReply::error(HttpStatus::NotFound, QStringLiteral("job %1 left no file").arg(id));
    // The whole file is read into memory and sent with the content type taken from its suffix.
    return ApiReply::bytes(file.readAll(), contentTypeOf(path));
}
