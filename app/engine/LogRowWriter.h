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
// in the next one (one commit, not one per row). A failed transaction is
// rolled back at once and its rows are written again a moment later, in
// order (a busy or locked database, a lost connection); rows are given up
// only when the database is gone (no alias or table, no connection, a
// statement the table refuses), and then one diagnostics line says how many.
//
// write(), flush(): any thread. stop() and the destructor: the owner's thread.
class LogRowWriter
{
public:
    using LogSink = std::function<void(const QString &line)>;

    // rowsLost: told each loss of rows (the same line as the diagnostics), on the writer's thread.
    LogRowWriter(DataSourceRegistry &registry, LogSink diagnostics, LogSink rowsLost = {});
    ~LogRowWriter();

    LogRowWriter(const LogRowWriter &) = delete;
    LogRowWriter &operator=(const LogRowWriter &) = delete;

    // Queues the row for the log table of the general database the settings
    // name; does nothing while ckHabLog is off.
    void write(const Settings &settings, LogRow row);

    // Returns once every row queued before the call has been written or
    // given up.
    void flush();

    // Writes what is queued (one more try for rows waiting to be written
    // again), then ends the writer thread.
    void stop();

    // Wait before rows whose write failed are tried again.
    static constexpr int kRetryDelayMs = 250;

private:
    struct Job
    {
        QString alias;
        QString user;
        QString password;
        QString table;
        LogRow row;
    };

    // ConnectionLost: the server closed the connection (restarted): written again at once, once.
    enum class Outcome { Written, TryAgain, ConnectionLost, Gone };

    void run();
    // Rows of one table and login, in queue order, in one transaction.
    Outcome writeBatch(const std::vector<Job> &jobs);
    // Writes the rows in runs of one table and login; the rows not written
    // and to be tried again are left in `jobs`.
    void writeRuns(std::deque<Job> &jobs);
    void report(const QString &line);
    // Rows given up: reported, and told to whoever watches losses.
    void lost(const QString &line);

    DataSourceRegistry &m_registry;
    const LogSink m_diagnostics;
    const LogSink m_rowsLost;
    QThread *m_thread = nullptr;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_queue;
    bool m_busy = false;
    bool m_stopping = false;

    // Writer thread only.
    QString m_lastProblem;
    QString m_failure;            // why the last batch failed
    bool m_hasServerHung = false; // the last failure was the database not answering in time
};
