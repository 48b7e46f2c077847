#include "queries/DriverAnswerPicture.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

namespace {

QFont answerFont()
{
    // The drawing surface's default font; the system substitutes its nearest sans serif.
    constexpr int kPointSize = 8;
    return QFont(QStringLiteral("MS Sans Serif"), kPointSize);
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
    drawLines(&image, {text}, 1);
    return image;
}
