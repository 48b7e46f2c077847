// Screen image exports: picture files converted for the terminal's screen, palette images, blocks,
// palettes and stored pre-images.
#include "ks740.h"

#include "CommandSender.h"
#include "ExportGuard.h"
#include "FileTransfer.h"
#include "Framing.h"
#include "ImageConverter.h"
#include "ImageSender.h"
#include "Library.h"
#include "MediaLists.h"
#include "Protocol.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

using namespace ks740;

extern "C" {

KS740_API int kv_sendimage(int terminalId, const unsigned char *palette, const unsigned char *pixels)
{
    // Both buffers are required. Their sizes are not checked here.
    if (!palette || !pixels)
        return 0;
    return guarded(0, [&] {
        return withTerminal(
            terminalId, 0, [&](TTerminal &terminal) { return ImageSender::sendFullScreen(terminal, palette, pixels); });
    });
}

KS740_API int EnviaImagem(int terminalId, const unsigned char *palette, const unsigned char *pixels)
{
    return kv_sendimage(terminalId, palette, pixels);
}

KS740_API int kv_sendimgfromfile(int terminalId, const char *path)
{
    if (!path)
        return 0;
    return guarded(0, [&] {
        std::error_code missing;
        // The file is checked before the terminal is looked up. A missing path returns 0 for any
        // terminal id.
        if (!std::filesystem::is_regular_file(path, missing))
            return 0;
        return withTerminal(terminalId, 0, [&](TTerminal &terminal) {
            ScreenImage image;
            std::string error;
            // The picture is converted to the size of this terminal's screen. A conversion error
            // is written to stderr with the terminal id, and 0 is returned.
            if (!ImageConverter::convertFile(path, ImageSender::screenWidth(terminal),
                                             ImageSender::screenHeight(terminal), &image, &error)) {
                std::fprintf(stderr, "ks740: terminal %d: %s\n", terminalId, error.c_str());
                return 0;
            }
            return ImageSender::sendFullScreen(terminal, image.palette.data(), image.pixels.data());
        });
    });
}

KS740_API int kv_convertimgfromfile(const char *path, int screenWidth, int screenHeight, unsigned char *palette,
                                    unsigned char *pixels)
{
    constexpr int kMaxSide = 16384;
    // Both screen sides must be between 1 and kMaxSide, so the converter never gets a zero or huge
    // target.
    if (!path || !palette || !pixels || screenWidth <= 0 || screenHeight <= 0 || screenWidth > kMaxSide
        || screenHeight > kMaxSide)
        return 0;
    return guarded(0, [&] {
        std::error_code missing;
        if (!std::filesystem::is_regular_file(path, missing))
            return 0;
        ScreenImage image;
        std::string error;
        if (!ImageConverter::convertFile(path, screenWidth, screenHeight, &image, &error)) {
            std::fprintf(stderr, "ks740: %s\n", error.c_str());
            return 0;
        }
        // All of the converted palette and pixel bytes are copied, so the caller's buffers must
        // hold what the converter produces for this screen size.
        std::copy(image.palette.begin(), image.palette.end(), palette);
        std::copy(image.pixels.begin(), image.pixels.end(), pixels);
        return 1;
    });
}

KS740_API int EnviaImagemDoArquivo(int terminalId, const char *path) { return kv_sendimgfromfile(terminalId, path); }

KS740_API int kv_reduceimage(const unsigned char *rgb, int width, int height, int screenWidth, int screenHeight,
                             unsigned char *palette, unsigned char *pixels)
{
    // With each side at most 16384, the byte count below is at most 16384 × 16384 × 3 =
    // 805,306,368. That keeps the size_t product small.
    constexpr int kMaxSide = 16384; // far above any picture a terminal shows; keeps the sizes in range
    if (!rgb || !palette || !pixels || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide
        || screenWidth <= 0 || screenHeight <= 0 || screenWidth > kMaxSide || screenHeight > kMaxSide)
        return 0;
    return guarded(0, [&] {
        RgbImage picture;
        picture.width = width;
        picture.height = height;
        // rgb is read as width × height × 3 bytes. A 320×240 picture is 230,400 bytes.
        picture.pixels.assign(rgb, rgb + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
        ScreenImage image;
        std::string error;
        // The picture is first fitted to the screen size by compose. It is then reduced with the
        // Direct method to a palette and pixel indices.
        if (!ImageConverter::reduce(ImageConverter::compose(picture, screenWidth, screenHeight), Reduction::Direct,
                                    &image, &error)) {
            std::fprintf(stderr, "ks740: %s\n", error.c_str());
            return 0;
        }
        std::copy(image.palette.begin(), image.palette.end(), palette);
        std::copy(image.pixels.begin(), image.pixels.end(), pixels);
        return 1;
    });
}

// An unknown terminal gives 0, and invalid sizes give -1, so a caller can tell the two apart.
KS740_API int kv_sendimageblock(int terminalId, int x, int y, int width, int rows, const unsigned char *data)
{
    return guarded(0, [&] {
        return withTerminal(terminalId, 0, [&](TTerminal &terminal) {
            // A negative size would make the stream's length and the bytes read disagree.
            if (width < 0 || rows < 0 || (!data && width > 0 && rows > 0))
                return -1;
            return ImageSender::sendBlock(terminal, x, y, width, rows, data);
        });
    });
}

KS740_API int kv_enviapaleta(int terminalId, const unsigned char *palette)
{
    if (!palette)
        return 0;
    return guarded(
        0, [&] { return CommandSender::send(terminalId, 0, Gate::Level32, out::Palette, palette, kPaletteSize); });
}

KS740_API int kv_loadimage(int terminalId, int number)
{
    return guarded(0, [&] {
        return withTerminal(terminalId, 0, [&](TTerminal &terminal) {
            std::uint8_t fill[2];
            writeU16(fill, kFillBeforeImage);
            // The fill is sent before the gate check, without a gate of its own. A terminal that
            // refuses the image still has its screen filled.
            CommandSender::sendUnguarded(terminal, out::FillScreen, fill, sizeof fill);
            if (const auto refused = CommandSender::refusal(terminal, Gate::Level32))
                return *refused;
            // A KV740 is told the image number directly as a 32-bit value.
            if (terminal.isKV740()) {
                std::uint8_t payload[4];
                writeU32(payload, static_cast<std::uint32_t>(number));
                return terminal.sendPacket(out::PreImage, payload, sizeof payload);
            }
            // Other models look the number up in a per-terminal pre-image list in the temporary
            // folder. When no line matches, 1 is returned and nothing more is sent.
            const auto list = Library::instance().tempPath(MediaLists::preImageListName(terminalId));
            const auto line = MediaLists::preImageLine(list, number);
            if (!line)
                return 1;
            std::string name = files::InternalMemory + *line;
            // The name is cut to kShowMediaMax-1 characters, so the name plus its NUL is at most
            // kShowMediaMax bytes.
            if (name.size() > kShowMediaMax - 1)
                name.resize(kShowMediaMax - 1);
            return terminal.sendPacket(out::ShowLocalMedia, name.c_str(), name.size() + 1);
        });
    });
}

} // extern "C"
