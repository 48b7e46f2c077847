/*
 * Reads a picture file whole into memory and turns it into an RgbImage of packed 8-bit RGB
 * triples, top row first. load caps the file size, then picks a decoder from the leading bytes: a
 * bitmap reader written here, libjpeg working from the in-memory bytes, or libpng's simplified
 * API. Each decoder checks the dimensions with sizeAllowed before it sizes the pixel buffer. A
 * failure comes back as false with a reason, which load prefixes with the path.
 */
#include "PictureDecoder.h"

#include "JpegError.h"
#include "Protocol.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <jpeglib.h>
#include <png.h>

namespace ks740 {

namespace {

// Longest picture file read: a 100-megapixel 32-bit bitmap and its headers.
constexpr std::uint64_t kMaxPictureFileBytes = kMaxPicturePixels * 4 + 4096;
// The fixed file header comes first; the info header after it starts with its own size, which
// tells the core and info layouts apart.
constexpr std::size_t kBmpFileHeaderSize = 14;
constexpr std::size_t kBmpCoreHeaderSize = 12;
constexpr std::size_t kBmpInfoHeaderSize = 40;
// Compression codes of the info header: plain pixels, or pixels read through colour masks, with or
// without an alpha mask.
constexpr std::uint32_t kBmpRgb = 0;
constexpr std::uint32_t kBmpBitfields = 3;
constexpr std::uint32_t kBmpAlphaBitfields = 6;

// Builds the value byte by byte, so the result does not depend on the host's byte order or on
// alignment.
std::uint32_t le32(const std::uint8_t *p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
           | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Refuses zero in either dimension as well as an area above kMaxPicturePixels, with the product
// taken in 64 bits; error is written only on refusal.
bool sizeAllowed(std::uint64_t width, std::uint64_t height, std::string *error)
{
    if (width == 0 || height == 0 || width * height > kMaxPicturePixels) {
        *error = "picture size " + std::to_string(width) + "x" + std::to_string(height) + " is not supported";
        return false;
    }
    return true;
}

// One colour channel of a bit-field pixel, scaled to 0..255.
struct Channel
{
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;
    // Shift is the position of the mask's lowest set bit and max is the field's largest value:
    // 0x03E0 gives shift 5 and max 31. A zero mask leaves max at 0, and the channel then reads as
    // 0.
    explicit Channel(std::uint32_t m) : mask(m)
    {
        if (mask == 0)
            return;
        while (((mask >> shift) & 1u) == 0)
            ++shift;
        max = mask >> shift;
    }
    std::uint8_t of(std::uint32_t pixel) const
    {
        if (max == 0)
            return 0;
        // Scales the field linearly: with max 31, a field of 16 gives 16 * 255 / 31 = 131, and 31
        // gives 255.
        return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255u / max);
    }
};

} // namespace

bool PictureDecoder::load(const std::string &path, RgbImage *image, std::string *error)
{
    // Opened at the end, so tellg gives the file's length before anything is allocated.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        *error = "cannot open picture \"" + path + "\"";
        return false;
    }
    const std::streamoff size = in.tellg();
    // A negative position means the length could not be found.
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxPictureFileBytes) {
        *error = "picture \"" + path + "\" is too large: " + std::to_string(size) + " bytes";
        return false;
    }
    std::vector<std::uint8_t> file(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char *>(file.data()), size)) {
        *error = "cannot read picture \"" + path + "\"";
        return false;
    }
    bool decoded = false;
    std::string reason;
    // The format is chosen from the leading bytes alone, not from the name: BM, FF D8 FF, or the
    // eight-byte PNG signature, which png_sig_cmp reports as 0 on a match.
    if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M')
        decoded = decodeBmp(file, image, &reason);
    else if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF)
        decoded = decodeJpeg(file.data(), file.size(), image, &reason);
    else if (file.size() >= 8 && png_sig_cmp(file.data(), 0, 8) == 0)
        decoded = decodePng(file.data(), file.size(), image, &reason);
    else
        reason = "not a BMP, PNG or JPEG file";
    if (!decoded)
        *error = "picture \"" + path + "\": " + reason;
    return decoded;
}

bool PictureDecoder::decodeBmp(const std::vector<std::uint8_t> &file, RgbImage *image, std::string *error)
{
    // 26 bytes cover the file header and the smallest info header, so the fields read next are in
    // range; a longer header is checked again below.
    if (file.size() < kBmpFileHeaderSize + kBmpCoreHeaderSize) {
        *error = "bitmap header cut short at " + std::to_string(file.size()) + " bytes";
        return false;
    }
    const std::uint8_t *info = file.data() + kBmpFileHeaderSize;
    // Offset of the pixel array from the start of the file.
    const std::uint64_t dataOffset = le32(file.data() + 10);
    const std::uint32_t headerSize = le32(info);
    std::int64_t width = 0, height = 0;
    unsigned bits = 0;
    std::uint32_t compression = kBmpRgb, coloursUsed = 0;
    std::size_t paletteEntrySize = 4;
    // The core header holds 16-bit width, height and depth, with three-byte palette entries. A
    // header of 40 bytes or more is read through its first 40-byte layout, whose signed height may
    // be negative.
    if (headerSize == kBmpCoreHeaderSize) {
        width = le16(info + 4);
        height = le16(info + 6);
        bits = le16(info + 10);
        paletteEntrySize = 3;
    } else if (headerSize >= kBmpInfoHeaderSize && file.size() >= kBmpFileHeaderSize + kBmpInfoHeaderSize) {
        width = static_cast<std::int32_t>(le32(info + 4));
        height = static_cast<std::int32_t>(le32(info + 8));
        bits = le16(info + 14);
        compression = le32(info + 16);
        coloursUsed = le32(info + 32);
    } else {
        *error = "bitmap header size " + std::to_string(headerSize) + " is not supported";
        return false;
    }
    // A negative height marks rows stored top first; otherwise the last stored row is the top one.
    const bool topDown = height < 0;
    if (topDown)
        height = -height;
    if (width <= 0 || !sizeAllowed(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), error))
        return false;
    const bool bitfields = compression == kBmpBitfields || compression == kBmpAlphaBitfields;
    // Accepts only uncompressed pixels, or masks on 16- or 32-bit pixels, at the six depths the
    // loop below handles.
    if (!(compression == kBmpRgb || (bitfields && (bits == 16 || bits == 32)))
        || !(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32)) {
        *error = "bitmap with " + std::to_string(bits) + " bits per pixel and compression "
                 + std::to_string(compression) + " is not supported";
        return false;
    }

    // Masks of 16- and 32-bit pixels: after a 40-byte header, or inside a larger one.
    std::uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    // Without masks, 16-bit pixels are read as 5-5-5 and 32-bit ones as 8-8-8 in the low three
    // bytes.
    if (bits == 32)
        masks[0] = 0xFF0000, masks[1] = 0x00FF00, masks[2] = 0x0000FF;
    if (bitfields) {
        const std::size_t at = kBmpFileHeaderSize + kBmpInfoHeaderSize;
        if (file.size() < at + 12) {
            *error = "bitmap colour masks cut short";
            return false;
        }
        for (int i = 0; i < 3; ++i)
            masks[i] = le32(file.data() + at + 4 * static_cast<std::size_t>(i));
    }
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]);

    // Always 256 zeroed entries, so an index past the stored entries reads as black and stays
    // inside the buffer.
    std::vector<std::uint8_t> palette(256 * 3, 0);
    if (bits <= 8) {
        // A coloursUsed of zero, or one larger than the depth allows, means the full 2^bits
        // entries, for example 16 at 4 bits.
        const std::size_t entries = coloursUsed > 0 && coloursUsed <= (1u << bits) ? coloursUsed : (1u << bits);
        const std::size_t at = kBmpFileHeaderSize + headerSize;
        // The palette follows the info header, and any entry past the file's end stays black.
        // Entries are stored blue, green, red, so they are copied in reverse.
        for (std::size_t i = 0; i < entries && at + (i + 1) * paletteEntrySize <= file.size(); ++i) {
            const std::uint8_t *entry = file.data() + at + i * paletteEntrySize;
            palette[3 * i] = entry[2];
            palette[3 * i + 1] = entry[1];
            palette[3 * i + 2] = entry[0];
        }
    }

    // Rows are padded to a multiple of four bytes. For example, 3 pixels at 24 bits are 72 bits,
    // and (72 + 31) / 32 * 4 = 12 bytes.
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    // The offset is checked first, so the subtraction that follows cannot wrap.
    if (dataOffset > file.size() || stride * static_cast<std::uint64_t>(height) > file.size() - dataOffset) {
        *error = "bitmap pixels cut short: " + std::to_string(file.size()) + " bytes for " + std::to_string(width) + "x"
                 + std::to_string(height) + " at " + std::to_string(bits) + " bits";
        return false;
    }
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    image->pixels.assign(static_cast<std::size_t>(width * height * 3), 0);
    for (std::int64_t row = 0; row < height; ++row) {
        // Output row 0 is the top row, whichever order the file stores the rows in.
        const std::int64_t sourceRow = topDown ? row : height - 1 - row;
        const std::uint8_t *in = file.data() + dataOffset + static_cast<std::uint64_t>(sourceRow) * stride;
        std::uint8_t *out = image->pixels.data() + row * width * 3;
        for (std::int64_t x = 0; x < width; ++x, out += 3) {
            switch (bits) {
            case 1:
            case 4:
            case 8: {
                // Pixels below 8 bits are packed from the most significant bit. At 4 bits, x = 3
                // starts at bit 12 of byte 1 with shift 8 - 4 - 4 = 0, which is the low nibble.
                const std::uint64_t bit = static_cast<std::uint64_t>(x) * bits;
                const unsigned index = (in[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                std::memcpy(out, &palette[3 * index], 3);
                break;
            }
            case 16: {
                const std::uint32_t pixel = le16(in + 2 * x);
                out[0] = red.of(pixel), out[1] = green.of(pixel), out[2] = blue.of(pixel);
                break;
            }
            // 24-bit pixels are stored blue, green, red.
            case 24: out[0] = in[3 * x + 2], out[1] = in[3 * x + 1], out[2] = in[3 * x]; break;
            // Only depth 32 reaches here.
            default: {
                const std::uint32_t pixel = le32(in + 4 * x);
                out[0] = red.of(pixel), out[1] = green.of(pixel), out[2] = blue.of(pixel);
                break;
            }
            }
        }
    }
    return true;
}

bool PictureDecoder::decodeJpeg(const std::uint8_t *data, std::size_t size, RgbImage *image, std::string *error)
{
    // Only trivially destructible locals between setjmp and the decoder's calls: a failure jumps back.
    jpeg_decompress_struct decoder;
    JpegError failure;
    // The standard handler fills failure.manager, and only its exit hook is replaced, with
    // jpegFail.
    decoder.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpegFail;
    // setjmp returns zero on the direct call; a nonzero return means a later decoder call failed,
    // so the decoder is destroyed before the message is passed on.
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&decoder);
        *error = std::string("JPEG decoding failed: ") + failure.message;
        return false;
    }
    jpeg_create_decompress(&decoder);
    jpeg_mem_src(&decoder, data, static_cast<unsigned long>(size));
    jpeg_read_header(&decoder, TRUE);
    // Four-channel pictures are refused before decoding starts.
    if (decoder.jpeg_color_space == JCS_CMYK || decoder.jpeg_color_space == JCS_YCCK) {
        jpeg_destroy_decompress(&decoder);
        *error = "CMYK JPEG is not supported";
        return false;
    }
    // Set before jpeg_start_decompress, which fixes the output format, so each row comes out as
    // three bytes per pixel.
    decoder.out_color_space = JCS_RGB;
    // The size is checked from the header alone, before any pixel memory is set aside.
    if (!sizeAllowed(decoder.image_width, decoder.image_height, error)) {
        jpeg_destroy_decompress(&decoder);
        return false;
    }
    jpeg_start_decompress(&decoder);
    // The output dimensions are settled only once decompression has started.
    image->width = static_cast<int>(decoder.output_width);
    image->height = static_cast<int>(decoder.output_height);
    image->pixels.resize(static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height) * 3);
    while (decoder.output_scanline < decoder.output_height) {
        // jpeg_read_scanlines advances output_scanline, so each call decodes the next row straight
        // into its place in the image.
        JSAMPROW row = image->pixels.data() + static_cast<std::size_t>(decoder.output_scanline) * image->width * 3;
        jpeg_read_scanlines(&decoder, &row, 1);
    }
    jpeg_finish_decompress(&decoder);
    jpeg_destroy_decompress(&decoder);
    return true;
}

bool PictureDecoder::decodePng(const std::uint8_t *data, std::size_t size, RgbImage *image, std::string *error)
{
    png_image png;
    // The simplified API needs a zeroed struct with the version set before the first call.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size)) {
        *error = std::string("PNG decoding failed: ") + png.message;
        return false;
    }
    if (!sizeAllowed(png.width, png.height, error)) {
        png_image_free(&png);
        return false;
    }
    // Set before PNG_IMAGE_SIZE, which then gives width * height * 3 bytes.
    png.format = PNG_FORMAT_RGB;
    image->width = static_cast<int>(png.width);
    image->height = static_cast<int>(png.height);
    image->pixels.resize(PNG_IMAGE_SIZE(png));
    // Transparent parts show the white the picture is drawn on.
    const png_color white{255, 255, 255};
    // A row stride of 0 asks for tightly packed rows, top row first, which matches the buffer; no
    // colour map is requested.
    if (!png_image_finish_read(&png, &white, image->pixels.data(), 0, nullptr)) {
        *error = std::string("PNG decoding failed: ") + png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

} // namespace ks740
