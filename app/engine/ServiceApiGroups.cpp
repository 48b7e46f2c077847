#include "engine/ServiceApiGroups.h"

#include "content/ImagesFolder.h"
#include "engine/AdvertSchedule.h"
#include "engine/Engine.h"
#include "engine/Job.h"
#include "engine/JobRunner.h"
#include "engine/ServiceApiComposer.h"
#include "engine/ShownLog.h"
#include "engine/TerminalGroups.h"
#include "queries/DataSourceRegistry.h"
#include "reports/ReportWriters.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <memory>

namespace {
constexpr int kOk = 200, kCreated = 201, kAccepted = 202, kBadRequest = 400, kNotFound = 404, kMethodNotAllowed = 405,
              kConflict = 409, kServerError = 500;
using Method = QHttpServerRequest::Method;

GroupsApiAnswer answer(int status, const QJsonObject &body) { return {status, QJsonDocument(body), {}, {}, {}}; }
GroupsApiAnswer error(int status, const QString &text)
{
    return answer(status, QJsonObject{{QStringLiteral("error"), text}});
}
GroupsApiAnswer methodNotAllowed(const QByteArray &allowed)
{
    GroupsApiAnswer reply = error(kMethodNotAllowed,
                                  QStringLiteral("method not allowed; allowed: ") + QString::fromLatin1(allowed));
    reply.allow = allowed;
    return reply;
}

std::optional<QJsonObject> bodyObject(const QHttpServerRequest &request)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QJsonValue entryOrNull(const std::optional<ScheduleEntry> &entry)
{
    return entry ? QJsonValue(entry->toJson()) : QJsonValue(QJsonValue::Null);
}

// One broadcast action to each connected member; a refusal of the body by the first member sends nothing.
GroupsApiAnswer broadcast(Engine &engine, const TerminalGroup &group, const QString &action,
                          const QHttpServerRequest &request)
{
    const std::vector<TerminalList::Row> members = engine.terminalGroups().members(group, engine.terminalList().rows());
    if (members.empty())
        return error(kNotFound, QStringLiteral("no connected terminal in group %1").arg(group.name));
    QJsonArray jobs, refused;
    for (const TerminalList::Row &row : members) {
        const JobTerminal terminal = terminalOfRow(row);
        const std::optional<ComposerApiReply> reply = composerApiAction(engine, terminal, action, request.body());
        if (!reply)
            return error(kNotFound, QStringLiteral("no action %1").arg(action.left(32)));
        if (reply->status == kAccepted) {
            jobs.append(QJsonObject{{QStringLiteral("terminal"), terminal.text()},
                                    {QStringLiteral("job"), reply->body.value(QStringLiteral("job"))}});
            continue;
        }
        if (reply->status == kBadRequest && jobs.isEmpty() && refused.isEmpty())
            return answer(reply->status, reply->body); // the body itself is wrong: nothing went out
        refused.append(QJsonObject{{QStringLiteral("terminal"), terminal.text()},
                                   {QStringLiteral("error"), reply->body.value(QStringLiteral("error"))}});
    }
    return answer(kAccepted, QJsonObject{{QStringLiteral("jobs"), jobs}, {QStringLiteral("refused"), refused}});
}

std::optional<GroupsApiAnswer> groups(Engine &engine, const QHttpServerRequest &request, const QStringList &segments)
{
    TerminalGroups &groups = engine.terminalGroups();
    const Method method = request.method();
    if (segments.size() == 1) {
        if (method != Method::Get)
            return methodNotAllowed("GET");
        QJsonArray list;
        for (const TerminalGroup &group : groups.groups())
            list.append(group.toJson());
        return GroupsApiAnswer{kOk, QJsonDocument(list), {}, {}, {}};
    }
    const QString &name = segments[1];
    if (segments.size() == 3) {
        if (method != Method::Post)
            return methodNotAllowed("POST");
        const TerminalGroup *group = groups.find(name);
        if (!group)
            return error(kNotFound, QStringLiteral("no group %1").arg(name.left(64)));
        return broadcast(engine, *group, segments[2], request);
    }
    if (method == Method::Get) {
        const TerminalGroup *group = groups.find(name);
        if (!group)
            return error(kNotFound, QStringLiteral("no group %1").arg(name.left(64)));
        QJsonObject object = group->toJson();
        QJsonArray connected;
        for (const TerminalList::Row &row : groups.members(*group, engine.terminalList().rows()))
            connected.append(terminalOfRow(row).text());
        object.insert(QStringLiteral("connected"), connected);
        return answer(kOk, object);
    }
    QString problem;
    if (method == Method::Delete) {
        if (!groups.find(name))
            return error(kNotFound, QStringLiteral("no group %1").arg(name.left(64)));
        if (engine.advertSchedule().isGroupUsed(name))
            return error(kConflict, QStringLiteral("group: %1 is used by a schedule entry").arg(name));
        if (!groups.remove(name, &problem))
            return error(kServerError, problem);
        return answer(kOk, QJsonObject{{QStringLiteral("deleted"), name}});
    }
    if (method != Method::Put)
        return methodNotAllowed("GET, PUT, DELETE");
    const std::optional<QJsonObject> body = bodyObject(request);
    if (!body)
        return error(kBadRequest, QStringLiteral("body: a JSON object is expected"));
    TerminalGroup group;
    QString field;
    if (!TerminalGroup::fromJson(name, *body, &group, &field, &problem))
        return error(kBadRequest, field + QStringLiteral(": ") + problem);
    if (!groups.put(group, &problem))
        return error(kServerError, problem);
    engine.advertSchedule().tick(); // members may have come or gone
    return answer(kOk, group.toJson());
}

std::optional<GroupsApiAnswer> schedules(Engine &engine, const QHttpServerRequest &request, const QStringList &segments)
{
    AdvertSchedule &schedule = engine.advertSchedule();
    const Method method = request.method();
    if (segments.size() == 1) {
        if (method == Method::Get) {
            QJsonArray list;
            for (const ScheduleEntry &entry : schedule.entries())
                list.append(entry.toJson());
            return GroupsApiAnswer{kOk, QJsonDocument(list), {}, {}, {}};
        }
        if (method != Method::Post)
            return methodNotAllowed("GET, POST");
        const std::optional<QJsonObject> body = bodyObject(request);
        if (!body)
            return error(kBadRequest, QStringLiteral("body: a JSON object is expected"));
        ScheduleEntry entry;
        QString field, problem;
        if (!ScheduleEntry::fromJson(*body, ImagesFolder(engine.dataDir()), &entry, &field, &problem))
            return error(kBadRequest, field + QStringLiteral(": ") + problem);
        if (!engine.terminalGroups().find(entry.group))
            return error(kBadRequest, QStringLiteral("group: no group %1").arg(entry.group));
        const qint64 id = schedule.add(entry, &problem);
        if (id == 0)
            return error(kServerError, problem);
        return answer(kCreated, QJsonObject{{QStringLiteral("id"), id}});
    }
    bool isNumber = false;
    const qint64 id = segments[1].toLongLong(&isNumber);
    const auto found = std::find_if(schedule.entries().begin(), schedule.entries().end(),
                                    [&](const ScheduleEntry &entry) { return entry.id == id; });
    if (!isNumber || found == schedule.entries().end())
        return error(kNotFound, QStringLiteral("no schedule entry %1").arg(segments[1].left(32)));
    if (method == Method::Get)
        return answer(kOk, found->toJson());
    if (method != Method::Delete)
        return methodNotAllowed("GET, DELETE");
    QString problem;
    if (!schedule.remove(id, &problem))
        return error(kServerError, problem);
    return answer(kOk, QJsonObject{{QStringLiteral("deleted"), id}});
}

GroupsApiAnswer terminalSchedule(Engine &engine, const QHttpServerRequest &request, const QStringList &segments)
{
    if (request.method() != Method::Get)
        return methodNotAllowed("GET");
    const std::optional<JobTerminal> terminal = JobTerminal::fromPath(segments[1], segments[2]);
    for (const TerminalList::Row &row : engine.terminalList().rows()) {
        if (!terminal || terminalOfRow(row) != *terminal)
            continue;
        AdvertSchedule &schedule = engine.advertSchedule();
        const QDateTime now = schedule.now();
        const AdvertSchedule::InForce current = schedule.inForce(*terminal, row.name, now);
        QJsonValue next = QJsonValue::Null;
        if (current.nextChange.isValid())
            next = QJsonObject{{QStringLiteral("at"), current.nextChange.toString(Qt::ISODate)},
                               {QStringLiteral("entry"),
                                entryOrNull(schedule.inForce(*terminal, row.name, current.nextChange).entry)}};
        return answer(kOk, QJsonObject{{QStringLiteral("terminal"), terminal->text()},
                                       {QStringLiteral("now"), now.toString(Qt::ISODate)},
                                       {QStringLiteral("entry"), entryOrNull(current.entry)},
                                       {QStringLiteral("isDefault"), !current.entry.has_value()},
                                       {QStringLiteral("next"), next}});
    }
    return error(kNotFound, QStringLiteral("no terminal %1/%2").arg(segments[1].left(16), segments[2].left(16)));
}
// The proof report as a workbook, like the other reports' exports.
GroupsApiAnswer shownSheet(const std::vector<ShownLog::Count> &counts)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("shown.xlsx"));
    QString problem;
    const bool isWritten = folder.isValid() && ShownLog::writeWorkbook(counts, path, &problem);
    QFile file(path);
    if (!isWritten || !file.open(QIODevice::ReadOnly))
        return error(kServerError, QStringLiteral("the workbook could not be written: %1").arg(problem));
    return GroupsApiAnswer{
        kOk, {}, {}, file.readAll(), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"};
}

GroupsApiAnswer shownAnswer(const std::vector<ShownLog::Count> &counts, ReportFormat format);

GroupsApiAnswer shownReport(Engine &engine, const QHttpServerRequest &request)
{
    if (request.method() != Method::Get)
        return methodNotAllowed("GET");
    QDate from, to;
    const TerminalGroup *group = nullptr;
    ReportFormat format = ReportFormat::Json;
    for (const auto &[key, value] : request.query().queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("from") || key == QLatin1String("to")) {
            const QDate date = QDate::fromString(value, Qt::ISODate);
            if (!date.isValid() || value.size() != 10)
                return error(kBadRequest, key + QStringLiteral(": a date \"YYYY-MM-DD\" is expected"));
            (key == QLatin1String("from") ? from : to) = date;
        } else if (key == QLatin1String("group")) {
            group = engine.terminalGroups().find(value);
            if (!group)
                return error(kBadRequest, QStringLiteral("group: no group %1").arg(value.left(64)));
        } else if (key == QLatin1String("format")) {
            const std::optional<ReportFormat> named = formatNamed(value);
            if (!named || (*named != ReportFormat::Json && *named != ReportFormat::Csv && *named != ReportFormat::Xlsx))
                return error(kBadRequest, QStringLiteral("format: json, csv or xlsx is expected"));
            format = *named;
        } else {
            return error(kBadRequest, QStringLiteral("%1: unknown query field").arg(key.left(64)));
        }
    }
    if (!from.isValid())
        return error(kBadRequest, QStringLiteral("from: a date \"YYYY-MM-DD\" is expected"));
    if (!to.isValid())
        return error(kBadRequest, QStringLiteral("to: a date \"YYYY-MM-DD\" is expected"));
    if (to < from)
        return error(kBadRequest, QStringLiteral("to: must not be before from"));
    auto counts = std::make_shared<std::vector<ShownLog::Count>>();
    GroupsApiAnswer reply;
    reply.waitsForJob = engine.advertSchedule().submitReport(
        AdvertSchedule::ReportRequest{from, to, group ? std::optional<TerminalGroup>(*group) : std::nullopt, {}, false},
        counts);
    if (reply.waitsForJob == 0)
        return error(kServerError, QStringLiteral("the proof of what was shown is not recorded"));
    reply.whenDone = [counts, format](const JobSnapshot &read) {
        if (read.state == JobState::Cancelled)
            return error(kConflict, QStringLiteral("the report read was cancelled"));
        if (read.state != JobState::Done)
            return error(kServerError, read.error.isEmpty() ? QStringLiteral("the report was not read") : read.error);
        return shownAnswer(*counts, format);
    };
    return reply;
}

GroupsApiAnswer shownAnswer(const std::vector<ShownLog::Count> &counts, ReportFormat format)
{
    if (format == ReportFormat::Xlsx)
        return shownSheet(counts);
    if (format == ReportFormat::Csv)
        return GroupsApiAnswer{kOk, {}, {}, ShownLog::csvText(counts), "text/csv; charset=utf-8"};
    QJsonArray rows;
    for (const ShownLog::Count &count : counts)
        rows.append(QJsonObject{{QStringLiteral("day"), count.day},
                                {QStringLiteral("terminal"), count.terminal},
                                {QStringLiteral("name"), count.name},
                                {QStringLiteral("kind"), count.kind},
                                {QStringLiteral("item"), count.item},
                                {QStringLiteral("times"), count.times},
                                {QStringLiteral("hoursInForce"), count.hoursInForce},
                                {QStringLiteral("estimatedPlays"),
                                 count.estimatedPlays ? QJsonValue(*count.estimatedPlays) : QJsonValue()}});
    return answer(kOk, QJsonObject{{QStringLiteral("rows"), rows}});
}
} // namespace

std::optional<GroupsApiAnswer> groupsApiRoute(Engine &engine, const QHttpServerRequest &request,
                                              const QStringList &segments)
{
    const QString &head = segments.first();
    if (head == QLatin1String("groups") && segments.size() <= 3)
        return groups(engine, request, segments);
    if (head == QLatin1String("schedules") && segments.size() <= 2)
        return schedules(engine, request, segments);
    if (head == QLatin1String("terminals") && segments.size() == 4 && segments[3] == QLatin1String("schedule"))
        return terminalSchedule(engine, request, segments);
    if (head == QLatin1String("reports") && segments.size() == 2 && segments[1] == QLatin1String("shown"))
        return shownReport(engine, request);
    return std::nullopt;
}
