/*
 * raise() bumps a counter; wait() wakes when it differs from the count it saw last, so several
 * raises between waits give one true.
 */
#include "EventSignal.h"

#include <chrono>

namespace ks740 {

void EventSignal::raise()
{
    {
        const std::lock_guard lock(m_mutex);
        ++m_raised;
    }
    m_changed.notify_all();
}

bool EventSignal::wait(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    // A negative timeout just polls.
    const bool arrived = m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                                            [this] { return m_raised != m_seen; });
    m_seen = m_raised;
    return arrived;
}

} // namespace ks740
