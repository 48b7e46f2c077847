#pragma once

#include <QTcpServer>

class QTcpSocket;

// The API's listening socket, with two limits the HTTP server itself does not keep: a request may
// bring at most kMaxRequestBytes before it is answered (a larger body is refused with 413 and the
// connection closed, before it is buffered whole), and a connection that sends nothing for the idle
// time is closed, so half-sent requests cannot pile up.
//
// The engine's thread.
class ApiConnectionGuard : public QTcpServer
{
    Q_OBJECT

public:
    static constexpr qint64 kMaxHeaderBytes = 64 * 1024;  // request line and headers, generously
    static constexpr int kDefaultIdleMs = 30000;
    static constexpr int kRefusedLingerMs = 5000;  // a refused client gets this long to read the refusal

    ApiConnectionGuard(qint64 maxBodyBytes, QObject *parent = nullptr);

    void setIdleTimeoutMs(int idleMs) { m_idleMs = idleMs; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void watch(QTcpSocket *socket);

    qint64 m_maxRequestBytes;
    int m_idleMs = kDefaultIdleMs;
};
