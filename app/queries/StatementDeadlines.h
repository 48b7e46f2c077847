#pragma once

#include <QSqlDatabase>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QString>

struct pg_conn;

// Client-side deadlines for the statements of a connection whose server may stop answering. A
// PostgreSQL server that hangs (stopped, swapped out, its machine frozen) still has its kernel
// acknowledge every packet, so neither its own statement timeout nor TCP keepalives ever end the
// wait: the only thing that does is ending the socket here. When a guard's deadline passes, one
// thread ("varnel-db-deadline") shuts the connection's socket down; the driver's read then fails at
// once and the connection counts as lost (the next open() reopens it).
//
// Connections without a socket of their own to end (SQLite files, ODBC) get an inert guard: their
// drivers' own timeouts (busy timeout, login and connection timeouts) bound them.
//
// arm(), expireAll(): any thread. A Guard belongs to the thread that armed it, which is the thread
// using its connection.
class StatementDeadlines
{
public:
    using Clock = std::chrono::steady_clock;

    class Guard
    {
    public:
        Guard() = default;
        ~Guard() { release(); }
        Guard(Guard &&other) noexcept;
        Guard &operator=(Guard &&other) noexcept;
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;

        // True once the deadline passed and the connection's socket was ended.
        bool hasExpired() const;
        // Disarms it; after this the socket is never touched.
        void release();

    private:
        friend class StatementDeadlines;
        StatementDeadlines *m_owner = nullptr;
        std::uint64_t m_id = 0;
        bool m_hasExpired = false;
    };

    StatementDeadlines();
    ~StatementDeadlines();
    StatementDeadlines(const StatementDeadlines &) = delete;
    StatementDeadlines &operator=(const StatementDeadlines &) = delete;

    // Guards what the calling thread runs on `db` until the guard goes or is released.
    Guard arm(const QSqlDatabase &db, std::chrono::milliseconds timeout);
    // Guards the opening of a PostgreSQL connection to host and port (empty host: the local
    // socket). The driver asks the server a few things after libpq's connect, which its connect
    // timeout does not cover; the connection's socket is not known until then, so when the deadline
    // passes every socket of this process to that server is ended: it did not answer in time.
    Guard armOpen(const QString &host, int port, std::chrono::milliseconds timeout);
    // Ends every guarded statement now (shutdown does not wait for a server that hangs), and every
    // one guarded from now on at once; true when one was running.
    bool expireAll();

    // The socket of a PostgreSQL connection, or -1.
    static int socketOf(const QSqlDatabase &db);
    // libpq's handle of a PostgreSQL connection, or null.
    static pg_conn *postgreSqlConnection(const QSqlDatabase &db);

private:
    struct Entry
    {
        Clock::time_point deadline;
        int socket = -1;
        bool hasExpired = false;
        // An opening connection: the server's addresses (empty: the local socket) and port.
        bool isOpening = false;
        std::vector<QByteArray> addresses;
        QByteArray localSocketName;
        int port = 0;
    };

    void run();
    void expire(Entry &entry);
    void release(std::uint64_t id, bool *hasExpired);
    bool hasExpired(std::uint64_t id) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<std::uint64_t, Entry> m_entries; // by id; few at a time (one per answer worker)
    std::uint64_t m_nextId = 1;
    bool m_isStopping = false;
    bool m_isExpiringAll = false;
    std::thread m_thread; // started on the first arm()
};
