#include "queries/StatementDeadlines.h"

#include "core/ThreadName.h"

#include <QSqlDriver>
#include <QVariant>

#include <libpq-fe.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

StatementDeadlines::Guard::Guard(Guard &&other) noexcept
    : m_owner(other.m_owner), m_id(other.m_id), m_hasExpired(other.m_hasExpired)
{
    other.m_owner = nullptr;
    other.m_id = 0;
}

StatementDeadlines::Guard &StatementDeadlines::Guard::operator=(Guard &&other) noexcept
{
    if (this != &other) {
        release();
        m_owner = other.m_owner;
        m_id = other.m_id;
        m_hasExpired = other.m_hasExpired;
        other.m_owner = nullptr;
        other.m_id = 0;
    }
    return *this;
}

bool StatementDeadlines::Guard::hasExpired() const { return m_owner ? m_owner->hasExpired(m_id) : m_hasExpired; }

void StatementDeadlines::Guard::release()
{
    if (!m_owner)
        return;
    m_owner->release(m_id, &m_hasExpired);
    m_owner = nullptr;
    m_id = 0;
}

StatementDeadlines::StatementDeadlines() = default;

StatementDeadlines::~StatementDeadlines()
{
    {
        const std::lock_guard lock(m_mutex);
        m_isStopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

pg_conn *StatementDeadlines::postgreSqlConnection(const QSqlDatabase &db)
{
    if (!db.isValid() || db.driverName() != QLatin1String("QPSQL"))
        return nullptr;
    const QVariant handle = db.driver()->handle();
    // The driver names the type by its struct ("pg_conn*") or by libpq's typedef.
    if (!handle.isValid()
        || (std::strcmp(handle.typeName(), "pg_conn*") != 0 && std::strcmp(handle.typeName(), "PGconn*") != 0))
        return nullptr;
    return *static_cast<PGconn *const *>(handle.constData());
}

int StatementDeadlines::socketOf(const QSqlDatabase &db)
{
    PGconn *connection = db.isOpen() ? postgreSqlConnection(db) : nullptr;
    return connection ? PQsocket(connection) : -1;
}

StatementDeadlines::Guard StatementDeadlines::arm(const QSqlDatabase &db, std::chrono::milliseconds timeout)
{
    Guard guard;
    const int socket = socketOf(db);
    if (socket < 0 || timeout.count() <= 0)
        return guard;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_thread.joinable() && !m_isStopping)
            m_thread = std::thread([this] { run(); });
        guard.m_owner = this;
        guard.m_id = m_nextId++;
        Entry &entry = m_entries[guard.m_id];
        entry = Entry{Clock::now() + timeout, socket, false};
        if (m_isStopping || m_isExpiringAll)
            expire(entry);
    }
    m_wake.notify_all();
    return guard;
}

void StatementDeadlines::expire(Entry &entry)
{
    // The socket stays open (its connection closes it): only its reads and writes end. The guard's
    // thread cannot close the connection meanwhile, since it is blocked in it or waiting for this
    // lock to release the guard.
    if (!entry.hasExpired && entry.socket >= 0)
        ::shutdown(entry.socket, SHUT_RDWR);
    entry.hasExpired = true;
}

bool StatementDeadlines::expireAll()
{
    const std::lock_guard lock(m_mutex);
    m_isExpiringAll = true;
    for (auto &[id, entry] : m_entries)
        expire(entry);
    return !m_entries.empty();
}

void StatementDeadlines::release(std::uint64_t id, bool *hasExpired)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(id);
    if (found == m_entries.end())
        return;
    *hasExpired = found->second.hasExpired;
    m_entries.erase(found);
}

bool StatementDeadlines::hasExpired(std::uint64_t id) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(id);
    return found != m_entries.end() && found->second.hasExpired;
}

void StatementDeadlines::run()
{
    nameEngineThread(QStringLiteral("varnel-db-deadline"));
    std::unique_lock lock(m_mutex);
    while (!m_isStopping) {
        Clock::time_point next = Clock::time_point::max();
        const Clock::time_point now = Clock::now();
        for (auto &[id, entry] : m_entries) {
            if (entry.hasExpired)
                continue;
            if (entry.deadline <= now)
                expire(entry);
            else
                next = std::min(next, entry.deadline);
        }
        if (next == Clock::time_point::max())
            m_wake.wait(lock);
        else
            m_wake.wait_until(lock, next);
    }
}
