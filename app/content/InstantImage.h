#pragma once

#include <QFont>
#include <QImage>
#include <QString>

// The message page's 128 x 64 black-and-white picture: 1 bit per pixel, palette entry 0 black and
// entry 1 white.
//
// Any thread.
namespace InstantImage {
constexpr int kWidth = 128;
constexpr int kHeight = 64;
constexpr int kLine1CentreY = 16;
constexpr int kLine2CentreY = 48;

// White, 128 x 64, 1 bit per pixel.
QImage blank();
// Any picture stretched over the whole 128 x 64 (aspect not kept), each pixel the nearer of black
// and white.
QImage fromPicture(const QImage &picture);
// Draws a text line centred on x 64 and on centreY, over what is there (lines accumulate).
void drawLine(QImage *image, const QString &text, const QFont &font, int centreY);
// Where drawLine puts a text of that size.
QPoint lineTopLeft(QSize text, int centreY);
} // namespace InstantImage
