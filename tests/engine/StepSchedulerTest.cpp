// The answer scheduler and the per-terminal queues on their own: plain C++, so this test also runs
// under the sanitizers (scripts/test). Waits are checked from below only (a deadline never fires
// early); nothing here depends on how fast a loaded machine is.
#include "engine/StepScheduler.h"
#include "engine/TerminalQueues.h"

#include "Gate.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// What the tasks did, in order, with a wait for a count.
class Record
{
public:
    // Stores each entry with its arrival time under the lock and wakes every waiter, so waitFor()
    // sees the new count and timeOf() can later measure the gap between two entries.
    void add(std::string entry)
    {
        const std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
        m_times.push_back(Clock::now());
        m_changed.notify_all();
    }
    // Returns false if fewer than count entries arrived within the timeout; the predicate form
    // also copes with spurious wakeups and with entries added before the wait began.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_entries.size() >= count; });
    }
    // Returns a copy, so a test can inspect it while tasks keep adding entries.
    std::vector<std::string> entries()
    {
        const std::lock_guard lock(m_mutex);
        return m_entries;
    }
    // Finds the first entry with this exact text; an entry never recorded gives a default
    // time_point, the clock's epoch.
    Clock::time_point timeOf(const std::string &entry)
    {
        const std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            if (m_entries[i] == entry)
                return m_times[i];
        return {};
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Parallel to m_times: index i in both vectors describes the same entry, which holds because
    // add() pushes to both under one lock.
    std::vector<std::string> m_entries;
    std::vector<Clock::time_point> m_times;
};

using testsupport::Gate;

// Only the worker count is set; every other option keeps its default.
StepScheduler::Options workers(int count)
{
    StepScheduler::Options options;
    options.workers = count;
    return options;
}

TEST(StepSchedulerTest, DeadlinesRunInOrderAndAWaitHoldsNoWorker)
{
    // A single worker makes the order of all four entries fixed: if waiting on a deadline occupied
    // that worker, the task posted with soon() could not be the first entry.
    StepScheduler scheduler(workers(1));
    Record record;
    const auto start = Clock::now();
    // Posted out of order; equal deadlines keep their posting order.
    scheduler.at(start + 120ms, [&](int) { record.add("c"); });
    // b1 and b2 share a deadline 60 ms out; the expected order b1, b2 shows ties break by posting
    // order, while c, posted first but due at 120 ms, comes last.
    scheduler.at(start + 60ms, [&](int) { record.add("b1"); });
    scheduler.at(start + 60ms, [&](int) { record.add("b2"); });
    // The only worker is not parked on the waits: a task due now runs at once.
    scheduler.soon([&](int worker) { record.add("now on " + std::to_string(worker)); });
    ASSERT_TRUE(record.waitFor(4));
    EXPECT_EQ(record.entries(), (std::vector<std::string>{"now on 0", "b1", "b2", "c"}));
    EXPECT_GE(record.timeOf("b1") - start, 60ms) << "a deadline never fires early";
    EXPECT_GE(record.timeOf("c") - start, 120ms);
}

TEST(StepSchedulerTest, ACancelledTaskNeverRunsAndAStartedOneCannotBeCancelled)
{
    StepScheduler scheduler(workers(2));
    Record record;
    Gate gate;
    // The 50 ms deadline keeps this task pending while cancel() is tried on it below.
    const StepScheduler::TaskId later = scheduler.at(Clock::now() + 50ms, [&](int) { record.add("cancelled"); });
    const StepScheduler::TaskId running = scheduler.soon([&](int) {
        gate.wait();
        record.add("running");
    });
    // Returns once the soon() task is blocked inside gate.wait(), so `running` has surely started
    // before cancel() is tried on it.
    ASSERT_TRUE(gate.waitUntilEntered());
    // cancel() is expected to return true only for the first removal of a task that has not
    // started.
    EXPECT_TRUE(scheduler.cancel(later));
    EXPECT_FALSE(scheduler.cancel(later)) << "only once";
    EXPECT_FALSE(scheduler.cancel(running)) << "a running task finishes";
    gate.open();
    // A marker due after the cancelled task's deadline: once it has run, "cancelled" would have
    // had its chance, so exactly two entries prove it never ran.
    scheduler.at(Clock::now() + 100ms, [&](int) { record.add("after"); });
    ASSERT_TRUE(record.waitFor(2));
    EXPECT_EQ(record.entries(), (std::vector<std::string>{"running", "after"}));
}

TEST(StepSchedulerTest, StopWaitsForRunningTasksAndNothingRunsAfterIt)
{
    StepScheduler scheduler(workers(2));
    std::atomic<bool> isStopped{false};
    std::atomic<int> ranAfterStop{0};
    std::atomic<int> finished{0};
    Gate gate;
    scheduler.soon([&](int) {
        gate.wait();
        std::this_thread::sleep_for(50ms); // still running when stop() begins
        ++finished;
    });
    // Fifty tasks due 0 to 49 ms from now; each counts only if it runs after stop() has returned
    // and isStopped is set, so those that fire before stop() leave no trace.
    for (int i = 0; i < 50; ++i)
        scheduler.at(Clock::now() + std::chrono::milliseconds(i), [&](int) {
            if (isStopped)
                ++ranAfterStop;
        });
    ASSERT_TRUE(gate.waitUntilEntered());
    gate.open();
    // The task behind the gate sleeps 50 ms after opening, so stop() must wait at least that long
    // to report success within 5 s.
    ASSERT_TRUE(scheduler.stop(5s));
    isStopped = true;
    EXPECT_EQ(finished.load(), 1) << "stop() returns once the running task has ended";
    // After stop(), at() is expected to return task id 0 and queue nothing.
    EXPECT_EQ(scheduler.at(Clock::now(), [&](int) { ++ranAfterStop; }), 0u);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    // Sleeps past the latest of the fifty deadlines, so a task that still fired would show in
    // ranAfterStop.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(ranAfterStop.load(), 0);
}

TEST(StepSchedulerTest, StopGivesUpOnAStuckTaskAndLetsItEndAlone)
{
    // Held in a unique_ptr so the scheduler can be destroyed while its only worker is still
    // blocked inside a task.
    auto scheduler = std::make_unique<StepScheduler>(workers(1));
    Gate stuck;
    std::atomic<bool> hasEnded{false};
    scheduler->soon([&](int) {
        stuck.wait();
        hasEnded = true;
    });
    ASSERT_TRUE(stuck.waitUntilEntered());
    // The task sits behind a closed gate, so stop() gives up after 50 ms and returns false.
    EXPECT_FALSE(scheduler->stop(50ms));
    scheduler->abandon();
    // This reset must return while the task is still stuck, since the gate opens only on the next
    // line; otherwise the test would hang.
    scheduler.reset(); // the worker keeps what it needs
    stuck.open();
    // Polls for up to 500 × 10 ms = 5 s for the orphaned worker to finish the task.
    for (int i = 0; i < 500 && !hasEnded; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(hasEnded);
}

// ---- The per-terminal queues ----

struct QueuesFixture : ::testing::Test
{
    // Google Test builds the fixture with this default, so each queue test runs on one worker.
    explicit QueuesFixture(int workerCount = 1) : scheduler(workers(workerCount)) {}

    // An event whose answer records its start, sends its later steps and logs "log:name".
    TerminalQueues::Event event(const std::string &name, AnswerSteps steps = {},
                                TerminalQueues::Kind kind = TerminalQueues::Kind::Scan)
    {
        TerminalQueues::Event e;
        e.kind = kind;
        // Runs on a worker with its index, records the name as the answer starts (so timeOf()
        // gives the start time) and returns the later steps with a callback that writes this
        // event's "log:" row.
        e.start = [this, name, steps](int) {
            record.add(name);
            return TerminalQueues::Started{steps, [this, name] { logs.add("log:" + name); }};
        };
        // The row the tests expect for an event dropped or replaced before it started.
        e.unanswered = [this, name] { logs.add("unanswered:" + name); };
        return e;
    }
    AnswerStep step(const std::string &name, std::chrono::milliseconds delay, bool isPreemptible = false)
    {
        // The step's action records its name, so the record shows when each later step was
        // actually sent.
        return AnswerStep{delay, isPreemptible, [this, name] { record.add(name); }};
    }

    TerminalQueues &makeQueues(TerminalQueues::Options options = {})
    {
        queuesHolder.emplace(scheduler, std::move(options));
        return *queuesHolder;
    }
    // Workers may still be inside the queues (writing a log row): they stop before the queues go.
    void TearDown() override { scheduler.stop(); }

    // Declared before queuesHolder, so it is destroyed after the queues, and TearDown has already
    // stopped its workers by then.
    StepScheduler scheduler;
    Record record;
    Record logs;
    std::optional<TerminalQueues> queuesHolder;
};

TEST_F(QueuesFixture, AnAnswersStepsComeAtTheirDeadlinesAndTheNextAnswerAfterTheHold)
{
    TerminalQueues &queues = makeQueues();
    // "advert" is due 80 ms after the answer, and the next answer on terminal 1 waits 100 ms after
    // the last send: with first at 0 ms, advert comes at 80 ms or later and card at 180 ms or
    // later.
    queues.post(1, event("first", AnswerSteps{{step("advert", 80ms)}, 100ms}));
    queues.post(1, event("card", {}, TerminalQueues::Kind::Card)); // no advert wait to cancel yet
    ASSERT_TRUE(record.waitFor(1));
    // The first answer's later step has not come yet; meanwhile another terminal is answered.
    queues.post(2, event("other terminal"));
    // Four entries: first, other terminal, advert, card; only the positions of first and the last
    // two are checked.
    ASSERT_TRUE(record.waitFor(4));
    const std::vector<std::string> order = record.entries();
    EXPECT_EQ(order[0], "first");
    EXPECT_EQ(std::vector<std::string>(order.begin() + 2, order.end()), (std::vector<std::string>{"advert", "card"}))
        << "one terminal in order: the card waits for the answer before it";
    EXPECT_GE(record.timeOf("advert") - record.timeOf("first"), 80ms);
    EXPECT_GE(record.timeOf("card") - record.timeOf("advert"), 100ms) << "the hold counts from the last send";
    // Three rows: first, card and other terminal.
    ASSERT_TRUE(logs.waitFor(3));
}

TEST_F(QueuesFixture, AScanCancelsThePendingAdvertAndStillWaitsOutTheHold)
{
    TerminalQueues &queues = makeQueues();
    // A preemptible advert due 2 s later, with a 150 ms hold after the answer.
    queues.post(1, event("first", AnswerSteps{{step("advert", 2s, true)}, 150ms}));
    ASSERT_TRUE(record.waitFor(1));
    queues.post(1, event("second"));
    ASSERT_TRUE(record.waitFor(2));
    EXPECT_EQ(record.entries(), (std::vector<std::string>{"first", "second"}));
    EXPECT_GE(record.timeOf("second") - record.timeOf("first"), 150ms) << "the minimum display time stays";
    EXPECT_LT(record.timeOf("second") - record.timeOf("first"), 2s) << "answered without the advert wait";
    std::this_thread::sleep_for(100ms);
    // A Key event with its own preemptible advert 10 ms later and no hold; four entries end with
    // "advert 2".
    queues.post(1, event("key", AnswerSteps{{step("advert 2", 10ms, true)}, {}}, TerminalQueues::Kind::Key));
    ASSERT_TRUE(record.waitFor(4));
    EXPECT_EQ(record.entries().back(), "advert 2") << "a key press cancels nothing";
}

TEST_F(QueuesFixture, NewerScansReplaceOlderOnesAndEveryScanIsLoggedInOrder)
{
    std::atomic<int> superseded{0};
    TerminalQueues::Options options;
    // Adds 1 for each call on terminal 1 and 1000 for any other key, so a total of exactly 999
    // means 999 calls, all for terminal 1.
    options.onSuperseded = [&superseded](TerminalQueues::Key key) { superseded += key == 1 ? 1 : 1000; };
    TerminalQueues &queues = makeQueues(std::move(options));
    Gate gate;
    TerminalQueues::Event held = event("scan 0");
    // This start blocks on the gate, keeping terminal 1's answer running while the thousand scans
    // arrive.
    held.start = [this, &gate](int) {
        gate.wait();
        record.add("scan 0");
        return TerminalQueues::Started{{}, [this] { logs.add("log:scan 0"); }};
    };
    queues.post(1, std::move(held));
    ASSERT_TRUE(gate.waitUntilEntered());
    for (int i = 1; i <= 1000; ++i)
        queues.post(1, event("scan " + std::to_string(i)));
    // Each new scan replaces the one queued before it, so one event waits however many are posted.
    EXPECT_EQ(queues.queuedEvents(), 1u) << "the queue stays bounded";
    gate.open();
    ASSERT_TRUE(record.waitFor(2));
    // 1001 rows: scan 0's log, 999 unanswered rows for scans 1 to 999, and scan 1000's log.
    ASSERT_TRUE(logs.waitFor(1001));
    EXPECT_EQ(record.entries(), (std::vector<std::string>{"scan 0", "scan 1000"}))
        << "the screen ends on the last scan";
    const std::vector<std::string> logged = logs.entries();
    EXPECT_EQ(logged.front(), "log:scan 0") << "the running answer's row keeps its place";
    EXPECT_EQ(logged[1], "unanswered:scan 1");
    EXPECT_EQ(logged[999], "unanswered:scan 999");
    EXPECT_EQ(logged.back(), "log:scan 1000");
    EXPECT_EQ(superseded.load(), 999) << "every replaced scan counted as superseded, none lost";
}

TEST_F(QueuesFixture, ReplacedScansAreLookedUpForTheirLogRowsAtMostTwoAtATime)
{
    TerminalQueues &queues = makeQueues();
    Gate gate;
    TerminalQueues::Event held = event("scan 0");
    held.start = [this, &gate](int) {
        gate.wait();
        record.add("scan 0");
        return TerminalQueues::Started{{}, [this] { logs.add("log:scan 0"); }};
    };
    queues.post(1, std::move(held));
    ASSERT_TRUE(gate.waitUntilEntered());
    // While scan 0 blocks, scans 1 to 5 are replaced in turn and scan 6 is the one left to answer.
    for (int i = 1; i <= 6; ++i) {
        TerminalQueues::Event scan = event("scan " + std::to_string(i));
        // Given a worker index, returns a callback whose "described:" row stands in for the plain
        // unanswered one.
        scan.describeUnanswered = [this, i](int) -> std::function<void()> {
            return [this, i] { logs.add("described:scan " + std::to_string(i)); };
        };
        queues.post(1, std::move(scan));
    }
    gate.open();
    ASSERT_TRUE(logs.waitFor(7));
    EXPECT_EQ(logs.entries(),
              (std::vector<std::string>{"log:scan 0", "described:scan 1", "described:scan 2", "unanswered:scan 3",
                                        "unanswered:scan 4", "unanswered:scan 5", "log:scan 6"}))
        << "rows keep their order; the third replaced scan waits for no lookup while two are queued";
    EXPECT_EQ(record.entries(), (std::vector<std::string>{"scan 0", "scan 6"}));
}

TEST_F(QueuesFixture, AnEndedConnectionTakesItsQueuedEventsAndLaterStepsAlong)
{
    TerminalQueues &queues = makeQueues();
    // The leaver's advert is due at 100 ms and its hold lasts 300 ms, and its card is queued
    // behind it.
    queues.post(1, event("leaver", AnswerSteps{{step("leaver's advert", 100ms)}, 300ms}));
    queues.post(1, event("leaver's card", {}, TerminalQueues::Kind::Card));
    ASSERT_TRUE(record.waitFor(1));
    // Dropped after the leaver started: its advert must never be sent, its queued card is logged
    // unanswered, and its hold does not delay the next event on key 1.
    queues.drop(1);
    queues.post(1, event("newcomer"));
    ASSERT_TRUE(record.waitFor(2));
    // Waits past the leaver's 100 ms advert deadline, so a late advert would show in the record.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(record.entries(), (std::vector<std::string>{"leaver", "newcomer"}));
    EXPECT_LT(record.timeOf("newcomer") - record.timeOf("leaver"), 300ms) << "the leaver's hold is not the newcomer's";
    ASSERT_TRUE(logs.waitFor(3));
    EXPECT_EQ(logs.entries(), (std::vector<std::string>{"log:leaver", "unanswered:leaver's card", "log:newcomer"}));
}

TEST_F(QueuesFixture, ABusyTerminalKeepsItsStepsQueuedWithoutTheWorker)
{
    std::atomic<bool> isBusy{true};
    TerminalQueues::Options options;
    // Busy only for terminal 1, and only while the flag is set.
    options.isBusy = [&](TerminalQueues::Key key) { return key == 1 && isBusy.load(); };
    TerminalQueues &queues = makeQueues(options); // one worker
    queues.post(1, event("busy terminal"));
    queues.post(2, event("free terminal"));
    // With one worker, the free terminal being answered shows that the busy terminal's event did
    // not occupy the worker.
    ASSERT_TRUE(record.waitFor(1));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(record.entries(), (std::vector<std::string>{"free terminal"}));
    // No other call follows, so the queues must check isBusy again on their own for the busy
    // terminal to be answered.
    isBusy = false;
    ASSERT_TRUE(record.waitFor(2));
    EXPECT_EQ(record.entries().back(), "busy terminal");
}

TEST_F(QueuesFixture, AParkedTerminalHoldsNoWorkerAndItsNewestScanWinsOnceItHasRoom)
{
    std::atomic<bool> hasRoom{true};
    std::atomic<int> watched{0};
    TerminalQueues::Options options;
    options.hasRoom = [&](TerminalQueues::Key key) { return key != 1 || hasRoom.load(); };
    // Counts calls (1 for terminal 1, 1000 for any other key) and reports that watching started.
    options.watchRoom = [&](TerminalQueues::Key key) {
        watched += key == 1 ? 1 : 1000;
        return true;
    };
    TerminalQueues &queues = makeQueues(options); // one worker
    TerminalQueues::Event first = event("first", AnswerSteps{{step("advert", 30ms, true)}, {}});
    // Wraps the start so room runs out as the answer begins; its 30 ms preemptible advert then
    // finds no room and is parked.
    first.start = [this, &hasRoom, start = std::move(first.start)](int worker) {
        hasRoom = false; // this answer fills the socket; the terminal reads slowly
        return start(worker);
    };
    queues.post(1, std::move(first));
    ASSERT_TRUE(record.waitFor(1));
    ASSERT_TRUE(testsupport::waitUntil([&] { return queues.parkedSteps() == 1; }));
    queues.post(2, event("other terminal"));
    ASSERT_TRUE(record.waitFor(2)) << "the one worker is free for another terminal";
    queues.post(1, event("older scan"));
    queues.post(1, event("newest scan"));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(record.entries(), (std::vector<std::string>{"first", "other terminal"})) << "nothing sent while parked";
    // watchRoom was asked once, and only for terminal 1.
    EXPECT_EQ(watched.load(), 1);

    hasRoom = true;
    // Room is restored before unpark(), which is the only call that wakes the parked terminal.
    queues.unpark(1);
    ASSERT_TRUE(record.waitFor(3));
    EXPECT_EQ(record.entries().back(), "newest scan") << "the advert of the first answer and the older scan went";
    EXPECT_EQ(queues.parkedSteps(), 0);
    EXPECT_EQ(queues.parksTotal(), 1u);
    ASSERT_TRUE(logs.waitFor(4));
    // The other terminal's row is left out because its place among terminal 1's rows is not fixed.
    std::vector<std::string> terminalOne;
    for (const std::string &entry : logs.entries())
        if (entry != "log:other terminal")
            terminalOne.push_back(entry);
    EXPECT_EQ(terminalOne, (std::vector<std::string>{"log:first", "unanswered:older scan", "log:newest scan"}));
}

TEST_F(QueuesFixture, StopDropsEverythingQueued)
{
    TerminalQueues &queues = makeQueues();
    queues.post(1, event("first", AnswerSteps{{step("advert", 50ms)}, {}}));
    ASSERT_TRUE(record.waitFor(1));
    queues.post(1, event("second"));
    // Queues stop first, then the scheduler: second never starts, first's 50 ms advert is never
    // sent, and a post after both is ignored.
    queues.stop();
    ASSERT_TRUE(scheduler.stop(5s));
    queues.post(1, event("after stop"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(record.entries(), (std::vector<std::string>{"first"}));
}

} // namespace
