/*
 * Each key has a queue of jobs that have not yet started in m_pending, and m_ready lists the keys
 * waiting for a lane. A key sits in m_ready at most once and leaves it while one of its jobs runs,
 * so no two lanes ever run the same key. After each job the lane puts the key at the back of
 * m_ready if it still has jobs, so keys take turns. waitIdle() waits for m_pending to empty.
 */
#include "engine/AnswerLanes.h"

#include <QString>
#include <QtGlobal>

#include <exception>

#include <pthread.h>

AnswerLanes::AnswerLanes(int laneCount)
{
    // There is at least one lane, even for a count of zero or less.
    for (int i = 0; i < std::max(1, laneCount); ++i)
        m_threads.emplace_back([this, i] { run(i); });
}

AnswerLanes::~AnswerLanes() { stop(); }

void AnswerLanes::post(int key, Job job)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        auto [entry, isNew] = m_pending.try_emplace(key);
        entry->second.push_back(std::move(job));
        // A key that already has an entry is either in m_ready or running; in the second case the
        // lane requeues it when the job ends.
        if (!isNew)
            return;  // the key is queued or running: its lane takes this job after the others
        m_ready.push_back(key);
    }
    m_wake.notify_one();
}

void AnswerLanes::waitIdle()
{
    std::unique_lock lock(m_mutex);
    // Stopping also ends the wait, since the jobs dropped by stop() would otherwise never drain.
    m_idle.wait(lock, [this] { return m_pending.empty() || m_stopping; });
}

void AnswerLanes::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_stopping = true;
        m_ready.clear();
    }
    m_wake.notify_all();
    m_idle.notify_all();
    for (std::thread &thread : m_threads)
        if (thread.joinable())
            thread.join();
    // After the joins no lane touches m_pending, so it is cleared without the lock.
    m_pending.clear();
}

void AnswerLanes::run(int laneIndex)
{
    const QByteArray name = QStringLiteral("varnel-lane-%1").arg(laneIndex).toLatin1();
    pthread_setname_np(pthread_self(), name.constData());
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_ready.empty(); });
        if (m_stopping)
            return;
        const int key = m_ready.front();
        m_ready.pop_front();
        Job job = std::move(m_pending[key].front());
        m_pending[key].pop_front();
        ++m_running;
        // The job runs without the mutex held, so post() can go on from other threads meanwhile.
        lock.unlock();
        try {
            job(laneIndex);
        } catch (const std::exception &e) {
            // One failed answer must not take the lane (and every terminal behind it) down.
            qWarning("varnel: an answer on lane %d failed: %s", laneIndex, e.what());
        }
        lock.lock();
        --m_running;
        if (m_stopping)
            return;
        auto entry = m_pending.find(key);
        if (entry->second.empty()) {
            m_pending.erase(entry);
            if (m_pending.empty())
                m_idle.notify_all();
        } else {
            // With one lane and jobs A1, A2, A3 and B1 posted first, they run as A1, B1, A2, A3.
            m_ready.push_back(key);
            m_wake.notify_one();
        }
    }
}

int AnswerLanes::queuedCount()
{
    const std::lock_guard lock(m_mutex);
    std::size_t queued = 0;
    for (const auto &[key, jobs] : m_pending)
        queued += jobs.size();
    return static_cast<int>(queued);
}
