#include "engine/ApiConnectionGuard.h"

#include "core/OperationsMetrics.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#include <sys/resource.h>
#include <sys/socket.h>

namespace {

// Descriptors the process may hold per API connection at most: terminals, files and the database
// need the rest.
constexpr rlim_t kDescriptorsPerConnection = 4;

QByteArray answer(const QByteArray &status, const QByteArray &error, const QByteArray &extraHeaders = {})
{
    const QByteArray body = "{\"error\":\"" + error + "\"}";
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\n" + extraHeaders + ApiConnectionGuard::kSecurityHeaders
           + "Connection: close\r\n\r\n" + body;
}

bool hasToken(const QByteArray &list, const char *token)
{
    for (const QByteArray &item : list.split(','))
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

const QByteArray ApiConnectionGuard::kSecurityHeaders =
    "Content-Security-Policy: default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n";

// What the guard reads of a request's head.
struct ApiConnectionGuard::Head
{
    bool isMalformed = false;
    QByteArray method;
    QByteArray path; // without the query
    bool isHttp10 = false;
    qint64 contentLength = 0;
    bool hasTransferEncoding = false;
    bool hasUpgrade = false;
    QByteArray connection;
    QByteArray authorization;
    QByteArray cookie;

    bool isLast() const
    {
        return hasToken(connection, "close") || (isHttp10 && !hasToken(connection, "keep-alive"));
    }

    static Head parse(const QByteArray &text)
    {
        Head head;
        const QList<QByteArray> lines = text.split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() != 3 || requestLine[0].isEmpty() || !requestLine[1].startsWith('/')
            || (requestLine[2] != "HTTP/1.1" && requestLine[2] != "HTTP/1.0")) {
            head.isMalformed = true;
            return head;
        }
        const qsizetype query = requestLine[1].indexOf('?');
        head.method = requestLine[0];
        head.path = query < 0 ? requestLine[1] : requestLine[1].left(query);
        head.isHttp10 = requestLine[2] == "HTTP/1.0";
        bool hasLength = false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            if (line.isEmpty())
                continue;
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                head.isMalformed = true;
                return head;
            }
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                bool isNumber = !value.isEmpty() && value.size() <= 18
                                && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
                const qint64 length = isNumber ? value.toLongLong() : -1;
                // Two lengths that differ leave the request's end in doubt.
                if (length < 0 || (hasLength && length != head.contentLength)) {
                    head.isMalformed = true;
                    return head;
                }
                head.contentLength = length;
                hasLength = true;
            } else if (name == "transfer-encoding") {
                head.hasTransferEncoding = true;
            } else if (name == "upgrade") {
                head.hasUpgrade = true;
            } else if (name == "connection") {
                head.connection += (head.connection.isEmpty() ? "" : ",") + value;
            } else if (name == "authorization") {
                head.authorization = value;
            } else if (name == "cookie") {
                head.cookie += (head.cookie.isEmpty() ? "" : "; ") + value;
            }
        }
        return head;
    }
};

struct ApiConnectionGuard::Connection
{
    struct Request
    {
        qint64 bytes = 0; // counted in the guard's buffered bytes until answered
        bool isLast = false;
    };
    QHostAddress peer;
    QTimer *idle = nullptr;
    QTimer *deadline = nullptr;
    QByteArray head;                // of the request being received
    qint64 bodyLeft = 0;            // body bytes still to come for the newest forwarded request
    std::deque<Request> unanswered; // forwarded to the HTTP server, oldest first
    int unhandled = 0;              // forwarded, not yet handed to the handler
    bool isClosing = false;         // a last request has been forwarded: no more come through
    QByteArray refusal;             // decided; goes out once the answers before it have
    bool isRefusalSent = false;

    bool isDropping() const { return isClosing || !refusal.isEmpty(); }
    bool isBusy() const { return !unanswered.empty() || !head.isEmpty() || bodyLeft > 0; }
};

ApiConnectionGuard::ApiConnectionGuard(qint64 maxBodyBytes, Authorization isAuthorized, QObject *parent)
    : QTcpServer(parent), m_maxBodyBytes(maxBodyBytes), m_isAuthorized(std::move(isAuthorized))
{
    setConnectionLimits(kMaxConnections, kMaxConnectionsPerPeer);
    connect(this, &QTcpServer::acceptError, this, &ApiConnectionGuard::onAcceptError);
}

ApiConnectionGuard::~ApiConnectionGuard()
{
    // The sockets are our children and go with us: nothing of theirs is to be forgotten then.
    m_connections.clear();
}

void ApiConnectionGuard::setConnectionLimits(int total, int perPeer)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        total = static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(total), limit.rlim_cur / kDescriptorsPerConnection));
    m_maxConnections = std::max(1, total);
    m_maxPerPeer = std::max(1, std::min(perPeer, m_maxConnections));
}

void ApiConnectionGuard::incomingConnection(qintptr descriptor)
{
    QTcpSocket *socket = m_isTls ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    const QHostAddress peer = socket->peerAddress();
    // Should accepting go on past the total after all.
    if (connectionCount() >= m_maxConnections || m_perPeer.value(peer) >= m_maxPerPeer) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kRefusedLingerMs, socket, &QTcpSocket::abort);
        socket->write(answer("503 Service Unavailable", "connections: too many; try again later",
                             "Retry-After: 1\r\n"));
        socket->disconnectFromHost();
        return;
    }
    auto connection = std::make_shared<Connection>();
    connection->peer = peer;
    m_connections[socket] = connection;
    ++m_perPeer[peer];
    // The HTTP server disconnects the socket's signals when its parser gives up; a child's
    // destruction still tells us the socket has gone.
    auto *tracker = new QObject(socket);
    connect(tracker, &QObject::destroyed, this, [this, socket] { forget(socket); });
    if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
        // The HTTP server gets the connection once it is encrypted; a handshake that fails or
        // drags on ends it. Until then it holds its place in the limits.
        tls->setSslConfiguration(m_tls);
        connect(tls, &QSslSocket::encrypted, this, [this, tls, connection] {
            watch(tls, connection);
            addPendingConnection(tls);
        });
        connect(tls, &QSslSocket::sslErrors, tls, [tls] { tls->abort(); });
        connect(tls, &QAbstractSocket::errorOccurred, tls, [tls] {
            if (!tls->isEncrypted())
                tls->abort();
        });
        connect(tls, &QAbstractSocket::disconnected, tls, [tls] {
            if (!tls->isEncrypted())
                tls->deleteLater();
        });
        QTimer::singleShot(m_requestMs, tls, [tls] {
            if (!tls->isEncrypted())
                tls->abort();
        });
        tls->startServerEncryption();
    } else {
        // Connected before the HTTP server sees the socket, so these run ahead of its parser.
        watch(socket, connection);
        addPendingConnection(socket);
    }
    if (connectionCount() >= m_maxConnections) {
        // No pending room stops the listener's accept loop at once (pausing alone takes effect
        // only after its pass); callers wait in the kernel's backlog.
        setMaxPendingConnections(0);
        pauseAccepting();
    }
}

void ApiConnectionGuard::forget(QTcpSocket *socket)
{
    const auto found = m_connections.find(socket);
    if (found == m_connections.end())
        return;
    Connection &connection = *found->second;
    for (const Connection::Request &request : connection.unanswered)
        release(request.bytes);
    release(connection.head.size());
    if (--m_perPeer[connection.peer] <= 0)
        m_perPeer.remove(connection.peer);
    m_connections.erase(found);
    resumeIfRoom();
}

void ApiConnectionGuard::release(qint64 bytes) { m_bufferedBytes = std::max<qint64>(0, m_bufferedBytes - bytes); }

void ApiConnectionGuard::onAcceptError()
{
    // Mostly descriptors running out: retrying at once would only spin.
    pauseAccepting();
    if (m_isWaitingAfterAcceptError)
        return;
    m_isWaitingAfterAcceptError = true;
    QTimer::singleShot(kAcceptRetryMs, this, [this] {
        m_isWaitingAfterAcceptError = false;
        resumeIfRoom();
    });
}

void ApiConnectionGuard::resumeIfRoom()
{
    if (!m_isWaitingAfterAcceptError && connectionCount() < m_maxConnections && isListening()) {
        setMaxPendingConnections(kPendingConnections);
        resumeAccepting();
    }
}

void ApiConnectionGuard::watch(QTcpSocket *socket, const std::shared_ptr<Connection> &connection)
{
    connection->idle = new QTimer(socket);
    connection->idle->setSingleShot(true);
    connection->idle->setInterval(m_idleMs);
    connect(connection->idle, &QTimer::timeout, socket, &QTcpSocket::abort);
    connection->idle->start();
    // From a request's first byte to its answer.
    connection->deadline = new QTimer(socket);
    connection->deadline->setSingleShot(true);
    connection->deadline->setInterval(m_requestMs);
    connect(connection->deadline, &QTimer::timeout, socket, &QTcpSocket::abort);
    connect(socket, &QTcpSocket::bytesWritten, socket, [socket, state = connection](qint64) {
        if (state->isRefusalSent && socket->bytesToWrite() == 0) {
            // The refusal is out: end our side, so the client reads it and stops sending; what it
            // still sends is read and dropped until it closes or the linger time runs out.
            ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
        }
    });
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, state = connection] { onReadyRead(socket, *state); });
}

void ApiConnectionGuard::onReadyRead(QTcpSocket *socket, Connection &connection)
{
    if (connection.isDropping()) {
        socket->readAll(); // nothing of it reaches the parser
        return;
    }
    connection.idle->start();
    if (!connection.isBusy())
        connection.deadline->start();
    const QByteArray bytes = socket->peek(socket->bytesAvailable());
    if (m_bufferedBytes + bytes.size() > m_maxBufferedBytes) {
        // A request cut short is never handed on: the refusal is its answer.
        if (connection.bodyLeft > 0 && !connection.unanswered.empty()) {
            release(connection.unanswered.back().bytes);
            connection.unanswered.pop_back();
            --connection.unhandled;
            connection.bodyLeft = 0;
        }
        socket->readAll();
        refuse(socket, connection,
               answer("503 Service Unavailable", "requests: too many bytes being received; try again later",
                      "Retry-After: 1\r\n"));
        return;
    }
    frame(socket, connection, bytes);
}

bool ApiConnectionGuard::frame(QTcpSocket *socket, Connection &connection, const QByteArray &bytes)
{
    qsizetype at = 0;
    while (at < bytes.size() && !connection.isDropping()) {
        if (connection.bodyLeft > 0) {
            const qint64 take = std::min<qint64>(connection.bodyLeft, bytes.size() - at);
            connection.bodyLeft -= take;
            connection.unanswered.back().bytes += take;
            m_bufferedBytes += take;
            at += take;
            continue;
        }
        if (connection.head.isEmpty()) {
            // Blank lines between requests are allowed and mean nothing.
            while (at < bytes.size() && (bytes[at] == '\r' || bytes[at] == '\n'))
                ++at;
            if (at == bytes.size())
                break;
        }
        // Where this request's bytes begin in what has just arrived.
        const qsizetype start = connection.head.isEmpty() ? at : 0;
        const qsizetype before = connection.head.size();
        const qsizetype room = kMaxHeaderBytes + 4 - before;
        connection.head.append(bytes.constData() + at, std::min<qsizetype>(room, bytes.size() - at));
        const qsizetype end = connection.head.indexOf("\r\n\r\n", std::max<qsizetype>(0, before - 3));
        auto refuseHere = [&](const QByteArray &refusal, const QByteArray &path = {}) {
            // What arrived holds nothing the parser should act on: it never sees it.
            if (start == 0)
                socket->readAll();
            refuse(socket, connection, refusal, path);
            return false;
        };
        if (end < 0 || end + 4 > kMaxHeaderBytes) {
            m_bufferedBytes += connection.head.size() - before;
            if (connection.head.size() <= kMaxHeaderBytes)
                return true; // the rest of the head is still to come
            return refuseHere(answer("413 Payload Too Large",
                                     "headers: larger than " + QByteArray::number(kMaxHeaderBytes) + " bytes"));
        }
        connection.head.truncate(end + 4);
        m_bufferedBytes += connection.head.size() - before;
        at += connection.head.size() - before;
        const Head head = Head::parse(connection.head);
        if (const QByteArray refusal = judge(head); !refusal.isEmpty())
            return refuseHere(refusal, head.path);
        connection.unanswered.push_back(Connection::Request{connection.head.size(), head.isLast()});
        connection.head.clear();
        connection.bodyLeft = head.contentLength;
        ++connection.unhandled;
        connection.isClosing = head.isLast();
    }
    return true;
}

QByteArray ApiConnectionGuard::judge(const Head &head) const
{
    if (head.isMalformed)
        return answer("400 Bad Request", "request: not a request line of HTTP 1.0 or 1.1");
    // Neither WebSockets nor HTTP/2 here: refused before the HTTP server would try either.
    if (head.hasUpgrade)
        return answer("400 Bad Request", "upgrade: not offered");
    if (head.hasTransferEncoding)
        return answer("413 Payload Too Large", "body: chunked bodies are not taken; send Content-Length");
    if (const qint64 limit = maxBodyBytesFor(head.path); head.contentLength > limit)
        return answer("413 Payload Too Large", "body: larger than " + QByteArray::number(limit) + " bytes");
    if (!m_isAuthorized(head.method, head.path, head.authorization, head.cookie))
        return answer("401 Unauthorized", "missing or wrong bearer token", "WWW-Authenticate: Bearer\r\n");
    return {};
}

void ApiConnectionGuard::refuse(QTcpSocket *socket, Connection &connection, const QByteArray &answer,
                                 const QByteArray &path)
{
    // "HTTP/1.1 401 ...": the status is the second word.
    OperationsMetrics::apiRequest(QString::fromUtf8(path), answer.mid(9, 3).toInt());
    release(connection.head.size());
    connection.head.clear();
    connection.refusal = answer;
    if (connection.unanswered.empty())
        sendRefusal(socket, connection);
}

void ApiConnectionGuard::sendRefusal(QTcpSocket *socket, Connection &connection)
{
    connection.isRefusalSent = true;
    connection.deadline->stop();
    connection.idle->start(std::min(m_idleMs, kRefusedLingerMs));
    socket->write(connection.refusal);
}

bool ApiConnectionGuard::takeForwarded(QTcpSocket *socket)
{
    const auto found = m_connections.find(socket);
    if (found == m_connections.end() || found->second->unhandled <= 0)
        return false;
    --found->second->unhandled;
    return true;
}

bool ApiConnectionGuard::isLastAnswer(QTcpSocket *socket) const
{
    const auto found = m_connections.find(socket);
    return found != m_connections.end() && !found->second->unanswered.empty()
           && found->second->unanswered.front().isLast;
}

qint64 ApiConnectionGuard::maxBodyBytesFor(const QByteArray &path) const
{
    return !m_largeBodyPrefix.isEmpty() && path.startsWith(m_largeBodyPrefix) ? m_largeBodyBytes : m_maxBodyBytes;
}

void ApiConnectionGuard::becomeStream(QTcpSocket *socket)
{
    const auto found = m_connections.find(socket);
    if (found == m_connections.end() || found->second->unanswered.empty())
        return;
    Connection &connection = *found->second;
    for (const Connection::Request &request : connection.unanswered)
        release(request.bytes);
    connection.unanswered.clear();
    connection.unhandled = 0;     // requests sent behind it are not answered
    connection.isClosing = true; // nothing more reaches the parser
    connection.idle->stop();
    connection.deadline->stop();
}

void ApiConnectionGuard::answered(QTcpSocket *socket)
{
    const auto found = m_connections.find(socket);
    if (found == m_connections.end() || found->second->unanswered.empty())
        return;
    Connection &connection = *found->second;
    const Connection::Request request = connection.unanswered.front();
    connection.unanswered.pop_front();
    release(request.bytes);
    if (request.isLast) {
        connection.deadline->stop();
        connection.idle->start(std::min(m_idleMs, kRefusedLingerMs));
        socket->disconnectFromHost(); // once the answer is out
        return;
    }
    if (connection.unanswered.empty() && !connection.refusal.isEmpty() && !connection.isRefusalSent) {
        sendRefusal(socket, connection);
        return;
    }
    connection.idle->start();
    if (connection.isBusy())
        connection.deadline->start(); // the next request's turn
    else
        connection.deadline->stop();
}
