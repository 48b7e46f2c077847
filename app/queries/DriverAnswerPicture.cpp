#include "queries/DriverAnswerPicture.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

namespace {

QFont answerFont()
{
    // The display shows one bit per pixel: glyphs are drawn in black and white only, fully hinted
    // onto the pixel grid, since grey edges cut to one bit lose strokes ("R$21.90" read
    // "Rs23.90"). DejaVu Sans (fonts-dejavu-core) at a pixel size draws the same picture whatever
    // the screen's resolution, or none.
    constexpr int kPixelSize = 11;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(kPixelSize);
    font.setStyleStrategy(QFont::NoAntialias);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

QImage blank()
{
    QImage image(DriverAnswerPicture::kWidth, DriverAnswerPicture::kHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// Draws the lines centred, each with its vertical centre at the running y.
void drawLines(QImage *image, const QStringList &lines, int descriptionLines)
{
    QPainter painter(image);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setFont(answerFont());
    painter.setPen(Qt::black);
    const QFontMetrics metrics(painter.font());
    const int n = std::max(1, descriptionLines);
    int y = DriverAnswerPicture::kFirstCentreY / n;
    for (const QString &line : lines) {
        if (line.isEmpty())
            continue;
        const int width = metrics.horizontalAdvance(line);
        const int height = metrics.height();
        painter.drawText(DriverAnswerPicture::kWidth / 2 - width / 2, y - height / 2 + metrics.ascent(), line);
        y += height + DriverAnswerPicture::kLineGap / n;
    }
}

} // namespace

QStringList DriverAnswerPicture::splitDescription(const QString &description, const QFontMetrics &metrics)
{
    if (metrics.horizontalAdvance(description) <= kWidth)
        return {description};
    QStringList lines;
    qsizetype first = description.size() - 2;
    while (first > 0 && metrics.horizontalAdvance(description.left(first)) > kWidth)
        --first;
    lines << description.left(first);
    const QString rest = description.mid(first);
    qsizetype second = rest.size();
    while (second > 0 && metrics.horizontalAdvance(rest.left(second)) > kWidth)
        --second;
    lines << rest.left(second);
    if (second < rest.size())
        lines << rest.mid(second);
    return lines;
}

QImage DriverAnswerPicture::draw(const QString &description, const QString &priceText)
{
    QImage image = blank();
    const QFontMetrics metrics(answerFont());
    QStringList lines = description.isEmpty() ? QStringList() : splitDescription(description, metrics);
    lines.removeAll(QString());
    const int count = static_cast<int>(lines.size());
    lines << priceText;
    drawLines(&image, lines, count);
    return image;
}

QImage DriverAnswerPicture::drawText(const QString &text)
{
    QImage image = blank();
    // A text wider than the display goes on as many lines as a description would.
    const QStringList lines = splitDescription(text, QFontMetrics(answerFont()));
    drawLines(&image, lines, static_cast<int>(lines.size()));
    return image;
}
