#pragma once
// The short-lived sender threads of background file transfers. Each runs detached with its own
// reference to its terminal; waitAll() lets the server's shutdown wait until none is left, so no
// sender outlives kv_finishserver.
// Threads: start() from host threads, waitAll() from kv_finishserver, the jobs on their own threads.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace ks740 {

class BackgroundSends
{
public:
    // Runs job on a new thread named name. False when the thread cannot be started.
    bool start(std::function<void()> job, const std::string &name);
    void waitAll();
    int running() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_done;
    int m_running = 0;
};

} // namespace ks740
