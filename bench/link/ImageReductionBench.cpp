// Palette reduction of screen images: our direct median cut refined by k-means with a damped
// Floyd-Steinberg dither, the JPEG round trip through libjpeg's quantiser, and two outside
// references: libimagequant (the library behind pngquant; when the build found it) and
// ImageMagick's convert. Prints time and PSNR against the fitted RGB picture each method starts
// from. Never fails on its figures.
//
//   image_reduction_bench [photo ...]   photos to use; without any, plasma pictures made by convert
#include "ImageConverter.h"
#include "PictureDecoder.h"

#ifdef HAVE_IMAGEQUANT
#include <libimagequant.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace ks740;

namespace {

constexpr int kScreenWidth = 480, kScreenHeight = 272; // the media terminal's screen
constexpr int kRuns = 15;
constexpr int kConvertRuns = 5;

double psnr(const RgbImage &reference, const RgbImage &image)
{
    double sum = 0;
    for (std::size_t i = 0; i < reference.pixels.size(); ++i) {
        const double d = static_cast<double>(reference.pixels[i]) - image.pixels[i];
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(reference.pixels.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// CPU time of this process (all its threads: libimagequant runs OpenMP threads) and of finished
// child processes: other work on a shared machine does not count, as it does in wall-clock time.
double cpuMs()
{
    timespec own{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own);
    rusage children{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    auto ms = [](const timeval &t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return own.tv_sec * 1000.0 + own.tv_nsec / 1e6 + ms(children.ru_utime) + ms(children.ru_stime);
}

// The fastest of several runs, in CPU milliseconds.
template <typename Work>
double bestMs(int runs, Work work)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const double start = cpuMs();
        work();
        best = std::min(best, cpuMs() - start);
    }
    return best;
}

#ifdef HAVE_IMAGEQUANT
// libimagequant on its defaults (speed 4, pngquant's) with full dithering, 256 colours as ours; the
// result expanded to RGB again. False when it gives up.
bool imagequant(const RgbImage &canvas, RgbImage *expanded)
{
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(canvas.width) * canvas.height * 4, 255);
    for (std::size_t i = 0, n = rgba.size() / 4; i < n; ++i)
        std::copy_n(&canvas.pixels[3 * i], 3, &rgba[4 * i]);
    liq_attr *attributes = liq_attr_create();
    liq_set_max_colors(attributes, 256);
    liq_image *image = liq_image_create_rgba(attributes, rgba.data(), canvas.width, canvas.height, 0);
    liq_result *result = nullptr;
    bool done = image && liq_image_quantize(image, attributes, &result) == LIQ_OK;
    if (done) {
        liq_set_dithering_level(result, 1.0f);
        std::vector<std::uint8_t> indices(static_cast<std::size_t>(canvas.width) * canvas.height);
        done = liq_write_remapped_image(result, image, indices.data(), indices.size()) == LIQ_OK;
        const liq_palette *palette = liq_get_palette(result);
        expanded->width = canvas.width;
        expanded->height = canvas.height;
        expanded->pixels.resize(canvas.pixels.size());
        for (std::size_t i = 0; done && i < indices.size(); ++i) {
            const liq_color &c = palette->entries[indices[i]];
            expanded->pixels[3 * i] = c.r, expanded->pixels[3 * i + 1] = c.g, expanded->pixels[3 * i + 2] = c.b;
        }
        liq_result_destroy(result);
    }
    if (image)
        liq_image_destroy(image);
    liq_attr_destroy(attributes);
    return done;
}
#endif

bool run(const std::string &command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

void writeBmp(const std::filesystem::path &path, const RgbImage &image)
{
    const std::uint32_t stride = static_cast<std::uint32_t>((image.width * 3 + 3) / 4 * 4);
    std::vector<std::uint8_t> file(54 + stride * static_cast<std::uint32_t>(image.height), 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            file[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
    };
    file[0] = 'B', file[1] = 'M';
    put32(2, static_cast<std::uint32_t>(file.size()));
    put32(10, 54), put32(14, 40), put32(18, static_cast<std::uint32_t>(image.width)),
        put32(22, static_cast<std::uint32_t>(image.height));
    file[26] = 1, file[28] = 24;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t *p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3];
            std::uint8_t *q =
                &file[54 + static_cast<std::size_t>(image.height - 1 - y) * stride + static_cast<std::size_t>(x) * 3];
            q[0] = p[2], q[1] = p[1], q[2] = p[0];
        }
    std::FILE *out = std::fopen(path.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
}

void measure(const std::string &label, const std::string &photo, const std::filesystem::path &folder)
{
    RgbImage picture;
    std::string error;
    if (!PictureDecoder::load(photo, &picture, &error)) {
        std::printf("%s: %s\n", label.c_str(), error.c_str());
        return;
    }
    const RgbImage canvas = ImageConverter::compose(picture, kScreenWidth, kScreenHeight);
    const double decodeMs = bestMs(kRuns, [&] { PictureDecoder::load(photo, &picture, &error); });
    const double fitMs = bestMs(kRuns, [&] { ImageConverter::compose(picture, kScreenWidth, kScreenHeight); });
    std::printf("\n%s (%dx%d -> %dx%d screen)\n", label.c_str(), picture.width, picture.height, kScreenWidth,
                kScreenHeight);
    std::printf("  decode %.2f ms, fit %.2f ms (shared by our two methods)\n", decodeMs, fitMs);
    std::printf("  %-44s %10s %10s %9s\n", "method", "reduce ms", "whole ms", "PSNR dB");
    std::printf("  (CPU milliseconds, fastest of several runs; a convert run counts its whole process)\n");

    double oursMs = 0, oursPsnr = 0;
    for (const auto &[name, reduction] :
         {std::pair{"median cut, k-means, damped dither (ours)", Reduction::Direct},
          std::pair{"JPEG q100 round trip, 236 colours (libjpeg)", Reduction::JpegRoundTrip}}) {
        ScreenImage image;
        const double reduceMs = bestMs(kRuns, [&] { ImageConverter::reduce(canvas, reduction, &image, &error); });
        const double wholeMs = bestMs(
            kRuns, [&] { ImageConverter::convertFile(photo, kScreenWidth, kScreenHeight, &image, &error, reduction); });
        const double quality = psnr(canvas, ImageConverter::expand(image, kScreenWidth, kScreenHeight));
        std::printf("  %-44s %10.2f %10.2f %9.2f\n", name, reduceMs, wholeMs, quality);
        if (reduction == Reduction::Direct)
            oursMs = reduceMs, oursPsnr = quality;
    }

#ifdef HAVE_IMAGEQUANT
    RgbImage quantised;
    if (imagequant(canvas, &quantised)) {
        const double liqMs = bestMs(kConvertRuns, [&] { imagequant(canvas, &quantised); });
        const double quality = psnr(canvas, quantised);
        std::printf("  %-44s %10.2f %10s %9.2f\n", "libimagequant 256 colours, dithered", liqMs, "-", quality);
        std::printf("  ours against libimagequant: %.3f x its time (goal <= 0.10), %+.2f dB (goal >= 0)\n",
                    oursMs / liqMs, oursPsnr - quality);
    } else {
        std::printf("  libimagequant gave no result\n");
    }
#else
    std::printf("  libimagequant was not found when this was built (package libimagequant-dev)\n");
#endif

    // ImageMagick reduces the same fitted picture, so the PSNR compares the reductions alone; its
    // whole run also fits the original photo itself.
    const auto fitted = folder / "fitted.bmp";
    const auto reduced = folder / "convert.png";
    writeBmp(fitted, canvas);
    const std::string reduceCommand = "convert " + fitted.string() + " -dither FloydSteinberg -colors 236 "
                                      + reduced.string();
    const std::string wholeCommand = "convert '" + photo + "' -resize " + std::to_string(kScreenWidth) + "x"
                                     + std::to_string(kScreenHeight) + " -background white -gravity center -extent "
                                     + std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight)
                                     + " -dither FloydSteinberg -colors 236 " + (folder / "whole.bmp").string();
    if (!run(reduceCommand)) {
        std::printf("  ImageMagick convert is not available\n");
        return;
    }
    const double reduceMs = bestMs(kConvertRuns, [&] { run(reduceCommand); });
    const double wholeMs = bestMs(kConvertRuns, [&] { run(wholeCommand); });
    RgbImage theirs;
    if (!PictureDecoder::load(reduced.string(), &theirs, &error) || theirs.width != kScreenWidth
        || theirs.height != kScreenHeight) {
        std::printf("  convert output unreadable: %s\n", error.c_str());
        return;
    }
    std::printf("  %-44s %10.2f %10.2f %9.2f\n", "ImageMagick convert -colors 236 (process)", reduceMs, wholeMs,
                psnr(canvas, theirs));
}

} // namespace

int main(int argc, char **argv)
{
    // libimagequant's OpenMP threads would spin on the other cores and count as its time: one thread,
    // as ours, set before the library starts (hence the new start of the program).
    if (!std::getenv("OMP_NUM_THREADS")) {
        ::setenv("OMP_NUM_THREADS", "1", 1);
        ::execv("/proc/self/exe", argv);
    }
    const auto folder = std::filesystem::temp_directory_path() / ("ks740-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::vector<std::pair<std::string, std::string>> photos;
    for (int i = 1; i < argc; ++i)
        photos.emplace_back(argv[i], argv[i]);
    if (photos.empty()) {
        // Fractal plasma saved as JPEG: smooth colour fields with fine detail, a stand-in for a photo.
        // ImageMagick's built-in logo and wizard: flat-colour graphics like a composed screen.
        const std::vector<std::pair<std::string, std::string>> made = {
            {"photo-like 480x272", "-seed 7 -size 480x272 plasma:fractal -blur 0x1 -quality 92 plasma-480.jpg"},
            {"photo-like 1920x1080", "-seed 7 -size 1920x1080 plasma:fractal -blur 0x1 -quality 92 plasma-1920.jpg"},
            {"graphics (logo: 640x480)", "logo: logo.png"},
            {"graphics (wizard: 480x640)", "wizard: wizard.png"}};
        for (const auto &[label, arguments] : made) {
            const std::string file = arguments.substr(arguments.rfind(' ') + 1);
            const std::string prefix = arguments.substr(0, arguments.rfind(' ') + 1);
            if (!run("convert " + prefix + (folder / file).string())) {
                std::printf("ImageMagick convert is needed to make the pictures; pass photos instead\n");
                return 0;
            }
            photos.emplace_back(label, (folder / file).string());
        }
    }
    for (const auto &[label, path] : photos)
        measure(label, path, folder);
    std::filesystem::remove_all(folder);
    return 0;
}
