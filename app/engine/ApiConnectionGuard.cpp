#include "engine/ApiConnectionGuard.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>

#include <sys/socket.h>

ApiConnectionGuard::ApiConnectionGuard(qint64 maxBodyBytes, QObject *parent)
    : QTcpServer(parent), m_maxRequestBytes(maxBodyBytes + kMaxHeaderBytes)
{}

void ApiConnectionGuard::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // Connected before the HTTP server sees the socket, so these run ahead of its parser.
    watch(socket);
    addPendingConnection(socket);
}

void ApiConnectionGuard::watch(QTcpSocket *socket)
{
    auto *idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->setInterval(m_idleMs);
    connect(idle, &QTimer::timeout, socket, &QTcpSocket::abort);
    idle->start();
    // From a request's first byte to its answer.
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    deadline->setInterval(m_requestMs);
    connect(deadline, &QTimer::timeout, socket, &QTcpSocket::abort);
    struct State
    {
        qint64 received = 0; // bytes since the last answer went out: one request's worth at most
        bool isRefused = false;
    };
    auto state = std::make_shared<State>();
    connect(socket, &QTcpSocket::bytesWritten, socket, [socket, state, idle, deadline](qint64) {
        if (!state->isRefused) {
            state->received = 0;
            deadline->stop();
            idle->start();
        } else if (socket->bytesToWrite() == 0) {
            // The refusal is out: end our side, so the client reads it and stops sending; what it
            // still sends is read and dropped until it closes or the idle time runs out.
            ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
        }
    });
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, state, idle, deadline] {
        if (state->isRefused) {
            socket->readAll();
            return;
        }
        idle->start();
        if (state->received == 0)
            deadline->start();
        state->received += socket->bytesAvailable();
        if (state->received <= m_maxRequestBytes)
            return;
        state->isRefused = true;
        idle->start(qMin(m_idleMs, kRefusedLingerMs));
        socket->readAll(); // nothing of it reaches the parser
        const QByteArray body = "{\"error\":\"body: larger than "
                                + QByteArray::number(m_maxRequestBytes - kMaxHeaderBytes) + " bytes\"}";
        socket->write("HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    });
}
