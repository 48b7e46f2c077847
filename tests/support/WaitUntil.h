#pragma once
// Waits for a condition another thread brings about, checking every millisecond; false when it still
// does not hold after timeoutMs. Tests wait for readiness this way instead of sleeping a fixed time.
#include <chrono>
#include <thread>

namespace testsupport {

template <typename Predicate>
bool waitUntil(Predicate predicate, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace testsupport
