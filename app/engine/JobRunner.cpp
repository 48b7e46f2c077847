#include "engine/JobRunner.h"

#include "core/EventLog.h"

#include <QDateTime>

#include <pthread.h>

struct JobRunner::Entry {
    JobSnapshot snapshot;
    JobSpec spec;
    QString key;
    bool isCancelRequested = false;  // guarded by m_mutex
};

JobRunner::JobRunner(MemoSink memo, int workerCount) : m_memo(std::move(memo))
{
    for (int i = 0; i < qMax(1, workerCount); ++i)
        m_workers.emplace_back([this, i] { work(i); });
}

JobRunner::~JobRunner() { stop(); }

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
        entry->snapshot.id = m_nextId++;
        entry->snapshot.action = spec.action;
        entry->snapshot.terminal = spec.terminal;
        entry->snapshot.total = static_cast<int>(spec.steps.size());
        for (const JobStep &step : spec.steps)
            entry->snapshot.totalBytes += step.bytes;
        entry->spec = std::move(spec);
        entry->key = keyOf(entry->snapshot);
        m_jobs.emplace(entry->snapshot.id, entry);
        ++m_counts.queued;
        if (m_stopping) {
            finishLocked(entry, JobState::Cancelled, QStringLiteral("the service is stopping"));
            line = memoLine(*entry);
        } else {
            m_queue.push_back(entry);
        }
    }
    if (!line.isEmpty())
        m_memo(line);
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
            std::erase(m_queue, entry);
            finishLocked(entry, JobState::Cancelled, QStringLiteral("cancelled before it started"));
            line = memoLine(*entry);
        } else if (entry->snapshot.state == JobState::Running) {
            entry->isCancelRequested = true;
        }
    }
    if (!line.isEmpty())
        m_memo(line);
    return true;
}

std::optional<JobSnapshot> JobRunner::snapshot(qint64 id) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_jobs.find(id);
    if (found == m_jobs.end())
        return std::nullopt;
    JobSnapshot snapshot = found->second->snapshot;
    if (snapshot.state == JobState::Done && found->second->spec.result)
        snapshot.result = found->second->spec.result();
    return snapshot;
}

JobRunner::Counts JobRunner::counts() const
{
    const std::lock_guard lock(m_mutex);
    return m_counts;
}

void JobRunner::stop()
{
    std::vector<QString> lines;
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping && m_workers.empty())
            return;
        m_stopping = true;
        for (const std::shared_ptr<Entry> &entry : m_queue) {
            finishLocked(entry, JobState::Cancelled, QStringLiteral("the service is stopping"));
            lines.push_back(memoLine(*entry));
        }
        m_queue.clear();
        for (auto &[id, entry] : m_jobs)
            if (entry->snapshot.state == JobState::Running)
                entry->isCancelRequested = true;
    }
    for (const QString &line : lines)
        m_memo(line);
    m_wake.notify_all();
    for (std::thread &worker : m_workers)
        if (worker.joinable())
            worker.join();
    m_workers.clear();
}

void JobRunner::work(int index)
{
    const QByteArray name = "varnel-job-" + QByteArray::number(index);
    pthread_setname_np(pthread_self(), name.constData());
    for (;;) {
        std::shared_ptr<Entry> entry;
        {
            std::unique_lock lock(m_mutex);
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
            entry = *next;
            m_queue.erase(next);
            m_busyKeys.insert(entry->key);
            entry->snapshot.state = JobState::Running;
            ++m_counts.running;
            --m_counts.queued;
        }
        runJob(entry);
        {
            const std::lock_guard lock(m_mutex);
            m_busyKeys.erase(entry->key);
        }
        m_wake.notify_all();
    }
}

void JobRunner::runJob(const std::shared_ptr<Entry> &entry)
{
    const std::vector<JobStep> &steps = entry->spec.steps;
    JobState state = JobState::Done;
    QString error;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        {
            const std::lock_guard lock(m_mutex);
            if (entry->isCancelRequested) {
                state = JobState::Cancelled;
                error = QStringLiteral("cancelled after %1 of %2 steps").arg(i).arg(steps.size());
                break;
            }
        }
        const int result = steps[i].run ? steps[i].run() : 0;
        const std::lock_guard lock(m_mutex);
        if (result > 0) {
            ++entry->snapshot.done;
            entry->snapshot.bytes += steps[i].bytes;
            continue;
        }
        state = JobState::Failed;
        error = QStringLiteral("step \"%1\" failed: %2").arg(steps[i].name, sendResultText(result));
        for (std::size_t left = i; left < steps.size(); ++left)
            entry->snapshot.failed.append(steps[left].name);
        break;
    }
    QString line;
    {
        const std::lock_guard lock(m_mutex);
        --m_counts.running;
        ++m_counts.queued;  // finishLocked counts it out of the queue
        finishLocked(entry, state, error);
        line = memoLine(*entry);
    }
    m_memo(line);
}

void JobRunner::finishLocked(const std::shared_ptr<Entry> &entry, JobState state, const QString &error)
{
    --m_counts.queued;
    entry->snapshot.state = state;
    entry->snapshot.error = error;
    switch (state) {
    case JobState::Done:
        ++m_counts.done;
        break;
    case JobState::Failed:
        ++m_counts.failed;
        break;
    default:
        ++m_counts.cancelled;
        break;
    }
    // The steps hold what they send (pictures, file lists): release it once the job is over.
    entry->spec.steps.clear();
    m_finishedOrder.push_back(entry->snapshot.id);
    while (m_finishedOrder.size() > static_cast<std::size_t>(kKeptFinished)) {
        m_jobs.erase(m_finishedOrder.front());
        m_finishedOrder.pop_front();
    }
}

QString JobRunner::memoLine(const Entry &entry) const
{
    const JobSnapshot &job = entry.snapshot;
    QString text;
    if (job.state == JobState::Done)
        text = entry.spec.sentText;
    else
        text = QStringLiteral("%1 %2: %3")
                   .arg(job.action, job.state == JobState::Failed ? QStringLiteral("failed") : QStringLiteral("cancelled"),
                        job.error);
    const QString d = EventLog::timestamp(QDateTime::currentDateTime());
    if (job.terminal.library == JobTerminal::Library::None)
        return EventLog::statusLine(d, text);
    return EventLog::terminalLine(d, entry.spec.ip, text);
}
