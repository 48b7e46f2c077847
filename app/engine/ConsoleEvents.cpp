/*
 * Gives each published event the next id under one lock and appends it to a ring trimmed to kKept
 * entries. At most one `published` signal is queued to the object's thread at a time. Readers then
 * call eventsAfter with the last id they saw to collect the whole batch.
 */
#include "engine/ConsoleEvents.h"

#include <QDateTime>
#include <QJsonDocument>

qint64 ConsoleEvents::nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

qint64 ConsoleEvents::publish(const QByteArray &type, QJsonObject data)
{
    if (!data.contains(QStringLiteral("at")))
        data.insert(QStringLiteral("at"), nowMs());
    QByteArray json = QJsonDocument(data).toJson(QJsonDocument::Compact);
    qint64 id = 0;
    bool tells = false;
    {
        const std::lock_guard lock(m_mutex);
        // Ids start at 1, so a reader passing 0 gets every kept event, as long as none has been
        // trimmed yet.
        id = ++m_lastId;
        m_ring.push_back(Event{id, type, std::move(json)});
        if (m_ring.size() > static_cast<std::size_t>(kKept))
            m_ring.pop_front();
        // Only the first publish since the last signal queues one; later publishes ride on the
        // signal already pending.
        tells = !m_isTelling;
        m_isTelling = true;
    }
    if (tells)
        QMetaObject::invokeMethod(
            this,
            [this] {
                {
                    const std::lock_guard lock(m_mutex);
                    // The flag is cleared before the emit, so an event published during or after
                    // the emit queues a fresh signal instead of going unannounced.
                    m_isTelling = false;
                }
                emit published();
            },
            Qt::QueuedConnection);
    return id;
}

bool ConsoleEvents::eventsAfter(qint64 id, std::vector<Event> *out) const
{
    const std::lock_guard lock(m_mutex);
    if (id > m_lastId)
        return false;
    // Worked example: with m_lastId 1500 and 1000 kept, the oldest is 501. For id 500 the copy
    // starts at index 0. For id 499, event 500 is gone, so the call returns false. With an empty
    // ring, id == m_lastId passes and copies nothing.
    const qint64 oldest = m_ring.empty() ? m_lastId + 1 : m_ring.front().id;
    if (id + 1 < oldest)
        return false;
    for (auto it = m_ring.begin() + static_cast<std::ptrdiff_t>(id + 1 - oldest); it != m_ring.end(); ++it)
        out->push_back(*it);
    return true;
}

qint64 ConsoleEvents::lastId() const
{
    const std::lock_guard lock(m_mutex);
    return m_lastId;
}
