/*
 * Forwards answer-path events to whichever Recorder was last installed, and drops them while none
 * is installed.
 */
#include "core/AnswerPathEvents.h"

#include <atomic>
#include <chrono>

namespace AnswerPathEvents {

namespace {
std::atomic<Recorder *> g_recorder{nullptr};
} // namespace

// The release store pairs with the acquire loads below, so a recorder fully built before install
// is seen complete by any thread that loads it.
void install(Recorder *recorder) { g_recorder.store(recorder, std::memory_order_release); }

void commandSent(Library library, int terminal)
{
    if (Recorder *recorder = g_recorder.load(std::memory_order_acquire))
        recorder->recordCommandSent(library, terminal);
}

void lookupFinished(Outcome outcome, std::int64_t lookupNs)
{
    if (Recorder *recorder = g_recorder.load(std::memory_order_acquire))
        recorder->recordLookup(outcome, lookupNs);
}

void databaseReconnected()
{
    if (Recorder *recorder = g_recorder.load(std::memory_order_acquire))
        recorder->recordReconnect();
}

std::int64_t nowNs()
{
    // steady_clock is monotonic, so differences of these values are durations, not wall-clock
    // times.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace AnswerPathEvents
