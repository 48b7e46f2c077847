/*
 * Turns a decoded picture into a palette screen image in two stages. compose uses fit to place the
 * picture and resamples it into that rectangle on a white canvas. Resampling is separable:
 * axisTaps builds per-axis weights, then drawStretched runs a horizontal pass followed by a
 * vertical one. reduce maps the canvas to 256 palette entries, either with buildPalette and
 * ditherDirect, or by encoding a quality JPEG in memory and decoding it through libjpeg's two-pass
 * Floyd-Steinberg quantiser. convertFile runs load, compose and reduce in that order, and expand
 * maps indices back through the palette. libjpeg errors go to jpegFail and are handled in each
 * function's setjmp branch.
 */
#include "ImageConverter.h"

#include "JpegError.h"
#include "PaletteReduction.h"
#include "Protocol.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <jpeglib.h>

namespace ks740 {

namespace {

constexpr std::uint8_t kWhite = 255;

// One destination pixel of a resampled axis: the source pixels it takes and their weights.
struct Taps
{
    // This is the first source pixel used; the weights apply to it and the pixels that follow it.
    int first = 0;
    std::vector<float> weights;
};

// Area average when shrinking (every source pixel counts by its overlap), linear between the two
// nearest source pixels when enlarging.
std::vector<Taps> axisTaps(int source, int target)
{
    std::vector<Taps> taps(static_cast<std::size_t>(target));
    // A scale above 1 means the axis shrinks.
    const double scale = static_cast<double>(source) / target;
    for (int i = 0; i < target; ++i) {
        Taps &t = taps[static_cast<std::size_t>(i)];
        if (scale > 1.0) {
            // Take source 10 and target 4, which gives a scale of 2.5. Pixel 1 then covers 2.5 to
            // 5.0 with first 2 and last 4, and the weights are 0.5/2.5 = 0.2, 0.4 and 0.4, which
            // sum to 1.
            const double from = i * scale, to = (i + 1) * scale;
            t.first = static_cast<int>(from);
            const int last = std::min(source - 1, static_cast<int>(std::ceil(to)) - 1);
            for (int s = t.first; s <= last; ++s)
                t.weights.push_back(
                    static_cast<float>((std::min<double>(to, s + 1) - std::max<double>(from, s)) / scale));
        } else {
            // This is the destination pixel's centre in source coordinates, clamped to the edges.
            // With source 2 and target 4, pixel 1 gets 1.5 * 0.5 - 0.5 = 0.25, giving first 0 and
            // weights 0.75 and 0.25.
            const double centre = std::clamp((i + 0.5) * scale - 0.5, 0.0, static_cast<double>(source - 1));
            // first is capped at source - 2, so first + 1 stays in range. At the right edge,
            // centre is source - 1 and right becomes 1.
            t.first = std::min(static_cast<int>(centre), std::max(0, source - 2));
            const float right = static_cast<float>(centre - t.first);
            // A one-pixel source takes that pixel with weight 1, and std::max keeps first at 0.
            t.weights = source > 1 ? std::vector<float>{1.0f - right, right} : std::vector<float>{1.0f};
        }
    }
    return taps;
}

// Resamples picture to width x height and writes it at (left, top) into canvas.
void drawStretched(const RgbImage &picture, const FitRect &rect, RgbImage &canvas)
{
    const std::vector<Taps> across = axisTaps(picture.width, rect.width);
    const std::vector<Taps> down = axisTaps(picture.height, rect.height);
    // Horizontal pass over every source row, then the vertical pass per destination row.
    std::vector<float> rows(static_cast<std::size_t>(picture.height) * rect.width * 3);
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t *in = picture.pixels.data() + static_cast<std::size_t>(y) * picture.width * 3;
        float *out = rows.data() + static_cast<std::size_t>(y) * rect.width * 3;
        for (int x = 0; x < rect.width; ++x) {
            const Taps &t = across[static_cast<std::size_t>(x)];
            float r = 0, g = 0, b = 0;
            const std::uint8_t *p = in + static_cast<std::size_t>(t.first) * 3;
            for (float w : t.weights) {
                r += w * p[0], g += w * p[1], b += w * p[2];
                p += 3;
            }
            out[3 * x] = r, out[3 * x + 1] = g, out[3 * x + 2] = b;
        }
    }
    std::vector<float> line(static_cast<std::size_t>(rect.width) * 3);
    for (int y = 0; y < rect.height; ++y) {
        const Taps &t = down[static_cast<std::size_t>(y)];
        std::fill(line.begin(), line.end(), 0.0f);
        for (std::size_t k = 0; k < t.weights.size(); ++k) {
            const float w = t.weights[k];
            const float *in = rows.data() + static_cast<std::size_t>(t.first + static_cast<int>(k)) * rect.width * 3;
            for (std::size_t i = 0; i < line.size(); ++i)
                line[i] += w * in[i];
        }
        std::uint8_t *out = canvas.pixels.data()
                            + (static_cast<std::size_t>(rect.top + y) * canvas.width + rect.left) * 3;
        for (std::size_t i = 0; i < line.size(); ++i)
            out[i] = static_cast<std::uint8_t>(std::clamp(line[i] + 0.5f, 0.0f, 255.0f));
    }
}

// ---- reference reduction: libjpeg's quantiser behind a quality-100 JPEG ----------------------

bool encodeJpeg(const RgbImage &image, unsigned char **data, unsigned long *size, std::string *error)
{
    jpeg_compress_struct encoder;
    JpegError failure;
    encoder.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpegFail;
    // The non-zero return of setjmp is the path after a libjpeg error. The compressor is destroyed
    // and the message goes into error.
    if (setjmp(failure.jump)) {
        jpeg_destroy_compress(&encoder);
        *error = std::string("JPEG encoding failed: ") + failure.message;
        return false;
    }
    jpeg_create_compress(&encoder);
    // With *data null, libjpeg allocates the output buffer and stores its pointer and size; reduce
    // frees it.
    jpeg_mem_dest(&encoder, data, size);
    encoder.image_width = static_cast<JDIMENSION>(image.width);
    encoder.image_height = static_cast<JDIMENSION>(image.height);
    encoder.input_components = 3;
    encoder.in_color_space = JCS_RGB;
    jpeg_set_defaults(&encoder);
    jpeg_set_quality(&encoder, kJpegQuality, TRUE);
    jpeg_start_compress(&encoder, TRUE);
    while (encoder.next_scanline < encoder.image_height) {
        // libjpeg takes non-const rows, but the pixels are only read.
        JSAMPROW row = const_cast<std::uint8_t *>(image.pixels.data())
                       + static_cast<std::size_t>(encoder.next_scanline) * image.width * 3;
        jpeg_write_scanlines(&encoder, &row, 1);
    }
    jpeg_finish_compress(&encoder);
    jpeg_destroy_compress(&encoder);
    return true;
}

bool quantiseJpeg(const unsigned char *data, unsigned long size, ScreenImage *out, std::string *error)
{
    jpeg_decompress_struct decoder;
    JpegError failure;
    decoder.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpegFail;
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&decoder);
        *error = std::string("JPEG palette decoding failed: ") + failure.message;
        return false;
    }
    jpeg_create_decompress(&decoder);
    jpeg_mem_src(&decoder, data, size);
    jpeg_read_header(&decoder, TRUE);
    decoder.out_color_space = JCS_RGB;
    // The two-pass quantiser picks a palette for this image and dithers with Floyd-Steinberg.
    decoder.quantize_colors = TRUE;
    decoder.desired_number_of_colors = kJpegQuantColours;
    decoder.two_pass_quantize = TRUE;
    decoder.dither_mode = JDITHER_FS;
    jpeg_start_decompress(&decoder);
    out->palette.fill(0);
    // colormap[k][i] is component k of entry i. Entries beyond the colours actually chosen stay 0.
    for (int i = 0; i < decoder.actual_number_of_colors && i < kPaletteEntries; ++i)
        for (int k = 0; k < 3; ++k)
            out->palette[static_cast<std::size_t>(3 * i + k)] = decoder.colormap[k][i];
    while (decoder.output_scanline < decoder.output_height) {
        // With quantisation each output row is one index byte per pixel, so the row stride is
        // output_width.
        JSAMPROW row = out->pixels.data() + static_cast<std::size_t>(decoder.output_scanline) * decoder.output_width;
        jpeg_read_scanlines(&decoder, &row, 1);
    }
    jpeg_finish_decompress(&decoder);
    jpeg_destroy_decompress(&decoder);
    return true;
}

} // namespace

FitRect ImageConverter::fit(int pictureWidth, int pictureHeight, int screenWidth, int screenHeight)
{
    FitRect rect;
    const double pictureRatio = static_cast<double>(pictureWidth) / pictureHeight;
    const double screenRatio = static_cast<double>(screenWidth) / screenHeight;
    // A picture wider than the screen fills the screen's width. An 800x400 picture on 320x240 gets
    // width 320, height 400 / 2.5 = 160, left 0 and top 120 - 80 = 40.
    if (pictureRatio > screenRatio) {
        rect.width = screenWidth;
        rect.height = static_cast<int>(pictureHeight / (static_cast<double>(pictureWidth) / screenWidth));
    } else {
        rect.height = screenHeight;
        rect.width = static_cast<int>(pictureWidth / (static_cast<double>(pictureHeight) / screenHeight));
    }
    // Each half is rounded down on its own. For example, a 241-high screen with a 160-high rect
    // gives top 120 - 80 = 40.
    rect.left = screenWidth / 2 - rect.width / 2;
    rect.top = screenHeight / 2 - rect.height / 2;
    return rect;
}

RgbImage ImageConverter::compose(const RgbImage &picture, int screenWidth, int screenHeight)
{
    RgbImage canvas;
    canvas.width = screenWidth;
    canvas.height = screenHeight;
    // Everything outside the fit rectangle stays white.
    canvas.pixels.assign(static_cast<std::size_t>(screenWidth) * screenHeight * 3, kWhite);
    const FitRect rect = fit(picture.width, picture.height, screenWidth, screenHeight);
    // A side that truncates to 0 skips drawing entirely. A 1000x1 picture on 320x240 gets height 1
    // / 3.125 → 0.
    if (rect.width > 0 && rect.height > 0)
        drawStretched(picture, rect, canvas);
    return canvas;
}

bool ImageConverter::reduce(const RgbImage &canvas, Reduction reduction, ScreenImage *out, std::string *error)
{
    // The index buffer is sized from the canvas before either branch, and quantiseJpeg writes its
    // rows into it.
    out->pixels.assign(static_cast<std::size_t>(canvas.width) * canvas.height, 0);
    if (reduction == Reduction::Direct) {
        out->palette.fill(0);
        const int colours = buildPalette(canvas, out->palette.data());
        ditherDirect(canvas, out->palette.data(), colours, out->pixels.data());
        return true;
    }
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    const bool done = encodeJpeg(canvas, &jpeg, &size, error) && quantiseJpeg(jpeg, size, out, error);
    // Runs also when a step failed; free(nullptr) does nothing.
    std::free(jpeg);
    return done;
}

bool ImageConverter::convertFile(const std::string &path, int screenWidth, int screenHeight, ScreenImage *out,
                                 std::string *error, Reduction reduction)
{
    RgbImage picture;
    if (!PictureDecoder::load(path, &picture, error))
        return false;
    // A picture that fails to load is never composed or reduced.
    return reduce(compose(picture, screenWidth, screenHeight), reduction, out, error);
}

RgbImage ImageConverter::expand(const ScreenImage &image, int width, int height)
{
    RgbImage rgb;
    rgb.width = width;
    rgb.height = height;
    rgb.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    // Stops at the shorter of the index count and width × height, so a size mismatch cannot write
    // past rgb. Any pixels left unfilled stay 0 from resize.
    for (std::size_t i = 0; i < image.pixels.size() && i * 3 < rgb.pixels.size(); ++i)
        std::memcpy(&rgb.pixels[i * 3], &image.palette[image.pixels[i] * 3u], 3);
    return rgb;
}

} // namespace ks740
