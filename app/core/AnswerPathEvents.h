#pragma once

#include <cstdint>

// The answer path's events that the floors below the engine see: a command sent to a terminal (the
// link bindings), a lookup finished and a database reconnected (the product lookup). The engine's
// counters (EngineMetrics) install themselves as the recorder; with none installed nothing is
// recorded.
//
// Any thread.
namespace AnswerPathEvents {

enum class Library { Ks740, Driver };
enum class Outcome { Found, NotFound, SourceFailure };

class Recorder
{
public:
    virtual ~Recorder() = default;
    virtual void recordCommandSent(Library library, int terminal) = 0;
    virtual void recordLookup(Outcome outcome, std::int64_t lookupNs) = 0;
    virtual void recordReconnect() = 0;
};

// The process's recorder; it outlives every thread that reports.
void install(Recorder *recorder);

void commandSent(Library library, int terminal);
void lookupFinished(Outcome outcome, std::int64_t lookupNs);
void databaseReconnected();

// Monotonic nanoseconds: the clock of every answer-path time.
std::int64_t nowNs();

} // namespace AnswerPathEvents
