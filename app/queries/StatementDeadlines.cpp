/*
 * Keeps guarded operations in a map by id, each with a deadline. One lazily started thread sleeps
 * until the earliest deadline and then ends that entry's socket with shutdown(). arm() and
 * armOpen() add entries under the mutex and wake the thread so it recomputes its wait. A Guard
 * holds its id; on release it removes the entry and keeps the expired flag, so hasExpired() still
 * answers afterwards. expireAll() ends every entry now and makes later arms expire at once.
 */
#include "queries/StatementDeadlines.h"

#include "core/ThreadName.h"

#include <QSqlDriver>
#include <QVariant>

#include <libpq-fe.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kPostgreSqlPort = 5432; // libpq's default

// The address part of a socket address, to compare with another.
QByteArray addressBytes(const sockaddr *address)
{
    // Only the address bytes, without port, so an address from getaddrinfo() and one from
    // getpeername() compare equal; other families give empty bytes.
    if (address->sa_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(address);
        return QByteArray(reinterpret_cast<const char *>(&v4->sin_addr), sizeof v4->sin_addr);
    }
    if (address->sa_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(address);
        return QByteArray(reinterpret_cast<const char *>(&v6->sin6_addr), sizeof v6->sin6_addr);
    }
    return QByteArray();
}

} // namespace

StatementDeadlines::Guard::Guard(Guard &&other) noexcept
    : m_owner(other.m_owner), m_id(other.m_id), m_hasExpired(other.m_hasExpired)
{
    // The moved-from guard forgets the entry, so its destructor releases nothing.
    other.m_owner = nullptr;
    other.m_id = 0;
}

StatementDeadlines::Guard &StatementDeadlines::Guard::operator=(Guard &&other) noexcept
{
    if (this != &other) {
        // This guard's own entry is released first; otherwise it would stay armed with no guard
        // left to remove it.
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
    // -1 for a closed connection or a driver other than PostgreSQL.
    PGconn *connection = db.isOpen() ? postgreSqlConnection(db) : nullptr;
    return connection ? PQsocket(connection) : -1;
}

StatementDeadlines::Guard StatementDeadlines::arm(const QSqlDatabase &db, std::chrono::milliseconds timeout)
{
    Guard guard;
    const int socket = socketOf(db);
    // Those connections, and a zero or negative timeout, get an inert guard that never expires.
    if (socket < 0 || timeout.count() <= 0)
        return guard;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_thread.joinable() && !m_isStopping)
            m_thread = std::thread([this] { run(); });
        guard.m_owner = this;
        guard.m_id = m_nextId++;
        Entry &entry = m_entries[guard.m_id];
        entry.deadline = Clock::now() + timeout;
        entry.socket = socket;
        // After expireAll(), or once destruction began, the new entry ends at once.
        if (m_isStopping || m_isExpiringAll)
            expire(entry);
    }
    m_wake.notify_all();
    return guard;
}

StatementDeadlines::Guard StatementDeadlines::armOpen(const QString &host, int port, std::chrono::milliseconds timeout)
{
    Guard guard;
    if (timeout.count() <= 0)
        return guard;
    Entry opening;
    opening.deadline = Clock::now() + timeout;
    opening.isOpening = true;
    opening.port = port > 0 ? port : kPostgreSqlPort;
    // An empty host or one starting with '/' means a Unix socket, matched by its file name. Any
    // other host is resolved here, outside the lock; if resolving fails, the address list stays
    // empty and an expiry ends no TCP socket.
    if (host.isEmpty() || host.startsWith(QLatin1Char('/'))) {
        opening.localSocketName = ".s.PGSQL." + QByteArray::number(opening.port);
    } else {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        if (::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) == 0) {
            for (addrinfo *at = found; at; at = at->ai_next)
                opening.addresses.push_back(addressBytes(at->ai_addr));
            ::freeaddrinfo(found);
        }
    }
    {
        const std::lock_guard lock(m_mutex);
        if (!m_thread.joinable() && !m_isStopping)
            m_thread = std::thread([this] { run(); });
        guard.m_owner = this;
        guard.m_id = m_nextId++;
        Entry &entry = m_entries[guard.m_id];
        entry = std::move(opening);
        if (m_isStopping || m_isExpiringAll)
            expire(entry);
    }
    m_wake.notify_all();
    return guard;
}

void StatementDeadlines::expire(Entry &entry)
{
    // An opening entry has no socket of its own. Every descriptor below the soft limit is checked
    // by its peer; the limit is capped at 1<<20, or taken as 1024 when unknown or unlimited.
    if (!entry.hasExpired && entry.isOpening) {
        // Every socket of the process to that server: the opening one among them.
        rlimit limit{};
        const int highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                                ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                                : 1024;
        for (int fd = 0; fd < highest; ++fd) {
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            // Descriptors that are not connected sockets fail getpeername() and are skipped.
            if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
                continue;
            bool isServer = false;
            if (peer.ss_family == AF_UNIX) {
                const auto *local = reinterpret_cast<const sockaddr_un *>(&peer);
                // The peer path must end in /.s.PGSQL.<port>; for example, /tmp/.s.PGSQL.5432
                // matches port 5432.
                isServer = !entry.localSocketName.isEmpty()
                           && QByteArray(local->sun_path).endsWith("/" + entry.localSocketName);
            } else if (peer.ss_family == AF_INET || peer.ss_family == AF_INET6) {
                const int peerPort = ntohs(peer.ss_family == AF_INET
                                               ? reinterpret_cast<const sockaddr_in *>(&peer)->sin_port
                                               : reinterpret_cast<const sockaddr_in6 *>(&peer)->sin6_port);
                const QByteArray address = addressBytes(reinterpret_cast<const sockaddr *>(&peer));
                // A TCP peer matches only when both its port and its address are the server's.
                isServer = peerPort == entry.port
                           && std::find(entry.addresses.begin(), entry.addresses.end(), address)
                                  != entry.addresses.end();
            }
            if (isServer)
                ::shutdown(fd, SHUT_RDWR);
        }
        entry.hasExpired = true;
        return;
    }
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
    // This flag is set and never cleared.
    m_isExpiringAll = true;
    for (auto &[id, entry] : m_entries)
        expire(entry);
    // True when any guard was still armed, whether or not it had already expired.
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
        // Each pass expires what is due and sleeps until the earliest deadline left, or until an
        // arm or the destructor wakes it when none is left; an early wake only repeats the pass.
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
