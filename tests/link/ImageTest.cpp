// Screen images over a real connection: pictures fitted to each model's screen, the palette image
// and block packets, the one-image-at-a-time rule and stored pre-images.
#include "TransferFixture.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include <jpeglib.h>
#include <png.h>

using namespace testpeer;

namespace {

// The single colour of every test picture, as red, green and blue.
constexpr std::uint8_t kColour[3] = {30, 90, 200};
// The payload of command 33, which the library sends before each full-screen image.
const std::vector<std::uint8_t> kFill271 = {0x0F, 0x01};

enum class Format { Bmp24, Bmp8, Png, Jpeg };

// A picture of one colour in the given format.
void writePicture(const std::filesystem::path &path, Format format, int width, int height)
{
    // Packed RGB rows with no padding, filled with kColour.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3)
        std::memcpy(&rgb[i], kColour, 3);
    if (format == Format::Png) {
        // Uses libpng's simplified API. A row stride of 0 means the rows are packed.
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(width);
        image.height = static_cast<png_uint_32>(height);
        image.format = PNG_FORMAT_RGB;
        ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr));
        return;
    }
    if (format == Format::Jpeg) {
        jpeg_compress_struct encoder;
        jpeg_error_mgr errors;
        encoder.err = jpeg_std_error(&errors);
        jpeg_create_compress(&encoder);
        FILE *file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        jpeg_stdio_dest(&encoder, file);
        encoder.image_width = static_cast<JDIMENSION>(width);
        encoder.image_height = static_cast<JDIMENSION>(height);
        encoder.input_components = 3;
        encoder.in_color_space = JCS_RGB;
        jpeg_set_defaults(&encoder);
        // Quality 95 keeps decoding error small. PictureFit allows JPEG a tolerance of 6 per
        // channel.
        jpeg_set_quality(&encoder, 95, TRUE);
        jpeg_start_compress(&encoder, TRUE);
        while (encoder.next_scanline < encoder.image_height) {
            // Each scanline starts width × 3 bytes after the one before.
            JSAMPROW row = rgb.data() + static_cast<std::size_t>(encoder.next_scanline) * width * 3;
            jpeg_write_scanlines(&encoder, &row, 1);
        }
        jpeg_finish_compress(&encoder);
        jpeg_destroy_compress(&encoder);
        std::fclose(file);
        return;
    }
    // Bitmap, bottom-up rows padded to 4 bytes; the 8-bit one carries a palette with the colour at index 5.
    const int bits = format == Format::Bmp24 ? 24 : 8;
    // Rows are padded to a multiple of 4 bytes. For width 100 at 24 bits, (2400 + 31) / 32 × 4 =
    // 300. At 8 bits it is (800 + 31) / 32 × 4 = 100.
    const std::uint32_t stride = static_cast<std::uint32_t>((width * bits + 31) / 32 * 4);
    const std::uint32_t paletteBytes = bits == 8 ? 256 * 4 : 0;
    // The 14-byte file header, the 40-byte info header, then the palette. Pixels start at 54 for
    // 24 bits and at 1078 for 8 bits.
    const std::uint32_t offset = 14 + 40 + paletteBytes;
    std::vector<std::uint8_t> file(offset + stride * static_cast<std::uint32_t>(height), 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&file[at], le32(v).data(), 4); };
    file[0] = 'B', file[1] = 'M';
    // These fields are the file size, pixel offset, info header size, width, height, planes (1)
    // and bits per pixel. A positive height makes the rows bottom-up.
    put32(2, static_cast<std::uint32_t>(file.size()));
    put32(10, offset);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    put32(22, static_cast<std::uint32_t>(height));
    file[26] = 1;
    file[28] = static_cast<std::uint8_t>(bits);
    if (bits == 8) {
        // Palette entries are four bytes in blue, green, red order. Only entry 5 is set, and it
        // holds kColour.
        file[54 + 5 * 4] = kColour[2], file[54 + 5 * 4 + 1] = kColour[1], file[54 + 5 * 4 + 2] = kColour[0];
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t *p =
                &file[offset + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * (bits / 8)];
            // 8-bit pixels all point to palette entry 5. 24-bit pixels store blue, green, red.
            // With one colour, row order does not matter.
            if (bits == 8)
                p[0] = 5;
            else
                p[0] = kColour[2], p[1] = kColour[1], p[2] = kColour[0];
        }
    std::FILE *out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
}

// A received screen: 256 RGB palette entries and one palette index per pixel, row after row.
struct Screen
{
    int width;
    int height;
    std::vector<std::uint8_t> palette;
    std::vector<std::uint8_t> pixels;
    const std::uint8_t *at(int x, int y) const
    {
        // Looks up the pixel's index and returns its three palette bytes.
        return &palette[3u * pixels[static_cast<std::size_t>(y) * width + x]];
    }
};

// True when every channel lies within tolerance of the expected colour.
bool near(const std::uint8_t *rgb, const std::uint8_t *expected, int tolerance)
{
    for (int k = 0; k < 3; ++k)
        if (std::abs(rgb[k] - expected[k]) > tolerance)
            return false;
    return true;
}

// Reads the fill and the full-screen image a terminal receives.
std::optional<Screen> receiveScreen(TestPeer &peer, int width, int height)
{
    // The screen must come as two packets: the fill (command 33 with kFill271), then command 37.
    const auto fill = peer.receive(5000);
    if (!fill || fill->command != 33 || fill->payload != kFill271)
        return std::nullopt;
    const auto image = peer.receive(5000);
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    // Command 37 announces the 768-byte palette plus one byte per pixel.
    if (!image || image->command != 37 || image->length != 768 + pixels)
        return std::nullopt;
    Screen screen{width,
                  height,
                  {image->payload.begin(), image->payload.begin() + 768},
                  {image->payload.begin() + 768, image->payload.end()}};
    return screen;
}

struct FitCase
{
    const char *name;
    Format format;
    int pictureWidth, pictureHeight;
    int model;
    // The expected drawn rectangle in screen pixels.
    int left, top, width, height; // where the picture must be drawn
};

class PictureFit : public TransferFixture, public ::testing::WithParamInterface<FitCase>
{};

TEST_P(PictureFit, IsDrawnCentredOnWhite)
{
    const FitCase &c = GetParam();
    TestPeer peer;
    const int id = connectTerminal(peer, c.model);
    ASSERT_GT(id, 0);
    const auto path = std::filesystem::path(m_workDir) / "picture";
    writePicture(path, c.format, c.pictureWidth, c.pictureHeight);
    // The 740 screen is 320 × 240, and the 760 screen is 480 × 272.
    const int screenWidth = c.model == 740 ? 320 : 480, screenHeight = c.model == 740 ? 240 : 272;
    EXPECT_EQ(kv_sendimgfromfile(id, path.c_str()), 1);
    const auto screen = receiveScreen(peer, screenWidth, screenHeight);
    ASSERT_TRUE(screen);
    const std::uint8_t white[3] = {255, 255, 255};
    const int tolerance = c.format == Format::Jpeg ? 6 : 0;
    const int right = c.left + c.width - 1, bottom = c.top + c.height - 1;
    // Nine pixels are checked inside the rectangle: its corners, edge midpoints and centre.
    for (int y : {c.top, (c.top + bottom) / 2, bottom})
        for (int x : {c.left, (c.left + right) / 2, right})
            EXPECT_TRUE(near(screen->at(x, y), kColour, tolerance)) << "picture pixel at " << x << "," << y;
    const int middleX = (c.left + right) / 2, middleY = (c.top + bottom) / 2;
    // Each band is checked one pixel outside the rectangle, and only on sides where the rectangle
    // does not reach the screen edge.
    if (c.top > 0) {
        EXPECT_TRUE(near(screen->at(middleX, c.top - 1), white, 0)) << "band above";
    }
    if (bottom < screenHeight - 1) {
        EXPECT_TRUE(near(screen->at(middleX, bottom + 1), white, 0)) << "band below";
    }
    if (c.left > 0) {
        EXPECT_TRUE(near(screen->at(c.left - 1, middleY), white, 0)) << "band left";
    }
    if (right < screenWidth - 1) {
        EXPECT_TRUE(near(screen->at(right + 1, middleY), white, 0)) << "band right";
    }
}

// Pictures are scaled to fit whole and centred. For 1920 × 1080 on 320 × 240, the scale 1/6 gives
// 320 × 180 and a top band of (240 − 180) / 2 = 30. For 800 × 600 on 480 × 272, the width is 800 ×
// 272 / 600 ≈ 362 and the left band (480 − 362) / 2 = 59.
INSTANTIATE_TEST_SUITE_P(
    Link, PictureFit,
    ::testing::Values(FitCase{"bmp640x480FillsThe740Screen", Format::Bmp24, 640, 480, 740, 0, 0, 320, 240},
                      FitCase{"bmp1920x1080On740HasBandsAboveAndBelow", Format::Bmp24, 1920, 1080, 740, 0, 30, 320,
                              180},
                      FitCase{"png400x500On760HasBandsLeftAndRight", Format::Png, 400, 500, 760, 132, 0, 217, 272},
                      FitCase{"jpeg800x600On760", Format::Jpeg, 800, 600, 760, 59, 0, 362, 272},
                      FitCase{"palettedBmp100x50IsEnlarged", Format::Bmp8, 100, 50, 740, 0, 40, 320, 160}),
    [](const auto &info) { return std::string(info.param.name); });

class Image : public TransferFixture
{};

TEST_F(Image, FileThatIsMissingOrNotAPictureSendsNothing)
{
    TestPeer peer;
    const int id = connectTerminal(peer, 740);
    ASSERT_GT(id, 0);
    // A missing file, text, a truncated PNG signature and a short bitmap each give 0.
    EXPECT_EQ(kv_sendimgfromfile(id, (m_workDir + "/missing.bmp").c_str()), 0);
    EXPECT_EQ(kv_sendimgfromfile(id, writeFile("text.bmp", bytesOf("not a picture at all")).c_str()), 0);
    EXPECT_EQ(kv_sendimgfromfile(id, writeFile("cut.png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0}).c_str()),
              0);
    // A bitmap whose header promises more pixels than the file holds.
    std::vector<std::uint8_t> bitmap(54, 0);
    // The header claims 0xFF × 0xFF pixels at 24 bits, yet the file ends after its 54 header
    // bytes.
    bitmap[0] = 'B', bitmap[1] = 'M', bitmap[10] = 54, bitmap[14] = 40, bitmap[18] = 0xFF, bitmap[22] = 0xFF,
    bitmap[26] = 1, bitmap[28] = 24;
    EXPECT_EQ(kv_sendimgfromfile(id, writeFile("short.bmp", bitmap).c_str()), 0);
    // None of the four attempts sent a packet.
    EXPECT_TRUE(packetsBeforeMarker(peer, id).empty());
}

struct ScreenCase
{
    int model;
    std::uint32_t announced;
};

class FullScreen : public TransferFixture, public ::testing::WithParamInterface<ScreenCase>
{};

TEST_P(FullScreen, AnnouncesPaletteAndPixels)
{
    TestPeer peer;
    const int id = connectTerminal(peer, GetParam().model);
    ASSERT_GT(id, 0);
    // The pixel count is the announced length less the 768-byte palette.
    std::vector<std::uint8_t> palette(768), pixels(GetParam().announced - 768);
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = static_cast<std::uint8_t>(i);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i * 13 + i / 1280);
    EXPECT_EQ(kv_sendimage(id, palette.data(), pixels.data()), 1);
    const auto packets = packetsBeforeMarker(peer, id);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].command, 33);
    EXPECT_EQ(packets[0].payload, kFill271);
    EXPECT_EQ(packets[1].command, 37);
    EXPECT_EQ(packets[1].length, GetParam().announced);
    EXPECT_TRUE(std::equal(palette.begin(), palette.end(), packets[1].payload.begin()));
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), packets[1].payload.begin() + 768));
}

// 77568 is 768 + 320 × 240, and 131328 is 768 + 480 × 272.
INSTANTIATE_TEST_SUITE_P(Link, FullScreen, ::testing::Values(ScreenCase{740, 77568}, ScreenCase{760, 131328}),
                         [](const auto &info) { return "model" + std::to_string(info.param.model); });

TEST_F(Image, BlockAnnouncesWidthTimesRowsPlusItsHeader)
{
    TestPeer peer;
    const int id = connectTerminal(peer, 760);
    ASSERT_GT(id, 0);
    std::vector<std::uint8_t> rows(30);
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<std::uint8_t>(100 + i);
    // 10 bytes wide by 3 rows gives 30 pixel bytes.
    EXPECT_EQ(kv_sendimageblock(id, 0x0102, 7, 10, 3, rows.data()), 1);
    // A negative width is refused with -1, and nothing is sent.
    EXPECT_EQ(kv_sendimageblock(id, 0, 0, -10, 3, rows.data()), -1);
    const auto packets = packetsBeforeMarker(peer, id);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].command, 131);
    // 38 is an 8-byte header plus 10 × 3 pixel bytes.
    EXPECT_EQ(packets[0].length, 38u);
    // The header is four 16-bit little-endian values: 0x0102, 7, 10 and 3.
    std::vector<std::uint8_t> expected = {0x02, 0x01, 7, 0, 10, 0, 3, 0};
    expected.insert(expected.end(), rows.begin(), rows.end());
    EXPECT_EQ(packets[0].payload, expected);
}

TEST_F(Image, SecondImageWhileTheFirstStreamsIsRefusedAtOnce)
{
    TestPeer peer;
    const int id = connectTerminal(peer, 740);
    ASSERT_GT(id, 0);
    const auto terminal = ks740::Library::instance().registry.getById(id);
    // 76800 bytes is 320 × 240 pixels, one full 740 screen.
    std::vector<std::uint8_t> palette(768, 1), pixels(76800, 2);
    std::atomic<int> first{0};
    std::thread streaming;
    {
        // Holding the socket's write lock stops the first image in the middle of its send.
        const auto write = terminal->lockWrite();
        // The first image blocks on the held write lock, part way through its send.
        streaming = std::thread([&] { first = kv_sendimage(id, palette.data(), pixels.data()); });
        // imageBusy is set while an image is being sent, and the second calls below meet it.
        ASSERT_TRUE(waitUntil([&] { return terminal->imageBusy.load(); }));
        // A full image and a block are both refused at once with -2 while another image is in
        // flight.
        EXPECT_EQ(kv_sendimage(id, palette.data(), pixels.data()), -2);
        EXPECT_EQ(kv_sendimageblock(id, 0, 0, 1, 1, pixels.data()), -2);
    }
    streaming.join();
    // Once the lock is released, the first image finishes and returns 1. Only one command 37
    // reaches the peer.
    EXPECT_EQ(first.load(), 1);
    const auto packets = packetsBeforeMarker(peer, id);
    int images = 0;
    for (const auto &packet : packets)
        images += packet.command == 37 ? 1 : 0;
    EXPECT_EQ(images, 1);
    // The busy flag is cleared when the send ends.
    EXPECT_FALSE(terminal->imageBusy.load());
}

struct PreImageCase
{
    const char *name;
    // The 1-based position in the pre-image list.
    int number;
    const char *shown; // null: only the fill is sent
};

class PreImage : public TransferFixture, public ::testing::WithParamInterface<PreImageCase>
{};

TEST_P(PreImage, IsLookedUpInTheListSentBefore)
{
    TestPeer peer;
    const int id = connectTerminal(peer, 760);
    ASSERT_GT(id, 0);
    char name[128] = "C:\\APPS\\preimg.cfg";
    const unsigned char list[] = "<\r\na.bmp\r\nb.bmp\r\n>\r\n";
    // Stores the two-entry list locally for this terminal; kv_loadimage then reads the name from
    // it.
    ASSERT_EQ(kv_sendfileptr(id, name, list, sizeof list - 1), 1);
    const int result = kv_loadimage(id, GetParam().number);
    const auto packets = packetsBeforeMarker(peer, id);
    ASSERT_GE(packets.size(), 1u);
    EXPECT_EQ(packets[0].command, 33);
    EXPECT_EQ(packets[0].payload, kFill271);
    // A number outside the list still sends the fill and returns 1.
    if (!GetParam().shown) {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(packets.size(), 1u);
        return;
    }
    const std::string text = GetParam().shown;
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1].command, 166);
    // The name is sent with its terminating NUL, prefixed with INT_MEM.
    EXPECT_EQ(packets[1].payload, bytesOf(std::string(text.c_str(), text.size() + 1)));
    // The result counts every byte sent: "INT_MEM\\b.bmp" has 13 characters, so 7 + 13 + 1 = 21.
    EXPECT_EQ(result, static_cast<int>(7 + text.size() + 1));
}

// Numbers 1 and 2 pick a.bmp and b.bmp. 3 lies past the end, and 0 is before the first entry.
INSTANTIATE_TEST_SUITE_P(Link, PreImage,
                         ::testing::Values(PreImageCase{"second", 2, "INT_MEM\\b.bmp"},
                                           PreImageCase{"first", 1, "INT_MEM\\a.bmp"},
                                           PreImageCase{"pastTheEnd", 3, nullptr}, PreImageCase{"zero", 0, nullptr}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
