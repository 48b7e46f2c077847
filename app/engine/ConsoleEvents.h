#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>

#include <deque>
#include <mutex>
#include <vector>

// The console's live events (terminals, scans, jobs, memo lines, data sources, alerts), numbered from
// 1 and kept in a bounded ring so a browser that reconnects gets what it missed. Publishing takes
// one short lock and never waits for a reader: readers are told once per batch on the engine's thread.
//
// publish(), eventsAfter(), lastId(): any thread. The `published` signal: the engine's thread.
class ConsoleEvents : public QObject
{
    Q_OBJECT

public:
    static constexpr int kKept = 1000;

    struct Event
    {
        qint64 id = 0;
        QByteArray type;
        QByteArray data; // one line of JSON
    };

    explicit ConsoleEvents(QObject *parent = nullptr) : QObject(parent) {}

    // Adds "at" (ms since the epoch) unless data has it. Returns the event's id.
    qint64 publish(const QByteArray &type, QJsonObject data);
    // The kept events after `id`, oldest first; false when some after it are no longer kept.
    bool eventsAfter(qint64 id, std::vector<Event> *out) const;
    qint64 lastId() const;

    static qint64 nowMs();

signals:
    void published();

private:
    mutable std::mutex m_mutex;
    std::deque<Event> m_ring;
    qint64 m_lastId = 0;
    bool m_isTelling = false; // a `published` is on its way to the engine's thread
};
