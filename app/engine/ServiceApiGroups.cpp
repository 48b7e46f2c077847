/*
 * Serves terminal groups, the advert schedule and the report of what was shown. Group and schedule
 * changes go through TerminalGroups and AdvertSchedule, and storing a group is followed by a
 * schedule tick. A group broadcast reuses ComposerApi::send for each connected member and gathers
 * the jobs and the refusals. The shown report runs as a job: shownReport checks the query and
 * submits the read with a shared result vector, and once the job ends, shownAnswer writes the rows
 * as JSON, CSV or a workbook from a temporary folder.
 */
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
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <memory>

namespace {
QJsonValue entryOrNull(const std::optional<ScheduleEntry> &entry)
{
    return entry ? QJsonValue(entry->toJson()) : QJsonValue(QJsonValue::Null);
}

// The echoed name is cut to 64 characters.
ApiReply noGroup(const QString &name)
{
    return ApiReply::error(HttpStatus::NotFound, QStringLiteral("no group %1").arg(name.left(64)));
}

// The proof report as a workbook, like the other reports' exports.
ApiReply shownSheet(const std::vector<ShownLog::Count> &counts)
{
    // The temporary folder removes itself when it goes out of scope, so the bytes are read before
    // returning. An invalid folder skips the write and gives 500 with an empty problem text.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("shown.xlsx"));
    QString problem;
    const bool isWritten = folder.isValid() && ShownLog::writeWorkbook(counts, path, &problem);
    QFile file(path);
    if (!isWritten || !file.open(QIODevice::ReadOnly))
        return ApiReply::error(HttpStatus::ServerError,
                               QStringLiteral("the workbook could not be written: %1").arg(problem));
    return ApiReply::bytes(file.readAll(), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
}

// Declared ahead because the completion callback in shownReport calls it.
ApiReply shownAnswer(const std::vector<ShownLog::Count> &counts, ReportFormat format);

// from and to are both required as 10-character ISO dates, and to must not be before from. group
// is optional and format defaults to JSON. A repeated key keeps its last value, and any other key
// is refused.
ApiReply shownReport(Engine &engine, const QHttpServerRequest &request)
{
    QDate from, to;
    const TerminalGroup *group = nullptr;
    ReportFormat format = ReportFormat::Json;
    for (const auto &[key, value] : request.query().queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("from") || key == QLatin1String("to")) {
            const QDate date = QDate::fromString(value, Qt::ISODate);
            // The length check keeps only the YYYY-MM-DD form, e.g. 2024-3-5 fails even if it
            // parses.
            if (!date.isValid() || value.size() != 10)
                return ApiReply::error(HttpStatus::BadRequest,
                                       key + QStringLiteral(": a date \"YYYY-MM-DD\" is expected"));
            (key == QLatin1String("from") ? from : to) = date;
        } else if (key == QLatin1String("group")) {
            group = engine.terminalGroups().find(value);
            if (!group)
                return ApiReply::error(HttpStatus::BadRequest,
                                       QStringLiteral("group: no group %1").arg(value.left(64)));
        } else if (key == QLatin1String("format")) {
            // formatNamed may know other report formats, but only json, csv and xlsx are allowed
            // here.
            const std::optional<ReportFormat> named = formatNamed(value);
            if (!named || (*named != ReportFormat::Json && *named != ReportFormat::Csv && *named != ReportFormat::Xlsx))
                return ApiReply::error(HttpStatus::BadRequest, QStringLiteral("format: json, csv or xlsx is expected"));
            format = *named;
        } else {
            return ApiReply::error(HttpStatus::BadRequest, QStringLiteral("%1: unknown query field").arg(key.left(64)));
        }
    }
    if (!from.isValid())
        return ApiReply::error(HttpStatus::BadRequest, QStringLiteral("from: a date \"YYYY-MM-DD\" is expected"));
    if (!to.isValid())
        return ApiReply::error(HttpStatus::BadRequest, QStringLiteral("to: a date \"YYYY-MM-DD\" is expected"));
    if (to < from)
        return ApiReply::error(HttpStatus::BadRequest, QStringLiteral("to: must not be before from"));
    // Shared between submitReport, which receives it, and the completion callback, which reads it,
    // so the vector lives as long as either of them needs it.
    auto counts = std::make_shared<std::vector<ShownLog::Count>>();
    const qint64 job = engine.advertSchedule().submitReport(
        AdvertSchedule::ReportRequest{from, to, group ? std::optional<TerminalGroup>(*group) : std::nullopt, {}, false},
        counts);
    // An id of 0 means no job was started.
    if (job == 0)
        return ApiReply::error(HttpStatus::ServerError, QStringLiteral("the proof of what was shown is not recorded"));
    // Cancelled maps to 409. Any other state that is not Done maps to 500, carrying the job's
    // error when it has one. Done maps to the rows in the chosen format.
    return ApiReply::afterJob(job, [counts, format](const JobSnapshot &read) {
        if (read.state == JobState::Cancelled)
            return ApiReply::error(HttpStatus::Conflict, QStringLiteral("the report read was cancelled"));
        if (read.state != JobState::Done)
            return ApiReply::error(HttpStatus::ServerError,
                                   read.error.isEmpty() ? QStringLiteral("the report was not read") : read.error);
        return shownAnswer(*counts, format);
    });
}

ApiReply shownAnswer(const std::vector<ShownLog::Count> &counts, ReportFormat format)
{
    if (format == ReportFormat::Xlsx)
        return shownSheet(counts);
    if (format == ReportFormat::Csv)
        return ApiReply::bytes(ShownLog::csvText(counts), "text/csv; charset=utf-8");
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
    return ApiReply::json(HttpStatus::Ok, QJsonObject{{QStringLiteral("rows"), rows}});
}
} // namespace

ApiReply GroupsApi::list(ApiContext &context, const ApiRequest &)
{
    QJsonArray list;
    for (const TerminalGroup &group : context.engine.terminalGroups().groups())
        list.append(group.toJson());
    return ApiReply::json(HttpStatus::Ok, QJsonDocument(list));
}

// connected lists, as text, those rows of the terminal list's current rows that the group's
// members() returns.
ApiReply GroupsApi::get(ApiContext &context, const ApiRequest &request)
{
    TerminalGroups &groups = context.engine.terminalGroups();
    const TerminalGroup *group = groups.find(request.capture("name"));
    if (!group)
        return noGroup(request.capture("name"));
    QJsonObject object = group->toJson();
    QJsonArray connected;
    for (const TerminalList::Row &row : groups.members(*group, context.engine.terminalList().rows()))
        connected.append(row.terminal().text());
    object.insert(QStringLiteral("connected"), connected);
    return ApiReply::json(HttpStatus::Ok, object);
}

// The name comes from the path, and fromJson reports the offending field as a 400. A failed store
// is a 500, and the schedule is only ticked after a successful store.
ApiReply GroupsApi::put(ApiContext &context, const ApiRequest &request)
{
    ApiReply refusal;
    const std::optional<QJsonObject> body = request.object(&refusal);
    if (!body)
        return refusal;
    TerminalGroup group;
    QString field, problem;
    if (!TerminalGroup::fromJson(request.capture("name"), *body, &group, &field, &problem))
        return ApiReply::badField(field, problem);
    if (!context.engine.terminalGroups().put(group, &problem))
        return ApiReply::error(HttpStatus::ServerError, problem);
    context.engine.advertSchedule().tick(); // members may have come or gone
    return ApiReply::json(HttpStatus::Ok, group.toJson());
}

// A group still named by a schedule entry is refused with 409, so no entry is left pointing at a
// missing group.
ApiReply GroupsApi::remove(ApiContext &context, const ApiRequest &request)
{
    const QString name = request.capture("name");
    TerminalGroups &groups = context.engine.terminalGroups();
    if (!groups.find(name))
        return noGroup(name);
    if (context.engine.advertSchedule().isGroupUsed(name))
        return ApiReply::error(HttpStatus::Conflict, QStringLiteral("group: %1 is used by a schedule entry").arg(name));
    QString problem;
    if (!groups.remove(name, &problem))
        return ApiReply::error(HttpStatus::ServerError, problem);
    return ApiReply::json(HttpStatus::Ok, QJsonObject{{QStringLiteral("deleted"), name}});
}

// Each member's reply is sorted: Accepted records its job id, and a 400 before anything was
// accepted or refused is returned as it is. Every other reply, including a 400 from a later
// member, goes under refused with its error. The overall reply is 202 even when every member
// refused.
ApiReply GroupsApi::broadcast(ApiContext &context, const ApiRequest &request)
{
    // One action to each connected member; a refusal of the body by the first member sends nothing.
    Engine &engine = context.engine;
    const TerminalGroup *group = engine.terminalGroups().find(request.capture("name"));
    if (!group)
        return noGroup(request.capture("name"));
    const std::vector<TerminalList::Row> members = engine.terminalGroups().members(*group,
                                                                                   engine.terminalList().rows());
    if (members.empty())
        return ApiReply::error(HttpStatus::NotFound,
                               QStringLiteral("no connected terminal in group %1").arg(group->name));
    QJsonArray jobs, refused;
    for (const TerminalList::Row &row : members) {
        const JobTerminal terminal = row.terminal();
        const ApiReply reply = ComposerApi::send(engine, terminal, request);
        const QJsonObject body = reply.object();
        if (reply.status == HttpStatus::Accepted) {
            jobs.append(QJsonObject{{QStringLiteral("terminal"), terminal.text()},
                                    {QStringLiteral("job"), body.value(QStringLiteral("job"))}});
            continue;
        }
        if (reply.status == HttpStatus::BadRequest && jobs.isEmpty() && refused.isEmpty())
            return reply; // the body itself is wrong: nothing went out
        refused.append(QJsonObject{{QStringLiteral("terminal"), terminal.text()},
                                   {QStringLiteral("error"), body.value(QStringLiteral("error"))}});
    }
    return ApiReply::json(HttpStatus::Accepted,
                          QJsonObject{{QStringLiteral("jobs"), jobs}, {QStringLiteral("refused"), refused}});
}

ApiReply GroupsApi::schedules(ApiContext &context, const ApiRequest &)
{
    QJsonArray list;
    for (const ScheduleEntry &entry : context.engine.advertSchedule().entries())
        list.append(entry.toJson());
    return ApiReply::json(HttpStatus::Ok, QJsonDocument(list));
}

// fromJson resolves picture names against the Images folder. The group is checked after parsing,
// so a malformed body is refused first. add returns 0 on failure and otherwise the new id, which
// is answered with 201.
ApiReply GroupsApi::addSchedule(ApiContext &context, const ApiRequest &request)
{
    Engine &engine = context.engine;
    ApiReply refusal;
    const std::optional<QJsonObject> body = request.object(&refusal);
    if (!body)
        return refusal;
    ScheduleEntry entry;
    QString field, problem;
    if (!ScheduleEntry::fromJson(*body, ImagesFolder(engine.dataDir()), &entry, &field, &problem))
        return ApiReply::badField(field, problem);
    if (!engine.terminalGroups().find(entry.group))
        return ApiReply::badField(QStringLiteral("group"), QStringLiteral("no group %1").arg(entry.group));
    const qint64 id = engine.advertSchedule().add(entry, &problem);
    if (id == 0)
        return ApiReply::error(HttpStatus::ServerError, problem);
    return ApiReply::json(HttpStatus::Created, QJsonObject{{QStringLiteral("id"), id}});
}

namespace {
// Text that is not a number still searches with the 0 that toLongLong returns, but isNumber then
// forces null, so "abc" never matches an entry with id 0.
const ScheduleEntry *entryOf(AdvertSchedule &schedule, const QString &idText)
{
    bool isNumber = false;
    const qint64 id = idText.toLongLong(&isNumber);
    const auto found = std::find_if(schedule.entries().begin(), schedule.entries().end(),
                                    [&](const ScheduleEntry &entry) { return entry.id == id; });
    return isNumber && found != schedule.entries().end() ? &*found : nullptr;
}

ApiReply noEntry(const QString &idText)
{
    return ApiReply::error(HttpStatus::NotFound, QStringLiteral("no schedule entry %1").arg(idText.left(32)));
}
} // namespace

ApiReply GroupsApi::schedule(ApiContext &context, const ApiRequest &request)
{
    const ScheduleEntry *entry = entryOf(context.engine.advertSchedule(), request.capture("id"));
    return entry ? ApiReply::json(HttpStatus::Ok, entry->toJson()) : noEntry(request.capture("id"));
}

ApiReply GroupsApi::removeSchedule(ApiContext &context, const ApiRequest &request)
{
    AdvertSchedule &schedule = context.engine.advertSchedule();
    const ScheduleEntry *entry = entryOf(schedule, request.capture("id"));
    if (!entry)
        return noEntry(request.capture("id"));
    // The id is copied first, because entry points into the schedule's list, which remove may
    // alter.
    const qint64 id = entry->id;
    QString problem;
    if (!schedule.remove(id, &problem))
        return ApiReply::error(HttpStatus::ServerError, problem);
    return ApiReply::json(HttpStatus::Ok, QJsonObject{{QStringLiteral("deleted"), id}});
}

// Only terminals in the terminal list are answered. The schedule is asked twice, once for now and
// once at nextChange, to show what takes over. isDefault is true when no entry is in force, and
// next stays null when nextChange is invalid.
ApiReply GroupsApi::terminalSchedule(ApiContext &context, const ApiRequest &request)
{
    ApiReply refusal;
    const std::optional<JobTerminal> terminal = request.terminal(&refusal);
    if (!terminal)
        return refusal;
    const std::optional<TerminalList::Row> row = context.engine.terminalList().find(*terminal);
    if (!row)
        return ApiReply::noTerminal(request.capture("library"), request.capture("id"));
    AdvertSchedule &schedule = context.engine.advertSchedule();
    const QDateTime now = schedule.now();
    const AdvertSchedule::InForce current = schedule.inForce(*terminal, row->name, now);
    QJsonValue next = QJsonValue::Null;
    if (current.nextChange.isValid())
        next = QJsonObject{
            {QStringLiteral("at"), current.nextChange.toString(Qt::ISODate)},
            {QStringLiteral("entry"), entryOrNull(schedule.inForce(*terminal, row->name, current.nextChange).entry)}};
    return ApiReply::json(HttpStatus::Ok, QJsonObject{{QStringLiteral("terminal"), terminal->text()},
                                                      {QStringLiteral("now"), now.toString(Qt::ISODate)},
                                                      {QStringLiteral("entry"), entryOrNull(current.entry)},
                                                      {QStringLiteral("isDefault"), !current.entry.has_value()},
                                                      {QStringLiteral("next"), next}});
}

ApiReply GroupsApi::shown(ApiContext &context, const ApiRequest &request)
{
    return shownReport(context.engine, request.http());
}
