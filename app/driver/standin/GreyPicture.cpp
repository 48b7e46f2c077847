/*
 * Reads a picture file whole into memory and picks a decoder from its first bytes, not its name.
 * Each pixel becomes one grey byte in m_grey, with the rows running from the top. BMP is parsed by
 * hand at fixed header offsets. JPEG goes through libjpeg, with an error handler that jumps back
 * out of the decoder. kMaxFileBytes and kMaxSide are checked before pixels are read. m_width,
 * m_height and m_grey are only written after a BMP has passed every check or a JPEG has been fully
 * decoded.
 */
#include "GreyPicture.h"

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <jpeglib.h>

namespace ks710 {

namespace {

constexpr std::size_t kBmpFileHeaderSize = 14;
constexpr std::size_t kBmpInfoHeaderMin = 40; // BITMAPINFOHEADER; later versions only add fields
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3; // 32-bit pictures Qt writes; taken as B, G, R, X

// Little-endian read of four bytes. The top byte is cast first so that shifting it by 24 stays
// unsigned; the caller must ensure at + 3 is inside b.
std::uint32_t u32(const std::vector<std::uint8_t> &b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint16_t u16(const std::vector<std::uint8_t> &b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Integer weights summing to 1000 keep the result in 0..255: pure red 255 gives 76, and white
// gives 255.
std::uint8_t luma(int r, int g, int b) { return static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b) / 1000); }

// The error manager comes first, so the pointer libjpeg keeps in info.err can be cast back to the
// whole struct in jpegFail.
struct JpegError
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default exit on error. It formats the message into text, then longjmps back
// to the setjmp in loadJpeg, which destroys the decoder and reports that text.
void jpegFail(j_common_ptr info)
{
    auto *error = reinterpret_cast<JpegError *>(info->err);
    (*info->err->format_message)(info, error->text);
    std::longjmp(error->jump, 1);
}

} // namespace

bool GreyPicture::load(const std::string &path, std::string *why)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = "picture \"" + path + "\" cannot be opened";
        return false;
    }
    std::vector<std::uint8_t> file;
    in.seekg(0, std::ios::end);
    // The size comes from seeking to the end. It is checked before reading, so an oversized file
    // is never copied into memory.
    const auto size = static_cast<std::size_t>(in.tellg());
    if (size > kMaxFileBytes) {
        *why = "picture \"" + path + "\" has " + std::to_string(size) + " bytes (at most "
               + std::to_string(kMaxFileBytes) + ")";
        return false;
    }
    in.seekg(0);
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::string detail;
    bool ok = false;
    // The format is chosen by its signature: "BM" for BMP, FF D8 FF for JPEG.
    if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M')
        ok = loadBmp(file, &detail);
    else if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF)
        ok = loadJpeg(file, &detail);
    else
        detail = "not a BMP or JPEG file";
    if (!ok)
        *why = "picture \"" + path + "\": " + detail;
    return ok;
}

bool GreyPicture::loadBmp(const std::vector<std::uint8_t> &b, std::string *why)
{
    // Both headers must be present before the fixed-offset reads below, the last of which takes
    // bytes 46 to 49.
    if (b.size() < kBmpFileHeaderSize + kBmpInfoHeaderMin) {
        *why = "BMP file of " + std::to_string(b.size()) + " bytes is too short";
        return false;
    }
    // Fixed offsets in the file and info headers: pixel data offset, info header size, width,
    // signed height, bits per pixel, compression and palette count.
    const std::uint32_t pixelOffset = u32(b, 10);
    const std::uint32_t infoSize = u32(b, 14);
    const auto width = static_cast<std::int32_t>(u32(b, 18));
    const auto rawHeight = static_cast<std::int32_t>(u32(b, 22));
    const int bits = u16(b, 28);
    const std::uint32_t compression = u32(b, 30);
    std::uint32_t paletteCount = u32(b, 46);
    // A negative height marks rows stored top first. It is widened to 64 bits before negating.
    const bool topDown = rawHeight < 0;
    const std::int64_t height = topDown ? -static_cast<std::int64_t>(rawHeight) : rawHeight;
    if (infoSize < kBmpInfoHeaderMin || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        *why = "BMP of " + std::to_string(width) + " x " + std::to_string(height) + " pixels (header "
               + std::to_string(infoSize) + " bytes) is not supported";
        return false;
    }
    const bool bitfields32 = compression == kBiBitfields && bits == 32;
    if ((compression != kBiRgb && !bitfields32) || (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)) {
        *why = "BMP with " + std::to_string(bits) + " bits per pixel and compression " + std::to_string(compression)
               + " is not supported";
        return false;
    }
    std::vector<std::uint8_t> paletteGrey;
    if (bits <= 8) {
        // A palette count of zero, or one larger than the bit depth allows, means a full palette:
        // 256 entries at 8 bits, 2 at 1 bit.
        if (paletteCount == 0 || paletteCount > (1u << bits))
            paletteCount = 1u << bits;
        // The palette follows the info header, whatever that header's size. Each entry is 4 bytes:
        // blue, green, red, unused.
        const std::size_t paletteAt = kBmpFileHeaderSize + infoSize;
        if (paletteAt + 4 * static_cast<std::size_t>(paletteCount) > b.size()) {
            *why = "BMP palette runs past the end of the file";
            return false;
        }
        for (std::uint32_t i = 0; i < paletteCount; ++i) {
            const std::size_t at = paletteAt + 4 * i;
            paletteGrey.push_back(luma(b[at + 2], b[at + 1], b[at]));
        }
    }
    // Rows are padded to a multiple of 4 bytes: a 10-pixel, 24-bit row holds 30 bytes and takes
    // 32.
    const std::size_t rowBytes = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
    // pixelOffset is compared first, so the subtraction that follows cannot wrap.
    if (pixelOffset > b.size() || rowBytes * static_cast<std::size_t>(height) > b.size() - pixelOffset) {
        *why = "BMP pixels run past the end of the file";
        return false;
    }
    m_width = width;
    m_height = static_cast<int>(height);
    m_grey.assign(static_cast<std::size_t>(m_width) * m_height, 255);
    for (int y = 0; y < m_height; ++y) {
        // Bottom-up files store the last picture row first, so output row y reads stored row
        // height - 1 - y.
        const std::size_t row = pixelOffset + rowBytes * static_cast<std::size_t>(topDown ? y : m_height - 1 - y);
        for (int x = 0; x < m_width; ++x) {
            std::uint8_t grey = 255;
            if (bits <= 8) {
                const std::size_t bit = static_cast<std::size_t>(x) * bits;
                // Indexed pixels are packed from the high bit. At 4 bits, x = 3 gives bit 12, byte
                // 1 and shift 0, which is the low nibble.
                const int shift = 8 - bits - static_cast<int>(bit % 8);
                const std::uint32_t index = (b[row + bit / 8] >> shift) & ((1u << bits) - 1);
                // An index past a shortened palette reads as black.
                grey = index < paletteGrey.size() ? paletteGrey[index] : 0;
            } else {
                // 24- and 32-bit pixels hold blue, green, red in that order; the fourth byte of a
                // 32-bit pixel is not read.
                const std::size_t at = row + static_cast<std::size_t>(x) * (bits / 8);
                grey = luma(b[at + 2], b[at + 1], b[at]);
            }
            m_grey[static_cast<std::size_t>(y) * m_width + x] = grey;
        }
    }
    return true;
}

bool GreyPicture::loadJpeg(const std::vector<std::uint8_t> &file, std::string *why)
{
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    // Locals changed after setjmp must not live in registers across the jump.
    std::vector<std::uint8_t> grey;
    volatile int width = 0;
    volatile int height = 0;
    // setjmp returns nonzero only when jpegFail jumps back from one of the libjpeg calls below.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        *why = std::string("JPEG cannot be decoded: ") + error.text;
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    // Checked after the header and before decompression starts, so no buffer is sized from an
    // oversized picture.
    if (info.image_width > static_cast<unsigned>(kMaxSide) || info.image_height > static_cast<unsigned>(kMaxSide)) {
        const std::string size = std::to_string(info.image_width) + " x " + std::to_string(info.image_height);
        jpeg_destroy_decompress(&info);
        *why = "JPEG of " + size + " pixels is too large";
        return false;
    }
    // libjpeg converts colour to grey itself, so each output sample is a single byte.
    info.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    width = static_cast<int>(info.output_width);
    height = static_cast<int>(info.output_height);
    grey.resize(static_cast<std::size_t>(width) * height);
    while (info.output_scanline < info.output_height) {
        // Each scanline is decoded straight into its own row of grey.
        JSAMPROW row = grey.data() + static_cast<std::size_t>(info.output_scanline) * width;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    // The members change only after a complete decode, so a failed JPEG leaves the previous
    // picture in place.
    m_width = width;
    m_height = height;
    m_grey = std::move(grey);
    return true;
}

} // namespace ks710
