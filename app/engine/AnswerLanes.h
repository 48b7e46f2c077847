#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

// Runs the answers to terminal events on a small pool of worker threads ("varnel-lane-N"). Jobs
// posted under one key (one terminal) run one after another in posting order; jobs of different
// keys run at the same time, so one terminal's slow answer never holds up another shopper.
// A job gets the index of the lane thread running it, for per-thread database connections.
//
// post(): any thread. stop(), waitIdle(): the owner's thread.
class AnswerLanes
{
public:
    using Job = std::function<void(int laneIndex)>;

    explicit AnswerLanes(int laneCount);
    ~AnswerLanes();
    AnswerLanes(const AnswerLanes &) = delete;
    AnswerLanes &operator=(const AnswerLanes &) = delete;

    int laneCount() const { return static_cast<int>(m_threads.size()); }
    void post(int key, Job job);
    // Returns once every job posted before the call has run.
    void waitIdle();
    // Jobs posted and not yet started (the metrics' queue depth).
    int queuedCount();
    // Drops jobs not yet started, lets running ones finish, joins the threads.
    void stop();

    // Keys of the two libraries' terminals never collide.
    static int ks740Key(int terminalId) { return terminalId; }
    static int driverKey(int terminal) { return 0x10000 + terminal; }

private:
    void run(int laneIndex);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::unordered_map<int, std::deque<Job>> m_pending;  // keys with work, running or waiting
    std::deque<int> m_ready;                             // keys waiting for a lane
    int m_running = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
