/*
 * Builds the 128 x 64 one-bit pictures: blank and fromPicture produce them directly, while
 * drawLine paints text on an RGB32 copy and then reduces it back to one bit with the same
 * threshold that fromPicture uses.
 */
#include "content/InstantImage.h"

#include <QFontMetrics>
#include <QPainter>

namespace InstantImage {
namespace {
QImage monoOf(const QImage &rgb)
{
    QImage mono(kWidth, kHeight, QImage::Format_Mono);
    mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const QRgb pixel = rgb.pixel(x, y);
            // Nearer of black and white by distance in RGB: white once the channels sum past half.
            const int sum = qRed(pixel) + qGreen(pixel) + qBlue(pixel);
            // Example: grey 128,128,128 sums to 384, and 768 > 765 gives white (index 1);
            // 127,127,127 sums to 381, and 762 gives black.
            mono.setPixel(x, y, sum * 2 > 3 * 255 ? 1 : 0);
        }
    return mono;
}
} // namespace

QImage blank()
{
    QImage mono(kWidth, kHeight, QImage::Format_Mono);
    mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    mono.fill(1);
    return mono;
}

QImage fromPicture(const QImage &picture)
{
    if (picture.isNull())
        return blank();
    const QImage stretched = picture.convertToFormat(QImage::Format_RGB32)
                                 .scaled(kWidth, kHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return monoOf(stretched);
}

QPoint lineTopLeft(QSize text, int centreY)
{
    // The halves use integer division: a 40 x 12 text centred on y 16 gives (44, 10).
    return QPoint(kWidth / 2 - text.width() / 2, centreY - text.height() / 2);
}

void drawLine(QImage *image, const QString &text, const QFont &font, int centreY)
{
    QImage rgb = image->convertToFormat(QImage::Format_RGB32);
    QFont solid = font;
    // Without antialiasing the glyph edges stay pure black, so the threshold in monoOf keeps the
    // strokes exactly as drawn.
    solid.setStyleStrategy(QFont::NoAntialias);
    {
        QPainter painter(&rgb);
        const QFontMetrics metrics(solid, &rgb);
        const QSize size(metrics.horizontalAdvance(text), metrics.height());
        const QPoint at = lineTopLeft(size, centreY);
        painter.setFont(solid);
        painter.setPen(Qt::black);
        // drawText takes the baseline, hence the top plus the ascent.
        painter.drawText(at.x(), at.y() + metrics.ascent(), text);
    }
    *image = monoOf(rgb);
}
} // namespace InstantImage
