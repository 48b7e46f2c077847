/*
 * Keeps the composer background path, the two boxes' texts and a lazily decoded picture behind one
 * mutex, and emits changed() after every write.
 */
#include "content/ComposerBackground.h"

void ComposerBackground::set(const QString &path, Box box)
{
    {
        const std::lock_guard lock(m_mutex);
        m_path = path;
        (box == Box::edBG ? m_edBG : m_edMsgLoad) = path;
        // Drops the cached picture, so picture() decodes the new path.
        m_picture = QImage();
        m_isPictureRead = false;
    }
    // Emitted after the lock is released, so a directly connected slot can call path() without
    // deadlocking on the non-recursive mutex.
    emit changed();
}

void ComposerBackground::clear()
{
    {
        const std::lock_guard lock(m_mutex);
        m_path.clear();
        m_edBG.clear();
        m_edMsgLoad.clear();
        m_picture = QImage();
        m_isPictureRead = false;
    }
    emit changed();
}

void ComposerBackground::clearBox(Box box)
{
    {
        const std::lock_guard lock(m_mutex);
        (box == Box::edBG ? m_edBG : m_edMsgLoad).clear();
    }
    emit changed();
}

QString ComposerBackground::path() const
{
    const std::lock_guard lock(m_mutex);
    return m_path;
}

QString ComposerBackground::boxText(Box box) const
{
    const std::lock_guard lock(m_mutex);
    return box == Box::edBG ? m_edBG : m_edMsgLoad;
}

QImage ComposerBackground::picture() const
{
    const std::lock_guard lock(m_mutex);
    // Decoded once per path under the lock; an empty path caches a null image.
    if (!m_isPictureRead) {
        m_picture = m_path.isEmpty() ? QImage() : QImage(m_path);
        m_isPictureRead = true;
    }
    return m_picture;
}
