#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QString>

#include <map>
#include <optional>

// The console's signed-in browsers: a random session id (the cookie) per sign-in, its CSRF token, and
// the two expiries (idle, absolute); and, per address, the growing wait after wrong passwords.
//
// The engine's thread.
class ConsoleSessions
{
public:
    static constexpr char kCookieName[] = "varnel_session";
    static constexpr int kIdBytes = 32; // 256 bits from the system's CSPRNG
    static constexpr qint64 kDefaultIdleMs = 30LL * 60 * 1000;
    static constexpr qint64 kDefaultAbsoluteMs = 12LL * 3600 * 1000;
    static constexpr int kMaxSessions = 1000;    // past it the oldest sign-in goes
    static constexpr int kMaxWatchedPeers = 4096; // addresses with wrong passwords remembered
    static constexpr qint64 kFirstWaitMs = 1000;
    static constexpr qint64 kLongestWaitMs = 5 * 60 * 1000;

    struct Session
    {
        QString user;
        QByteArray csrf;
        qint64 createdMs = 0;
        qint64 lastUsedMs = 0;
        bool mustSetPassword = false;
        qint64 expiresAtMs(qint64 idleMs, qint64 absoluteMs) const
        {
            return std::min(lastUsedMs + idleMs, createdMs + absoluteMs);
        }
    };

    void setLifetimes(qint64 idleMs, qint64 absoluteMs);
    void setFirstWaitMs(qint64 ms) { m_firstWaitMs = ms; }

    // A new session; *id is the cookie's value.
    Session create(const QString &user, bool mustSetPassword, QByteArray *id);
    // The live session the Cookie header names; `touch` counts this as use (idle expiry starts anew).
    std::optional<Session> find(const QByteArray &cookieHeader, bool touch);
    void remove(const QByteArray &cookieHeader);
    void clearMustSetPassword(const QByteArray &cookieHeader);
    qint64 expiresAtMs(const Session &session) const { return session.expiresAtMs(m_idleMs, m_absoluteMs); }

    // Milliseconds this address still has to wait before its next sign-in; 0 when it may try now.
    qint64 waitMs(const QHostAddress &peer) const;
    // A wrong password from the address: its wait doubles. Returns the new wait.
    qint64 wrongPassword(const QHostAddress &peer);
    void rightPassword(const QHostAddress &peer) { m_wrong.remove(peer); }

    // "a=1; varnel_session=...; b=2" -> the session cookie's value; empty when there is none.
    static QByteArray idFromCookies(const QByteArray &cookieHeader);
    static QByteArray randomHex(int bytes);

private:
    struct Wrong
    {
        int count = 0;
        qint64 untilMs = 0;
    };
    // Sessions by the SHA-256 of their id: finding one takes no time that tells how much of an id matched.
    static QByteArray keyOf(const QByteArray &id);
    void dropExpired(qint64 now);

    std::map<QByteArray, Session> m_sessions;
    QHash<QHostAddress, Wrong> m_wrong;
    qint64 m_idleMs = kDefaultIdleMs;
    qint64 m_absoluteMs = kDefaultAbsoluteMs;
    qint64 m_firstWaitMs = kFirstWaitMs;
};
