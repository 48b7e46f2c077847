/*
 * Compares images in tests. psnr scores how close two images are, and samePixels checks a
 * rectangle for exact equality. Both first convert to RGB32, so images stored in different formats
 * can still be compared.
 */
#include "ImageCompare.h"

#include <cmath>
#include <limits>

namespace testsupport {

double psnr(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    // Images of different sizes score 0, the same as a very poor match.
    if (x.size() != y.size())
        return 0;
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const int dr = qRed(p[col]) - qRed(q[col]), dg = qGreen(p[col]) - qGreen(q[col]),
                      db = qBlue(p[col]) - qBlue(q[col]);
            sum += dr * dr + dg * dg + db * db;
        }
    }
    // Averages the squared error over three channels per pixel. For example, if every channel is
    // off by 1, mse is 1 and the result is 10*log10(65025), about 48.1 dB.
    const double mse = sum / (3.0 * x.width() * x.height());
    return mse == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 / mse);
}

bool samePixels(const QImage &a, const QImage &b, const QRect &area)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    // QRect's bottom() and right() are inclusive, hence the <= bounds.
    for (int row = area.top(); row <= area.bottom(); ++row)
        for (int col = area.left(); col <= area.right(); ++col)
            if (x.pixel(col, row) != y.pixel(col, row))
                return false;
    return true;
}

} // namespace testsupport
