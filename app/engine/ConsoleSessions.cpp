/*
 * Keeps signed-in sessions in a map keyed by the SHA-256 of the cookie id, so the id itself is
 * never stored. create prunes expired sessions and evicts the oldest sign-ins past kMaxSessions.
 * find parses the Cookie header, drops an expired session when it meets one, and can restart the
 * idle clock. For wrong passwords, each address's wait doubles from the first wait up to
 * kLongestWaitMs, in a table capped at kMaxWatchedPeers addresses.
 */
#include "engine/ConsoleSessions.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>

#include <algorithm>

namespace {
qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }
} // namespace

void ConsoleSessions::setLifetimes(qint64 idleMs, qint64 absoluteMs)
{
    // Lifetimes never go below 1 ms.
    m_idleMs = std::max<qint64>(1, idleMs);
    m_absoluteMs = std::max<qint64>(1, absoluteMs);
}

QByteArray ConsoleSessions::randomHex(int bytes)
{
    // generate fills whole 32-bit words, so the buffer is rounded up to a multiple of 4 (5 becomes
    // 8, 32 stays 32). left trims it back, and toHex doubles the length: 32 bytes become 64 hex
    // characters.
    QByteArray raw((bytes + 3) / 4 * 4, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(raw.data()),
                                         reinterpret_cast<quint32 *>(raw.data() + raw.size()));
    return raw.left(bytes).toHex();
}

QByteArray ConsoleSessions::keyOf(const QByteArray &id)
{
    return QCryptographicHash::hash(id, QCryptographicHash::Sha256);
}

QByteArray ConsoleSessions::idFromCookies(const QByteArray &cookieHeader)
{
    // The name must be followed directly by '='; the first cookie that matches wins.
    static const QByteArray name = QByteArray(kCookieName) + '=';
    for (const QByteArray &part : cookieHeader.split(';')) {
        const QByteArray cookie = part.trimmed();
        if (cookie.startsWith(name))
            return cookie.mid(name.size());
    }
    return {};
}

void ConsoleSessions::dropExpired(qint64 now)
{
    std::erase_if(m_sessions, [&](const auto &entry) { return expiresAtMs(entry.second) <= now; });
}

ConsoleSessions::Session ConsoleSessions::create(const QString &user, bool mustSetPassword, QByteArray *id)
{
    const qint64 now = nowMs();
    dropExpired(now);
    // Each eviction scans all sessions for the earliest createdMs. The loop runs after expired
    // sessions are gone, so only live sessions are evicted.
    while (m_sessions.size() >= static_cast<std::size_t>(kMaxSessions)) {
        const auto oldest = std::min_element(m_sessions.begin(), m_sessions.end(), [](const auto &a, const auto &b) {
            return a.second.createdMs < b.second.createdMs;
        });
        m_sessions.erase(oldest);
    }
    *id = randomHex(kIdBytes);
    // The caller gets the plain id for the cookie. The CSRF token is a second, independent random
    // value.
    Session session{user, randomHex(kIdBytes), now, now, mustSetPassword};
    m_sessions[keyOf(*id)] = session;
    return session;
}

std::optional<ConsoleSessions::Session> ConsoleSessions::find(const QByteArray &cookieHeader, bool touch)
{
    const QByteArray id = idFromCookies(cookieHeader);
    if (id.isEmpty())
        return std::nullopt;
    const auto found = m_sessions.find(keyOf(id));
    if (found == m_sessions.end())
        return std::nullopt;
    const qint64 now = nowMs();
    if (expiresAtMs(found->second) <= now) {
        m_sessions.erase(found);
        return std::nullopt;
    }
    if (touch)
        found->second.lastUsedMs = now;
    return found->second;
}

void ConsoleSessions::remove(const QByteArray &cookieHeader)
{
    const QByteArray id = idFromCookies(cookieHeader);
    if (!id.isEmpty())
        m_sessions.erase(keyOf(id));
}

void ConsoleSessions::clearMustSetPassword(const QByteArray &cookieHeader)
{
    const auto found = m_sessions.find(keyOf(idFromCookies(cookieHeader)));
    if (found != m_sessions.end())
        found->second.mustSetPassword = false;
}

qint64 ConsoleSessions::waitMs(const QHostAddress &peer) const
{
    const auto found = m_wrong.constFind(peer);
    // A wait that is over yields 0. The entry stays until rightPassword, or until a later cleanup
    // removes it.
    return found == m_wrong.constEnd() ? 0 : std::max<qint64>(0, found->untilMs - nowMs());
}

qint64 ConsoleSessions::wrongPassword(const QHostAddress &peer)
{
    const qint64 now = nowMs();
    // Cleanup runs only when the table is full and the address is new; an address already in the
    // table just has its entry updated.
    if (m_wrong.size() >= kMaxWatchedPeers && !m_wrong.contains(peer)) {
        // Forget addresses whose wait is over; a flood of new addresses cannot grow the table.
        for (auto it = m_wrong.begin(); it != m_wrong.end();)
            it = it->untilMs <= now ? m_wrong.erase(it) : std::next(it);
        if (m_wrong.size() >= kMaxWatchedPeers)
            m_wrong.erase(m_wrong.begin());
    }
    Wrong &wrong = m_wrong[peer];
    // Capping the count at 30 keeps the shift in range. With a 1000 ms first wait the waits are
    // 1000, 2000, 4000 ms and so on; count 9 gives 256000, and count 10 would give 512000, which
    // is capped to 300000.
    wrong.count = std::min(wrong.count + 1, 30);
    const qint64 wait = std::min(m_firstWaitMs << (wrong.count - 1), kLongestWaitMs);
    wrong.untilMs = now + wait;
    return wait;
}
