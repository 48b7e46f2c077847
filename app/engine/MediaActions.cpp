/*
 * Builds the KV760-M media jobs. Each public action first checks the terminal and validates its
 * input on the caller's thread, then submits a job whose work runs on a job worker with a Run. A
 * Run carries the engine, the inbox, the cancel context, the shared list lock and the waits copied
 * at submit time. Run's helpers take the list lock, request lists, read playlists and send
 * commands, then wait for this terminal's reply through an inbox subscription, filling `result`
 * and `error` as they go. submit turns the work's bool and the Run's cancel flag into the job's
 * outcome.
 */
#include "engine/MediaActions.h"

#include "core/Ks740Link.h"
#include "core/LanguageTable.h"
#include "core/Windows1252.h"
#include "engine/Engine.h"
#include "engine/JobRunner.h"
#include "settings/TerminalInbox.h"

#include <QJsonArray>

namespace {
// The count handed to kv_getallmedias for one media list read.
constexpr int kMaxMediaNames = 100;
// The reply codes the jobs wait for; awaitReply matches each against an inbox event's code for the
// job's own terminal.
constexpr int kReplyMediaList = 98, kReplyPlayed = 167, kReplyDeleted = 185, kReplyInternalCleaned = 187,
              kReplyCardCleaned = 189;
// Waits are cut into slices so a cancel (or the service stopping) is seen soon.
constexpr std::chrono::milliseconds kWaitSlice{100};

// Texts the jobs set as their error, shown as they stand.
const QString kListNotRequested = QStringLiteral(
    "Não foi possível obter a lista de midias do terminal selecionado tente mais tarde.");
const QString kNoList = QStringLiteral("Não existem mídias armazenadas no Terminal Selecionado");
const QString kPlayFailed = QStringLiteral("Não foi possível executar mídia!");
const QString kCleanFailed = QStringLiteral("Ocorreu um erro ao limpar memória");

// The four fields of one entry under fixed keys; entriesJson puts these in an array under
// "entries".
QJsonObject entryJson(const MediaEntry &entry)
{
    return QJsonObject{{QStringLiteral("media"), entry.media},
                       {QStringLiteral("time"), entry.time},
                       {QStringLiteral("repeat"), entry.repeat},
                       {QStringLiteral("picture"), entry.picture}};
}

// Used only to name the playlist in failure texts.
QString playlistName(MediaPlaylist::Kind kind)
{
    return kind == MediaPlaylist::Kind::Adverts ? QStringLiteral("advert playlist")
                                                : QStringLiteral("presence sensor playlist");
}
} // namespace

// One running media job: its terminal, its waits and what it has found so far.
struct MediaActions::Run
{
    Engine &engine;
    TerminalInbox &inbox;
    JobContext &context;
    // One mutex shared by every job of this MediaActions, whatever the terminal, so list traffic
    // of two jobs never overlaps.
    std::timed_mutex &listLock;
    // Both waits are copied at submit time, so a later setWaits leaves jobs already submitted as
    // they were.
    std::chrono::milliseconds listWait;
    std::chrono::milliseconds replyWait;
    JobReport &report;
    int terminalId = -1;
    // Filled part by part and published after each part, so a job that fails later still shows
    // what it had found, e.g. the "deleted" name.
    QJsonObject result;
    QString error;
    // Set only by lockLists and awaitReply when the context reports a cancel; submit then reports
    // Cancelled rather than Failed.
    bool isCancelled = false;

    Ks740Link &ks740() { return engine.ks740(); }

    // Returns false so a caller can write `return fail(...)` in one step.
    bool fail(const QString &why)
    {
        error = why;
        return false;
    }
    // Hands the result built so far to the job's report; called after each part is inserted.
    void publish() { report.setResult(result); }
    void progress(int done, int total) { context.progress(done, total); }

    // The list lock, waiting as long as another terminal's list takes, but not past a cancel.
    std::unique_lock<std::timed_mutex> lockLists()
    {
        // Deferred so the loop below can try the lock in timed slices rather than block.
        std::unique_lock lock(listLock, std::defer_lock);
        // With no cancel, the loop keeps trying for as long as another job holds the lock. On a
        // cancel, the lock returned does not own the mutex, and every caller checks owns_lock
        // before going on.
        while (!lock.try_lock_for(kWaitSlice))
            if (context.isCancelled()) {
                isCancelled = true;
                break;
            }
        return lock;
    }

    // The value of this terminal's next reply `code`, or nothing once `wait` has passed.
    std::optional<int> awaitReply(TerminalInbox::Subscription &subscription, int code, std::chrono::milliseconds wait)
    {
        // The deadline is fixed once; with a 6000 ms wait the loop runs through about sixty slices
        // of 100 ms.
        const auto deadline = Clock::now() + wait;
        while (Clock::now() < deadline) {
            if (context.isCancelled()) {
                isCancelled = true;
                return std::nullopt;
            }
            // Each wait ends at the earlier of the deadline and the next slice. An event of
            // another kind or code is skipped and the loop goes on, so only the expected reply
            // ends the wait.
            const auto event = subscription.next(std::min(deadline, Clock::now() + kWaitSlice));
            if (event && event->kind == TerminalEvent::Kind::Reply && event->code == code)
                return event->value;
        }
        // A timeout leaves isCancelled false, which is how callers tell a silent terminal from a
        // cancel.
        return std::nullopt;
    }

    // Requests the media list and reads it once this terminal says it arrived.
    bool fetchMediaList()
    {
        // The lock covers both the request and the read, because the library keeps one copy of the
        // list for all terminals.
        const auto lock = lockLists();
        if (!lock.owns_lock())
            return false;
        // The subscription exists before the request goes out, so a reply that comes back at once
        // is already caught.
        const auto subscription = inbox.subscribe(false, terminalId);
        // A result of zero or less means the request was not sent.
        if (ks740().kv_pedeallmedias(terminalId) <= 0)
            return fail(kListNotRequested);
        // A cancel returns false without an error text. A timeout names the wait in seconds: 6000
        // ms gives "(no media list within 6 s)".
        if (!awaitReply(*subscription, kReplyMediaList, listWait))
            return isCancelled
                       ? false
                       : fail(kNoList + QStringLiteral(" (no media list within %1 s)").arg(listWait.count() / 1000.0));
        QJsonArray names;
        // Names come from the library as Windows-1252 bytes and are decoded one by one.
        for (const QByteArray &name : ks740().kv_getallmedias(terminalId, kMaxMediaNames))
            names.append(Windows1252::decode(name));
        // Inserting under "media" replaces any list put there earlier, e.g. by refresh.
        result.insert(QStringLiteral("media"), names);
        publish();
        return true;
    }

    // The terminal's playlist as it holds it now; nothing when it did not arrive.
    std::optional<QList<MediaEntry>> fetchPlaylist(MediaPlaylist::Kind kind)
    {
        // Reading a playlist also goes through the shared library copy, so it takes the same lock
        // as the media list.
        const auto lock = lockLists();
        if (!lock.owns_lock())
            return std::nullopt;
        QList<QByteArray> lines;
        // The library fills `lines` and returns false when the playlist did not arrive.
        const bool arrived = kind == MediaPlaylist::Kind::Adverts
                                 ? ks740().kv_GetAdvList(terminalId, &lines)
                                 : ks740().kv_GetPresenceSensorList(terminalId, &lines);
        if (!arrived)
            return std::nullopt;
        QList<MediaEntry> entries;
        for (const QByteArray &line : lines)
            entries.append(MediaPlaylist::fromLine(Windows1252::decode(line)));
        return entries;
    }

    // Sends a command and waits for its reply: true only for the value 1.
    bool command(int reply, const std::function<int()> &send, const QString &failure)
    {
        // Subscribed before sending, for the same reason as in fetchMediaList.
        const auto subscription = inbox.subscribe(false, terminalId);
        const int sent = send();
        if (sent <= 0)
            return fail(QStringLiteral("Erro no envio do comando (%1)").arg(sendResultText(sent)));
        const std::optional<int> value = awaitReply(*subscription, reply, replyWait);
        if (!value)
            return isCancelled
                       ? false
                       : fail(QStringLiteral("no reply from the terminal within %1 s").arg(replyWait.count() / 1000.0));
        // Any value other than 1, e.g. 0 or 2, fails with the caller's own text.
        if (*value != 1)
            return fail(failure);
        return true;
    }
};

MediaActions::MediaActions(Engine &engine, TerminalInbox &inbox) : m_engine(engine), m_inbox(inbox) {}

// Changes only jobs submitted after the call, since submit copies both waits into each job.
void MediaActions::setWaits(std::chrono::milliseconds list, std::chrono::milliseconds reply)
{
    m_listWait = list;
    m_replyWait = reply;
}

QJsonObject MediaActions::entriesJson(const QList<MediaEntry> &entries)
{
    QJsonArray list;
    for (const MediaEntry &entry : entries)
        list.append(entryJson(entry));
    return QJsonObject{{QStringLiteral("entries"), list}};
}

// A BadField refusal: `field` names the input the caller must correct.
MediaActions::Submission MediaActions::refuse(const QString &field, const QString &error) const
{
    Submission submission;
    submission.refusal = Submission::Refusal::BadField;
    submission.field = field;
    submission.error = error;
    return submission;
}

// Only a connected KS740 terminal whose model code maps to Kv760M passes, as a default Submission.
// A connected driver terminal, or a connected KS740 of another model, is refused on "terminal"
// with the language's choose-a-terminal text. A terminal that is not connected gets
// UnknownTerminal.
MediaActions::Submission MediaActions::checkTerminal(const JobTerminal &terminal)
{
    const QString notMedia = m_engine.language().message(LanguageTable::MessageSlot::chooseaterminal)
                             + QStringLiteral(" KV760-Mídia");
    if (terminal.library == JobTerminal::Library::Ks740 && m_engine.jobActions().isConnected(terminal)) {
        if (Ks740Link::modelFromCode(m_engine.ks740().modelOf(terminal.id)) == Ks740Model::Kv760M)
            return {};
        return refuse(QStringLiteral("terminal"), notMedia);
    }
    if (terminal.library == JobTerminal::Library::Driver && m_engine.jobActions().isConnected(terminal))
        return refuse(QStringLiteral("terminal"), notMedia);
    Submission unknown;
    unknown.refusal = Submission::Refusal::UnknownTerminal;
    unknown.field = QStringLiteral("terminal");
    unknown.error = QStringLiteral("no connected terminal %1").arg(terminal.text());
    return unknown;
}

qint64 MediaActions::submit(const QString &action, const JobTerminal &terminal, const QString &sentText, Work work)
{
    JobSpec spec;
    spec.action = action;
    spec.terminal = terminal;
    if (terminal.library == JobTerminal::Library::Ks740)
        spec.ip = m_engine.ks740().ipText(terminal.id);
    spec.sentText = sentText;
    auto report = std::make_shared<JobReport>();
    spec.report = report;
    // The work polls the context for cancels itself, through lockLists and awaitReply.
    spec.workHearsCancel = true;
    // The lock's shared_ptr is copied, so the mutex lives as long as any job holds it. `this` is
    // captured too: m_engine and m_inbox are reached through it when the work runs on a worker.
    spec.work = [this, report, terminalId = terminal.id, work = std::move(work), lock = m_listLock,
                 listWait = m_listWait, replyWait = m_replyWait](JobContext &context) {
        // Brace order follows Run's fields: result and error start empty, and isCancelled starts
        // false.
        Run run{m_engine, m_inbox, context, *lock, listWait, replyWait, *report, terminalId, {}, {}, false};
        const bool ok = work(run);
        JobOutcome outcome;
        // The cancel is checked first, so work that returned false because of a cancel ends
        // Cancelled even if an error text was also set.
        if (run.isCancelled) {
            outcome.state = JobState::Cancelled;
            outcome.error = QStringLiteral("cancelled while waiting for the terminal");
        } else if (!ok) {
            outcome.state = JobState::Failed;
            outcome.error = run.error;
        }
        return outcome;
    };
    return m_engine.jobs().submit(std::move(spec));
}

// One step: progress goes from 0/1 to 1/1 once the list is published.
MediaActions::Submission MediaActions::mediaList(const JobTerminal &terminal)
{
    Submission submission = checkTerminal(terminal);
    if (!submission.isAccepted())
        return submission;
    submission.job = submit(QStringLiteral("media list"), terminal, QStringLiteral("Media List Received"),
                            [](Run &run) {
                                run.progress(0, 1);
                                if (!run.fetchMediaList())
                                    return false;
                                run.progress(1, 1);
                                return true;
                            });
    return submission;
}

MediaActions::Submission MediaActions::readPlaylist(const JobTerminal &terminal, MediaPlaylist::Kind kind)
{
    Submission submission = checkTerminal(terminal);
    if (!submission.isAccepted())
        return submission;
    // The playlist job publishes {"entries": [...]} with every entry read back.
    submission.job = submit(
        QStringLiteral("playlist"), terminal, QStringLiteral("Playlist Received"), [kind](Run &run) {
            run.progress(0, 1);
            const auto entries = run.fetchPlaylist(kind);
            if (!entries)
                return run.isCancelled
                           ? false
                           : run.fail(QStringLiteral("the %1 did not arrive within 10 s").arg(playlistName(kind)));
            run.result = entriesJson(*entries);
            run.publish();
            run.progress(1, 1);
            return true;
        });
    return submission;
}

// A failed media list ends the job at once. A missing playlist does not stop the other from being
// read. Example: the adverts arrive and the sensor list does not; the result holds "media" and
// "adverts", and the job fails with "did not arrive within 10 s: presence sensor playlist".
MediaActions::Submission MediaActions::refresh(const JobTerminal &terminal)
{
    Submission submission = checkTerminal(terminal);
    if (!submission.isAccepted())
        return submission;
    submission.job = submit(
        QStringLiteral("media refresh"), terminal, QStringLiteral("Media List Received"), [](Run &run) {
            run.progress(0, 3);
            if (!run.fetchMediaList())
                return false;
            run.progress(1, 3);
            QStringList missing;
            int done = 1;
            // Adverts first, then the sensor list; each pair gives the playlist kind and its key
            // in the result.
            for (const auto &[kind, key] : {std::pair{MediaPlaylist::Kind::Adverts, QStringLiteral("adverts")},
                                            std::pair{MediaPlaylist::Kind::Sensor, QStringLiteral("sensor")}}) {
                const auto entries = run.fetchPlaylist(kind);
                // A cancel also makes fetchPlaylist return nothing, so it is checked before an
                // empty result is taken as a missing playlist.
                if (run.isCancelled)
                    return false;
                if (entries) {
                    // Only the inner array is stored, so the result reads {"adverts": [...]}
                    // rather than a nested "entries" object.
                    run.result.insert(key, entriesJson(*entries).value(QStringLiteral("entries")));
                    run.publish();
                } else {
                    missing.append(playlistName(kind));
                }
                // `done` goes to 2 after the adverts and to 3 after the sensor list, whether or
                // not each arrived.
                run.progress(++done, 3);
            }
            if (!missing.isEmpty())
                return run.fail(
                    QStringLiteral("did not arrive within 10 s: %1").arg(missing.join(QStringLiteral(", "))));
            return true;
        });
    return submission;
}

namespace {
// The entries as the library's lines, once all of them pass.
std::optional<MediaPlaylist::Problem> linesOf(const QList<MediaEntry> &entries, QList<QByteArray> *lines)
{
    // Every entry is checked before any line is appended, so on a problem `lines` stays as it was
    // given.
    if (const auto problem = MediaPlaylist::check(entries))
        return problem;
    for (const MediaEntry &entry : entries)
        lines->append(Windows1252::encode(MediaPlaylist::entryLine(entry)));
    return std::nullopt;
}

QString problemField(const MediaPlaylist::Problem &problem)
{
    // A negative index marks a problem of the whole list. Index 2 with field "time" gives
    // "entries[2].time".
    return problem.index < 0 ? problem.field : QStringLiteral("entries[%1].%2").arg(problem.index).arg(problem.field);
}
} // namespace

// No terminal is involved: there is no terminal check, and the job runs with a default
// JobTerminal. The lines are encoded on the caller's thread, so a bad entry is refused before any
// job exists.
MediaActions::Submission MediaActions::save(MediaPlaylist::Kind kind, const QList<MediaEntry> &entries)
{
    QList<QByteArray> lines;
    if (const auto problem = linesOf(entries, &lines))
        return refuse(problemField(*problem), problem->error);
    Submission submission;
    const QString path = MediaPlaylist::localPath(m_engine.dataDir(), kind);
    submission.job = submit(QStringLiteral("playlist save"), JobTerminal{}, QStringLiteral("Playlist Saved"),
                            [lines, path](Run &run) {
                                // Held because Save writes the very file the library receives
                                // lists into.
                                const auto lock = run.lockLists();
                                if (!lock.owns_lock())
                                    return false;
                                // Any result other than 1 from kv_savemedias counts as a failure
                                // to write the file.
                                if (run.ks740().kv_savemedias(lines, path) != 1)
                                    return run.fail(QStringLiteral("cannot write %1").arg(path));
                                run.progress(1, 1);
                                return true;
                            });
    return submission;
}

MediaActions::Submission MediaActions::send(const JobTerminal &terminal, MediaPlaylist::Kind kind,
                                            const QList<MediaEntry> &entries)
{
    Submission submission = checkTerminal(terminal);
    if (!submission.isAccepted())
        return submission;
    QList<QByteArray> lines;
    if (const auto problem = linesOf(entries, &lines))
        return refuse(problemField(*problem), problem->error);
    const QString path = MediaPlaylist::localPath(m_engine.dataDir(), kind);
    submission.job = submit(
        QStringLiteral("playlist"), terminal,
        kind == MediaPlaylist::Kind::Adverts ? QStringLiteral("Media List Sent")
                                             : QStringLiteral("Presence Sensor List Sent"),
        [lines, path, kind](Run &run) {
            run.progress(0, 2);
            // One lock spans both the file write and the send, so another job's list cannot
            // replace the file between them.
            const auto lock = run.lockLists();
            if (!lock.owns_lock())
                return false;
            if (run.ks740().kv_savemedias(lines, path) != 1)
                return run.fail(QStringLiteral("cannot write %1").arg(path));
            run.progress(1, 2);
            // Adverts and the sensor list use different send calls, each given the file just
            // written.
            const int sent = kind == MediaPlaylist::Kind::Adverts
                                 ? run.ks740().kv_sendmediaconf(run.terminalId, path)
                                 : run.ks740().kv_sendpresencesensorconf(run.terminalId, path);
            if (sent <= 0)
                return run.fail(QStringLiteral("%1 not sent: %2").arg(playlistName(kind), sendResultText(sent)));
            run.progress(2, 2);
            return true;
        });
    return submission;
}

namespace {
// A stored file's name as the terminal takes it, or a refusal text.
std::optional<QByteArray> wireName(const QString &name, QString *error)
{
    // `lossless` turns false when a character has no Windows-1252 byte.
    bool lossless = true;
    const QByteArray wire = Windows1252::encode(name, &lossless);
    // The name must pass isStoredName and encode without loss, and its encoded bytes must not
    // exceed kMaxLineBytes. The error quotes at most 64 characters of the name.
    if (!MediaPlaylist::isStoredName(name) || !lossless || wire.size() > MediaPlaylist::kMaxLineBytes) {
        *error = QStringLiteral("\"%1\": a stored file name is expected (a bare name, optionally after INT_MEM\\ or "
                                "SDCARDn\\; Windows-1252, no \"|\", \"..\" or control characters)")
                     .arg(name.left(64));
        return std::nullopt;
    }
    return wire;
}
} // namespace

MediaActions::Submission MediaActions::deleteMedia(const JobTerminal &terminal, const QString &name)
{
    Submission submission = checkTerminal(terminal);
    if (!submission.isAccepted())
        return submission;
    QString error;
    const auto wire = wireName(name, &error);
    if (!wire)
        return refuse(QStringLiteral("name"), error);
    // Two steps: the delete command, then a fresh media list, so the result shows what remains.
    submission.job = submit(
        QStringLiteral("media delete"), terminal, QStringLiteral("Media Deleted"), [name, wire = *wire](Run &run) {
            run.progress(0, 2);
            // The send lambda captures `run` and `wire` by reference. It is called inside command
            // before command returns, while both still exist.
            if (!run.command(
                    kReplyDeleted, [&run, &wire] { return run.ks740().kv_DeleteLocalMedia(run.terminalId, wire); },
                    QStringLiteral("the terminal did not delete \"%1\"").arg(name)))
                return false;
            // Published before the list is read again, so the deleted name stays in the result
            // even if that read fails.
            run.result.insert(QStringLiteral("deleted"), name);
            run.publish();
            run.progress(1, 2);
            if (!run.fetchMediaList())
                return false;
            run.progress(2, 2);
            return true;
        });
    return submission;
}

MediaActions::Submission MediaActions::clean(const JobTerminal &terminal, Storage storage)
{
    Submission submission = checkTerminal(terminal);
    if (!submission.isAccepted())
        return submission;
    // The storage picks both the library call and the reply code that is awaited.
    const bool isInternal = storage == Storage::Internal;
    submission.job = submit(
        QStringLiteral("media clean"), terminal, QStringLiteral("Medias Deleted"), [isInternal](Run &run) {
            run.progress(0, 2);
            const auto send = [&run, isInternal] {
                return isInternal ? run.ks740().kv_CleanInternalMem(run.terminalId)
                                  : run.ks740().kv_CleanExternalMem(run.terminalId);
            };
            if (!run.command(isInternal ? kReplyInternalCleaned : kReplyCardCleaned, send, kCleanFailed))
                return false;
            run.progress(1, 2);
            // The media list is read again after the erase, so the result's "media" shows what is
            // left.
            if (!run.fetchMediaList())
                return false;
            run.progress(2, 2);
            return true;
        });
    return submission;
}

MediaActions::Submission MediaActions::play(const JobTerminal &terminal, const QString &name)
{
    Submission submission = checkTerminal(terminal);
    if (!submission.isAccepted())
        return submission;
    QString error;
    const auto wire = wireName(name, &error);
    if (!wire)
        return refuse(QStringLiteral("name"), error);
    // Only the command is sent; no list is read afterwards.
    submission.job = submit(
        QStringLiteral("media play"), terminal, QStringLiteral("Media Played"), [wire = *wire](Run &run) {
            run.progress(0, 1);
            if (!run.command(
                    kReplyPlayed, [&run, &wire] { return run.ks740().kv_ShowLocalMedia(run.terminalId, wire); },
                    kPlayFailed))
                return false;
            run.progress(1, 1);
            return true;
        });
    return submission;
}
