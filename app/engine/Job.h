#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// An operator action on one terminal (or on none): its steps, what the memo says when it ends,
// and what a caller reads back while it runs and after.

// The terminal a job addresses: its library and its id (KS740 TerminalId, ks710mgr number).
struct JobTerminal
{
    enum class Library { None, Ks740, Driver };
    Library library = Library::None;
    int id = -1;

    static QString libraryName(Library library); // "ks740", "ks710mgr", ""
    // The terminal an API path names ("ks740", "3"): a library name and a plain decimal id that
    // fits an int; nothing for anything else.
    static std::optional<JobTerminal> fromPath(const QString &library, const QString &id);
    QString text() const; // "ks740/3"; empty for none
    bool operator==(const JobTerminal &other) const = default;
};

enum class JobState { Queued, Running, Done, Failed, Cancelled };
QString jobStateName(JobState state); // "queued", "running", ...

// One send to the terminal. run() returns the library's send result: above 0 the bytes sent;
// 0, -1 and -2 are failures.
struct JobStep
{
    QString name;     // names the step in a failure: "send image logo.jpg"
    qint64 bytes = 0; // counted into the progress once the step has succeeded
    std::function<int()> run;
    // Still runs after a cancel or a failure (the screens that take a terminal out of its
    // updating state); its own failure is listed too.
    bool isClosing = false;
    // A failure is listed and the job goes on with the next step (one terminal of a send to all);
    // the job then ends failed.
    bool goesOn = false;
    // One terminal's part of a send to all: it waits until that terminal has no job of its own
    // running, and holds the terminal's jobs off while it sends.
    JobTerminal terminal{};
};

// What a running job's steps report besides their results: the file on its way, a result to read
// back, and why a step failed when its result cannot say. Written by the steps, read by snapshots.
struct JobReport
{
    void setCurrent(const QString &file, int percent);
    void setResult(const QJsonObject &result);
    void setResult(const QVariantMap &result) { setResult(QJsonObject::fromVariantMap(result)); }
    void setFailure(const QString &why);
    void fail(const QString &why) { setFailure(why); }

    mutable std::mutex mutex;
    QString file;
    int percent = -1;
    QJsonObject result;
    QString failure;
};

// Jobs that compute something (database checks, previews) fill the same report: a failure text in
// place of the send result's, and the job's result.
using JobOutput = JobReport;

// What a job made of one long piece of work (a report export) sees while it runs.
struct JobContext
{
    qint64 id = 0;
    std::function<void(qint64 done, qint64 total)> progress; // rows, say
    std::function<bool()> isCancelled;                       // asked between batches
};

struct JobOutcome
{
    JobState state = JobState::Done;
    QString error;    // failed or cancelled: why
    QString doneText; // done: the memo text in place of sentText
};

// What submit() needs. Checks are made by whoever builds the job, before it is submitted:
// a refused action never becomes a job.
struct JobSpec
{
    QString action; // "screen"
    JobTerminal terminal{};
    QString ip;           // the memo line's address; empty for jobs without a terminal
    QString sentText;     // memo text once every step succeeded: "Image Sent"
    bool isToAll = false; // a send to every terminal: the memo line's address is empty
    // On the worker once every step succeeded, before the job shows as done (log row, result).
    std::function<void()> onDone;
    std::vector<JobStep> steps;
    // A failed step is listed and the next one goes on; the job ends failed if any did.
    bool goesOnAfterFailure = false;
    // Once its first step has run, Cancel no longer stops it (a configuration sent in part).
    bool goesToTheEndOnceSent = false;
    std::shared_ptr<JobReport> report; // may be null
    // When set, runs first on the worker and fills in steps, sentText and goesOnAfterFailure of the
    // spec it is given from what it reads there (a database, under its statement deadline), so no
    // such read holds the thread that submitted the job. False with the reason ends the job failed.
    std::function<bool(JobSpec *prepared, QString *error)> prepare;
    // In place of steps: runs once on the worker, reporting its own progress.
    std::function<JobOutcome(JobContext &context)> work;
    // The work asks context.isCancelled and stops: only then does a running job take a Cancel.
    bool workHearsCancel = false;
};

// A copy of a job's state, for the API and the progress dialog.
struct JobSnapshot
{
    qint64 id = 0;
    QString action;
    JobTerminal terminal{};
    JobState state = JobState::Queued;
    int done = 0;
    int total = 0;
    qint64 bytes = 0;
    qint64 totalBytes = 0;
    QString error;       // why it failed or was cancelled; empty otherwise
    QStringList failed;  // the steps not carried out after a failure
    QString currentFile; // the file on its way, with its percentage (-1: none)
    int percent = -1;
    QJsonObject result; // what the job read back, when it reads anything
    bool isCancellable = true;
    bool isFinished() const
    {
        return state == JobState::Done || state == JobState::Failed || state == JobState::Cancelled;
    }
};

// The text for a failed send result.
QString sendResultText(int result);
