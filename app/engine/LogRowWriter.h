#pragma once

#include "core/LogRow.h"
#include "core/Settings.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

class DataSourceRegistry;
class QThread;

// Writes the rows of the log table on one thread of its own ("varnel-log"),
// so rows are numbered without gaps or duplicates however many threads log
// at once: the writer alone reads the highest number and inserts the next
// rows, in one transaction. Rows queued while a transaction runs go together
// in the next one (one commit, not one per row). A row that cannot be
// written is dropped (the event is then only in the memo) and the cause goes
// to the diagnostics sink once until a row gets through again.
//
// write(), flush(): any thread. stop() and the destructor: the owner's thread.
class LogRowWriter
{
public:
    using LogSink = std::function<void(const QString &line)>;

    LogRowWriter(DataSourceRegistry &registry, LogSink diagnostics);
    ~LogRowWriter();

    LogRowWriter(const LogRowWriter &) = delete;
    LogRowWriter &operator=(const LogRowWriter &) = delete;

    // Queues the row for the log table of the general database the settings
    // name; does nothing while ckHabLog is off.
    void write(const Settings &settings, LogRow row);

    // Returns once every row queued before the call has been handled.
    void flush();

    // Writes what is queued, then ends the writer thread.
    void stop();

private:
    struct Job
    {
        QString alias;
        QString user;
        QString password;
        QString table;
        LogRow row;
    };

    void run();
    // Rows of one table and login, in queue order; false when nothing was written.
    bool writeBatch(const std::vector<Job> &jobs);
    void report(const QString &line);

    DataSourceRegistry &m_registry;
    const LogSink m_diagnostics;
    QThread *m_thread = nullptr;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_queue;
    bool m_busy = false;
    bool m_stopping = false;

    QString m_lastProblem; // writer thread only
};
