/*
 * Draws the host's screen commands into an RGB32 QImage of the model's size. A palette of 256 RGB
 * triples turns 8-bit pixel indices and colour codes below 256 into colours. Every public method
 * takes the one mutex, and colourOfLocked lets drawing methods that already hold it resolve
 * colours without locking again. showImage and setPalette replace the palette that later blocks
 * and texts use. showImage also keeps the last image's palette and pixels as received, for later
 * reading.
 */
#include "VirtualScreen.h"

#include "Ks740Protocol.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>

namespace kvsim {

namespace {

// The 16 VGA colours in the order the colour codes 256..271 use.
constexpr QRgb kVgaColours[16] = {
    qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(128, 128, 128),
    qRgb(192, 192, 192), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
    qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255),
};

// Used when a .bmp font name has no number, or when a scalable font's size is 0 or 1.
constexpr int kDefaultFontPixels = 16; // bitmap fonts without a size in their name

Bytes defaultPalette()
{
    // Before the host loads one: the VGA colours, then a grey ramp.
    Bytes p(ks740::kPaletteBytes);
    for (int i = 0; i < 256; ++i) {
        // Entries 0..15 are the VGA colours, and the rest are grey with every channel equal to the
        // index, so entry 200 is (200,200,200).
        const QRgb c = i < 16 ? kVgaColours[i] : qRgb(i, i, i);
        p[3 * i] = static_cast<std::uint8_t>(qRed(c));
        p[3 * i + 1] = static_cast<std::uint8_t>(qGreen(c));
        p[3 * i + 2] = static_cast<std::uint8_t>(qBlue(c));
    }
    return p;
}

int fontPixels(const TextRecord &r)
{
    // Bitmap fonts carry their height in the name ("\fonts\wlucid16.bmp"); scalable ones use the size.
    static const QRegularExpression digits(QStringLiteral("(\\d+)\\.[A-Za-z]+$"));
    const QString font = wireText(r.font);
    if (font.endsWith(QLatin1String(".bmp"), Qt::CaseInsensitive)) {
        const auto m = digits.match(font);
        // The digits just before the extension give the height: "wlucid16.bmp" gives 16, and the
        // result is clamped to 6..120, so "x2.bmp" gives 6.
        if (m.hasMatch())
            return std::clamp(m.captured(1).toInt(), 6, 120);
        return kDefaultFontPixels;
    }
    // Scalable sizes above 120 are capped at 120.
    return r.size > 1 ? std::min<int>(r.size, 120) : kDefaultFontPixels;
}

} // namespace

VirtualScreen::VirtualScreen(int width, int height)
    : m_width(width), m_height(height), m_image(width, height, QImage::Format_RGB32), m_palette(defaultPalette())
{
    m_image.fill(Qt::black);
}

QColor VirtualScreen::colourOf(std::uint16_t code) const
{
    std::lock_guard lock(m_mutex);
    return colourOfLocked(code);
}

QColor VirtualScreen::colourOfLocked(std::uint16_t code) const
{
    // VGA codes are checked first. Codes 0..255 read the palette triple at 3*code, so code 5 reads
    // bytes 15..17.
    if (code >= ks740::kColourVgaBase && code < ks740::kColourVgaBase + 16)
        return QColor(kVgaColours[code - ks740::kColourVgaBase]);
    if (code < 256)
        return QColor(m_palette[3 * code], m_palette[3 * code + 1], m_palette[3 * code + 2]);
    if (code == ks740::kColourTransparent)
        return QColor(Qt::transparent);
    // Any code that is neither VGA, palette nor transparent draws black.
    return QColor(Qt::black);
}

void VirtualScreen::fill(std::uint16_t colour)
{
    std::lock_guard lock(m_mutex);
    // A transparent fill leaves the screen unchanged.
    if (colour == ks740::kColourTransparent)
        return;
    m_image.fill(colourOfLocked(colour));
}

void VirtualScreen::drawText(const TextRecord &r)
{
    std::lock_guard lock(m_mutex);
    QPainter painter(&m_image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(fontPixels(r));
    painter.setFont(font);
    const QString text = wireText(r.text);
    const QFontMetrics metrics(font);
    const int textWidth = metrics.horizontalAdvance(text);
    // For centred text on a 320-pixel screen with text 100 px wide, x is 110; text wider than the
    // screen gets a negative x.
    const int x = r.x == ks740::kCentredX ? (m_width - textWidth) / 2 : r.x;
    const QRect box(x, r.y, textWidth, metrics.height());
    // The background box spans the text's advance width and one full line height.
    if (r.bg != ks740::kColourTransparent)
        painter.fillRect(box, colourOfLocked(r.bg));
    painter.setPen(colourOfLocked(r.fg));
    // QPainter places text by its baseline, so adding the ascent makes r.y the top of the text.
    painter.drawText(QPoint(x, r.y + metrics.ascent()), text);
}

void VirtualScreen::showImage(const Bytes &palette, const Bytes &pixels)
{
    std::lock_guard lock(m_mutex);
    m_palette = palette;
    // A short palette is padded with zero (black) entries, and a long one is cut to the palette
    // size.
    m_palette.resize(ks740::kPaletteBytes, 0);
    // Kept as received, before the resize.
    m_lastImagePalette = palette;
    m_lastImagePixels = pixels;
    // Pixels are row-major. On a 320-wide screen, pixel 700 lands at row 2, column 60.
    const std::size_t count = std::min<std::size_t>(pixels.size(), static_cast<std::size_t>(m_width) * m_height);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t index = pixels[i];
        auto *line = reinterpret_cast<QRgb *>(m_image.scanLine(static_cast<int>(i / m_width)));
        line[i % m_width] = qRgb(m_palette[3 * index], m_palette[3 * index + 1], m_palette[3 * index + 2]);
    }
}

void VirtualScreen::setPalette(const Bytes &palette)
{
    std::lock_guard lock(m_mutex);
    m_palette = palette;
    m_palette.resize(ks740::kPaletteBytes, 0);
}

void VirtualScreen::drawBlock(int x, int y, int width, int rows, const Bytes &pixels)
{
    std::lock_guard lock(m_mutex);
    for (int row = 0; row < rows; ++row) {
        const int sy = y + row;
        if (sy < 0 || sy >= m_height)
            continue;
        auto *line = reinterpret_cast<QRgb *>(m_image.scanLine(sy));
        for (int col = 0; col < width; ++col) {
            // Pixel data is row-major with a stride of width: with width 10, row 2, column 3 reads
            // byte 23.
            const std::size_t at = static_cast<std::size_t>(row) * width + col;
            const int sx = x + col;
            // Drawing stops as soon as the data runs out.
            if (at >= pixels.size())
                return;
            // Clipped columns still use up their bytes, so later pixels stay aligned.
            if (sx < 0 || sx >= m_width)
                continue;
            const std::uint8_t index = pixels[at];
            line[sx] = qRgb(m_palette[3 * index], m_palette[3 * index + 1], m_palette[3 * index + 2]);
        }
    }
}

void VirtualScreen::showPicture(const QImage &picture)
{
    std::lock_guard lock(m_mutex);
    // The white background is drawn even when the picture is null.
    m_image.fill(Qt::white);
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        return;
    int drawnWidth = m_width;
    int drawnHeight = m_height;
    // A picture wider in aspect than the screen takes the full width. For example, 640x240 on
    // 320x240 gives a height of 240/(640/320) = 120, centred at y = 60.
    if (double(picture.width()) / picture.height() > double(m_width) / m_height)
        drawnHeight = static_cast<int>(picture.height() / (double(picture.width()) / m_width));
    else
        drawnWidth = static_cast<int>(picture.width() / (double(picture.height()) / m_height));
    QPainter painter(&m_image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(m_width / 2 - drawnWidth / 2, m_height / 2 - drawnHeight / 2, drawnWidth, drawnHeight),
                      picture);
}

QImage VirtualScreen::snapshot() const
{
    std::lock_guard lock(m_mutex);
    // The copy lets the caller keep the image after the lock is released.
    return m_image.copy();
}

bool VirtualScreen::savePng(const QString &path, QString *error) const
{
    // The pixels are read under the lock, but the file is written outside it.
    const QImage image = snapshot();
    if (image.save(path, "PNG"))
        return true;
    if (error)
        *error = QStringLiteral("cannot write screen shot \"%1\"").arg(path);
    return false;
}

Bytes VirtualScreen::lastImagePalette() const
{
    std::lock_guard lock(m_mutex);
    return m_lastImagePalette;
}

Bytes VirtualScreen::lastImagePixels() const
{
    std::lock_guard lock(m_mutex);
    return m_lastImagePixels;
}

Bytes VirtualScreen::palette() const
{
    std::lock_guard lock(m_mutex);
    return m_palette;
}

} // namespace kvsim
