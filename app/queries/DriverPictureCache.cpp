#include "queries/DriverPictureCache.h"

#include <QBuffer>

DriverPictureCache::DriverPictureCache(qsizetype maxBytes) : m_pictures(maxBytes) {}

QString DriverPictureCache::answerKey(const QString &description, const QString &priceText)
{
    // The description's length keeps "AB" + "C" apart from "A" + "BC".
    return QStringLiteral("answer:%1:").arg(description.size()) + description + priceText;
}

QString DriverPictureCache::textKey(const QString &text) { return QStringLiteral("text:") + text; }

QByteArray DriverPictureCache::bmp(const QString &key, const std::function<QImage()> &draw)
{
    {
        const std::lock_guard lock(m_mutex);
        if (const QByteArray *held = m_pictures.object(key))
            return *held;
    }
    // Drawn outside the lock: other workers' answers do not wait for it. Two workers missing the
    // same key at once both draw; the second one's copy replaces the first.
    m_drawn.fetch_add(1, std::memory_order_relaxed);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!draw().save(&buffer, "BMP"))
        return {};
    const std::lock_guard lock(m_mutex);
    m_pictures.insert(key, new QByteArray(bytes), std::max<qsizetype>(1, bytes.size()));
    return bytes;
}

void DriverPictureCache::clear()
{
    const std::lock_guard lock(m_mutex);
    m_pictures.clear();
}
