#pragma once
// Turns a picture into a terminal's screen image: fitted inside the screen keeping its aspect
// ratio, centred on white, reduced to a 256-entry palette with one index byte per pixel.
// Threads: any; no shared state.
#include "PictureDecoder.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ks740 {

struct ScreenImage
{
    std::array<std::uint8_t, 768> palette{}; // 256 entries of red, green, blue
    std::vector<std::uint8_t> pixels;        // width x height indices, rows from the top
};

struct FitRect
{
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

enum class Reduction {
    Direct,        // median cut of the picture's own colours and Floyd-Steinberg dithering
    JpegRoundTrip, // JPEG at quality 100, decoded through libjpeg's two-pass quantiser (236 colours)
};

class ImageConverter
{
public:
    // The rectangle a picture is drawn into: the whole width or height of the screen, the other side
    // in proportion (fractions dropped), centred (each half rounded down).
    static FitRect fit(int pictureWidth, int pictureHeight, int screenWidth, int screenHeight);

    // A screenWidth x screenHeight white canvas with the picture stretched into its fit rectangle.
    static RgbImage compose(const RgbImage &picture, int screenWidth, int screenHeight);

    // Reduces an RGB image to the palette format.
    static bool reduce(const RgbImage &canvas, Reduction reduction, ScreenImage *out, std::string *error);

    // Both steps for a file: false with a reason when it cannot be decoded.
    static bool convertFile(const std::string &path, int screenWidth, int screenHeight, ScreenImage *out,
                            std::string *error, Reduction reduction = Reduction::Direct);

    // The palette image shown as RGB again (for measuring what a reduction kept).
    static RgbImage expand(const ScreenImage &image, int width, int height);
};

} // namespace ks740
