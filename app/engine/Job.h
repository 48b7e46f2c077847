#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

// An operator action on one terminal (or on none): its steps, what the memo says when it ends,
// and what a caller reads back while it runs and after.

// The terminal a job addresses: its library and its id (KS740 TerminalId, ks710mgr number).
struct JobTerminal {
    enum class Library { None, Ks740, Driver };
    Library library = Library::None;
    int id = -1;

    static QString libraryName(Library library);  // "ks740", "ks710mgr", ""
    QString text() const;                         // "ks740/3"; empty for none
    bool operator==(const JobTerminal &other) const = default;
};

enum class JobState { Queued, Running, Done, Failed, Cancelled };
QString jobStateName(JobState state);  // "queued", "running", ...

// One send to the terminal. run() returns the library's send result: above 0 the bytes sent;
// 0, -1 and -2 are failures.
struct JobStep {
    QString name;            // names the step in a failure: "send image logo.jpg"
    qint64 bytes = 0;        // counted into the progress once the step has succeeded
    std::function<int()> run;
};

// What submit() needs. Checks are made by whoever builds the spec, before it is submitted:
// a refused action never becomes a job.
struct JobSpec {
    QString action;          // "screen"
    JobTerminal terminal;
    QString ip;              // the memo line's address; empty for jobs without a terminal
    QString sentText;        // memo text once every step succeeded: "Image Sent"
    std::vector<JobStep> steps;
    // What a finished job answers besides its state (a received record); may be empty.
    std::function<QJsonObject()> result;
};

// A copy of a job's state, for the API and the progress dialog.
struct JobSnapshot {
    qint64 id = 0;
    QString action;
    JobTerminal terminal;
    JobState state = JobState::Queued;
    int done = 0;
    int total = 0;
    qint64 bytes = 0;
    qint64 totalBytes = 0;
    QString error;           // why it failed or was cancelled; empty otherwise
    QStringList failed;      // the steps not carried out after a failure
    QJsonObject result;      // filled once the job is done, for jobs that answer something
    bool isFinished() const { return state == JobState::Done || state == JobState::Failed || state == JobState::Cancelled; }
};

// The text for a failed send result.
QString sendResultText(int result);
