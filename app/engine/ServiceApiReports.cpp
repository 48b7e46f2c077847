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

constexpr int kOk = 200;
constexpr int kAccepted = 202;
constexpr int kBadRequest = 400;
constexpr int kForbidden = 403;
constexpr int kNotFound = 404;
constexpr int kMethodNotAllowed = 405;
constexpr int kConflict = 409;
constexpr int kTooManyRequests = 429;
constexpr int kServerError = 500;

using Answer = ServiceApiReports::Answer;

Answer json(int status, const QJsonObject &object)
{
    return Answer{status, QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json", 0, {}};
}

Answer error(int status, const QString &text) { return json(status, QJsonObject{{QStringLiteral("error"), text}}); }

Answer refused(const ReportActions::Refusal &refusal)
{
    switch (refusal.kind) {
    case ReportActions::Refusal::Kind::BadField: return error(kBadRequest, refusal.error);
    case ReportActions::Refusal::Kind::Conflict: return error(kConflict, refusal.error);
    case ReportActions::Refusal::Kind::Forbidden: return error(kForbidden, refusal.error);
    case ReportActions::Refusal::Kind::TooMany: return error(kTooManyRequests, refusal.error);
    case ReportActions::Refusal::Kind::Failed:
    case ReportActions::Refusal::Kind::None: break;
    }
    return error(kServerError, refusal.error);
}

// Decimal digits only, at most 9 of them; -1 otherwise.
qint64 number(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    return digits.match(text).hasMatch() ? text.toLongLong() : -1;
}

// "YYYY-MM-DD" (the whole day) or "YYYY-MM-DDTHH:MM[:SS]" (to: the whole minute or second), local.
std::optional<QDateTime> moment(const QString &text, bool isEnd)
{
    static const QRegularExpression day(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    static const QRegularExpression minute(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}$"));
    static const QRegularExpression second(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}$"));
    if (day.match(text).hasMatch()) {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        if (!date.isValid())
            return std::nullopt;
        return isEnd ? LogTime::at(date, QTime(23, 59, 59, 999)) : LogTime::at(date, QTime(0, 0));
    }
    if (minute.match(text).hasMatch()) {
        QDateTime when = QDateTime::fromString(text, QStringLiteral("yyyy-MM-ddTHH:mm"));
        when = LogTime::at(when.date(), when.time());
        if (!when.isValid())
            return std::nullopt;
        return isEnd ? when.addMSecs(59999) : when;
    }
    if (second.match(text).hasMatch()) {
        QDateTime when = QDateTime::fromString(text, QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        when = LogTime::at(when.date(), when.time());
        if (!when.isValid())
            return std::nullopt;
        return isEnd ? when.addMSecs(999) : when;
    }
    return std::nullopt;
}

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
    QJsonObject answer{{QStringLiteral("report"), name},
                       {QStringLiteral("from"), fromText.isEmpty() ? QJsonValue() : QJsonValue(fromText)},
                       {QStringLiteral("to"), toText.isEmpty() ? QJsonValue() : QJsonValue(toText)},
                       {QStringLiteral("unreadable"), table.unreadable},
                       {QStringLiteral("rows"), rows}};
    if (kind == ReportKind::General)
        answer.insert(QStringLiteral("next"), table.next.isNull() ? QJsonValue() : QJsonValue(table.next.toLongLong()));
    return answer;
}

} // namespace

ServiceApiReports::ServiceApiReports(Engine &engine) : m_engine(engine) {}

QString ServiceApiReports::fileOf(qint64 job) const { return m_engine.reportActions().fileOf(job); }

std::optional<Answer> ServiceApiReports::handle(const QStringList &segments, const QHttpServerRequest &request)
{
    const auto method = request.method();
    if (segments.size() == 3 && segments[0] == QLatin1String("jobs") && segments[2] == QLatin1String("file")) {
        if (method != QHttpServerRequest::Method::Get)
            return error(kMethodNotAllowed, QStringLiteral("method not allowed; allowed: GET"));
        return file(segments[1]);
    }
    if (segments.size() != 2 || segments[0] != QLatin1String("reports"))
        return std::nullopt;
    if (segments[1] == QLatin1String("clear")) {
        if (method != QHttpServerRequest::Method::Post)
            return error(kMethodNotAllowed, QStringLiteral("method not allowed; allowed: POST"));
        return clear(request);
    }
    if (method != QHttpServerRequest::Method::Get)
        return error(kMethodNotAllowed, QStringLiteral("method not allowed; allowed: GET"));
    return report(segments[1], request);
}

Answer ServiceApiReports::report(const QString &name, const QHttpServerRequest &request)
{
    const std::optional<ReportKind> kind = reportKindNamed(name);
    if (!kind)
        return error(kNotFound, QStringLiteral("no report %1").arg(name.left(32)));
    ReportQuery query;
    query.kind = *kind;
    ReportFormat format = ReportFormat::Json;
    QString fromText;
    QString toText;
    bool hasLimit = false;
    for (const auto &[key, value] : QUrlQuery(request.url()).queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("format")) {
            const std::optional<ReportFormat> named = formatNamed(value);
            if (!named)
                return error(kBadRequest, QStringLiteral("format: json, csv, xlsx, html or pdf"));
            format = *named;
        } else if (key == QLatin1String("from") || key == QLatin1String("to")) {
            const bool isEnd = key == QLatin1String("to");
            const std::optional<QDateTime> when = moment(value, isEnd);
            if (!when)
                return error(kBadRequest, key + QStringLiteral(": YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS]"));
            (isEnd ? query.to : query.from) = when;
            (isEnd ? toText : fromText) = value;
        } else if (key == QLatin1String("top") && query.kind == ReportKind::MostSearched) {
            const qint64 top = number(value);
            if (top < 1)
                return error(kBadRequest, QStringLiteral("top: a number from 1"));
            query.top = static_cast<int>(top);
        } else if (key == QLatin1String("after") && query.kind == ReportKind::General) {
            const qint64 after = number(value);
            if (after < 0)
                return error(kBadRequest, QStringLiteral("after: a row number from 0"));
            query.hasAfter = true;
            query.after = after;
        } else if (key == QLatin1String("limit") && query.kind == ReportKind::General) {
            const qint64 limit = number(value);
            if (limit < 1 || limit > kMaxLimit)
                return error(kBadRequest, QStringLiteral("limit: a number from 1 to %1").arg(kMaxLimit));
            query.limit = static_cast<int>(limit);
            hasLimit = true;
        } else {
            return error(kBadRequest, QStringLiteral("%1: unknown query field for this report").arg(key.left(64)));
        }
    }
    if (query.from && query.to && *query.from > *query.to)
        return error(kBadRequest, QStringLiteral("from: after to"));

    ReportActions &actions = m_engine.reportActions();
    if (format != ReportFormat::Json) {
        qint64 job = 0;
        const ReportActions::Refusal refusal = actions.submitExport(query, format, QString(), &job);
        if (refusal.isRefused())
            return refused(refusal);
        return json(kAccepted, QJsonObject{{QStringLiteral("job"), job}});
    }

    if (query.kind == ReportKind::General && !hasLimit)
        query.limit = kDefaultLimit;
    auto table = std::make_shared<ReportTable>();
    qint64 job = 0;
    if (const ReportActions::Refusal refusal = actions.submitRead(query, table, &job); refusal.isRefused())
        return refused(refusal);
    Answer answer;
    answer.waitsForJob = job;
    answer.whenDone = [table, name, fromText, toText, kind = query.kind](const JobSnapshot &read) {
        if (read.state == JobState::Cancelled)
            return error(kConflict, QStringLiteral("the report read was cancelled"));
        if (read.state != JobState::Done)
            return error(kServerError, read.error.isEmpty() ? QStringLiteral("the report was not read") : read.error);
        return json(kOk, reportJson(*table, name, fromText, toText, kind));
    };
    return answer;
}

Answer ServiceApiReports::clear(const QHttpServerRequest &request)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return error(kBadRequest, QStringLiteral("body: a JSON object is expected"));
    const QJsonObject fields = document.object();
    for (auto it = fields.begin(); it != fields.end(); ++it)
        if (it.key() != QLatin1String("user") && it.key() != QLatin1String("password"))
            return error(kBadRequest, QStringLiteral("%1: unknown field").arg(it.key().left(64)));
    for (const QString &field : {QStringLiteral("user"), QStringLiteral("password")})
        if (!fields.value(field).isString())
            return error(kBadRequest, field + QStringLiteral(": text is expected"));
    auto clearing = std::make_shared<ReportActions::Clearing>();
    qint64 job = 0;
    const ReportActions::Refusal refusal = m_engine.reportActions().submitClear(
        fields.value(QStringLiteral("user")).toString(), fields.value(QStringLiteral("password")).toString(), clearing,
        &job);
    if (refusal.isRefused())
        return refused(refusal);
    Answer answer;
    answer.waitsForJob = job;
    answer.whenDone = [clearing](const JobSnapshot &done) {
        if (done.state == JobState::Done)
            return json(kOk, QJsonObject{{QStringLiteral("rows"), clearing->rows}});
        if (clearing->isWrongPassword)
            return error(kForbidden, QStringLiteral("wrong user or password"));
        if (done.state == JobState::Cancelled)
            return error(kConflict, QStringLiteral("the clear was cancelled"));
        return error(kServerError, done.error);
    };
    return answer;
}

Answer ServiceApiReports::file(const QString &idText)
{
    const qint64 id = number(idText);
    const QString path = id > 0 ? fileOf(id) : QString();
    const std::optional<JobSnapshot> job = id > 0 ? m_engine.jobs().snapshot(id) : std::nullopt;
    if (path.isEmpty() || !job)
        return error(kNotFound, QStringLiteral("no export job %1").arg(idText.left(32)));
    if (!job->isFinished())
        return error(kConflict, QStringLiteral("job %1 is %2").arg(id).arg(jobStateName(job->state)));
    QFile file(path);
    if (job->state != JobState::Done || !file.open(QIODevice::ReadOnly))
        return error(kNotFound, QStringLiteral("job %1 left no file").arg(id));
    return Answer{kOk, file.readAll(), contentTypeOf(path), 0, {}};
}
