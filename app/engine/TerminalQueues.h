#pragma once

#include "core/AnswerSteps.h"
#include "engine/StepScheduler.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>

// One queue per terminal connection in front of the step scheduler. A terminal's events are
// answered one after another, each answer's later steps at their deadlines, and the next answer no
// earlier than the previous one's hold after its last send; different terminals are answered at
// once. The queue is bounded: a newer scan replaces an older one not yet answered (its log row is
// still written), and a scan or card cancels the previous answer's pending preemptible step.
// Log rows of one terminal are written in the order its events arrived, answered or not.
// Plain C++, like the scheduler.
//
// post(), drop(): any thread (the poll thread). stop(): the owner's thread, before the scheduler's;
// the scheduler has stopped before this object goes (its workers call in here).
class TerminalQueues
{
public:
    using Clock = StepScheduler::Clock;
    using Key = int;

    enum class Kind { Scan, Card, Key };

    struct Started
    {
        AnswerSteps steps;
        std::function<void()> log; // the event's memo line and log row, written in event order
    };
    struct Event
    {
        Kind kind = Kind::Scan;
        // The lookup and first screen, on a worker.
        std::function<Started(int worker)> start;
        // The event was replaced or its connection ended before it was answered: its log row.
        std::function<void()> unanswered;
        // For a scan: looks its product up on a worker when it is not answered, so its log row
        // still names the product; returns that row's write. Empty: `unanswered` is written.
        std::function<std::function<void()>(int worker)> describeUnanswered;
    };

    struct Options
    {
        std::size_t maxPending = 4;
        // A terminal whose socket a file or image transfer holds keeps its steps in its queue and
        // looks again after this; no worker waits for the transfer.
        std::chrono::milliseconds busyRecheck{20};
        std::function<bool(Key)> isBusy;
        // A terminal whose socket has no room for a step now (it reads slowly) is parked: watchRoom
        // asks for unpark() once it has room (false: it cannot, and the step runs now), and no
        // worker waits inside its send meanwhile.
        std::function<bool(Key)> hasRoom;
        std::function<bool(Key)> watchRoom;
        // Lookups for unanswered scans' log rows running at once per terminal: a flood of scans
        // costs no more than this; the scans beyond it are logged without their product.
        std::size_t maxUnansweredLookups = 2;
        // A scan not answered because a newer scan of its terminal replaced it (newest scan wins):
        // counted apart from scans lost to a closed connection.
        std::function<void(Key)> onSuperseded;
    };

    TerminalQueues(StepScheduler &scheduler, Options options);
    TerminalQueues(const TerminalQueues &) = delete;
    TerminalQueues &operator=(const TerminalQueues &) = delete;

    // Keys of the two libraries' terminals never collide.
    static Key ks740Key(int terminalId) { return terminalId; }
    static Key driverKey(int terminal) { return 0x10000 + terminal; }

    void post(Key key, Event event);
    // An event that is not answered at all (a newer one of the same terminal came with it): only its
    // log row, in its place.
    void logUnanswered(Key key, Event event);
    // The terminal's connection ended: its queued events (logged as unanswered) and pending steps go;
    // a step already running ends without its later steps. The next connection starts afresh.
    void drop(Key key);
    // The parked terminal's socket has room again (or its connection failed): its step goes on.
    void unpark(Key key);
    // Takes no more events and drops every queued one; the scheduler is stopped after this.
    void stop();

    // Events waiting in all queues (not yet started).
    std::size_t queuedEvents() const;
    // Terminals parked now on room in their sockets, and how many times one was parked.
    int parkedSteps() const { return m_parked.load(std::memory_order_relaxed); }
    std::uint64_t parksTotal() const { return m_parks.load(std::memory_order_relaxed); }

private:
    struct LogEntry
    {
        std::uint64_t sequence = 0;
        bool isReady = false;
        std::function<void()> write;
    };
    struct Strand
    {
        std::deque<Event> pending;
        std::vector<AnswerStep> later; // the current answer's steps still to send
        std::size_t nextStep = 0;
        std::chrono::milliseconds hold{0};
        Clock::time_point lastSend{};
        Clock::time_point notBefore{};
        StepScheduler::TaskId timer = 0;
        std::uint64_t ticket = 0; // names the timer's task, so a stale one does nothing
        bool isTimerPreemptible = false;
        bool isRunning = false;
        bool isParked = false; // waits for room in its socket (watchRoom)
        std::uint64_t generation = 0; // bumped when the connection ends
        std::deque<LogEntry> logs;
        std::uint64_t nextLog = 0;
        bool isFlushing = false;
        std::size_t unansweredLookups = 0;
    };

    void pump(Key key, Strand &strand);
    void schedule(Key key, Strand &strand, Clock::time_point when, bool isPreemptible);
    void onTimer(Key key, std::uint64_t ticket, int worker);
    void addReadyLog(Strand &strand, std::function<void()> write);
    void superseded(Key key) const;
    void leavePark(Strand &strand);
    // Logs an event that will not be answered, looking its product up first where it can.
    void retire(Key key, Strand &strand, Event &&event);
    static void setLogReady(Strand &strand, std::uint64_t sequence, std::function<void()> write);
    void flushLogs(Key key);

    StepScheduler &m_scheduler;
    const Options m_options;
    mutable std::mutex m_mutex;
    // Never erased: keys are few (terminal ids and numbers), and workers keep references.
    std::unordered_map<Key, Strand> m_strands;
    std::uint64_t m_nextTicket = 0;
    bool m_isStopped = false;
    std::atomic<int> m_parked{0};
    std::atomic<std::uint64_t> m_parks{0};
};
