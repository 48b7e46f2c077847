#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

class ConsoleEvents;
class QTcpSocket;

// The console's event stream (Server-Sent Events) on the API's connections: each subscriber's socket
// gets every event as it is published. What a subscriber has not read yet waits in its socket's
// buffer; one that falls kMaxUnsentBytes behind is dropped and reconnects with Last-Event-ID, so a
// slow browser never holds anything else up.
//
// The engine's thread.
class ServiceEvents : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kMaxUnsentBytes = 1024 * 1024;
    static constexpr int kKeepaliveMs = 15000;
    static constexpr int kRetryMs = 2000;
    static constexpr char kPath[] = "/api/v1/events";

    // hello: the snapshot a new subscriber starts from ({"terminals": [...]}).
    ServiceEvents(ConsoleEvents &events, std::function<QJsonObject()> hello, QObject *parent = nullptr);

    // Answers the request on the socket with the stream: from after Last-Event-ID when the ring still
    // holds it, else from a `hello` snapshot.
    void subscribe(QTcpSocket *socket, const QByteArray &lastEventId);
    int subscriberCount() const;

private:
    struct Subscriber
    {
        QPointer<QTcpSocket> socket;
        qint64 lastId = 0;
    };
    void sendNew();
    void keepAlive();
    // Writes; false (and the subscriber dropped) once it is too far behind.
    bool send(Subscriber &subscriber, const QByteArray &bytes);

    ConsoleEvents &m_events;
    std::function<QJsonObject()> m_hello;
    std::vector<Subscriber> m_subscribers;
    QTimer m_keepalive;
};
