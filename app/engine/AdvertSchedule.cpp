/*
 * Sends scheduled advert lists to connected terminals and keeps a log of what each was shown.
 * Entries live in a JSON file with an id counter that is never reused, and the id last in force
 * for each terminal is kept in a second state file. Each tick first logs finished jobs and
 * departed terminals, then picks the winning entry per terminal and queues a send when it changes
 * or the terminal reconnects. Refused or failed sends are retried with a doubling delay. Lists
 * sent by other routes reach the log through a sink that posts back to this object's thread while
 * it is started.
 */
#include "engine/AdvertSchedule.h"

#include "content/ImagesFolder.h"
#include "core/EventLog.h"
#include "core/Ks740Link.h"
#include "engine/AdvertActions.h"
#include "engine/Engine.h"
#include "engine/JobRunner.h"
#include "engine/MediaActions.h"
#include "engine/ShownLog.h"
#include "engine/TerminalGroups.h"
#include "queries/DataSourceRegistry.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>
#include <set>
#include <tuple>

namespace {
constexpr int kModelKv760M = 760;
constexpr int kDaysAhead = 8; // the next change is looked for a week ahead

// Doubles the first delay once per earlier attempt and caps it at the maximum: attempts 0 gives
// the first delay, 2 gives four times it, and doubling stops once the cap is reached.
int retrySeconds(int attempts)
{
    int seconds = AdvertSchedule::kFirstRetrySeconds;
    for (int i = 0; i < attempts && seconds < AdvertSchedule::kMaxRetrySeconds; ++i)
        seconds *= 2;
    return std::min(seconds, AdvertSchedule::kMaxRetrySeconds);
}
} // namespace

AdvertSchedule::AdvertSchedule(Engine &engine, TerminalGroups &groups) : m_engine(engine), m_groups(groups)
{
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &AdvertSchedule::tick);
}

// A missing file is an empty schedule, not an error. One bad entry, or an id of zero or less,
// fails the whole read after earlier entries were already pushed. The next id is the largest of 1,
// each id plus one, and the stored nextId: ids 3 and 7 with a stored 5 give 8.
bool AdvertSchedule::readEntries(std::vector<ScheduleEntry> *entries, qint64 *nextId, QString *error) const
{
    *nextId = 1;
    QFile file(QDir(m_engine.dataDir()).filePath(QLatin1String(kFileName)));
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(kFileName);
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("%1 is not a JSON object").arg(kFileName);
        return false;
    }
    const QJsonObject stored = document.object();
    for (const QJsonValue &value : stored.value(QStringLiteral("entries")).toArray()) {
        ScheduleEntry entry;
        QString field, why;
        if (!ScheduleEntry::fromJsonChecking(value.toObject(), nullptr, &entry, &field, &why) || entry.id <= 0) {
            *error = QStringLiteral("%1: an entry: %2: %3").arg(kFileName, field, why);
            return false;
        }
        entries->push_back(entry);
        *nextId = std::max(*nextId, entry.id + 1);
    }
    *nextId = std::max(*nextId, stored.value(QStringLiteral("nextId")).toInteger());
    return true;
}

// Reads into a local list so that a failed read leaves the current entries in force. The
// per-terminal state is kept, and the tick sends whatever the new entries change.
bool AdvertSchedule::reload(QString *error)
{
    std::vector<ScheduleEntry> entries;
    qint64 nextId = 1;
    if (!readEntries(&entries, &nextId, error))
        return false;
    m_entries = std::move(entries);
    m_nextId = std::max(m_nextId, nextId); // an id once given is never given again
    tick();
    return true;
}

// A failed read keeps no entries. The state file is optional, and one that cannot be parsed
// restores no ids.
bool AdvertSchedule::load(QString *error)
{
    m_entries.clear();
    m_sent.clear();
    m_nextId = 1;
    if (!readEntries(&m_entries, &m_nextId, error)) {
        m_entries.clear();
        return false;
    }
    // The restored ids let the first tick resend a terminal's entry that still wins. Where that id
    // no longer wins, the terminal gets the default list.
    const QDir data(m_engine.dataDir());
    QFile state(data.filePath(QLatin1String(kStateFileName)));
    if (state.open(QIODevice::ReadOnly)) {
        const QJsonObject sent = QJsonDocument::fromJson(state.readAll()).object();
        for (auto it = sent.begin(); it != sent.end(); ++it)
            m_sent[it.key()].entry = it.value().toInteger();
    }
    return true;
}

// Clearing the relay under its mutex stops sinks on other threads from posting to this object. The
// relay itself lives on in the sinks that hold it.
AdvertSchedule::~AdvertSchedule()
{
    const std::lock_guard lock(m_relay->mutex);
    m_relay->schedule = nullptr;
}

void AdvertSchedule::start()
{
    m_shown = std::make_unique<ShownLog>(m_engine.dataSources(), [this](const QString &line) { log(line); });
    {
        const std::lock_guard lock(m_relay->mutex);
        m_relay->schedule = this;
    }
    m_rebuilt = connect(&m_engine, &Engine::terminalListRebuilt, this, &AdvertSchedule::tick);
    m_timer.start();
}

// Only sends whose jobs have already finished are logged here. Those still running are never
// logged, because record returns early once the log is gone.
void AdvertSchedule::stop()
{
    {
        const std::lock_guard lock(m_relay->mutex);
        m_relay->schedule = nullptr;
    }
    disconnect(m_rebuilt);
    m_timer.stop();
    recordFinishedSends();
    m_shown.reset(); // writes what is queued first
}

// Returns 0 when not started, otherwise the job id. With an empty path the filled counts are only
// left for the caller; otherwise they are also exported.
qint64 AdvertSchedule::submitReport(const ReportRequest &request, std::shared_ptr<std::vector<ShownLog::Count>> counts)
{
    ShownLog *shown = m_shown.get();
    if (!shown)
        return 0;
    // Read on a job's worker: a long span takes a while, and the engine's thread must go on answering.
    JobSpec spec;
    spec.action = QStringLiteral("report");
    spec.sentText = QStringLiteral("Report read");
    spec.workHearsCancel = true; // the statement running is stopped
    // The settings are copied and the span's end is fixed at submission, so the report ends where
    // it was asked for even if the job starts later.
    spec.work = [shown, counts, request, settings = m_engine.settings(), until = now(),
                 &registry = m_engine.dataSources()](JobContext &context) {
        shown->flush(); // what was sent up to now counts
        QString problem;
        const bool isRead = shown->report(settings, request.from, request.to, until, counts.get(), &problem,
                                          context.isCancelled);
        registry.closeThreadConnections(); // the worker serves other jobs next
        // A read stopped by cancelling ends Cancelled rather than Failed.
        if (!isRead)
            return JobOutcome{context.isCancelled() ? JobState::Cancelled : JobState::Failed, problem, {}};
        if (request.group)
            ShownLog::keepMembers(*request.group, counts.get());
        if (request.path.isEmpty())
            return JobOutcome{};
        if (request.isWorkbook) {
            if (!ShownLog::writeWorkbook(*counts, request.path, &problem))
                return JobOutcome{JobState::Failed, problem, {}};
        } else {
            // QSaveFile replaces the target only on commit, so a failed write leaves any earlier
            // file intact.
            QSaveFile file(request.path);
            if (!file.open(QIODevice::WriteOnly) || file.write(ShownLog::csvText(*counts)) < 0 || !file.commit())
                return JobOutcome{JobState::Failed, QStringLiteral("cannot write %1").arg(request.path), {}};
        }
        return JobOutcome{JobState::Done, {}, QStringLiteral("Report exported")};
    };
    return m_engine.jobs().submit(std::move(spec));
}

bool AdvertSchedule::isGroupUsed(const QString &group) const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const ScheduleEntry &e) { return e.group == group; });
}

// Returns the new id, or 0 with a reason. The copy is saved with the counter already advanced, so
// a failed write changes neither the entries nor the counter in memory.
qint64 AdvertSchedule::add(ScheduleEntry entry, QString *error)
{
    if (static_cast<int>(m_entries.size()) >= kMaxEntries) {
        *error = QStringLiteral("at most %1 entries").arg(kMaxEntries);
        return 0;
    }
    entry.id = m_nextId;
    std::vector<ScheduleEntry> entries = m_entries;
    entries.push_back(entry);
    if (!saveEntries(entries, m_nextId + 1, error))
        return 0;
    m_entries = std::move(entries);
    ++m_nextId;
    tick(); // an entry whose window is open takes effect now
    return entry.id;
}

bool AdvertSchedule::remove(qint64 id, QString *error)
{
    std::vector<ScheduleEntry> entries = m_entries;
    // An unknown id returns false without setting error. The counter is saved unchanged, so the
    // removed id is never reissued.
    if (std::erase_if(entries, [&](const ScheduleEntry &e) { return e.id == id; }) == 0)
        return false;
    if (!saveEntries(entries, m_nextId, error))
        return false;
    m_entries = std::move(entries);
    tick();
    return true;
}

// Looks only at entries open at that time, and at playlist entries only for media terminals. The
// winner is the entry whose group matches the terminal most specifically; an unknown group never
// matches. Ties go to the later start, then to the higher id: equal matches starting at 08:00 and
// 12:00, both open at 13:00, give the 12:00 entry.
std::optional<ScheduleEntry> AdvertSchedule::entryAt(const JobTerminal &terminal, const QString &terminalName,
                                                     const QDateTime &local) const
{
    const ScheduleEntry *best = nullptr;
    std::tuple<int, QTime, qint64> bestRank;
    for (const ScheduleEntry &entry : m_entries) {
        if (!entry.isOpenAt(local) || (entry.playlist && !isMediaTerminal(terminal)))
            continue;
        const TerminalGroup *group = m_groups.find(entry.group);
        const int match = group ? group->specificity(terminal, terminalName) : 0;
        if (match == 0)
            continue;
        const std::tuple<int, QTime, qint64> rank{match, entry.from, entry.id};
        if (!best || rank > bestRank) {
            best = &entry;
            bestRank = rank;
        }
    }
    return best ? std::optional<ScheduleEntry>(*best) : std::nullopt;
}

bool AdvertSchedule::isMediaTerminal(const JobTerminal &terminal) const
{
    return terminal.library == JobTerminal::Library::Ks740 && m_engine.ks740().modelOf(terminal.id) == kModelKv760M;
}

// Boundaries are every entry's from and to times over today and the next seven days. The first
// boundary at which the winning id differs becomes nextChange. Boundaries where the winner stays
// the same are passed over, and nextChange stays unset if nothing changes in that span.
AdvertSchedule::InForce AdvertSchedule::inForce(const JobTerminal &terminal, const QString &terminalName,
                                                const QDateTime &at) const
{
    const QDateTime local = at.toTimeZone(m_zone);
    InForce result;
    result.entry = entryAt(terminal, terminalName, local);
    const qint64 current = result.entry ? result.entry->id : 0;
    // A boundary's instant; one that falls in a daylight-saving gap comes at the jump.
    const auto instant = [this](QDate date, QTime time) {
        if (time == ScheduleEntry::kEndOfDay) {
            date = date.addDays(1);
            time = QTime(0, 0);
        }
        QDateTime result(date, time, m_zone);
        // A time that a daylight-saving jump skips is either invalid or moved. It then becomes the
        // first zone transition after that day's midnight.
        if (!result.isValid() || result.time() != time)
            result = m_zone.nextTransition(QDateTime(date, QTime(0, 0), m_zone)).atUtc.toTimeZone(m_zone);
        return result;
    };
    std::vector<QDateTime> boundaries;
    for (int day = 0; day < kDaysAhead; ++day) {
        const QDate date = local.date().addDays(day);
        for (const ScheduleEntry &entry : m_entries)
            if (entry.isOnDay(date))
                for (const QTime &time : {entry.from, entry.to})
                    if (const QDateTime boundary = instant(date, time); boundary > local)
                        boundaries.push_back(boundary);
    }
    std::sort(boundaries.begin(), boundaries.end());
    for (const QDateTime &boundary : boundaries) {
        const std::optional<ScheduleEntry> then = entryAt(terminal, terminalName, boundary);
        if ((then ? then->id : 0) != current) {
            result.nextChange = boundary;
            break;
        }
    }
    return result;
}

// Departures are logged even when nothing is scheduled. With no entries and no sent state there is
// nothing to compare.
void AdvertSchedule::tick()
{
    recordFinishedSends();
    recordDepartures();
    if (m_entries.empty() && m_sent.empty())
        return;
    const QDateTime local = now();
    std::set<QString> seen;
    bool isChanged = false;
    for (const TerminalList::Row &row : m_engine.terminalList().rows()) {
        const JobTerminal terminal = terminalOfRow(row);
        const QString key = terminal.text();
        seen.insert(key);
        const std::optional<ScheduleEntry> wanted = entryAt(terminal, row.name, local);
        const qint64 wantedId = wanted ? wanted->id : 0;
        Sent &sent = m_sent[key];
        // Suppose entry 3 still wins. A terminal reconnecting gets 3 again without a state save.
        // One with no entry before or now gets nothing. A connected terminal whose winner goes
        // from 3 to 0 gets the default list, and the change is saved.
        const bool isArriving = !sent.isConnected;
        sent.isConnected = true;
        // A terminal that (re)connects may have lost or kept anything: it gets what is in force,
        // unless it never had a scheduled list.
        if ((isArriving && (wantedId != 0 || sent.entry != 0)) || sent.entry != wantedId) {
            // Only a change of id is written to the state file. A resend of the same id resets the
            // backoff but is not saved.
            isChanged = isChanged || sent.entry != wantedId;
            sent.attempts = 0;
            send(terminal, row, sent, wanted);
            continue;
        }
        checkFailure(terminal, row, sent, wanted);
    }
    // Departed terminals keep their entry id but lose their job and retry. When they return, they
    // count as arriving.
    for (auto &[key, sent] : m_sent)
        if (!seen.contains(key)) {
            sent.isConnected = false;
            sent.job = 0;
            sent.retryAt = {};
        }
    if (isChanged)
        saveSent();
}

// The items are filled before queueing so the log can name them when the job ends. No entry means
// the default stored list, logged with the source "default".
void AdvertSchedule::send(const JobTerminal &terminal, const TerminalList::Row &row, Sent &sent,
                          const std::optional<ScheduleEntry> &entry)
{
    sent.entry = entry ? entry->id : 0;
    sent.retryAt = {};
    sent.name = row.name;
    sent.items.clear();
    // A playlist's media items stand in for files, with their time and repeat counts in the pause
    // and loop fields.
    if (entry && entry->playlist) {
        // The same job as the playlist route's: the proof names each media with its time and repeats.
        for (const MediaEntry &media : *entry->playlist)
            sent.items.append(AdvertRow{media.media, media.time, media.repeat, {}});
        sent.sentAt = now();
        const MediaActions::Submission submission = m_engine.media().send(terminal, MediaPlaylist::Kind::Adverts,
                                                                          *entry->playlist);
        accepted(terminal, sent, submission.job, submission.isAccepted(), submission.field, submission.error);
        return;
    }
    std::optional<QList<AdvertRow>> rows = entry ? entry->rows : std::nullopt;
    // Without rows, the model is KV740 for a row reporting 740, KV760 for other KS740-library
    // terminals, and KV750 otherwise.
    if (!rows) {
        // The stored list of the terminal's model, read now so the proof names its files.
        const QString model = row.model == 740                                  ? QStringLiteral("KV740")
                              : terminal.library == JobTerminal::Library::Ks740 ? QStringLiteral("KV760")
                                                                                : QStringLiteral("KV750");
        QList<AdvertRow> stored;
        QString error;
        // If this read fails, rows stays empty: sendAdverts reads the stored table itself, and
        // this send logs no items.
        if (m_engine.adverts().storedAdverts(model, &stored, &error))
            rows = stored;
    }
    if (rows)
        sent.items = *rows;
    sent.sentAt = now();
    // False marks the send as scheduled, so AdvertActions leaves the recording to m_unrecorded.
    const AdvertActions::Submission submission = m_engine.adverts().sendAdverts(terminal, rows, false);
    accepted(terminal, sent, submission.job, submission.isAccepted(), submission.field, submission.error);
}

// An accepted send is copied, so later changes to the terminal's state do not alter what its job
// logs. A refused send gets a retry time, which checkFailure acts on.
void AdvertSchedule::accepted(const JobTerminal &terminal, Sent &sent, qint64 job, bool isAccepted,
                              const QString &field, const QString &error)
{
    sent.job = job;
    if (isAccepted) {
        m_unrecorded.emplace_back(terminal, sent);
        return;
    }
    const int seconds = retrySeconds(sent.attempts);
    sent.retryAt = m_clock().addSecs(seconds);
    log(QStringLiteral("Scheduled adverts for %1 refused (%2: %3); next try in %4 s")
            .arg(terminal.text(), field, error)
            .arg(seconds));
}

void AdvertSchedule::record(const JobTerminal &terminal, const Sent &sent, const QString &result)
{
    if (!m_shown)
        return;
    std::vector<ShownLog::Row> rows;
    const QDateTime at = sent.sentAt.isValid() ? sent.sentAt : now();
    const QString source = sent.entry ? QStringLiteral("schedule %1").arg(sent.entry) : QStringLiteral("default");
    for (const AdvertRow &item : sent.items)
        rows.push_back(ShownLog::Row{at, terminal.text(), sent.name, QStringLiteral("list"), item.file, source, result,
                                     item.pause, item.loop});
    // Only a finished list that named files counts as in force, so that its terminal's departure
    // is logged later.
    if (result == QLatin1String("done") && !rows.empty())
        m_listsInForce[terminal.text()] = {terminal, sent.name};
    m_shown->write(m_engine.settings(), std::move(rows));
}

// The sink runs on any thread. Empty lists are dropped. After stop or the destructor clears the
// relay, calls do nothing.
AdvertSchedule::ShownSink AdvertSchedule::shownSink() const
{
    return [relay = m_relay](const JobTerminal &terminal, const QString &kind, const QList<AdvertRow> &items,
                             const QString &source) {
        if (items.isEmpty())
            return;
        const std::lock_guard lock(relay->mutex);
        if (AdvertSchedule *schedule = relay->schedule)
            QMetaObject::invokeMethod(
                schedule,
                [schedule, terminal, kind, items, source] { schedule->recordShown(terminal, kind, items, source); },
                Qt::QueuedConnection);
    };
}

// The terminal's name comes from the last matching row and is empty when the terminal is not
// listed.
void AdvertSchedule::recordShown(const JobTerminal &terminal, const QString &kind, const QList<AdvertRow> &items,
                                 const QString &source)
{
    if (!m_shown)
        return;
    QString name;
    for (const TerminalList::Row &row : m_engine.terminalList().rows())
        if (terminalOfRow(row) == terminal)
            name = row.name;
    const QDateTime at = now();
    std::vector<ShownLog::Row> rows;
    for (const AdvertRow &item : items)
        rows.push_back(ShownLog::Row{at, terminal.text(), name, kind, item.file, source, QStringLiteral("done"),
                                     item.pause, item.loop});
    if (kind == QLatin1String("list"))
        m_listsInForce[terminal.text()] = {terminal, name};
    m_shown->write(m_engine.settings(), std::move(rows));
}

// A terminal with a list in force that has left the terminal list gets one row of the left kind
// and is then removed, so each departure is logged once.
void AdvertSchedule::recordDepartures()
{
    if (m_listsInForce.empty() || !m_shown)
        return;
    std::set<QString> connected;
    for (const TerminalList::Row &row : m_engine.terminalList().rows())
        connected.insert(terminalOfRow(row).text());
    std::vector<ShownLog::Row> rows;
    for (auto it = m_listsInForce.begin(); it != m_listsInForce.end();) {
        if (connected.contains(it->first)) {
            ++it;
            continue;
        }
        rows.push_back(ShownLog::Row{
            now(), it->first, it->second.second, QLatin1String(ShownLog::kLeftKind), {}, {}, QStringLiteral("done")});
        it = m_listsInForce.erase(it);
    }
    if (!rows.empty())
        m_shown->write(m_engine.settings(), std::move(rows));
}

// Sends whose jobs are still running stay queued. A job the runner no longer knows about is logged
// as failed.
void AdvertSchedule::recordFinishedSends()
{
    std::erase_if(m_unrecorded, [this](const std::pair<JobTerminal, Sent> &send) {
        const std::optional<JobSnapshot> job = m_engine.jobs().snapshot(send.second.job);
        if (job && !job->isFinished())
            return false;
        record(send.first, send.second,
               job && job->state == JobState::Done ? QStringLiteral("done") : QStringLiteral("failed"));
        return true;
    });
}

void AdvertSchedule::log(const QString &text)
{
    m_engine.queues().appendLogLine(EventLog::statusLine(EventLog::timestamp(QDateTime::currentDateTime()), text));
}

// Nothing happens while a job runs. A Done job resets the attempts. Any other end sets a retry
// time and clears the job. With attempts at 0 the first retry waits the first delay; if that retry
// fails, attempts is 1 and the next wait doubles.
void AdvertSchedule::checkFailure(const JobTerminal &terminal, const TerminalList::Row &row, Sent &sent,
                                  const std::optional<ScheduleEntry> &entry)
{
    if (sent.job != 0) {
        const std::optional<JobSnapshot> job = m_engine.jobs().snapshot(sent.job);
        if (!job || !job->isFinished())
            return;
        sent.job = 0;
        const bool isDone = job->state == JobState::Done;
        if (isDone) {
            sent.attempts = 0;
            return;
        }
        const int seconds = retrySeconds(sent.attempts);
        sent.retryAt = m_clock().addSecs(seconds);
        log(QStringLiteral("Scheduled adverts for %1 failed; next try in %2 s").arg(terminal.text()).arg(seconds));
        return;
    }
    if (sent.retryAt.isValid() && m_clock() >= sent.retryAt) {
        ++sent.attempts;
        send(terminal, row, sent, entry);
    }
}

// A failed write leaves the previous file whole, and the caller keeps its old list.
bool AdvertSchedule::saveEntries(const std::vector<ScheduleEntry> &entries, qint64 nextId, QString *error) const
{
    QJsonArray list;
    for (const ScheduleEntry &entry : entries)
        list.append(entry.toJson());
    QSaveFile file(QDir(m_engine.dataDir()).filePath(QLatin1String(kFileName)));
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{QStringLiteral("nextId"), nextId}, {QStringLiteral("entries"), list}}).toJson();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) < 0 || !file.commit()) {
        *error = QStringLiteral("cannot write %1").arg(kFileName);
        return false;
    }
    return true;
}

// Terminals on the default list are left out and load as 0. A failed write is only logged.
void AdvertSchedule::saveSent()
{
    QJsonObject sent;
    for (const auto &[key, state] : m_sent)
        if (state.entry != 0)
            sent.insert(key, state.entry);
    QSaveFile file(QDir(m_engine.dataDir()).filePath(QLatin1String(kStateFileName)));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(sent).toJson()) < 0 || !file.commit())
        log(QStringLiteral("Cannot write %1").arg(kStateFileName));
}
