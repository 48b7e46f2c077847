#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QTcpServer>

#include <deque>
#include <functional>
#include <map>
#include <memory>

class QTcpSocket;

// The API's listening socket, with the limits the HTTP server itself does not keep.
//
// Connections: at most a total and a number per peer address, well under the descriptor limit; at
// the total, accepting pauses (callers wait in the kernel's backlog) until one closes, and a peer over
// its share is answered 503 and closed. A failing accept (descriptors run out) pauses accepting for a
// moment instead of retrying at once.
//
// Requests: the guard reads every request's head before the HTTP server acts on it. A head that asks
// for an upgrade, brings a chunked or too large body, or lacks the token is answered at once, before
// its body is read, and the connection closes; so does one whose head passes kMaxHeaderBytes, or whose
// bytes would take the request bytes buffered over all connections past their budget. `Connection:
// close` and HTTP/1.0 close after their answer. Answers go out in the order of the requests: a refusal
// waits for the answers of the requests before it.
//
// Time: a connection that sends nothing for the idle time is closed, and so is one whose request is
// not answered within the request time, however slowly it trickles in.
//
// The engine's thread.
class ApiConnectionGuard : public QTcpServer
{
    Q_OBJECT

public:
    static constexpr qint64 kMaxHeaderBytes = 64 * 1024; // request line and headers, generously
    static constexpr int kDefaultIdleMs = 30000;
    static constexpr int kDefaultRequestMs = 60000;
    static constexpr int kRefusedLingerMs = 5000; // a refused client gets this long to read the refusal
    static constexpr int kAcceptRetryMs = 1000;   // after a failed accept
    static constexpr int kMaxConnections = 256;   // the unit allows 4096 descriptors
    static constexpr int kMaxConnectionsPerPeer = 32;
    static constexpr int kPendingConnections = 30; // accepted, not yet taken by the HTTP server
    static constexpr qint64 kMaxBufferedBytes = 32 * 1024 * 1024; // unanswered requests, all connections

    // Whether a request for `path` with this Authorization and Cookie header may be served.
    using Authorization = std::function<bool(const QByteArray &method, const QByteArray &path,
                                             const QByteArray &authorization, const QByteArray &cookie)>;
    // The headers every answer carries: what a browser may load and run on its behalf.
    static const QByteArray kSecurityHeaders;

    ApiConnectionGuard(qint64 maxBodyBytes, Authorization isAuthorized, QObject *parent = nullptr);
    ~ApiConnectionGuard() override;

    void setTimeoutsMs(int idleMs, int requestMs)
    {
        m_idleMs = idleMs;
        m_requestMs = requestMs;
    }
    // Lowered further when the process may open fewer than four descriptors per connection.
    void setConnectionLimits(int total, int perPeer);
    void setBufferedBytesBudget(qint64 bytes) { m_maxBufferedBytes = bytes; }
    // Every connection is TLS from now on (a server certificate and key in the configuration): it is
    // handed to the HTTP server once its handshake is done, within the request time.
    void setTls(const QSslConfiguration &configuration)
    {
        m_tls = configuration;
        m_isTls = true;
    }
    bool isTls() const { return m_isTls; }
    // Requests to paths under `prefix` may bring bodies up to `bytes` (uploads).
    void setLargerBodyFor(const QByteArray &prefix, qint64 bytes)
    {
        m_largeBodyPrefix = prefix;
        m_largeBodyBytes = bytes;
    }
    qint64 maxBodyBytesFor(const QByteArray &path) const;
    int connectionCount() const { return static_cast<int>(m_connections.size()); }
    qint64 bufferedBytes() const { return m_bufferedBytes; }

    // For the HTTP server, once per request it is handed: false for one the guard did not let through
    // (it is answered by the guard or dropped with the connection).
    bool takeForwarded(QTcpSocket *socket);
    // Whether the next answer on the connection is its last (`Connection: close`, HTTP/1.0).
    bool isLastAnswer(QTcpSocket *socket) const;
    // The answer of the connection's oldest request is written: the connection closes after it when
    // that was its last, and a refusal that waited for it goes out.
    void answered(QTcpSocket *socket);
    // The connection's oldest request is answered with a stream that stays open: no idle or request
    // time applies any more, and what the client sends after it is dropped. It still counts against
    // the connection limits until it closes.
    void becomeStream(QTcpSocket *socket);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Connection;
    struct Head;
    void watch(QTcpSocket *socket, const std::shared_ptr<Connection> &connection);
    void onReadyRead(QTcpSocket *socket, Connection &connection);
    // Takes the new bytes through the request framing; false once a refusal is decided.
    bool frame(QTcpSocket *socket, Connection &connection, const QByteArray &bytes);
    // Empty when the request may go on; else the refusal.
    QByteArray judge(const Head &head) const;
    // Answers the refusal once what came before it is answered; `path` names the request refused
    // (empty when its head never came whole) for the requests-by-route count.
    void refuse(QTcpSocket *socket, Connection &connection, const QByteArray &answer, const QByteArray &path = {});
    void sendRefusal(QTcpSocket *socket, Connection &connection);
    void release(qint64 bytes);
    void forget(QTcpSocket *socket);
    void onAcceptError();
    void resumeIfRoom();

    qint64 m_maxBodyBytes;
    QSslConfiguration m_tls;
    bool m_isTls = false;
    QByteArray m_largeBodyPrefix;
    qint64 m_largeBodyBytes = 0;
    Authorization m_isAuthorized;
    int m_idleMs = kDefaultIdleMs;
    int m_requestMs = kDefaultRequestMs;
    int m_maxConnections = kMaxConnections;
    int m_maxPerPeer = kMaxConnectionsPerPeer;
    qint64 m_maxBufferedBytes = kMaxBufferedBytes;
    qint64 m_bufferedBytes = 0;
    bool m_isWaitingAfterAcceptError = false;
    std::map<QTcpSocket *, std::shared_ptr<Connection>> m_connections;
    QHash<QHostAddress, int> m_perPeer;
};
