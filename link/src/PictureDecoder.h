#pragma once
// Decodes a picture file (BMP, PNG or JPEG, told apart by their first bytes) into 24-bit RGB.
// Threads: any; no shared state.
#include <cstdint>
#include <string>
#include <vector>

namespace ks740 {

struct RgbImage
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // rows from the top, red, green, blue per pixel
};

class PictureDecoder
{
public:
    // False with a reason (what failed, on which file, with which value) when the file cannot be read
    // or decoded, is not one of the three formats, or is larger than any screen picture needs.
    static bool load(const std::string &path, RgbImage *image, std::string *error);

    static bool decodeBmp(const std::vector<std::uint8_t> &file, RgbImage *image, std::string *error);
    static bool decodeJpeg(const std::uint8_t *data, std::size_t size, RgbImage *image, std::string *error);
    static bool decodePng(const std::uint8_t *data, std::size_t size, RgbImage *image, std::string *error);
};

} // namespace ks740
