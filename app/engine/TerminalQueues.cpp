/*
 * Runs each terminal's events in turn on the step scheduler. post() queues an event on the
 * terminal's strand, and pump() arms at most one timer per strand. When that timer fires,
 * onTimer() either sends the current answer's next later step or starts the oldest pending event
 * on a worker. Every event takes a numbered log slot when it starts or is retired, and flushLogs()
 * writes only the ready front of a strand's logs, so rows follow event order even when lookups
 * finish out of order. m_mutex guards all strand state and is released around callbacks;
 * generation and ticket let a late callback see that its strand was dropped or its timer replaced.
 */
#include "engine/TerminalQueues.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

TerminalQueues::TerminalQueues(StepScheduler &scheduler, Options options)
    : m_scheduler(scheduler), m_options(std::move(options))
{}

void TerminalQueues::addReadyLog(Strand &strand, std::function<void()> write)
{
    // Takes the next sequence number already marked ready, so the row goes out as soon as every
    // earlier row of the strand has.
    strand.logs.push_back(LogEntry{strand.nextLog++, true, std::move(write)});
}

void TerminalQueues::setLogReady(Strand &strand, std::uint64_t sequence, std::function<void()> write)
{
    // Searches by sequence because entries ahead of it may already have been flushed; a sequence
    // no longer present is ignored.
    for (LogEntry &entry : strand.logs)
        if (entry.sequence == sequence) {
            entry.isReady = true;
            entry.write = std::move(write);
            return;
        }
}

void TerminalQueues::retire(Key key, Strand &strand, Event &&event)
{
    // Without describeUnanswered, or once maxUnansweredLookups lookups already run for this strand
    // (with the default 2, the third retired scan), the plain unanswered row is queued ready at
    // once.
    if (!event.describeUnanswered || strand.unansweredLookups >= m_options.maxUnansweredLookups) {
        addReadyLog(strand, std::move(event.unanswered));
        return;
    }
    // The row's place is reserved before the lookup runs, so rows queued later wait behind it in
    // flushLogs().
    const std::uint64_t sequence = strand.nextLog++;
    strand.logs.push_back(LogEntry{sequence, false, {}});
    ++strand.unansweredLookups;
    // The event moves into a shared_ptr so the scheduled task can be copied and outlive this call.
    auto retired = std::make_shared<Event>(std::move(event));
    const StepScheduler::TaskId task = m_scheduler.soon([this, key, sequence, retired](int worker) {
        std::function<void()> write;
        try {
            write = retired->describeUnanswered(worker);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "varnel: a lookup for a log row failed: %s\n", e.what());
        }
        // A lookup that throws or returns an empty write falls back to the plain unanswered row,
        // so the reserved slot is always filled.
        if (!write)
            write = std::move(retired->unanswered);
        {
            const std::lock_guard lock(m_mutex);
            // The strand is found again under the lock instead of captured; m_strands is never
            // erased, so the key still names it.
            Strand &owner = m_strands[key];
            --owner.unansweredLookups;
            setLogReady(owner, sequence, std::move(write));
        }
        flushLogs(key);
    });
    if (task == 0) { // the scheduler has stopped
        --strand.unansweredLookups;
        // The reserved slot is filled with the plain row here, so it cannot hold back later rows
        // of the strand forever.
        setLogReady(strand, sequence, std::move(retired->unanswered));
    }
}

void TerminalQueues::superseded(Key key) const
{
    if (m_options.onSuperseded)
        m_options.onSuperseded(key);
}

void TerminalQueues::post(Key key, Event event)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_isStopped)
            return;
        Strand &strand = m_strands[key];
        // Only the product scanned last matters: an older scan still waiting is not answered.
        if (event.kind == Kind::Scan) {
            // Every waiting scan is retired, so after this post at most one scan is pending.
            for (auto it = strand.pending.begin(); it != strand.pending.end();) {
                if (it->kind == Kind::Scan) {
                    superseded(key);
                    retire(key, strand, std::move(*it));
                    it = strand.pending.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Bounds the queue before the push: with maxPending 4 and four waiting, the oldest is
        // retired, leaving three plus the new one; a maxPending of 0 acts as 1.
        while (strand.pending.size() >= std::max<std::size_t>(1, m_options.maxPending)) {
            retire(key, strand, std::move(strand.pending.front()));
            strand.pending.pop_front();
        }
        // Keys wait behind the answer. Scans and cards cut short its pending preemptible step, but
        // only if cancel() still finds that timer queued.
        const bool preempts = event.kind != Kind::Key;
        strand.pending.push_back(std::move(event));
        if (preempts && strand.timer != 0 && strand.isTimerPreemptible && m_scheduler.cancel(strand.timer)) {
            // The answer ends at its last send; its hold still counts from there.
            strand.timer = 0;
            strand.later.clear();
            strand.nextStep = 0;
            strand.notBefore = strand.lastSend + strand.hold;
        }
        pump(key, strand);
    }
    // Rows retired above are written only after the lock is dropped, since writes run without it.
    flushLogs(key);
}

void TerminalQueues::leavePark(Strand &strand)
{
    // Keeps m_parked equal to the number of parked strands; calling it on a strand that is not
    // parked changes nothing.
    if (strand.isParked) {
        strand.isParked = false;
        --m_parked;
    }
}

void TerminalQueues::unpark(Key key)
{
    {
        const std::lock_guard lock(m_mutex);
        auto found = m_strands.find(key);
        // An unpark for a strand that was dropped or has already resumed does nothing.
        if (found == m_strands.end() || !found->second.isParked)
            return;
        leavePark(found->second);
        pump(key, found->second);
    }
    flushLogs(key);
}

void TerminalQueues::logUnanswered(Key key, Event event)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_isStopped)
            return;
        if (event.kind == Kind::Scan)
            superseded(key);
        // The event never enters pending: it goes straight to retirement, and only a scan counts
        // as superseded.
        retire(key, m_strands[key], std::move(event));
    }
    flushLogs(key);
}

void TerminalQueues::drop(Key key)
{
    {
        const std::lock_guard lock(m_mutex);
        auto found = m_strands.find(key);
        if (found == m_strands.end())
            return;
        Strand &strand = found->second;
        // With the new generation, a step or start still running when it returns installs no later
        // steps or hold, though its log row is still written.
        ++strand.generation;
        leavePark(strand);
        if (strand.timer != 0)
            m_scheduler.cancel(strand.timer);
        strand.timer = 0;
        strand.later.clear();
        strand.nextStep = 0;
        // Clearing notBefore lets the next connection's first event start without waiting out the
        // old hold.
        strand.notBefore = {};
        // Queued events are retired in arrival order, so their rows keep their places; lookups
        // stay bounded per strand.
        for (Event &event : strand.pending)
            retire(key, strand, std::move(event));
        strand.pending.clear();
    }
    flushLogs(key);
}

void TerminalQueues::stop()
{
    const std::lock_guard lock(m_mutex);
    m_isStopped = true;
    for (auto &[key, strand] : m_strands) {
        if (strand.timer != 0)
            m_scheduler.cancel(strand.timer);
        strand.timer = 0;
        leavePark(strand);
        strand.later.clear();
        // Unlike drop(), pending events are cleared without being retired, so they get no log row.
        strand.pending.clear();
        ++strand.generation;
    }
}

std::size_t TerminalQueues::queuedEvents() const
{
    const std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    for (const auto &[key, strand] : m_strands)
        count += strand.pending.size();
    return count;
}

void TerminalQueues::schedule(Key key, Strand &strand, Clock::time_point when, bool isPreemptible)
{
    // Each timer gets a fresh ticket; onTimer() compares it with strand.ticket, so a task that was
    // replaced after it started does nothing.
    const std::uint64_t ticket = ++m_nextTicket;
    strand.ticket = ticket;
    strand.isTimerPreemptible = isPreemptible;
    strand.timer = m_scheduler.at(when, [this, key, ticket](int worker) { onTimer(key, ticket, worker); });
}

void TerminalQueues::pump(Key key, Strand &strand)
{
    // Only one timer or running callback per strand; onTimer() calls pump() again once the current
    // one ends.
    if (m_isStopped || strand.isRunning || strand.timer != 0)
        return;
    const bool hasNewerEvent = std::any_of(strand.pending.begin(), strand.pending.end(),
                                           [](const Event &event) { return event.kind != Kind::Key; });
    if (strand.nextStep < strand.later.size() && strand.later[strand.nextStep].isPreemptible && hasNewerEvent) {
        // A scan or card came while this answer was still sending: its advert is never shown.
        strand.later.clear();
        strand.nextStep = 0;
        strand.notBefore = strand.lastSend + strand.hold;
    }
    if (strand.isParked)
        return; // unpark() pumps again; newer scans have already replaced older ones in `pending`
    // Later steps are timed from the last send: a 1500 ms step after a send at t is due at t+1500
    // ms, even if that is already past. A new event waits until notBefore, or starts now once
    // notBefore has passed.
    if (strand.nextStep < strand.later.size()) {
        const AnswerStep &step = strand.later[strand.nextStep];
        schedule(key, strand, strand.lastSend + step.delay, step.isPreemptible);
    } else if (!strand.pending.empty()) {
        schedule(key, strand, std::max(Clock::now(), strand.notBefore), false);
    }
}

void TerminalQueues::onTimer(Key key, std::uint64_t ticket, int worker)
{
    std::unique_lock lock(m_mutex);
    auto found = m_strands.find(key);
    if (found == m_strands.end())
        return;
    Strand &strand = found->second;
    if (strand.timer == 0 || strand.ticket != ticket || m_isStopped)
        return; // cancelled after it had started
    strand.timer = 0;
    // A busy socket re-arms the timer after busyRecheck and keeps its preemptible flag; the step
    // itself is untouched.
    if (m_options.isBusy && m_options.isBusy(key)) {
        schedule(key, strand, Clock::now() + m_options.busyRecheck, strand.isTimerPreemptible);
        return;
    }
    const bool hasStep = strand.nextStep < strand.later.size() || !strand.pending.empty();
    // Parking needs both callbacks; when watchRoom() returns false the step runs now despite no
    // room. A parked strand has no timer, so only unpark() resumes it.
    if (hasStep && m_options.hasRoom && m_options.watchRoom && !m_options.hasRoom(key) && m_options.watchRoom(key)) {
        strand.isParked = true;
        ++m_parked;
        ++m_parks;
        return;
    }
    // isRunning keeps pump() from arming another timer while the lock is released around the
    // callback.
    strand.isRunning = true;
    const std::uint64_t generation = strand.generation;

    if (strand.nextStep < strand.later.size()) {
        // The send is moved out and nextStep advanced before unlocking, so a preemption or drop
        // meanwhile cannot run the same step twice.
        std::function<void()> send = std::move(strand.later[strand.nextStep++].send);
        lock.unlock();
        try {
            if (send)
                send();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "varnel: an answer step failed: %s\n", e.what());
        }
        // The callable is destroyed before relocking, so whatever it captured is released outside
        // m_mutex.
        send = nullptr;
        lock.lock();
        strand.isRunning = false;
        strand.lastSend = Clock::now();
        // After the last step, the answer ends and its hold counts from this send.
        if (generation == strand.generation && strand.nextStep >= strand.later.size()) {
            strand.later.clear();
            strand.nextStep = 0;
            strand.notBefore = strand.lastSend + strand.hold;
        }
        pump(key, strand);
        return;
    }

    if (strand.pending.empty()) {
        strand.isRunning = false;
        return;
    }
    Event event = std::move(strand.pending.front());
    strand.pending.pop_front();
    // The event's log row keeps its place even if newer ones are logged before it is answered.
    const std::uint64_t sequence = strand.nextLog++;
    strand.logs.push_back(LogEntry{sequence, false, {}});
    lock.unlock();
    Started started;
    try {
        if (event.start)
            started = event.start(worker);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "varnel: an answer failed: %s\n", e.what());
    }
    // As above, the event and its captures are destroyed before the lock is taken again.
    event = Event{};
    lock.lock();
    strand.isRunning = false;
    strand.lastSend = Clock::now();
    setLogReady(strand, sequence, std::move(started.log));
    // A start that returns after drop() still fills its log slot, but its later steps and hold are
    // discarded.
    if (generation == strand.generation) {
        strand.later = std::move(started.steps.later);
        strand.nextStep = 0;
        strand.hold = started.steps.hold;
        if (strand.later.empty())
            strand.notBefore = strand.lastSend + strand.hold;
    }
    pump(key, strand);
    lock.unlock();
    flushLogs(key);
}

void TerminalQueues::flushLogs(Key key)
{
    std::unique_lock lock(m_mutex);
    auto found = m_strands.find(key);
    if (found == m_strands.end())
        return;
    Strand &strand = found->second;
    // Only one thread writes a strand's rows at a time; a second caller returns, and the first
    // one's loop picks up rows made ready meanwhile.
    if (strand.isFlushing)
        return; // the thread flushing now takes these too
    strand.isFlushing = true;
    std::vector<std::function<void()>> writes;
    for (;;) {
        writes.clear();
        // Stops at the first entry not ready, so no row overtakes an earlier one still waiting for
        // its answer or lookup.
        while (!strand.logs.empty() && strand.logs.front().isReady) {
            writes.push_back(std::move(strand.logs.front().write));
            strand.logs.pop_front();
        }
        if (writes.empty())
            break;
        lock.unlock();
        for (auto &write : writes)
            if (write)
                write();
        writes.clear();
        lock.lock();
    }
    strand.isFlushing = false;
}
