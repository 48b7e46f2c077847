#pragma once

#include <QSqlDatabase>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

struct pg_cancel;

// Stops what a job reads on one connection once the job is cancelled: a thread of its own asks
// `isCancelled` every 50 ms and then ends the running statement (PostgreSQL's cancel request,
// SQLite's interrupt), which fails at once. Other drivers stop between statements: the reader asks
// wasCancelled() before each one.
//
// Made and dropped on the thread that uses the connection; wasCancelled(): any thread.
class StatementCancel
{
public:
    StatementCancel(const QSqlDatabase &db, std::function<bool()> isCancelled);
    ~StatementCancel();
    StatementCancel(const StatementCancel &) = delete;
    StatementCancel &operator=(const StatementCancel &) = delete;

    bool wasCancelled() const { return m_wasCancelled.load(); }

private:
    void stopStatement();

    std::function<bool()> m_isCancelled;
    pg_cancel *m_postgreSql = nullptr;
    void *m_sqlite = nullptr; // sqlite3*
    std::atomic<bool> m_wasCancelled{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_isDone = false;
    std::thread m_thread; // last: starts once the rest is there
};
