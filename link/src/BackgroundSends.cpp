/*
 * Runs each background job on its own detached, named thread while a mutex-guarded counter tracks
 * how many are still going; waitAll() blocks on the condition variable until that count returns to
 * zero.
 */
#include "BackgroundSends.h"

#include "net/Thread.h"

#include <system_error>
#include <thread>

namespace ks740 {

bool BackgroundSends::start(std::function<void()> job, const std::string &name)
{
    {
        const std::lock_guard lock(m_mutex);
        // Counted before the thread exists, so waitAll() cannot return in the gap between launch
        // and the job starting.
        ++m_running;
    }
    try {
        std::thread([this, job = std::move(job), name]() mutable {
            net::nameThisThread(name.c_str());
            job();
            job = nullptr; // drops the terminal reference before waitAll() can return
            const std::lock_guard lock(m_mutex);
            --m_running;
            m_done.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        const std::lock_guard lock(m_mutex);
        --m_running;
        m_done.notify_all();
        return false;
    }
    return true;
}

void BackgroundSends::waitAll()
{
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_running == 0; });
}

int BackgroundSends::running() const
{
    const std::lock_guard lock(m_mutex);
    return m_running;
}

} // namespace ks740
