#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// A small fixed pool of worker threads that run tasks at their deadlines. Answers are short
// steps with waits between them; a wait is an entry here, never a sleeping thread, so the thread
// count does not grow with the number of terminals. Plain C++ (std::thread, steady_clock).
//
// at(), cancel(): any thread, also from inside a task. stop(): the owner's thread, not a task.
class StepScheduler
{
public:
    using Clock = std::chrono::steady_clock;
    using Task = std::function<void(int worker)>;
    using TaskId = std::uint64_t;

    struct Options
    {
        int workers = 4;
        // The first worker's index; pools that share per-worker resources (database connections,
        // files) number their workers apart.
        int firstWorker = 0;
        std::string namePrefix = "varnel-answer-"; // workers are named prefix + index
        // Runs first on every worker (the engine gives the thread its Qt object name there).
        std::function<void(int worker)> onWorkerStart;
        // Runs last on every worker that ends normally (per-thread resources go here).
        std::function<void(int worker)> onWorkerEnd;
    };

    explicit StepScheduler(Options options);
    ~StepScheduler();
    StepScheduler(const StepScheduler &) = delete;
    StepScheduler &operator=(const StepScheduler &) = delete;

    int workerCount() const;
    // Runs task on a worker once `when` has come; tasks due at the same time run in posting order
    // of their deadlines. 0 (and nothing runs) after stop().
    TaskId at(Clock::time_point when, Task task);
    TaskId soon(Task task) { return at(Clock::now(), std::move(task)); }
    // True when the task had not started: it never will.
    bool cancel(TaskId id);
    // Tasks waiting for their deadline or a worker.
    std::size_t pendingCount() const;

    // Drops every task that has not started and waits for the running ones, at most `grace`.
    // True when every worker has ended (and is joined); false while one is still inside a task: call
    // stop() again to wait more, or abandon(). Nothing starts after stop() has begun.
    bool stop(std::chrono::milliseconds grace = std::chrono::hours(1));
    // After a stop() that timed out: leaves the workers still inside a task to end on their own
    // (they keep the scheduler's state alive and start nothing more).
    void abandon();
    // Tasks running right now.
    int runningCount() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
