#pragma once

#include <QImage>
#include <QRect>

// Comparing screens: the mirror against kvsim's, kvsim's window against its reference.
namespace testsupport {

// Peak signal-to-noise ratio of two same-size pictures over the three colour channels, in dB:
// infinite when they are equal, 0 when their sizes differ.
double psnr(const QImage &a, const QImage &b);

// Every pixel of `area` is the same colour in both pictures.
bool samePixels(const QImage &a, const QImage &b, const QRect &area);

} // namespace testsupport
