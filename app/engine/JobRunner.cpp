/*
 * Runs submitted jobs on a pool of worker threads. Jobs are kept in m_jobs by id and wait in
 * m_queue. A worker takes the oldest queued job whose terminal key is not busy, marks the key
 * busy, runs the job's prepare, work or steps, then frees the key. Jobs on one terminal therefore
 * keep their order, while jobs on different terminals run at the same time. Queue, busy keys,
 * counts, snapshots and cancel flags are guarded by m_mutex, and changes are signalled on m_wake.
 * Memo lines and the finished callback are issued after the mutex is released.
 */
#include "engine/JobRunner.h"

#include "core/EventLog.h"

#include <QDateTime>

#include "core/ThreadName.h"

#include <algorithm>
#include <malloc.h>
#include <limits>

// Held by shared_ptr from the map, the queue and the running worker, so dropping it from m_jobs
// does not free a job a worker still holds.
struct JobRunner::Entry
{
    JobSnapshot snapshot;
    JobSpec spec;
    // The terminal's text ("ks740/3"), or "job/<id>" for a job without a terminal; jobs sharing a
    // key never run at the same time.
    QString key;
    bool isCancelRequested = false; // guarded by m_mutex
    // The connection of each terminal the job addresses, as it was at submission (0: none known).
    std::map<QString, int> connections;
};

JobRunner::JobRunner(MemoSink memo, int workerCount, FinishedSink finished)
    : m_memo(std::move(memo)), m_finished(std::move(finished))
{
    // At least one worker is started, even when workerCount is 0 or negative.
    for (int i = 0; i < qMax(1, workerCount); ++i)
        m_workers.emplace_back([this, i] { work(i); });
}

JobRunner::~JobRunner() { stop(); }

bool JobRunner::hasStepToSkip(const JobSpec &spec, std::size_t from)
{
    // Example: for the steps [send, send, close], asking from index 2 gives false, because only
    // the closing step is left.
    for (std::size_t i = from; i < spec.steps.size(); ++i)
        if (!spec.steps[i].isClosing)
            return true;
    return false;
}

QString JobRunner::keyOf(const JobSnapshot &snapshot)
{
    // Jobs without a terminal never wait for one another.
    if (snapshot.terminal.library == JobTerminal::Library::None)
        return QStringLiteral("job/") + QString::number(snapshot.id);
    return snapshot.terminal.text();
}

qint64 JobRunner::submit(JobSpec spec)
{
    auto entry = std::make_shared<Entry>();
    QString line;
    {
        const std::lock_guard lock(m_mutex);
        // Ids are handed out under the mutex, one higher for each submission.
        entry->snapshot.id = m_nextId++;
        entry->snapshot.action = spec.action;
        entry->snapshot.terminal = spec.terminal;
        entry->snapshot.total = static_cast<int>(spec.steps.size());
        for (const JobStep &step : spec.steps)
            entry->snapshot.totalBytes += step.bytes;
        entry->spec = std::move(spec);
        entry->key = keyOf(entry->snapshot);
        // Records the connection each addressed terminal had at submission. try_emplace keeps the
        // first entry, so a terminal named by both the job and a step is recorded once.
        if (m_connections.current) {
            auto note = [&](const JobTerminal &terminal) {
                if (terminal.library != JobTerminal::Library::None)
                    entry->connections.try_emplace(terminal.text(), m_connections.current(terminal));
            };
            note(entry->spec.terminal);
            for (const JobStep &step : entry->spec.steps)
                note(step.terminal);
        }
        m_jobs.emplace(entry->snapshot.id, entry);
        // Counted as queued even when the runner is stopping, because finishLocked always takes
        // one off the queued count.
        ++m_counts.queued;
        if (m_stopping) {
            finishLocked(entry, JobState::Cancelled, QStringLiteral("the service is stopping"));
            line = memoLine(*entry);
        } else {
            m_queue.push_back(entry);
        }
    }
    // Announced after unlocking, so a memo or finished callback that calls back into the runner
    // does not block on the non-recursive mutex.
    if (!line.isEmpty())
        announceFinished(entry->snapshot.id, line);
    m_wake.notify_all();
    return entry->snapshot.id;
}

bool JobRunner::cancel(qint64 id)
{
    QString line;
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_jobs.find(id);
        if (found == m_jobs.end())
            return false;
        const std::shared_ptr<Entry> &entry = found->second;
        if (entry->snapshot.state == JobState::Queued) {
            // A queued job is taken out of the queue so no worker picks it up, and it finishes as
            // cancelled at once.
            std::erase(m_queue, entry);
            finishLocked(entry, JobState::Cancelled, QStringLiteral("cancelled before it started"));
            line = memoLine(*entry);
        } else if (entry->snapshot.state == JobState::Running && entry->snapshot.isCancellable) {
            entry->isCancelRequested = true;
        }
    }
    m_wake.notify_all(); // a part waiting for its terminal stops waiting
    if (!line.isEmpty())
        announceFinished(id, line);
    return true;
}

std::optional<JobSnapshot> JobRunner::snapshot(qint64 id) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_jobs.find(id);
    if (found == m_jobs.end())
        return std::nullopt;
    // Locks m_mutex first and the report's mutex second, the same order finishLocked uses.
    JobSnapshot snapshot = found->second->snapshot;
    if (const std::shared_ptr<JobReport> &report = found->second->spec.report) {
        const std::lock_guard reportLock(report->mutex);
        snapshot.currentFile = report->file;
        snapshot.percent = report->percent;
        snapshot.result = report->result;
    }
    return snapshot;
}

bool JobRunner::hasRoomFor(const JobTerminal &terminal) const
{
    const std::lock_guard lock(m_mutex);
    // Only queued jobs count toward either limit; running jobs do not.
    if (m_queue.size() >= static_cast<std::size_t>(kMaxQueued))
        return false;
    if (terminal.library == JobTerminal::Library::None)
        return true;
    const QString key = terminal.text();
    return std::count_if(m_queue.begin(), m_queue.end(), [&](const auto &entry) { return entry->key == key; })
           < kMaxQueuedPerTerminal;
}

JobRunner::Counts JobRunner::counts() const
{
    const std::lock_guard lock(m_mutex);
    return m_counts;
}

void JobRunner::stop()
{
    std::vector<std::pair<qint64, QString>> lines;
    {
        const std::lock_guard lock(m_mutex);
        // A second stop, such as the destructor after an explicit stop, returns here.
        if (m_stopping && m_workers.empty())
            return;
        m_stopping = true;
        // Queued jobs are cancelled at once. Running ones are only flagged, and the joins below
        // wait for each of them to end.
        for (const std::shared_ptr<Entry> &entry : m_queue) {
            finishLocked(entry, JobState::Cancelled, QStringLiteral("the service is stopping"));
            lines.emplace_back(entry->snapshot.id, memoLine(*entry));
        }
        m_queue.clear();
        for (auto &[id, entry] : m_jobs)
            if (entry->snapshot.state == JobState::Running)
                entry->isCancelRequested = true;
    }
    for (const auto &[id, line] : lines)
        announceFinished(id, line);
    m_wake.notify_all();
    for (std::thread &worker : m_workers)
        if (worker.joinable())
            worker.join();
    m_workers.clear();
}

void JobRunner::work(int index)
{
    nameEngineThread(QStringLiteral("varnel-job-%1").arg(index));
    for (;;) {
        std::shared_ptr<Entry> entry;
        {
            std::unique_lock lock(m_mutex);
            // A worker wakes only when the runner is stopping or some queued job's terminal is
            // free. A queue whose jobs all target busy terminals keeps every worker asleep.
            m_wake.wait(lock, [&] {
                if (m_stopping)
                    return true;
                for (const auto &queued : m_queue)
                    if (!m_busyKeys.contains(queued->key))
                        return true;
                return false;
            });
            if (m_stopping)
                return;
            // The oldest job whose terminal is free: one terminal's jobs keep their order.
            const auto next = std::find_if(m_queue.begin(), m_queue.end(),
                                           [&](const auto &queued) { return !m_busyKeys.contains(queued->key); });
            // The predicate found a free job without stopping, so next is a valid position in the
            // queue.
            entry = *next;
            m_queue.erase(next);
            m_busyKeys.insert(entry->key);
            entry->snapshot.state = JobState::Running;
            // A running job says it can be cancelled only while a Cancel would still stop it; steps
            // still to be prepared (read by the job) can all be skipped yet.
            entry->snapshot.isCancellable = entry->spec.work ? entry->spec.workHearsCancel
                                                             : entry->spec.prepare || hasStepToSkip(entry->spec, 0);
            ++m_counts.running;
            --m_counts.queued;
        }
        const bool isWork = static_cast<bool>(entry->spec.work);
        if (m_started)
            m_started(entry->snapshot.id);
        runJob(entry);
        {
            const std::lock_guard lock(m_mutex);
            // Frees the job's key so the next queued job for that terminal can start; the notify
            // wakes workers waiting for it.
            m_busyKeys.erase(entry->key);
        }
        m_wake.notify_all();
        // Work jobs (reads, previews, exports) may have held a lot for a moment: give it back.
        if (isWork)
            ::malloc_trim(0);
    }
}

bool JobRunner::prepareSteps(Entry &entry, QString *error)
{
    if (!entry.spec.prepare)
        return true;
    JobSpec prepared;
    int ran = 0;
    JobStep read;
    // prepare runs as a step through runOnConnection, under the same connection check as the
    // sends. true becomes 1 and false becomes 0, and false keeps the error that prepare wrote.
    read.run = [&] { return entry.spec.prepare(&prepared, error) ? 1 : 0; };
    // false here means the terminal left, and that reason replaces anything prepare wrote.
    if (!runOnConnection(entry, read, &ran)) {
        *error = kTerminalLeft;
        return false;
    }
    if (ran <= 0)
        return false;
    // The spec and totals are replaced under the mutex because snapshots and hasStepToSkip read
    // them there. Clearing prepare keeps a later cancellability check from counting it again.
    const std::lock_guard lock(m_mutex);
    entry.spec.steps = std::move(prepared.steps);
    entry.spec.sentText = prepared.sentText;
    entry.spec.goesOnAfterFailure = prepared.goesOnAfterFailure;
    entry.spec.prepare = nullptr;
    entry.snapshot.total = static_cast<int>(entry.spec.steps.size());
    entry.snapshot.totalBytes = 0;
    for (const JobStep &step : entry.spec.steps)
        entry.snapshot.totalBytes += step.bytes;
    return true;
}

void JobRunner::runJob(const std::shared_ptr<Entry> &entry)
{
    QString unprepared;
    if (!prepareSteps(*entry, &unprepared)) {
        QString line;
        {
            const std::lock_guard lock(m_mutex);
            --m_counts.running;
            // Counts example: running goes from 1 to 0, queued rises by 1, and finishLocked takes
            // that back and adds 1 to failed.
            ++m_counts.queued; // finishLocked counts it out of the queue
            finishLocked(entry, JobState::Failed, unprepared);
            line = memoLine(*entry);
        }
        announceFinished(entry->snapshot.id, line);
        return;
    }
    const std::vector<JobStep> &steps = entry->spec.steps;
    const std::shared_ptr<JobReport> &report = entry->spec.report;
    JobState state = JobState::Done;
    QString error;
    QStringList notSent;
    // After a cancel or a failure only the closing steps still run, and only when something was
    // sent before: a terminal is never left on its updating screen, nor shown one for nothing.
    bool isEnding = false;
    bool mayClose = false;
    int partsSent = 0; // terminals of a send to all that got everything
    if (entry->spec.work) {
        JobContext context;
        context.id = entry->snapshot.id;
        context.progress = [this, entry](qint64 done, qint64 total) {
            const std::lock_guard lock(m_mutex);
            // Clamped to int: a done count of 3000000000 rows is stored as 2147483647.
            entry->snapshot.done = static_cast<int>(qMin<qint64>(done, std::numeric_limits<int>::max()));
            entry->snapshot.total = static_cast<int>(qMin<qint64>(total, std::numeric_limits<int>::max()));
        };
        context.isCancelled = [this, entry] {
            const std::lock_guard lock(m_mutex);
            return entry->isCancelRequested;
        };
        JobOutcome outcome;
        JobStep whole;
        // The work is wrapped as a step that returns 1, so it runs through runOnConnection; the
        // state comes from the outcome it stores.
        whole.run = [&] {
            outcome = entry->spec.work(context);
            return 1;
        };
        int ran = 0;
        if (!runOnConnection(*entry, whole, &ran))
            outcome = JobOutcome{JobState::Failed, kTerminalLeft, {}};
        state = outcome.state;
        error = outcome.error;
        // A done work job's own text replaces sentText in its memo line.
        if (state == JobState::Done && !outcome.doneText.isEmpty())
            entry->spec.sentText = outcome.doneText;
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!isEnding) {
            const std::lock_guard lock(m_mutex);
            // Checked before each step until the job is ending, so a cancel requested during a
            // step takes effect before the next one.
            if (entry->isCancelRequested && entry->snapshot.isCancellable) {
                state = JobState::Cancelled;
                error = QStringLiteral("cancelled after %1 of %2 steps").arg(i).arg(steps.size());
                isEnding = true;
                mayClose = i > 0;
            } else {
                // From the first record on, a configuration goes to its end; a cancel during the last
                // step would find nothing left to skip.
                entry->snapshot.isCancellable = !entry->spec.goesToTheEndOnceSent && hasStepToSkip(entry->spec, i + 1);
            }
        }
        // While ending, only closing steps run, and only when mayClose is set. Skipped steps are
        // listed as not carried out after a failure, but not after a cancel.
        if (isEnding && !(steps[i].isClosing && mayClose)) {
            if (state == JobState::Failed) {
                const std::lock_guard lock(m_mutex);
                entry->snapshot.failed.append(steps[i].name);
            }
            continue;
        }
        const bool isTerminalPart = steps[i].terminal.library != JobTerminal::Library::None;
        // Waits until no other job holds this part's terminal. A stop or a cancel during the wait
        // ends the job as cancelled.
        if (isTerminalPart && !claimTerminal(*entry, steps[i].terminal.text())) {
            state = JobState::Cancelled;
            error = QStringLiteral("cancelled after %1 of %2 steps").arg(i).arg(steps.size());
            isEnding = true;
            mayClose = i > 0;
            continue;
        }
        if (report)
            report->setFailure(QString());
        int result = 0;
        const bool isConnected = runOnConnection(*entry, steps[i], &result);
        if (isTerminalPart) {
            {
                const std::lock_guard lock(m_mutex);
                // The part's terminal is released right after its send, so that terminal's own
                // jobs can run between the parts of a send to all.
                m_busyKeys.erase(steps[i].terminal.text());
            }
            m_wake.notify_all();
        }
        // A failure text the step wrote into the report takes the place of the generic text for
        // the result code.
        QString why = sendResultText(result);
        if (report) {
            const std::lock_guard lock(report->mutex);
            if (!report->failure.isEmpty())
                why = report->failure;
        }
        const std::lock_guard lock(m_mutex);
        if (!isConnected) {
            // Whoever holds the id now is another terminal: nothing more of this job goes to it.
            entry->snapshot.failed.append(steps[i].name);
            notSent.append(steps[i].name);
            if (steps[i].goesOn)
                continue; // one terminal of a send to all: the others still get theirs
            state = JobState::Failed;
            error = kTerminalLeft;
            isEnding = true;
            // No closing step runs, because it would go to whichever terminal now holds the id.
            mayClose = false;
            continue;
        }
        if (result > 0) {
            ++entry->snapshot.done;
            entry->snapshot.bytes += steps[i].bytes;
            // Only goesOn parts count toward partsSent, so only a send to all can be partly sent.
            partsSent += steps[i].goesOn ? 1 : 0;
            continue;
        }
        entry->snapshot.failed.append(steps[i].name);
        notSent.append(steps[i].name);
        // A closing step that fails after a cancel is listed, and the job stays cancelled.
        if (state == JobState::Cancelled)
            continue;
        // Only the first failure's reason is kept; later failures only add their names to the
        // lists.
        if (state == JobState::Done)
            error = QStringLiteral("step \"%1\" failed: %2").arg(steps[i].name, why);
        state = JobState::Failed;
        // The job ends unless it is set to go on after failures. Closing steps still run, since a
        // send was attempted.
        if (!entry->spec.goesOnAfterFailure && !steps[i].goesOn) {
            isEnding = true;
            mayClose = true;
        }
    }
    if (state == JobState::Failed && entry->spec.goesOnAfterFailure && error == kTerminalLeft) {
        // The steps after the leave were not tried: they are named too.
        const std::lock_guard lock(m_mutex);
        // Example: with failed = [send a, send b, send c], the error becomes "3 steps failed: send
        // a, send b, send c (…)" followed by the leave text. With a single entry, the leave text
        // alone stays.
        if (entry->snapshot.failed.size() > 1)
            error = QStringLiteral("%1 steps failed: %2 (%3)")
                        .arg(entry->snapshot.failed.size())
                        .arg(entry->snapshot.failed.join(QStringLiteral(", ")), kTerminalLeft);
    } else if (state == JobState::Failed && entry->spec.goesOnAfterFailure && notSent.size() > 1) {
        // Example: two failed steps give "2 steps failed: a, b". A single failure keeps its own
        // "step … failed: …" reason.
        error = QStringLiteral("%1 steps failed: %2").arg(notSent.size()).arg(notSent.join(QStringLiteral(", ")));
    }
    std::function<void()> onDone;
    bool isPartlySent = false;
    {
        const std::lock_guard lock(m_mutex);
        // A job can still be Done with failed entries when a goesOn part's terminal left, because
        // that path continues without changing the state.
        if (state == JobState::Done && !entry->snapshot.failed.isEmpty()) {
            state = JobState::Failed;
            error = QStringLiteral("not sent to %1").arg(entry->snapshot.failed.join(QStringLiteral(", ")));
        }
        // A send to all that reached some terminals whole is also a send: its line and row are
        // written beside the failure naming the others.
        isPartlySent = entry->spec.isToAll && state == JobState::Failed && partsSent > 0;
        // onDone is moved out under the lock so it runs once, outside the mutex.
        if ((state == JobState::Done || isPartlySent) && entry->spec.onDone)
            onDone = std::move(entry->spec.onDone);
    }
    // Before the job shows as finished: whoever sees it done finds its row and result in place.
    if (onDone)
        onDone();
    QString line;
    QString sentLine;
    {
        const std::lock_guard lock(m_mutex);
        --m_counts.running;
        // Same count adjustment as on the prepare failure path, because finishLocked takes one off
        // queued.
        ++m_counts.queued; // finishLocked counts it out of the queue
        finishLocked(entry, state, error);
        line = memoLine(*entry);
        // A partly sent send to all writes its sent line to the memo before the failure line.
        if (isPartlySent && !entry->spec.sentText.isEmpty())
            sentLine = EventLog::terminalLine(EventLog::timestamp(QDateTime::currentDateTime()), entry->spec.ip,
                                              entry->spec.sentText);
    }
    if (!sentLine.isEmpty())
        m_memo(sentLine);
    announceFinished(entry->snapshot.id, line);
}

bool JobRunner::runOnConnection(const Entry &entry, const JobStep &step, int *result)
{
    // A step that names its own terminal (one part of a send to all) is run on that terminal's
    // connection instead of the job's.
    const JobTerminal &terminal = step.terminal.library != JobTerminal::Library::None ? step.terminal
                                                                                      : entry.spec.terminal;
    const auto known = entry.connections.find(terminal.text());
    const auto send = [&] { *result = step.run ? step.run() : 0; };
    // The step runs directly when there is no terminal, no connection runner, or no nonzero
    // connection recorded for the terminal. Otherwise m_connections.run decides, and its false is
    // what callers treat as the terminal having left.
    if (terminal.library == JobTerminal::Library::None || !m_connections.run || known == entry.connections.end()
        || known->second == 0) {
        send();
        return true;
    }
    return m_connections.run(terminal, known->second, send);
}

void JobRunner::announceFinished(qint64 id, const QString &line)
{
    // The memo line is passed on before the finished callback runs.
    m_memo(line);
    if (m_finished)
        m_finished(id);
}

bool JobRunner::claimTerminal(Entry &entry, const QString &key)
{
    std::unique_lock lock(m_mutex);
    // Example: a part for ks740/3 waits while the terminal's own job holds that key, and it takes
    // the key once that job releases it.
    m_wake.wait(lock, [&] { return m_stopping || entry.isCancelRequested || !m_busyKeys.contains(key); });
    if (m_stopping || entry.isCancelRequested)
        return false;
    m_busyKeys.insert(key);
    return true;
}

void JobRunner::finishLocked(const std::shared_ptr<Entry> &entry, JobState state, const QString &error)
{
    // Assumes the job is counted as queued; callers that finish a running job add one back first.
    --m_counts.queued;
    entry->snapshot.state = state;
    entry->snapshot.error = error;
    switch (state) {
    case JobState::Done: ++m_counts.done; break;
    case JobState::Failed: ++m_counts.failed; break;
    default: ++m_counts.cancelled; break;
    }
    // The steps hold what they send (pictures, file lists): release it once the job is over.
    entry->spec.steps.clear();
    entry->spec.work = nullptr;
    entry->spec.prepare = nullptr;
    m_finishedOrder.push_back(entry->snapshot.id);
    // Results (a preview's rows) are the large part of a finished job: only the newest keep theirs.
    if (m_finishedOrder.size() > static_cast<std::size_t>(kKeptResults)) {
        // The finished job kKeptResults places before the newest loses its result. One is cleared
        // per call, matching the one id each call pushes.
        const auto older = m_jobs.find(m_finishedOrder[m_finishedOrder.size() - 1 - kKeptResults]);
        if (older != m_jobs.end() && older->second->spec.report) {
            const std::lock_guard reportLock(older->second->spec.report->mutex);
            older->second->spec.report->result = QJsonObject();
        }
    }
    // Once more than kKeptFinished jobs have finished, the oldest leave m_jobs, and snapshot and
    // cancel then treat their ids as unknown. Queued and running jobs are never in
    // m_finishedOrder.
    while (m_finishedOrder.size() > static_cast<std::size_t>(kKeptFinished)) {
        m_jobs.erase(m_finishedOrder.front());
        m_finishedOrder.pop_front();
    }
}

QString JobRunner::memoLine(const Entry &entry) const
{
    const JobSnapshot &job = entry.snapshot;
    QString text;
    // A done job shows its sentText. Otherwise the line reads, for example: screen failed: step
    // "send image logo.jpg" failed: socket error (-1).
    if (job.state == JobState::Done)
        text = entry.spec.sentText;
    else
        text = QStringLiteral("%1 %2: %3")
                   .arg(job.action,
                        job.state == JobState::Failed ? QStringLiteral("failed") : QStringLiteral("cancelled"),
                        job.error);
    const QString d = EventLog::timestamp(QDateTime::currentDateTime());
    // A job without a terminal gets a status line with no address. A send to all gets a terminal
    // line with spec.ip.
    if (job.terminal.library == JobTerminal::Library::None && !entry.spec.isToAll)
        return EventLog::statusLine(d, text);
    return EventLog::terminalLine(d, entry.spec.ip, text);
}
