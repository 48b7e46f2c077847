#pragma once
// The terminal's display: applies fills, texts, palette images, blocks and stored pictures.
// Any thread may call any method; one mutex guards the image.
#include "ByteOrder.h"
#include "WireRecords.h"

#include <QImage>
#include <QString>

#include <mutex>

namespace kvsim {

class VirtualScreen
{
public:
    VirtualScreen(int width, int height);

    int width() const { return m_width; }
    int height() const { return m_height; }

    void fill(std::uint16_t colour);
    void drawText(const TextRecord &record);
    // Full-screen palette image; pixels beyond what arrived stay as they were.
    void showImage(const Bytes &palette, const Bytes &pixels);
    void setPalette(const Bytes &palette);
    void drawBlock(int x, int y, int width, int rows, const Bytes &pixels);
    // A stored picture, fitted inside the screen on white keeping its aspect ratio.
    void showPicture(const QImage &picture);

    QImage snapshot() const;
    bool savePng(const QString &path, QString *error) const;
    Bytes lastImagePalette() const;
    Bytes lastImagePixels() const;
    Bytes palette() const;

    // 16-bit colour code to RGB: 256..271 the VGA colours, 0..255 the current palette.
    QColor colourOf(std::uint16_t code) const;

private:
    QColor colourOfLocked(std::uint16_t code) const;

    const int m_width;
    const int m_height;
    mutable std::mutex m_mutex;
    QImage m_image;
    Bytes m_palette;
    Bytes m_lastImagePalette;
    Bytes m_lastImagePixels;
};

} // namespace kvsim
