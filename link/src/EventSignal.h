#pragma once
// Wakes a host thread blocked in kv_waitevent whenever any store receives an event.
// Threads: raise() from connection threads, wait() from the host's poll thread.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ks740 {

class EventSignal
{
public:
    void raise();
    // True at once when an event arrived since the previous wait returned, else waits up to
    // timeoutMs for one. Remembering the last seen event closes the gap between a host's last poll
    // and its next wait, so an event landing in between is never left waiting for the timeout.
    bool wait(int timeoutMs);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_raised = 0;
    std::uint64_t m_seen = 0;
};

} // namespace ks740
