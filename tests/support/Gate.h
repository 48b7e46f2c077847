#pragma once
// A gate a worker thread waits at until the test opens it: it forces an ordering instead of timing
// one. It opens itself when the test's scope ends and waits there until every thread has left it,
// so a test that returns early (a failed ASSERT) releases the workers it was holding instead of
// leaving them on a gate that is gone. A wait is bounded too: a gate nobody opens lets its thread
// go after kLongest and says so, so the worst a forgotten gate costs is a failed test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace testsupport {

class Gate
{
public:
    static constexpr std::chrono::seconds kLongest{20};

    Gate() = default;
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;

    ~Gate()
    {
        std::unique_lock lock(m_mutex);
        m_isOpen = true;
        m_changed.notify_all();
        // Threads woken above still have to take the mutex on their way out.
        if (!m_changed.wait_for(lock, kLongest, [&] { return m_inside == 0; })) {
            std::fprintf(stderr, "a gate went out of scope with %d thread(s) still inside it\n", m_inside);
            std::fflush(nullptr);
            std::abort(); // they would wake on freed memory: a crash with a reason beats a hang
        }
    }

    // Blocks the calling thread until open() (or kLongest); returns result, so a step can be
    // written as `[&] { return gate.wait(10); }`.
    int wait(int result = 10)
    {
        std::unique_lock lock(m_mutex);
        ++m_inside;
        m_isEntered = true;
        m_changed.notify_all();
        if (!m_changed.wait_for(lock, kLongest, [&] { return m_isOpen; }))
            ADD_FAILURE() << "a gate was never opened; its thread goes on after " << kLongest.count() << " s";
        --m_inside;
        m_changed.notify_all();
        return result;
    }

    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_isOpen = true;
        m_changed.notify_all();
    }

    bool isEntered() const { return m_isEntered; }

    // True once a thread has reached the gate; false when none did within the timeout.
    bool waitUntilEntered(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_isEntered.load(); });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_isOpen = false;
    int m_inside = 0;
    std::atomic<bool> m_isEntered{false};
};

} // namespace testsupport
