#pragma once

#include <QTcpServer>

class QTcpSocket;

// The API's listening socket, with the limits the HTTP server itself does not keep: a request may
// bring at most its body limit and kMaxHeaderBytes before it is answered (a larger one is refused with
// 413 and the connection closed, before it is buffered whole); a connection that sends nothing for
// the idle time is closed, and so is one whose request is not complete within the request time,
// however slowly it trickles in. Half-sent requests cannot pile up.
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

    ApiConnectionGuard(qint64 maxBodyBytes, QObject *parent = nullptr);

    void setTimeoutsMs(int idleMs, int requestMs)
    {
        m_idleMs = idleMs;
        m_requestMs = requestMs;
    }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void watch(QTcpSocket *socket);

    qint64 m_maxRequestBytes;
    int m_idleMs = kDefaultIdleMs;
    int m_requestMs = kDefaultRequestMs;
};
