#pragma once
// A picture as the graphic terminals show it: one bit per pixel, rows of whole bytes, most
// significant bit first, 1 = black. Made from a grey picture stretched to the target size (the aspect
// ratio is not kept, as the application's own 128 x 64 answers expect) and dithered, so photos keep
// their shades and black-and-white drawings stay exact.
#include "GreyPicture.h"

#include <cstdint>
#include <vector>

namespace ks710 {

class MonoBitmap
{
public:
    static MonoBitmap fromPicture(const GreyPicture &picture, int width, int height);

    int width() const { return m_width; }
    int height() const { return m_height; }
    static std::size_t rowBytes(int width) { return (static_cast<std::size_t>(width) + 7) / 8; }
    const std::vector<std::uint8_t> &bits() const { return m_bits; }

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<std::uint8_t> m_bits;
};

} // namespace ks710
