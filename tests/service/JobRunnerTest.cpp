// The job runner on its own: order per terminal, terminals at once, cancel, failures and the one
// memo line each job ends with. Steps here wait on gates the test opens, so every ordering is forced
// rather than timed.
#include "engine/JobRunner.h"

#include "Gate.h"
#include "WaitUntil.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

using testsupport::Gate;

class JobRunnerFixture : public ::testing::Test
{
protected:
    // Both callbacks share m_memoMutex. When a job is announced, its finished flag and the number
    // of memo lines already written are captured together. The tests use that count to check that
    // each announcement comes after its memo line.
    JobRunnerFixture()
        : m_runner(
              [this](const QString &line) {
                  const std::lock_guard lock(m_memoMutex);
                  m_memo.append(line);
              },
              JobRunner::kDefaultWorkers,
              [this](qint64 id) {
                  // The snapshot is taken before the lock, so the memo mutex is never held while
                  // calling into the runner.
                  const bool isFinished = m_runner.snapshot(id)->isFinished();
                  const std::lock_guard lock(m_memoMutex);
                  m_announced.push_back({id, isFinished, m_memo.size()});
              })
    {}

    // A finished job as the runner announced it: its state then, and how many memo lines were out.
    struct Announced
    {
        qint64 id;
        bool isFinished;
        qsizetype memoLines;
        bool operator==(const Announced &) const = default;
    };
    std::vector<Announced> announced()
    {
        const std::lock_guard lock(m_memoMutex);
        return m_announced;
    }

    QStringList memo()
    {
        const std::lock_guard lock(m_memoMutex);
        return m_memo;
    }

    // The ip built here, 10.0.0.N for terminal N, and sentText are what the memo lines are checked
    // against.
    static JobSpec spec(int terminal, std::vector<JobStep> steps)
    {
        JobSpec job;
        job.action = QStringLiteral("screen");
        job.terminal = {JobTerminal::Library::Ks740, terminal};
        job.ip = QStringLiteral("10.0.0.%1").arg(terminal);
        job.sentText = QStringLiteral("Image Sent");
        job.steps = std::move(steps);
        return job;
    }

    // Dereferences the snapshot, so it must only be used for ids the runner still keeps.
    JobState stateOf(qint64 id) { return m_runner.snapshot(id)->state; }
    bool waitState(qint64 id, JobState state)
    {
        // Polls the state and returns what waitUntil returns, so callers can ASSERT on a timeout.
        return testsupport::waitUntil([&] { return stateOf(id) == state; });
    }

    std::mutex m_memoMutex;
    QStringList m_memo;
    std::vector<Announced> m_announced;
    // Declared last, so it is built after the memo members and destroyed before them. No callback
    // can then reach a destroyed member.
    JobRunner m_runner;
};

TEST_F(JobRunnerFixture, OneTerminalsJobsRunInTurnWhileAnotherTerminalRunsAtOnce)
{
    Gate first, second, other;
    // Each step blocks in its gate until opened, and what wait returns is the step's result. a and
    // b share terminal 1, while c is on terminal 2.
    const qint64 a = m_runner.submit(spec(1, {{"a", 1, [&] { return first.wait(); }}}));
    const qint64 b = m_runner.submit(spec(1, {{"b", 1, [&] { return second.wait(); }}}));
    const qint64 c = m_runner.submit(spec(2, {{"c", 1, [&] { return other.wait(); }}}));

    ASSERT_TRUE(testsupport::waitUntil([&] { return first.isEntered() && other.isEntered(); }))
        << "terminal 2's job does not wait for terminal 1";
    // b stays queued behind a, even though c, on another terminal, is already running.
    EXPECT_EQ(stateOf(b), JobState::Queued) << "a terminal's second job waits for its first";
    EXPECT_FALSE(second.isEntered());

    first.open();
    ASSERT_TRUE(waitState(a, JobState::Done));
    // b starts only after a is done and is seen to have entered its gate.
    ASSERT_TRUE(testsupport::waitUntil([&] { return second.isEntered(); }));
    second.open();
    other.open();
    ASSERT_TRUE(waitState(b, JobState::Done));
    ASSERT_TRUE(waitState(c, JobState::Done));
    // Each memo line follows its job's state change.
    ASSERT_TRUE(testsupport::waitUntil([&] { return memo().size() >= 3; }));
    EXPECT_EQ(memo().size(), 3) << "one memo line per job";
}

TEST_F(JobRunnerFixture, CancelEndsAQueuedJobAtOnceAndARunningOneBetweenSteps)
{
    Gate running;
    std::atomic<int> laterSteps{0};
    const qint64 a = m_runner.submit(
        spec(1, {{"first", 5, [&] { return running.wait(); }}, {"second", 5, [&] { return ++laterSteps, 5; }}}));
    const qint64 queued = m_runner.submit(spec(1, {{"never", 5, [&] { return ++laterSteps, 5; }}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return running.isEntered(); }));

    ASSERT_TRUE(m_runner.cancel(queued));
    EXPECT_EQ(stateOf(queued), JobState::Cancelled) << "a queued job ends at once";
    ASSERT_TRUE(m_runner.cancel(a));
    // Cancel returns true but leaves a running while its step blocks; the job stops only when that
    // step returns.
    EXPECT_EQ(stateOf(a), JobState::Running) << "a running step is never cut off";

    running.open();
    ASSERT_TRUE(waitState(a, JobState::Cancelled));
    const JobSnapshot job = *m_runner.snapshot(a);
    // The step that was running when cancelled completes and counts: 1 step and 5 bytes.
    EXPECT_EQ(job.done, 1);
    EXPECT_EQ(job.bytes, 5);
    EXPECT_EQ(laterSteps.load(), 0) << "nothing is sent after the cancel";
    // The memo line follows the state change.
    ASSERT_TRUE(testsupport::waitUntil([&] { return memo().size() >= 2; }));
    const QStringList lines = memo();
    ASSERT_EQ(lines.size(), 2);
    // The queued job ends at once, so its line comes first. The running one reports the one step
    // of its two that finished.
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" - 10.0.0.1 - screen cancelled: cancelled before it started")))
        << qPrintable(lines[0]);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" - 10.0.0.1 - screen cancelled: cancelled after 1 of 2 steps")))
        << qPrintable(lines[1]);
    EXPECT_FALSE(m_runner.cancel(999)) << "an unknown job";
    // Each finished job is announced once, after its memo line.
    ASSERT_TRUE(testsupport::waitUntil([&] { return announced().size() >= 2; }));
    // memoLines of 1 and 2 show that each announcement followed its own memo line.
    EXPECT_EQ(announced(), (std::vector<Announced>{{queued, true, 1}, {a, true, 2}}));
}

TEST_F(JobRunnerFixture, AJobThatGoesToTheEndOnceSentIgnoresACancelAfterItsFirstStepBegan)
{
    Gate first;
    std::atomic<int> laterSteps{0};
    JobSpec whole = spec(1, {{"first record", 5, [&] { return first.wait(); }},
                             {"second record", 5, [&] { return ++laterSteps, 5; }}});
    // With this flag set, a cancel after the first step began is ignored, and the snapshot shows
    // that as not cancellable.
    whole.goesToTheEndOnceSent = true;
    const qint64 id = m_runner.submit(std::move(whole));
    ASSERT_TRUE(testsupport::waitUntil([&] { return first.isEntered(); }));
    EXPECT_FALSE(m_runner.snapshot(id)->isCancellable);
    // The return value is not checked; only the outcome matters here.
    m_runner.cancel(id);
    first.open();
    ASSERT_TRUE(waitState(id, JobState::Done));
    EXPECT_EQ(laterSteps.load(), 1) << "the rest of the configuration still went out";
}

TEST_F(JobRunnerFixture, ARunningJobSaysCancellableOnlyWhileACancelWouldStopIt)
{
    Gate one, firstOfTwo, lastOfTwo, deaf, hearing;
    const qint64 single = m_runner.submit(spec(1, {{"only step", 5, [&] { return one.wait(); }}}));
    // A job whose steps after the first are its last real step and a 0-byte closing screen step,
    // which the later check treats as not worth cancelling for.
    const qint64 pair = m_runner.submit(spec(2, {{"first", 5, [&] { return firstOfTwo.wait(); }},
                                                 {"last", 5, [&] { return lastOfTwo.wait(); }},
                                                 {"closing screen", 0, [] { return 1; }, true}}));
    // The work jobs have no steps. Whether they count as cancellable comes only from
    // workHearsCancel, and the work itself decides to return Cancelled. The gate is captured by
    // reference and outlives both jobs.
    auto work = [](Gate &gate, bool hearsCancel) {
        JobSpec job;
        job.action = QStringLiteral("read");
        job.workHearsCancel = hearsCancel;
        job.work = [&gate](JobContext &context) {
            gate.wait();
            return context.isCancelled() ? JobOutcome{JobState::Cancelled, QStringLiteral("cancelled"), {}} : JobOutcome{};
        };
        return job;
    };
    const qint64 deafWork = m_runner.submit(work(deaf, false));
    const qint64 hearingWork = m_runner.submit(work(hearing, true));
    // All four run at once: single on terminal 1, pair on terminal 2, and the two work jobs, which
    // have no terminal set.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return one.isEntered() && firstOfTwo.isEntered() && deaf.isEntered() && hearing.isEntered(); }));
    EXPECT_FALSE(m_runner.snapshot(single)->isCancellable) << "nothing is left to skip";
    EXPECT_TRUE(m_runner.snapshot(pair)->isCancellable) << "the last step is still to come";
    EXPECT_FALSE(m_runner.snapshot(deafWork)->isCancellable) << "work that never asks";
    EXPECT_TRUE(m_runner.snapshot(hearingWork)->isCancellable);

    firstOfTwo.open();
    ASSERT_TRUE(testsupport::waitUntil([&] { return lastOfTwo.isEntered(); }));
    EXPECT_FALSE(m_runner.snapshot(pair)->isCancellable) << "only a closing step is left";

    // Every job is cancelled, but only the hearing work job ends Cancelled. The others finish
    // Done, because nothing a cancel could stop was left.
    for (qint64 id : {single, pair, deafWork, hearingWork})
        m_runner.cancel(id);
    for (Gate *gate : {&one, &lastOfTwo, &deaf, &hearing})
        gate->open();
    for (qint64 id : {single, pair, deafWork})
        EXPECT_TRUE(waitState(id, JobState::Done)) << id;
    EXPECT_TRUE(waitState(hearingWork, JobState::Cancelled));
}

TEST_F(JobRunnerFixture, OnlyTheNewestFinishedJobsKeepTheirResults)
{
    std::vector<qint64> ids;
    // kKeptResults + 1 jobs are submitted, each waited for before the next. With N as
    // kKeptResults, ids[0] loses its result while ids[1] through ids[N] keep theirs.
    for (int i = 0; i <= JobRunner::kKeptResults; ++i) {
        JobSpec job;
        job.action = QStringLiteral("read");
        job.report = std::make_shared<JobReport>();
        job.work = [report = job.report, i](JobContext &) {
            report->setResult(QJsonObject{{QStringLiteral("n"), i}});
            return JobOutcome{};
        };
        ids.push_back(m_runner.submit(std::move(job)));
        ASSERT_TRUE(waitState(ids.back(), JobState::Done)); // one after the other: a known order
    }
    EXPECT_TRUE(m_runner.snapshot(ids.front())->result.isEmpty()) << "the oldest gave its result up";
    EXPECT_EQ(m_runner.snapshot(ids.front())->state, JobState::Done) << "but is still known";
    EXPECT_EQ(m_runner.snapshot(ids[1])->result.value(QStringLiteral("n")).toInt(), 1);
    EXPECT_EQ(m_runner.snapshot(ids.back())->result.value(QStringLiteral("n")).toInt(), JobRunner::kKeptResults);
}

TEST_F(JobRunnerFixture, AFailedSendEndsTheJobNamingTheStepAndWhatWasNotSent)
{
    const struct
    {
        // The result of the failing second step, and the text the error must end with.
        int result;
        const char *text;
    } cases[] = {{0, "terminal not connected or command refused (0)"},
                 {-1, "socket error (-1)"},
                 {-2, "terminal busy for 10 s (-2)"}};
    for (const auto &row : cases) {
        SCOPED_TRACE(row.result);
        std::atomic<int> stepsRun{0};
        const int before = memo().size();
        const qint64 id = m_runner.submit(spec(3, {{"send list", 100, [&] { return ++stepsRun, 100; }},
                                                   {"send logo.jpg", 200, [&] { return ++stepsRun, row.result; }},
                                                   {"send promo.jpg", 300, [&] { return ++stepsRun, 300; }}}));
        ASSERT_TRUE(testsupport::waitUntil([&] { return m_runner.snapshot(id)->isFinished(); }));
        const JobSnapshot job = *m_runner.snapshot(id);
        EXPECT_EQ(job.state, JobState::Failed);
        EXPECT_EQ(job.done, 1);
        // Only the first step's 100 bytes were sent out of 100 + 200 + 300 = 600.
        EXPECT_EQ(job.bytes, 100);
        EXPECT_EQ(job.totalBytes, 600);
        EXPECT_EQ(job.error, QStringLiteral("step \"send logo.jpg\" failed: ") + row.text);
        // The failing step and every step after it are listed, even though "send promo.jpg" never
        // ran.
        EXPECT_EQ(job.failed, (QStringList{QStringLiteral("send logo.jpg"), QStringLiteral("send promo.jpg")}));
        EXPECT_EQ(stepsRun.load(), 2) << "no step after a failed one";
        ASSERT_TRUE(testsupport::waitUntil([&] { return memo().size() >= before + 1; }));
        ASSERT_EQ(memo().size(), before + 1);
        // A failed job's memo line lacks the "Image Sent" text and names the failing step instead.
        EXPECT_FALSE(memo().last().contains(QStringLiteral("Sent"))) << qPrintable(memo().last());
        EXPECT_TRUE(memo().last().contains(QStringLiteral("send logo.jpg"))) << qPrintable(memo().last());
    }
    const qint64 good = m_runner.submit(spec(3, {{"one", 7, [] { return 7; }}, {"two", 8, [] { return 8; }}}));
    ASSERT_TRUE(waitState(good, JobState::Done));
    // Both steps return their planned size, so bytes is 7 + 8 = 15.
    EXPECT_EQ(m_runner.snapshot(good)->bytes, 15);
    ASSERT_TRUE(testsupport::waitUntil([&] { return memo().last().contains(QStringLiteral("10.0.0.3")); }));
    EXPECT_TRUE(memo().last().endsWith(QStringLiteral(" - 10.0.0.3 - Image Sent"))) << qPrintable(memo().last());
    const JobRunner::Counts counts = m_runner.counts();
    // The three failures come from the loop's cases and the one done job from good.
    EXPECT_EQ(counts.failed, 3);
    EXPECT_EQ(counts.done, 1);
    EXPECT_EQ(counts.queued + counts.running, 0);
}

TEST_F(JobRunnerFixture, KeepsTheLastThousandFinishedJobs)
{
    qint64 last = 0;
    for (int i = 0; i <= JobRunner::kKeptFinished; ++i)
        last = m_runner.submit(spec(1 + i % 4, {{"step", 1, [] { return 1; }}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_runner.counts().done == JobRunner::kKeptFinished + 1; }));
    EXPECT_TRUE(m_runner.snapshot(last));
    int kept = 0;
    // Ids are taken to run from 1 upward on this fresh runner. Exactly one of them, not the
    // newest, is no longer kept.
    for (qint64 id = 1; id <= last; ++id)
        kept += m_runner.snapshot(id).has_value();
    EXPECT_EQ(kept, JobRunner::kKeptFinished);
}

TEST_F(JobRunnerFixture, AJobShowsDoneOnlyOnceItsDoneWorkHasRun)
{
    // Whoever sees the job done (the API, a dialog) must find its log row and result in place.
    Gate doneWork;
    JobSpec job = spec(1, {{"a", 1, [] { return 1; }}});
    job.report = std::make_shared<JobReport>();
    // onDone blocks in its gate, so the job must stay Running with no memo line until onDone has
    // returned.
    job.onDone = [&doneWork, report = job.report] {
        doneWork.wait();
        report->setResult(QJsonObject{{QStringLiteral("read"), 7}});
    };
    const qint64 id = m_runner.submit(std::move(job));
    ASSERT_TRUE(testsupport::waitUntil([&] { return doneWork.isEntered(); }));
    EXPECT_EQ(stateOf(id), JobState::Running);
    EXPECT_TRUE(memo().isEmpty());
    doneWork.open();
    ASSERT_TRUE(waitState(id, JobState::Done));
    EXPECT_EQ(m_runner.snapshot(id)->result, (QJsonObject{{QStringLiteral("read"), 7}}));
}

TEST_F(JobRunnerFixture, StopCancelsWhatIsQueued)
{
    Gate running;
    // The slow job, which is the first one on this fresh runner, gets id 1, as the final check
    // expects.
    m_runner.submit(spec(1, {{"slow", 1, [&] { return running.wait(); }}}));
    const qint64 queued = m_runner.submit(spec(1, {{"queued", 1, [] { return 1; }}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return running.isEntered(); }));
    // The helper opens the slow gate only after the queued job shows Cancelled. The queued job is
    // therefore cancelled while the slow step still blocks and stop is in progress.
    std::thread opener([&] {
        testsupport::waitUntil([&] { return stateOf(queued) == JobState::Cancelled; });
        running.open();
    });
    m_runner.stop();
    opener.join();
    EXPECT_EQ(stateOf(queued), JobState::Cancelled);
    const qint64 late = m_runner.submit(spec(2, {{"late", 1, [] { return 1; }}}));
    // Once stop has run, a new job on another terminal is Cancelled on submission.
    EXPECT_EQ(stateOf(late), JobState::Cancelled) << "nothing starts after stop";
    std::vector<qint64> ids;
    for (const Announced &job : announced()) {
        EXPECT_TRUE(job.isFinished) << job.id;
        ids.push_back(job.id);
    }
    std::sort(ids.begin(), ids.end());
    // The slow job, the queued one and the late one are each announced once, as finished.
    EXPECT_EQ(ids, (std::vector<qint64>{1, queued, late})) << "every job announced once, however it ended";
}

} // namespace

// Closing steps take a terminal out of its updating screen: they still run after a cancel or a
// failure once anything was sent, never for a job cancelled before its first step; a job that goes
// on after failures runs every step and lists each failed one.
TEST_F(JobRunnerFixture, ClosingStepsRunAfterACancelOrFailureOnceSomethingWasSent)
{
    struct Case
    {
        const char *name;
        std::vector<int> results; // each step's send result; -99: the test cancels during it
        std::vector<bool> closing;
        bool goesOn;
        JobState state;
        QString ran; // the steps that ran, by index
        QStringList failed;
    };
    // Cancel mid-list: s1 is cancelled while it runs, s2 is skipped, and closing s3 and s4 run,
    // giving "0134". Failure mid-list: s1 fails and s2 is listed as not sent. Failing closing
    // step: closing s3 runs and fails too. Going on: every step runs, and s0 and s2 fail.
    const std::vector<Case> cases{
        {"cancel mid-list",
         {10, -99, 10, 10, 10},
         {false, false, false, true, true},
         false,
         JobState::Cancelled,
         "0134",
         {}},
        {"failure mid-list",
         {10, -1, 10, 10, 10},
         {false, false, false, true, true},
         false,
         JobState::Failed,
         "0134",
         {"s1", "s2"}},
        {"failing closing step",
         {10, -1, 10, 0},
         {false, false, false, true},
         false,
         JobState::Failed,
         "013",
         {"s1", "s2", "s3"}},
        {"going on after failures",
         {0, 10, -2, 10},
         {false, false, false, false},
         true,
         JobState::Failed,
         "0123",
         {"s0", "s2"}},
        {"all sent", {10, 10, 10}, {false, false, true}, false, JobState::Done, "012", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Shared pointers keep the record alive inside each step for as long as the runner holds
        // the step.
        auto ran = std::make_shared<QString>();
        auto mutex = std::make_shared<std::mutex>();
        Gate gate;
        JobSpec job = spec(1, {});
        job.goesOnAfterFailure = c.goesOn;
        for (std::size_t i = 0; i < c.results.size(); ++i) {
            JobStep step{QStringLiteral("s%1").arg(i), 1, [&, i, ran, mutex] {
                             {
                                 const std::lock_guard lock(*mutex);
                                 ran->append(QString::number(i));
                             }
                             // A -99 step blocks in the gate, so the cancel below arrives while
                             // that step is running.
                             return c.results[i] == -99 ? gate.wait(10) : c.results[i];
                         }};
            step.isClosing = c.closing[i];
            job.steps.push_back(std::move(step));
        }
        const qint64 id = m_runner.submit(std::move(job));
        // Only the cancel case has a -99 step and needs the cancel-and-open sequence.
        if (std::find(c.results.begin(), c.results.end(), -99) != c.results.end()) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return gate.isEntered(); }));
            m_runner.cancel(id);
            gate.open();
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return m_runner.snapshot(id)->isFinished(); }));
        const JobSnapshot snapshot = *m_runner.snapshot(id);
        EXPECT_EQ(snapshot.state, c.state) << qPrintable(snapshot.error);
        EXPECT_EQ(*ran, c.ran);
        EXPECT_EQ(snapshot.failed, c.failed);
    }

    // Cancelled before its first step: the terminal was never put on its updating screen.
    Gate holder;
    // Holds terminal 2, so the job with the closing step stays queued and can be cancelled before
    // it starts.
    const qint64 hold = m_runner.submit(spec(2, {{QStringLiteral("hold"), 0, [&] { return holder.wait(); }}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return holder.isEntered(); }));
    std::atomic<bool> isClosed{false};
    JobSpec queued = spec(2, {});
    JobStep close{QStringLiteral("close"), 0, [&] {
                      isClosed = true;
                      return 1;
                  }};
    close.isClosing = true;
    queued.steps.push_back(close);
    const qint64 id = m_runner.submit(std::move(queued));
    m_runner.cancel(id);
    holder.open();
    ASSERT_TRUE(waitState(id, JobState::Cancelled));
    // The holding job is waited for too: its worker must be off the gate before the gate goes.
    ASSERT_TRUE(waitState(hold, JobState::Done));
    EXPECT_FALSE(isClosed);
}

namespace {

TEST_F(JobRunnerFixture, ASendToAllGoesPastAFailedTerminalAndEndsFailedNamingIt)
{
    // goesOn on each part lets the job go past a failed terminal. A result of 1 counts as sent,
    // while 0 and -1 count as failures.
    auto part = [](const char *name, int result) {
        JobStep step{QString::fromLatin1(name), 5, [result] { return result; }};
        step.goesOn = true;
        return step;
    };
    JobSpec all;
    all.action = QStringLiteral("message");
    all.sentText = QStringLiteral("Text Sent");
    all.isToAll = true;
    std::atomic<bool> isLastReached{false};
    // ks740/1 and ks740/3 succeed, ks740/2 and ks710mgr/5 fail: done 2 of 4 steps.
    all.steps = {part("ks740/1", 1), part("ks740/2", -1), part("ks710mgr/5", 0)};
    all.steps.push_back(JobStep{QStringLiteral("ks740/3"), 5, [&] { return isLastReached = true, 1; }});
    all.steps.back().goesOn = true;
    std::atomic<int> rowsOfFailed{0}, rowsOfGood{0};
    // onDone still runs once for this failed job, because some terminals got everything.
    all.onDone = [&] { ++rowsOfFailed; };
    const qint64 failing = m_runner.submit(std::move(all));
    ASSERT_TRUE(waitState(failing, JobState::Failed));
    const JobSnapshot job = *m_runner.snapshot(failing);
    EXPECT_TRUE(isLastReached) << "the terminals after a failed one still get theirs";
    EXPECT_EQ(job.done, 2);
    EXPECT_EQ(job.total, 4);
    EXPECT_EQ(job.failed, (QStringList{QStringLiteral("ks740/2"), QStringLiteral("ks710mgr/5")}));
    EXPECT_TRUE(job.error.contains(QStringLiteral("ks740/2")));

    JobSpec good;
    good.action = QStringLiteral("message");
    good.sentText = QStringLiteral("Text Sent");
    good.isToAll = true;
    good.steps = {part("ks740/1", 1), part("ks740/2", 1)};
    good.onDone = [&] { ++rowsOfGood; };
    const qint64 done = m_runner.submit(std::move(good));
    ASSERT_TRUE(waitState(done, JobState::Done));

    JobSpec none;
    none.action = QStringLiteral("message");
    none.sentText = QStringLiteral("Text Sent");
    none.isToAll = true;
    // Every part fails, so the job ends Failed and onDone is expected not to run.
    none.steps = {part("ks740/1", 0), part("ks740/2", -2)};
    std::atomic<int> rowsOfNone{0};
    none.onDone = [&] { ++rowsOfNone; };
    const qint64 nothing = m_runner.submit(std::move(none));
    ASSERT_TRUE(waitState(nothing, JobState::Failed));

    // Four lines: the failed job writes a "Text Sent" line and a failure line, the good job writes
    // one sent line, and the job where every terminal failed writes one failure line.
    ASSERT_TRUE(testsupport::waitUntil([&] { return memo().size() == 4; }));
    const QStringList lines = memo();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" -  - Text Sent")))
        << "two terminals got everything: the send is written, with an empty address";
    EXPECT_TRUE(lines[1].contains(QStringLiteral("message failed"))) << "beside the failure naming the others";
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(" -  - Text Sent")));
    EXPECT_TRUE(lines[3].contains(QStringLiteral("message failed")));
    EXPECT_EQ(rowsOfFailed, 1);
    EXPECT_EQ(rowsOfGood, 1);
    EXPECT_EQ(rowsOfNone, 0) << "no log row when no terminal got everything";
}

TEST_F(JobRunnerFixture, ASendToAllWaitsForEachTerminalsRunningJob)
{
    Gate upload;
    std::mutex orderMutex;
    QStringList order;
    auto mark = [&](const QString &what) {
        const std::lock_guard lock(orderMutex);
        order.append(what);
    };
    // A running single-step job on terminal 2 that marks when its upload ends.
    const qint64 running = m_runner.submit(spec(2, {JobStep{QStringLiteral("upload"), 1, [&] {
                                                               const int result = upload.wait();
                                                               mark(QStringLiteral("upload to 2 ends"));
                                                               return result;
                                                           }}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return upload.isEntered(); }));

    JobSpec all;
    all.action = QStringLiteral("message");
    all.isToAll = true;
    for (int terminal : {1, 2}) {
        JobStep part{QStringLiteral("ks740/%1").arg(terminal), 1, [&, terminal] {
                         mark(QStringLiteral("message to %1").arg(terminal));
                         return 1;
                     }};
        part.goesOn = true;
        // Each part names its own terminal. Part 1 runs at once, while part 2 must wait for
        // terminal 2's running upload.
        part.terminal = {JobTerminal::Library::Ks740, terminal};
        all.steps.push_back(part);
    }
    const qint64 broadcast = m_runner.submit(std::move(all));
    // One mark means the message to terminal 1 went out while the upload was still held.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const std::lock_guard lock(orderMutex);
        return order.size() == 1;
    }));
    EXPECT_EQ(stateOf(broadcast), JobState::Running) << "terminal 2's part waits for its upload";
    upload.open();
    ASSERT_TRUE(waitState(broadcast, JobState::Done));
    ASSERT_TRUE(waitState(running, JobState::Done));
    const std::lock_guard lock(orderMutex);
    EXPECT_EQ(order, (QStringList{QStringLiteral("message to 1"), QStringLiteral("upload to 2 ends"),
                                  QStringLiteral("message to 2")}));
}

} // namespace
