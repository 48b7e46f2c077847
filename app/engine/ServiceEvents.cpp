/*
 * Streams ConsoleEvents to HTTP clients as Server-Sent Events. `subscribe` writes the response
 * head, then either replays the events after the client's Last-Event-ID or sends a hello snapshot,
 * and records the subscriber with the id it has reached. Each `published` signal makes `sendNew`
 * write to every subscriber the events past its own `lastId`. A timer writes comment lines to idle
 * connections. Closed sockets are pruned after each pass, and the timer stops once none remain.
 */
#include "engine/ServiceEvents.h"

#include "engine/ApiConnectionGuard.h"
#include "engine/ConsoleEvents.h"

#include <QJsonDocument>
#include <QTcpSocket>

namespace {
// One SSE frame: id, event name and a single data line, closed by the blank line that dispatches
// it. `data` is written as one `data:` line, so it must hold no newline.
QByteArray eventText(qint64 id, const QByteArray &type, const QByteArray &data)
{
    return "id: " + QByteArray::number(id) + "\nevent: " + type + "\ndata: " + data + "\n\n";
}

// The QPointer turns null once the socket object is deleted, so sockets already destroyed also
// count as closed.
bool isOpen(const QPointer<QTcpSocket> &socket)
{
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}
} // namespace

ServiceEvents::ServiceEvents(ConsoleEvents &events, std::function<QJsonObject()> hello, QObject *parent)
    : QObject(parent), m_events(events), m_hello(std::move(hello))
{
    connect(&m_events, &ConsoleEvents::published, this, &ServiceEvents::sendNew);
    m_keepalive.setInterval(kKeepaliveMs);
    connect(&m_keepalive, &QTimer::timeout, this, &ServiceEvents::keepAlive);
}

int ServiceEvents::subscriberCount() const
{
    int count = 0;
    for (const Subscriber &subscriber : m_subscribers)
        count += isOpen(subscriber.socket) ? 1 : 0;
    return count;
}

void ServiceEvents::subscribe(QTcpSocket *socket, const QByteArray &lastEventId)
{
    // No length: the answer runs until either side closes.
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                      + ApiConnectionGuard::kSecurityHeaders + "\r\n";
    // `retry` tells the browser to wait kRetryMs (2000 ms) before reconnecting after the stream
    // drops.
    head += "retry: " + QByteArray::number(kRetryMs) + "\n\n";
    Subscriber subscriber{socket, 0};
    bool isNumber = false;
    // A header of " 42" gives after = 42. An absent or non-numeric header fails toLongLong and
    // falls through to the snapshot branch.
    const qint64 after = lastEventId.trimmed().toLongLong(&isNumber);
    std::vector<ConsoleEvents::Event> missed;
    // When eventsAfter fails, the ring no longer reaches back to `after`, and the client gets a
    // fresh hello instead of a gap.
    if (isNumber && after >= 0 && m_events.eventsAfter(after, &missed)) {
        for (const ConsoleEvents::Event &event : missed)
            head += eventText(event.id, event.type, event.data);
        // If nothing was published after `after`, the subscriber is already current at that id.
        subscriber.lastId = missed.empty() ? after : missed.back().id;
    } else {
        // Events from here on follow the snapshot; the snapshot carries the id they count from.
        subscriber.lastId = m_events.lastId();
        QJsonObject hello = m_hello ? m_hello() : QJsonObject();
        hello.insert(QStringLiteral("at"), ConsoleEvents::nowMs());
        head += eventText(subscriber.lastId, "hello", QJsonDocument(hello).toJson(QJsonDocument::Compact));
    }
    m_subscribers.push_back(subscriber);
    // send may abort at once if the replay alone passes kMaxUnsentBytes; the entry is then removed
    // at the next prune.
    send(m_subscribers.back(), head);
    if (!m_keepalive.isActive())
        m_keepalive.start();
}

bool ServiceEvents::send(Subscriber &subscriber, const QByteArray &bytes)
{
    if (!isOpen(subscriber.socket))
        return false;
    if (subscriber.socket->bytesToWrite() + bytes.size() > kMaxUnsentBytes) {
        subscriber.socket->abort();
        return false;
    }
    subscriber.socket->write(bytes);
    return true;
}

void ServiceEvents::sendNew()
{
    // Only open subscribers count toward the oldest id, so a dead socket cannot hold the read
    // back.
    std::erase_if(m_subscribers, [](const Subscriber &subscriber) { return !isOpen(subscriber.socket); });
    if (m_subscribers.empty())
        return;
    // One read from the oldest lastId serves everyone, and each subscriber then takes only the
    // events past its own id. With lastIds 5 and 9, the read returns events 6 onward and the
    // second subscriber gets 10 onward.
    qint64 oldest = m_subscribers.front().lastId;
    for (const Subscriber &subscriber : m_subscribers)
        oldest = std::min(oldest, subscriber.lastId);
    std::vector<ConsoleEvents::Event> events;
    if (!m_events.eventsAfter(oldest, &events)) {
        // Whoever missed events the ring no longer holds reconnects and starts afresh.
        for (Subscriber &subscriber : m_subscribers)
            if (std::vector<ConsoleEvents::Event> check; !m_events.eventsAfter(subscriber.lastId, &check))
                subscriber.socket->abort();
        // The aborted sockets are no longer open, so the repeat pass prunes them and reads from
        // the oldest id among those left.
        return sendNew();
    }
    for (Subscriber &subscriber : m_subscribers) {
        QByteArray bytes;
        for (const ConsoleEvents::Event &event : events)
            if (event.id > subscriber.lastId)
                bytes += eventText(event.id, event.type, event.data);
        // lastId moves to the newest event read, whether or not this subscriber had anything new
        // in it.
        if (!events.empty())
            subscriber.lastId = std::max(subscriber.lastId, events.back().id);
        if (!bytes.isEmpty())
            send(subscriber, bytes);
    }
    std::erase_if(m_subscribers, [](const Subscriber &subscriber) { return !isOpen(subscriber.socket); });
}

void ServiceEvents::keepAlive()
{
    // A line starting with a colon is an SSE comment the browser ignores. The periodic write keeps
    // the connection active and lets send abort a subscriber whose backlog has passed
    // kMaxUnsentBytes.
    for (Subscriber &subscriber : m_subscribers)
        send(subscriber, ": keepalive\n\n");
    std::erase_if(m_subscribers, [](const Subscriber &subscriber) { return !isOpen(subscriber.socket); });
    if (m_subscribers.empty())
        m_keepalive.stop();
}
