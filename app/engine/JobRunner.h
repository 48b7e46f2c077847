#pragma once

#include "engine/Job.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

// Runs operator jobs on its own worker threads ("varnel-job-N"), never on the GUI, poll or answer
// threads. One job per terminal at a time, in submission order; jobs of different terminals (and
// jobs without a terminal) run at once. Every step's send result is checked; a failure ends the
// job naming the step and the steps left undone. A cancel takes effect between steps. Each job
// ends with exactly one memo line. The last kKeptFinished finished jobs stay readable, the last
// kKeptResults with their results.
//
// Every public method: any thread.
class JobRunner
{
public:
    using MemoSink = std::function<void(const QString &line)>;
    // Told each job's id once it has finished and its memo line is out; called on the thread that
    // finished it.
    using FinishedSink = std::function<void(qint64 id)>;

    static constexpr int kKeptFinished = 1000;
    static constexpr int kKeptResults = 32; // of the newest finished jobs; older ones read back none
    // Jobs waiting to run, in all and for one terminal: past these the API answers 429.
    static constexpr int kMaxQueued = 256;
    static constexpr int kMaxQueuedPerTerminal = 16;
    // Enough for several terminals at once; uploads spend their time waiting on the network.
    static constexpr int kDefaultWorkers = 4;

    explicit JobRunner(MemoSink memo, int workerCount = kDefaultWorkers, FinishedSink finished = {});
    ~JobRunner();
    JobRunner(const JobRunner &) = delete;
    JobRunner &operator=(const JobRunner &) = delete;

    // A job belongs to the connection that held its terminal when it was submitted: the engine names
    // that connection and runs each step bound to it, so a job never sends to a terminal that took a
    // departed one's id. Without these, steps go by id alone.
    struct Connections
    {
        // The connection that holds the terminal now; 0 when none (or the library has no numbers).
        std::function<int(const JobTerminal &terminal)> current;
        // Runs send bound to that connection: false when the connection had gone or went meanwhile.
        std::function<bool(const JobTerminal &terminal, int connection, const std::function<void()> &send)> run;
    };
    // Before the first submit.
    void setConnections(Connections connections) { m_connections = std::move(connections); }
    // Told each job's id as a worker starts it, on that worker. Before the first submit.
    void setStartedSink(std::function<void(qint64 id)> started) { m_started = std::move(started); }
    static inline const QString kTerminalLeft = QStringLiteral("terminal left");

    // Queues the job and returns its id (from 1). After stop() the job ends cancelled at once.
    qint64 submit(JobSpec spec);
    // A queued job ends cancelled at once, a running one before its next step; finished jobs stay
    // as they are. False for an id the runner does not know.
    bool cancel(qint64 id);
    std::optional<JobSnapshot> snapshot(qint64 id) const;
    // Whether one more job may queue, for that terminal (or for none) and in all.
    bool hasRoomFor(const JobTerminal &terminal) const;

    struct Counts
    {
        int queued = 0;
        int running = 0;
        qint64 done = 0; // since start, including jobs no longer kept
        qint64 failed = 0;
        qint64 cancelled = 0;
    };
    Counts counts() const;

    // Cancels what is queued, lets running steps end, joins the workers.
    void stop();

private:
    struct Entry;
    void work(int index);
    void runJob(const std::shared_ptr<Entry> &entry);
    // Runs the job's prepare step, if it has one, and takes the steps it made. False with the reason.
    bool prepareSteps(Entry &entry, QString *error);
    // Waits until no job of that terminal runs and marks it busy; false when the job is cancelled
    // or the runner stops meanwhile.
    bool claimTerminal(Entry &entry, const QString &key);
    void finishLocked(const std::shared_ptr<Entry> &entry, JobState state, const QString &error);
    QString memoLine(const Entry &entry) const;
    // Writes a finished job's memo line, then tells the finished sink. Outside the lock.
    void announceFinished(qint64 id, const QString &line);
    static QString keyOf(const JobSnapshot &snapshot);
    // Whether a step from `from` on would be left out by a cancel (closing steps run anyway).
    static bool hasStepToSkip(const JobSpec &spec, std::size_t from);

    // The step's terminal and whether its connection is still the one the job was made for, running
    // the step if so: false leaves *result alone.
    bool runOnConnection(const Entry &entry, const JobStep &step, int *result);

    Connections m_connections;
    MemoSink m_memo;
    FinishedSink m_finished;
    std::function<void(qint64 id)> m_started;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<qint64, std::shared_ptr<Entry>> m_jobs;
    std::deque<std::shared_ptr<Entry>> m_queue;
    std::set<QString> m_busyKeys;
    std::deque<qint64> m_finishedOrder;
    qint64 m_nextId = 1;
    Counts m_counts;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};
