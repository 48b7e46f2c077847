#pragma once
// A picture file read into 8-bit grey levels (0 black, 255 white). BMP (uncompressed 1, 4, 8, 24 and
// 32 bits per pixel, bottom-up or top-down) and JPEG are read; those are what the application saves
// and what shops keep their adverts in.
#include <cstdint>
#include <string>
#include <vector>

namespace ks710 {

class GreyPicture
{
public:
    // False with why (naming the file) when the file cannot be read or is not a picture we read.
    bool load(const std::string &path, std::string *why);

    int width() const { return m_width; }
    int height() const { return m_height; }
    std::uint8_t at(int x, int y) const { return m_grey[static_cast<std::size_t>(y) * m_width + x]; }

    static constexpr int kMaxSide = 8192;                   // larger pictures are refused, not decoded
    static constexpr std::size_t kMaxFileBytes = 64u << 20; // an advert photo is a few MB at most

private:
    bool loadBmp(const std::vector<std::uint8_t> &file, std::string *why);
    bool loadJpeg(const std::vector<std::uint8_t> &file, std::string *why);

    int m_width = 0;
    int m_height = 0;
    std::vector<std::uint8_t> m_grey;
};

} // namespace ks710
