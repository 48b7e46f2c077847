// What the host draws reaches the virtual screen: fills, texts at their position, palette images
// and blocks with their exact colours, stored pictures; each kind also against a reference PNG.
#include "Simulator.h"
#include "TestHost.h"
#include "WireRecords.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>

#include <cstdlib>

using namespace std::chrono_literals;
using kvsim::Direction;
using kvsim::Simulator;
using kvsim::SimulatorOptions;
using kvsimtest::Bytes;
using kvsimtest::TestHost;

namespace {

// Upper bound for each wait on the simulator's event log in these tests.
constexpr auto kWait = 5s;

// One frame to send: a command number and its already encoded payload.
struct HostFrameSpec
{
    std::uint16_t command;
    Bytes payload;
};

// One simulator of a given model connected to its own TestHost. host is declared before sim, so it
// is destroyed after sim and the simulator stops before the listening socket closes.
class Screen
{
public:
    explicit Screen(int model)
    {
        SimulatorOptions o;
        o.port = host.port();
        o.model = model;
        // With autoReconnect off, a dropped connection is not retried during a test.
        o.autoReconnect = false;
        sim = std::make_unique<Simulator>(o);
        std::string error;
        // If start fails, fd stays -1, which each test checks with ASSERT_GE before drawing.
        if (sim->start(&error))
            fd = host.acceptIdentified();
    }
    // Sends the frames and waits until the terminal has applied the last one.
    bool draw(const std::vector<HostFrameSpec> &frames)
    {
        // Only events recorded after this count are searched, so frames from earlier draws cannot
        // satisfy the wait.
        const std::size_t from = sim->events().eventCount();
        for (const auto &f : frames)
            TestHost::sendFrame(fd, f.command, f.payload);
        // The predicate counts every incoming packet event and succeeds on the frames.size()-th
        // one. For example, a fill plus a text succeed on the second incoming event after from.
        std::size_t seen = 0;
        return sim->events()
            .waitFor([&](const kvsim::PacketEvent &e) { return e.dir == Direction::In && ++seen == frames.size(); },
                     kWait, from)
            .has_value();
    }
    // Renders the virtual screen of terminal 1, the only terminal these tests start.
    QImage image() { return sim->screen(1); }

    TestHost host;
    std::unique_ptr<Simulator> sim;
    int fd = -1;
};

// Payload is the u16 colour code. For example, code 271 gives bytes 0F 01.
HostFrameSpec fill(std::uint16_t colour) { return {33, TestHost::u16(colour)}; }

HostFrameSpec text(std::uint16_t x, std::uint16_t y, const std::string &s, const std::string &font, std::uint16_t size,
                   std::uint16_t fg, std::uint16_t bg)
{
    // The payload comes from kvsim's own TextRecord encoder, while the frame header around it is
    // built by TestHost.
    kvsim::TextRecord r;
    r.x = x;
    r.y = y;
    r.text = s;
    r.font = font;
    r.size = size;
    r.fg = fg;
    r.bg = bg;
    return {35, r.encode()};
}

// 256 RGB triplets where entry i is (i, 255-i, (i*7)&0xff). For example, index 40 sits at bytes
// 120..122 as (40, 215, 24), which the block test reads back.
Bytes rampPalette()
{
    Bytes p(768);
    for (int i = 0; i < 256; ++i) {
        p[3 * i] = static_cast<std::uint8_t>(i);
        p[3 * i + 1] = static_cast<std::uint8_t>(255 - i);
        p[3 * i + 2] = static_cast<std::uint8_t>((i * 7) & 0xff);
    }
    return p;
}

// One palette index per pixel, row-major, with value (x/8 + 3y) & 0xff. For example, x=17, y=2
// gives 2+6=8, so 8-pixel-wide stripes shift by 3 on each row.
Bytes patternPixels(int width, int height)
{
    Bytes px(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            px[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>((x / 8 + y * 3) & 0xff);
    return px;
}

// Payload is the 768-byte palette followed by width*height indices. A 320x240 image gives
// 768+76800=77568 bytes.
HostFrameSpec fullImage(int width, int height)
{
    Bytes p = rampPalette();
    const Bytes px = patternPixels(width, height);
    p.insert(p.end(), px.begin(), px.end());
    return {37, p};
}

// Payload is x, y, w and rows as little-endian u16 (8 bytes), then w*rows copies of one palette
// index. block(100,50,10,3,40) gives 8+30=38 bytes.
HostFrameSpec block(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t rows, std::uint8_t index)
{
    Bytes p = TestHost::u16(x);
    for (std::uint16_t v : {y, w, rows}) {
        const Bytes b = TestHost::u16(v);
        p.insert(p.end(), b.begin(), b.end());
    }
    p.resize(p.size() + static_cast<std::size_t>(w) * rows, index);
    return {131, p};
}

// Encodes a single-colour picture in the named Qt image format and returns the file bytes for the
// terminal's file store.
Bytes pictureFile(int width, int height, QColor colour, const char *format)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return Bytes(data.begin(), data.end());
}

// The region of pixels that differ from the background colour.
QRect inkBox(const QImage &image, QRgb background)
{
    // Starts as a null QRect, so an image entirely in the background colour yields an empty box.
    // Several tests compare against QRect() on that basis.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background)
                box = box.united(QRect(x, y, 1, 1));
    return box;
}

TEST(ScreenFill, ColourCodesGiveTheVgaColours)
{
    Screen s(740);
    ASSERT_GE(s.fd, 0);
    const std::vector<std::pair<std::uint16_t, QRgb>> cases = {{256, qRgb(0, 0, 0)},
                                                               {263, qRgb(128, 128, 128)},
                                                               {265, qRgb(255, 0, 0)},
                                                               {268, qRgb(0, 0, 255)},
                                                               {271, qRgb(255, 255, 255)}};
    for (const auto &[code, rgb] : cases) {
        ASSERT_TRUE(s.draw({fill(code)}));
        const QImage image = s.image();
        EXPECT_EQ(image.pixel(0, 0), rgb) << code;
        // (319,239) is the bottom-right corner of the 320x240 screen of model 740.
        EXPECT_EQ(image.pixel(319, 239), rgb) << code;
    }
    // Runs after the last case painted white (271), so an unchanged screen must still read white.
    ASSERT_TRUE(s.draw({fill(65535)}));
    EXPECT_EQ(s.image().pixel(10, 10), qRgb(255, 255, 255)) << "a transparent fill leaves the screen as it was";
}

TEST(ScreenText, IsDrawnAtItsPositionInItsColours)
{
    Screen s(740);
    ASSERT_GE(s.fd, 0);
    ASSERT_TRUE(s.draw({fill(271), text(15, 105, "CAFE 500G", "\\fonts\\wlucid16.bmp", 1, 268, 65535)}));
    const QImage image = s.image();
    const QRect ink = inkBox(image, qRgb(255, 255, 255));
    ASSERT_FALSE(ink.isEmpty());
    // The ink may start up to three pixels right of x, allowing for side bearing in the glyph.
    EXPECT_GE(ink.left(), 15);
    EXPECT_LE(ink.left(), 18);
    EXPECT_GE(ink.top(), 105);
    // Glyphs of the 16-pixel font must fit within about 20 rows below y.
    EXPECT_LE(ink.bottom(), 105 + 20);
    EXPECT_GT(ink.width(), 60) << "nine characters of a 16-pixel font";
    int blue = 0;
    for (int y = ink.top(); y <= ink.bottom(); ++y)
        for (int x = ink.left(); x <= ink.right(); ++x)
            blue += image.pixel(x, y) == qRgb(0, 0, 255);
    EXPECT_GT(blue, 20) << "text in colour 268";
}

TEST(ScreenText, CentredTextOnAKV760MIsCentredAndItsBackgroundFilled)
{
    Screen s(760);
    ASSERT_GE(s.fd, 0);
    // x 65535 asks for centring. A fill of 271 gives a white screen; the text is 40 high in colour
    // 256 on background 265.
    ASSERT_TRUE(s.draw({fill(271), text(65535, 34, "PRODUTO", "swz721m.ttf", 40, 256, 265)}));
    const QImage image = s.image();
    const QRect ink = inkBox(image, qRgb(255, 255, 255));
    ASSERT_FALSE(ink.isEmpty());
    // A horizontal centre near 240 follows from the 480-pixel width used for model 760 in
    // ScreenImage.
    EXPECT_NEAR(ink.center().x(), 240, 3);
    EXPECT_EQ(ink.top(), 34);
    EXPECT_GE(ink.height(), 40) << "size 40";
    // The text's background is not white, so the ink box's top-left corner is that background, not
    // the glyph.
    EXPECT_EQ(image.pixel(ink.left(), ink.top()), qRgb(255, 0, 0)) << "background 265 behind the text";
}

class ScreenImage : public ::testing::TestWithParam<int>
{};

TEST_P(ScreenImage, PaletteAndPixelsArriveIntact)
{
    const int model = GetParam();
    Screen s(model);
    ASSERT_GE(s.fd, 0);
    // Model 740 gets 320x240; any other value here (760) gets 480x272, matching each screen's
    // size.
    const int w = model == 740 ? 320 : 480;
    const int h = model == 740 ? 240 : 272;
    ASSERT_TRUE(s.draw({fill(271), fullImage(w, h)}));
    auto &screen = s.sim->terminal(1).screen();
    // Checks the raw palette and indices the terminal stored before checking the rendered colours.
    EXPECT_EQ(screen.lastImagePalette(), rampPalette());
    EXPECT_EQ(screen.lastImagePixels(), patternPixels(w, h));
    const QImage image = s.image();
    ASSERT_EQ(image.size(), QSize(w, h));
    const Bytes palette = rampPalette();
    const Bytes pixels = patternPixels(w, h);
    for (const QPoint p : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(w / 2, h / 2), QPoint(w - 1, h - 1)}) {
        // Each sampled pixel's index is mapped through the ramp palette to the RGB it must show.
        const int index = pixels[static_cast<std::size_t>(p.y()) * w + p.x()];
        EXPECT_EQ(image.pixel(p), qRgb(palette[3 * index], palette[3 * index + 1], palette[3 * index + 2]))
            << p.x() << "," << p.y();
    }
}

INSTANTIATE_TEST_SUITE_P(Models, ScreenImage, ::testing::Values(740, 760));

TEST(ScreenBlock, UsesTheLoadedPaletteAndStaysInsideItsRectangle)
{
    Screen s(760);
    ASSERT_GE(s.fd, 0);
    // Command 133 loads the ramp palette before the block, so index 40 must show palette entry 40.
    ASSERT_TRUE(s.draw({fill(271), {133, rampPalette()}, block(100, 50, 10, 3, 40)}));
    const QImage image = s.image();
    const Bytes p = rampPalette();
    // The exact rectangle proves that no pixel outside the 10x3 block changed from the white fill.
    EXPECT_EQ(inkBox(image, qRgb(255, 255, 255)), QRect(100, 50, 10, 3));
    EXPECT_EQ(image.pixel(105, 51), qRgb(p[120], p[121], p[122]));
}

TEST(ScreenPreImage, StoredPictureIsRecalledByItsNumberAndFitted)
{
    Screen s(740);
    ASSERT_GE(s.fd, 0);
    auto &files = s.sim->terminal(1).files();
    // The list file names pictures between < and > on CRLF-separated lines. Picture number 0 is
    // red.bmp and number 1 is wide.bmp.
    const std::string list = "<\r\nred.bmp\r\nwide.bmp\r\n>";
    files.put("\\APPS\\preimg.cfg", Bytes(list.begin(), list.end()));
    files.put("\\preimg\\red.bmp", pictureFile(640, 480, Qt::red, "BMP"));
    files.put("\\preimg\\wide.bmp", pictureFile(1920, 1080, Qt::blue, "BMP"));

    ASSERT_TRUE(s.draw({{129, TestHost::u32(0)}}));
    // 640x480 halves exactly to 320x240, so no white pixel remains and the box of non-red pixels
    // is empty.
    EXPECT_EQ(inkBox(s.image(), qRgb(255, 0, 0)), QRect()) << "640x480 fills the screen exactly";

    ASSERT_TRUE(s.draw({{129, TestHost::u32(1)}}));
    // 1920x1080 fitted to width 320 scales by 1/6 to 320x180. Centred in 240 rows, it leaves
    // (240-180)/2=30 white rows above and below.
    EXPECT_EQ(inkBox(s.image(), qRgb(255, 255, 255)), QRect(0, 30, 320, 180)) << "white bands above and below";

    // The black fill first makes any drawing by number 2 visible at (0,0).
    ASSERT_TRUE(s.draw({fill(256), {129, TestHost::u32(2)}}));
    EXPECT_EQ(s.image().pixel(0, 0), qRgb(0, 0, 0)) << "a number past the list leaves the screen as it was";
}

TEST(ScreenLocalMedia, KV760MShowsAHeldPictureAndReportsAMissingOne)
{
    Screen s(760);
    ASSERT_GE(s.fd, 0);
    s.sim->terminal(1).files().put("INT_MEM\\b.jpg", pictureFile(400, 500, Qt::green, "JPG"));
    const std::string held = "INT_MEM\\b.jpg";
    // Command 166 carries the path with its terminating zero byte included in the payload.
    TestHost::sendFrame(s.fd, 166, Bytes(held.begin(), held.end() + 1));
    const auto shown = TestHost::expect(s.fd, 167);
    ASSERT_TRUE(shown);
    // Reply 167 carries u32 1 when the picture is shown and 0 when the file is absent, as the
    // second request checks.
    EXPECT_EQ(shown->payload, TestHost::u32(1));
    const QRect picture = inkBox(s.image(), qRgb(255, 255, 255));
    // 400x500 fitted to 272 rows scales by 0.544 to about 217.6 columns. Centred in 480 columns,
    // that starts near (480-217.6)/2 = 131.2.
    EXPECT_NEAR(picture.width(), 217, 1);
    EXPECT_NEAR(picture.left(), 132, 1);

    const std::string missing = "INT_MEM\\none.mp4";
    TestHost::sendFrame(s.fd, 166, Bytes(missing.begin(), missing.end() + 1));
    const auto absent = TestHost::expect(s.fd, 167);
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->payload, TestHost::u32(0));
}

// Each drawing kind against a reference PNG; fonts are not byte-exact, so a few pixels may differ.
struct Scene
{
    const char *name;
    int model;
    std::vector<HostFrameSpec> frames;
};

class ReferenceScreens : public ::testing::TestWithParam<Scene>
{};

// Setting KVSIM_UPDATE_REFERENCES writes the current image as the reference and skips the
// comparison for this run.
TEST_P(ReferenceScreens, MatchTheReferencePngWithinTolerance)
{
    const Scene &scene = GetParam();
    Screen s(scene.model);
    ASSERT_GE(s.fd, 0);
    ASSERT_TRUE(s.draw(scene.frames));
    const QImage image = s.image().convertToFormat(QImage::Format_RGB32);
    const QString path = QStringLiteral(KVSIM_REFERENCE_DIR "/%1.png").arg(scene.name);
    if (std::getenv("KVSIM_UPDATE_REFERENCES")) {
        QDir().mkpath(QStringLiteral(KVSIM_REFERENCE_DIR));
        ASSERT_TRUE(image.save(path));
        GTEST_SKIP() << "reference written: " << path.toStdString();
    }
    const QImage reference = QImage(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(reference.isNull()) << "missing reference " << path.toStdString();
    ASSERT_EQ(image.size(), reference.size());
    constexpr int kChannelTolerance = 64;       // anti-aliased glyph edges
    constexpr double kDifferingShareMax = 0.01; // glyph shapes of another font version
    int differing = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb a = image.pixel(x, y);
            const QRgb b = reference.pixel(x, y);
            // A pixel counts as differing when any channel is more than 64 away from the
            // reference.
            if (std::abs(qRed(a) - qRed(b)) > kChannelTolerance || std::abs(qGreen(a) - qGreen(b)) > kChannelTolerance
                || std::abs(qBlue(a) - qBlue(b)) > kChannelTolerance)
                ++differing;
        }
    // At most 1% of the pixels may differ. On a 320x240 screen that is 768 pixels.
    EXPECT_LE(differing, kDifferingShareMax * image.width() * image.height()) << scene.name;
}

// The lambda names each instance after its scene, and the scene name also names its PNG file, so
// names must be unique and usable as test names.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ReferenceScreens,
    ::testing::Values(Scene{"text_740",
                            740,
                            {fill(271), text(10, 50, "Cafe Torrado 500g", "\\fonts\\Wlucid16.bmp", 1, 268, 271),
                             text(10, 150, "R$ 12,90", "\\fonts\\Wlucid16.bmp", 1, 265, 271),
                             text(15, 80, "Produto nao cadastrado", "\\fonts\\wlucid12.bmp", 1, 256, 65535)}},
                      Scene{"text_760",
                            760,
                            {fill(271), text(65535, 34, "PRODUTO NAO", "swz721m.ttf", 40, 268, 65535),
                             text(65535, 136, "ENCONTRADO!", "swz721m.ttf", 40, 268, 65535)}},
                      Scene{"image_740", 740, {fullImage(320, 240)}},
                      Scene{
                          "block_760",
                          760,
                          {fill(263), {133, rampPalette()}, block(40, 40, 100, 60, 200), block(300, 200, 50, 50, 30)}}),
    [](const ::testing::TestParamInfo<Scene> &info) { return std::string(info.param.name); });

} // namespace
