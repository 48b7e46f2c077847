/*
 * A fixed set of worker threads shares one mutex-guarded state: a min-heap of deadlines ordered by
 * time, then id, and a map from task id to task. at() adds an entry to both and wakes one worker.
 * Each worker waits for the earliest deadline, moves its task out of the map, and runs it without
 * the lock while counting it in running. cancel() only erases from the map, so a stale heap entry
 * is dropped when it reaches the top. stop() drops what is pending, waits for the workers to end
 * and joins them; abandon() detaches the threads instead.
 */
#include "engine/StepScheduler.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/Thread.h"

struct StepScheduler::State
{
    struct Entry
    {
        Clock::time_point when;
        TaskId id;
        // With std::greater the heap's top is the earliest entry. Ids grow with each at(), so
        // equal times run in posting order: entries with ids 3 and 5, both due at t, run 3 first.
        bool operator>(const Entry &other) const { return when != other.when ? when > other.when : id > other.id; }
    };

    Options options;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> deadlines;
    std::unordered_map<TaskId, Task> tasks; // a deadline whose task is gone was cancelled
    TaskId nextId = 1;
    bool isStopping = false;
    bool isAbandoned = false;
    int running = 0;
    // Set to the thread count before any worker starts and lowered as each leaves run(); stop()
    // waits for it to reach zero.
    int liveWorkers = 0;
    std::vector<std::thread> threads;

    void run(int worker);
};

void StepScheduler::State::run(int worker)
{
    net::nameThisThread(options.namePrefix + std::to_string(worker));
    if (options.onWorkerStart)
        options.onWorkerStart(worker);
    std::unique_lock lock(mutex);
    while (!isStopping) {
        if (deadlines.empty()) {
            wake.wait(lock);
            continue;
        }
        const Entry next = deadlines.top();
        auto found = tasks.find(next.id);
        if (found == tasks.end()) {
            deadlines.pop(); // cancelled
            continue;
        }
        if (next.when > Clock::now()) {
            // An earlier deadline posted meanwhile also wakes this wait, so the loop re-reads the
            // top rather than running next.
            wake.wait_until(lock, next.when);
            continue;
        }
        deadlines.pop();
        // Taken out of the map under the lock, so a later cancel() of this id returns false.
        Task task = std::move(found->second);
        tasks.erase(found);
        ++running;
        if (!deadlines.empty())
            wake.notify_one(); // more may be due: another worker looks
        lock.unlock();
        try {
            task(worker);
        } catch (const std::exception &e) {
            // One failed step must not take the worker (and every terminal behind it) down.
            std::fprintf(stderr, "varnel: a step on worker %d failed: %s\n", worker, e.what());
        }
        task = nullptr; // what it captured goes before the next task
        lock.lock();
        --running;
        if (running == 0)
            ended.notify_all();
    }
    // A worker that was inside a task reaches this only after finishing it and seeing isStopping
    // at the loop head; onWorkerEnd runs unlocked.
    lock.unlock();
    if (options.onWorkerEnd)
        options.onWorkerEnd(worker);
    lock.lock();
    --liveWorkers;
    ended.notify_all();
}

StepScheduler::StepScheduler(Options options) : m_state(std::make_shared<State>())
{
    m_state->options = std::move(options);
    // At least one worker even for a zero or negative setting, matching workerCount().
    const int count = std::max(1, m_state->options.workers);
    // Held while threads start, so each worker blocks in run() until liveWorkers and every thread
    // are in place.
    const std::lock_guard lock(m_state->mutex);
    m_state->liveWorkers = count;
    for (int i = 0; i < count; ++i)
        // The thread keeps the state alive: a worker left inside a task at stop() ends on its own.
        m_state->threads.emplace_back([state = m_state, i] { state->run(state->options.firstWorker + i); });
}

StepScheduler::~StepScheduler()
{
    // stop() waits up to its default grace of one hour; abandon() follows only if a worker is
    // still inside a task.
    if (!stop())
        abandon();
}

int StepScheduler::workerCount() const { return std::max(1, m_state->options.workers); }

StepScheduler::TaskId StepScheduler::at(Clock::time_point when, Task task)
{
    TaskId id = 0;
    {
        const std::lock_guard lock(m_state->mutex);
        // Ids start at 1, so 0 never names a task.
        if (m_state->isStopping)
            return 0;
        id = m_state->nextId++;
        m_state->tasks.emplace(id, std::move(task));
        m_state->deadlines.push(State::Entry{when, id});
    }
    m_state->wake.notify_one();
    return id;
}

bool StepScheduler::cancel(TaskId id)
{
    const std::lock_guard lock(m_state->mutex);
    // Its deadline stays in the heap until it comes up, and is skipped then.
    return m_state->tasks.erase(id) > 0;
}

std::size_t StepScheduler::pendingCount() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->tasks.size();
}

int StepScheduler::runningCount() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->running;
}

bool StepScheduler::stop(std::chrono::milliseconds grace)
{
    State &state = *m_state;
    std::unordered_map<TaskId, Task> dropped;
    bool isDone = false;
    {
        std::unique_lock lock(state.mutex);
        if (state.isAbandoned)
            return state.liveWorkers == 0;
        state.isStopping = true;
        // Swapped out under the lock so no worker can take a task after this point; cancel() on
        // those ids now returns false.
        dropped.swap(state.tasks);
        state.deadlines = {};
        state.wake.notify_all();
        isDone = state.ended.wait_for(lock, grace, [&] { return state.liveWorkers == 0; });
    }
    dropped.clear(); // outside the lock: a task's captures may take locks of their own
    if (!isDone)
        return false;
    std::vector<std::thread> threads;
    {
        const std::lock_guard lock(state.mutex);
        threads.swap(state.threads);
    }
    for (std::thread &thread : threads)
        thread.join();
    return true;
}

void StepScheduler::abandon()
{
    std::vector<std::thread> threads;
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->isStopping = true;
        m_state->isAbandoned = true;
        threads.swap(m_state->threads);
        m_state->wake.notify_all();
    }
    for (std::thread &thread : threads)
        thread.detach();
}
