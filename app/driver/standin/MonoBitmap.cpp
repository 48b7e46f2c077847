/*
 * Scales a GreyPicture to the target size by box averaging into an int buffer. Floyd-Steinberg
 * error diffusion then turns that buffer into a packed one-bit bitmap. The averaging pass must
 * finish first, because diffusion adds error to pixels of the same buffer that have not yet been
 * visited.
 */
#include "MonoBitmap.h"

#include <algorithm>

namespace ks710 {

MonoBitmap MonoBitmap::fromPicture(const GreyPicture &picture, int width, int height)
{
    MonoBitmap out;
    out.m_width = width;
    out.m_height = height;
    out.m_bits.assign(rowBytes(width) * static_cast<std::size_t>(height), 0);

    // Box average of the source pixels under each target pixel.
    std::vector<int> level(static_cast<std::size_t>(width) * height);
    for (int ty = 0; ty < height; ++ty) {
        // Target row ty covers source rows y0 to y1 - 1, and y1 is at least y0 + 1, so enlarging
        // still samples one row. For a 64-row target from 200 rows, row 1 covers rows 3 to 5.
        const int y0 = static_cast<int>(static_cast<long long>(ty) * picture.height() / height);
        const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<long long>(ty + 1) * picture.height() / height));
        for (int tx = 0; tx < width; ++tx) {
            const int x0 = static_cast<int>(static_cast<long long>(tx) * picture.width() / width);
            const int x1 = std::max(x0 + 1, static_cast<int>(static_cast<long long>(tx + 1) * picture.width() / width));
            long long sum = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    sum += picture.at(x, y);
            level[static_cast<std::size_t>(ty) * width + tx] = static_cast<int>(sum / ((y1 - y0) * (x1 - x0)));
        }
    }

    // Floyd-Steinberg: black and white pass through unchanged, greys become patterns.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int old = level[static_cast<std::size_t>(y) * width + x];
            // The threshold is 128. The error is what rounding to 0 or 255 lost: a level of 100
            // becomes black with error 100, of which 7/16, that is 43, goes to the right.
            const bool black = old < 128;
            const int error = old - (black ? 0 : 255);
            if (black)
                out.m_bits[rowBytes(width) * y + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            auto spread = [&](int dx, int dy, int share) {
                const int nx = x + dx;
                const int ny = y + dy;
                // Error only goes right and down, so ny is never negative; the checks keep it off
                // both side edges and the bottom edge.
                if (nx >= 0 && nx < width && ny < height)
                    level[static_cast<std::size_t>(ny) * width + nx] += error * share / 16;
            };
            spread(1, 0, 7);
            spread(-1, 1, 3);
            spread(0, 1, 5);
            spread(1, 1, 1);
        }
    }
    return out;
}

} // namespace ks710
