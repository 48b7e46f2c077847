#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <mutex>

// The image composer's background: the last picture sent full screen or chosen in a file dialog,
// with the two boxes that show its path (edBG for screen images, edMsgLoad for answer images).
// Senders set it from any thread; the composer reads it on the GUI thread after changed().
class ComposerBackground : public QObject
{
    Q_OBJECT

public:
    enum class Box { edBG, edMsgLoad };

    using QObject::QObject;

    void set(const QString &path, Box box);
    void clear();
    // Empties one box's text; the background itself stays.
    void clearBox(Box box);
    QString path() const;
    QString boxText(Box box) const;
    // The picture at path(), read when first asked for (a scan should not pay for decoding it).
    QImage picture() const;

signals:
    void changed();

private:
    mutable std::mutex m_mutex;
    QString m_path;
    QString m_edBG;
    QString m_edMsgLoad;
    mutable QImage m_picture;
    mutable bool m_isPictureRead = false;
};
