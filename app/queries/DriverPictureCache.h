#pragma once

#include <QByteArray>
#include <QCache>
#include <QImage>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

// The drawn 128 x 64 answers of ks710mgr graphic terminals as the BMP files handed to the driver,
// each drawn once. A key names everything the drawing reads (the product's description and price
// text, the language's text), so a product, currency or language that changed names another
// picture and is drawn anew; the least recently used pictures go once the bound is reached.
//
// Any thread.
class DriverPictureCache
{
public:
    // A drawn answer is a 24-bit BMP of about 24 KiB: a few hundred products.
    static constexpr qsizetype kDefaultMaxBytes = 8 * 1024 * 1024;

    explicit DriverPictureCache(qsizetype maxBytes = kDefaultMaxBytes);

    // The key of a product answer and of a one-text picture (the not-found answer).
    static QString answerKey(const QString &description, const QString &priceText);
    static QString textKey(const QString &text);

    // The BMP bytes of the picture `key` names; `draw` runs only when it is not held yet. Empty when
    // the picture could not be encoded.
    QByteArray bmp(const QString &key, const std::function<QImage()> &draw);
    // Pictures drawn since construction: a held picture is never drawn again.
    int drawnCount() const { return m_drawn.load(std::memory_order_relaxed); }
    void clear();

private:
    mutable std::mutex m_mutex;
    QCache<QString, QByteArray> m_pictures; // cost: bytes
    std::atomic<int> m_drawn{0};
};
