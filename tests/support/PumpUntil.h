#pragma once
// Runs the Qt event loop of the calling thread (the engine's timers, queued signals) until the
// predicate holds; false when it still does not after timeoutMs.
#include <functional>

namespace testsupport {

bool pumpUntil(const std::function<bool()> &predicate, int timeoutMs = 5000);

} // namespace testsupport
