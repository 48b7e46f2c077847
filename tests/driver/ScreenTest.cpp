// What the application shows on a terminal: texts, display messages, live messages and pictures.
#include "DriverFixture.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <future>

namespace {

// Reads one length-prefixed text: the byte at `at` gives the length, and the text is the bytes
// after it. It then moves `at` past both, so calls in a row walk consecutive fields. Example: for
// payload {3,'a','b','c',0} at 0, it returns "abc" and leaves `at` at 4; the next call reads
// length 0, returns "" and leaves `at` at 5. p.at throws std::out_of_range when `at` is already
// past the end.
std::string textAt(const Bytes &p, std::size_t &at)
{
    const std::size_t length = p.at(at);
    std::string text(p.begin() + static_cast<long>(at + 1), p.begin() + static_cast<long>(at + 1 + length));
    at += 1 + length;
    return text;
}

using Texts = DriverFixture;

// A product frame's payload is exactly two texts, description then price, each with its own length
// byte.
TEST_F(Texts, ProductDescriptionAndPriceReachTheTerminal)
{
    auto terminal = helloTerminal(710);
    ASSERT_EQ(d()->bSendProdPrice(terminal->number(), "CAFE PILAO 500G", "R$ 12,90"), 1);
    const auto f = terminal->expect(TestTerminal::kProduct);
    ASSERT_TRUE(f);
    std::size_t at = 0;
    EXPECT_EQ(textAt(f->payload, at), "CAFE PILAO 500G");
    EXPECT_EQ(textAt(f->payload, at), "R$ 12,90");
    // Ending exactly at the payload size shows nothing trails the two texts.
    EXPECT_EQ(at, f->payload.size());
}

// A 150-character first line reaches the terminal as 100 characters. The empty second line is
// passed unchanged.
TEST_F(Texts, TextsLongerThan100BytesAreCut)
{
    auto terminal = helloTerminal(750);
    const std::string longText(150, 'x');
    ASSERT_EQ(d()->bSendDisplayMsg(terminal->number(), longText.c_str(), "", 3, 1), 1);
    const auto f = terminal->expect(TestTerminal::kMessage);
    ASSERT_TRUE(f);
    // The message payload has 3 header bytes before its texts: the 16-bit seconds at 0 and the
    // alignment byte at 2, as the DisplayMessage cases below check.
    std::size_t at = 3;
    EXPECT_EQ(textAt(f->payload, at), std::string(100, 'x'));
    // An empty line still takes its length byte, which holds 0.
    EXPECT_EQ(textAt(f->payload, at), "");
}

// One display-message call: the seconds and alignment passed in, and the values expected in the
// frame.
struct MessageCase
{
    int seconds;
    int centred;
    // The 16-bit field cannot hold 99999 or -5, so the cases expect them clamped to 65535 and 0.
    std::uint16_t wireSeconds;
    // Any nonzero alignment argument is expected as 1, so 7 becomes 1.
    std::uint8_t wireCentred;
};

class DisplayMessage : public DriverFixture, public ::testing::WithParamInterface<MessageCase>
{};

TEST_P(DisplayMessage, CarriesItsLinesTimeAndAlignment)
{
    const MessageCase c = GetParam();
    auto terminal = helloTerminal(720);
    ASSERT_EQ(d()->bSendDisplayMsg(terminal->number(), "Sem conexao", "Tente de novo", c.seconds, c.centred), 1);
    const auto f = terminal->expect(TestTerminal::kMessage);
    ASSERT_TRUE(f);
    // Bytes 0-1 hold the seconds and byte 2 the alignment, ahead of the two texts read from offset
    // 3.
    EXPECT_EQ(TestTerminal::u16(f->payload, 0), c.wireSeconds);
    EXPECT_EQ(f->payload[2], c.wireCentred);
    std::size_t at = 3;
    EXPECT_EQ(textAt(f->payload, at), "Sem conexao");
    EXPECT_EQ(textAt(f->payload, at), "Tente de novo");
}

// Cases as {seconds, centred, wire seconds, wire centred}: {3,1} passes through unchanged and
// {0,0} keeps zeros. {99999,1} is clamped to 65535, and {-5,7} becomes 0 seconds with alignment 1.
INSTANTIATE_TEST_SUITE_P(Times, DisplayMessage,
                         ::testing::Values(MessageCase{3, 1, 3, 1}, MessageCase{0, 0, 0, 0},
                                           MessageCase{99999, 1, 65535, 1}, MessageCase{-5, 7, 0, 1}));

TEST_F(Texts, LiveMessageReachesTheTerminal)
{
    auto terminal = helloTerminal(730);
    ASSERT_EQ(d()->bEnviaVivo(terminal->number()), 1);
    // readFrame takes whatever frame comes next, so checking its type also shows nothing was sent
    // before the live message.
    const auto f = terminal->readFrame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type, TestTerminal::kLive);
    EXPECT_TRUE(f->payload.empty());
}

// ---- Pictures -------------------------------------------------------------------------------------

constexpr int kRowBytes = 16; // 128 pixels, one bit each

// The picture every format case draws: the top-left quarter black, the rest white. Asymmetric in both
// directions, so a flipped or mirrored conversion shows.
QImage quarterPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // Half the width by half the height is the top-left quarter at any size, so each source size
    // keeps the same pattern once scaled to the terminal's 128 x 64.
    painter.fillRect(0, 0, width / 2, height / 2, Qt::black);
    return image;
}

// The quarter of the 128 x 64 bitmap the terminal receives, whatever size the source file had.
bool expectedBlack(int x, int y) { return x < 64 && y < 32; }

// A 24-bit BMP stored top-down (negative height), which Qt never writes but other programs do.
QByteArray topDownBmp(const QImage &image)
{
    // BMP rows are padded to a multiple of 4 bytes. A 64-pixel row is 192 bytes, already aligned;
    // a 5-pixel row would be 15 rounded up to 16.
    const int rowBytes = (image.width() * 3 + 3) & ~3;
    // The first 54 bytes are the 14-byte file header and the 40-byte info header. The zero fill
    // leaves every header field not set below, such as compression, at 0.
    QByteArray b(54 + rowBytes * image.height(), '\0');
    // Writes v little-endian, lowest byte first, at byte offset `at`.
    auto put32 = [&](int at, std::int32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<char>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    // Total file size at offset 2, pixel data offset at 10, info header size at 14, width at 18.
    put32(2, b.size());
    put32(10, 54);
    put32(14, 40);
    put32(18, image.width());
    // A negative height marks the rows as stored top row first.
    put32(22, -image.height());
    // One colour plane and 24 bits per pixel. Their upper bytes stay 0 from the fill.
    b[26] = 1;
    b[28] = 24;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            // Because the file is top-down, row y sits y rows after the headers, not counted from
            // the bottom.
            const int at = 54 + y * rowBytes + x * 3;
            // BMP stores each 24-bit pixel as blue, green, red.
            b[at] = static_cast<char>(qBlue(c));
            b[at + 1] = static_cast<char>(qGreen(c));
            b[at + 2] = static_cast<char>(qRed(c));
        }
    return b;
}

// Adds a temporary directory for picture files to the driver fixture. Its SetUp fails the test
// when the directory could not be created.
class Pictures : public DriverFixture
{
protected:
    void SetUp() override
    {
        DriverFixture::SetUp();
        ASSERT_TRUE(m_dir.isValid());
    }

    // Only builds the full path; the file need not exist, which the missing-file cases rely on.
    std::string path(const char *name) const { return m_dir.filePath(name).toStdString(); }

    // Sends the picture from another thread, plays the terminal's side, returns the call's result.
    struct Sent
    {
        // Stays 0 if the call never reports success.
        unsigned char result = 0;
        std::optional<TestFrame> frame;
    };
    // bSendImageFromFile does not return 1 until the terminal confirms the picture, so it runs on
    // another thread while this one reads the kImage frame and answers with kImageDone. The
    // confirmation carries the frame's first 4 bytes. If no frame arrives, no confirmation is sent
    // and the call must end on its own.
    Sent sendAndConfirm(TestTerminal &terminal, const std::string &file, int width, int height, int slot, int repeat,
                        int seconds, int hasPicture)
    {
        // The lambda captures by reference. The captured objects outlive it because call.get()
        // waits for the call before this function returns.
        auto call = std::async(std::launch::async, [&] {
            return d()->bSendImageFromFile(terminal.number(), file.c_str(), width, height, slot, repeat, seconds,
                                           hasPicture);
        });
        Sent sent;
        sent.frame = terminal.expect(TestTerminal::kImage);
        if (sent.frame)
            terminal.sendFrame(TestTerminal::kImageDone,
                               Bytes(sent.frame->payload.begin(), sent.frame->payload.begin() + 4));
        // get() waits for the driver call to finish and returns its result.
        sent.result = call.get();
        return sent;
    }

    QTemporaryDir m_dir;
};

struct FormatCase
{
    const char *name;
    // Writes the quarter picture to the given path in the case's format, returning whether that
    // succeeded.
    std::function<bool(const QString &)> write;
    // How many of the 8192 bitmap pixels may differ from expectedBlack.
    int toleratedWrongPixels;
};

class PictureFormats : public Pictures, public ::testing::WithParamInterface<FormatCase>
{};

TEST_P(PictureFormats, BecomeThe128x64BitmapTheTerminalShows)
{
    auto terminal = helloTerminal(750);
    const std::string file = path("answer.img");
    ASSERT_TRUE(GetParam().write(QString::fromStdString(file)));
    // Arguments after the file: size 128 x 64, slot 0, repeat 0, seconds 4, hasPicture 1.
    const Sent sent = sendAndConfirm(*terminal, file, 128, 64, 0, 0, 4, 1);
    ASSERT_EQ(sent.result, 1);
    ASSERT_TRUE(sent.frame);
    const Bytes &p = sent.frame->payload;
    // A 12-byte header plus 64 rows of 16 bytes: 1036 bytes.
    ASSERT_EQ(p.size(), 12u + kRowBytes * 64);
    EXPECT_EQ(p[4], 0);                    // slot: the screen
    EXPECT_EQ(TestTerminal::u16(p, 7), 4); // seconds
    // Byte 9 matches the hasPicture argument: 1 here, and 0 in the clear entry of the advert test.
    EXPECT_EQ(p[9], 1);
    // Bytes 10 and 11 carry the bitmap's width and height.
    EXPECT_EQ(p[10], 128);
    EXPECT_EQ(p[11], 64);
    int wrong = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 128; ++x) {
            // Pixels are packed most significant bit first, and a set bit is black. Example: x =
            // 10, y = 0 reads byte 13 with mask 0x80 >> 2 = 0x20.
            const bool black = (p[12 + y * kRowBytes + x / 8] & (0x80 >> (x % 8))) != 0;
            // The bool comparison adds 1 for each pixel on the wrong side.
            wrong += black != expectedBlack(x, y);
        }
    EXPECT_LE(wrong, GetParam().toleratedWrongPixels);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PictureFormats,
    ::testing::Values(
        FormatCase{"Bmp1Bit",
                   [](const QString &f) {
                       // A 1-bit BMP at twice the terminal size, so it is scaled down by half.
                       return quarterPicture(256, 128).convertToFormat(QImage::Format_Mono).save(f, "BMP");
                   },
                   0},
        FormatCase{"Bmp8BitPalette",
                   [](const QString &f) {
                       // An 8-bit palette BMP at 200 x 100. Its 100 x 50 black quarter scales to
                       // exactly 64 x 32.
                       return quarterPicture(200, 100).convertToFormat(QImage::Format_Indexed8).save(f, "BMP");
                   },
                   0},
        FormatCase{"Bmp24BitSameSize", [](const QString &f) { return quarterPicture(128, 64).save(f, "BMP"); }, 0},
        FormatCase{"Bmp32BitArgb",
                   [](const QString &f) {
                       // The 4:3 size is stretched to 128 x 64, not letterboxed, so the 160 x 120
                       // quarter still lands on x < 64, y < 32.
                       return quarterPicture(320, 240).convertToFormat(QImage::Format_ARGB32).save(f, "BMP");
                   },
                   0},
        FormatCase{"Bmp24BitTopDown",
                   [](const QString &f) {
                       // Written by hand because QImage::save gives bottom-up BMPs. At 64 x 32 it
                       // also covers scaling up.
                       QFile out(f);
                       // QIODevice::write returns the bytes written, or -1 on error.
                       return out.open(QIODevice::WriteOnly) && out.write(topDownBmp(quarterPicture(64, 32))) > 0;
                   },
                   0},
        // JPEG blurs the edge a little: a few pixels along it may flip.
        FormatCase{"Jpeg", [](const QString &f) { return quarterPicture(320, 240).save(f, "JPG", 90); }, 64}),
    [](const auto &info) { return std::string(info.param.name); });

// A uniform grey of 128 would become all black or all white under a single threshold. A dithered
// result mixes the two.
TEST_F(Pictures, GreyIsDitheredNotThresholded)
{
    auto terminal = helloTerminal(770);
    QImage grey(128, 64, QImage::Format_RGB32);
    grey.fill(QColor(128, 128, 128));
    ASSERT_TRUE(grey.save(QString::fromStdString(path("grey.bmp")), "BMP"));
    const Sent sent = sendAndConfirm(*terminal, path("grey.bmp"), 128, 64, 0, 0, 4, 1);
    ASSERT_EQ(sent.result, 1);
    int black = 0;
    for (std::size_t i = 12; i < sent.frame->payload.size(); ++i)
        black += __builtin_popcount(sent.frame->payload[i]);
    // The black count must lie between 40% and 60% of the 8192 pixels: above 3276 and below 4915.
    EXPECT_GT(black, 128 * 64 * 2 / 5);
    EXPECT_LT(black, 128 * 64 * 3 / 5);
}

TEST_F(Pictures, AdvertListEntriesCarryTheirSlotRepeatAndSeconds)
{
    auto terminal = helloTerminal(750);
    ASSERT_TRUE(quarterPicture(128, 64).save(QString::fromStdString(path("promo.bmp")), "BMP"));
    // The application's advert sequence: the updating screen, clear the list, rows, the closing screen.
    const Sent updating = sendAndConfirm(*terminal, path("promo.bmp"), 128, 64, 0, 0, 254, 1);
    // The list-clear entry uses slot 255, size 0 x 0 and hasPicture 0. The file is absent, yet the
    // call must return 1, so no file is read for this entry.
    const Sent clear = sendAndConfirm(*terminal, path("missing-and-unused.bmp"), 0, 0, 255, 0, 0, 0);
    const Sent row = sendAndConfirm(*terminal, path("promo.bmp"), 128, 64, 3, 2, 10, 1);
    ASSERT_EQ(updating.result, 1);
    ASSERT_EQ(clear.result, 1);
    ASSERT_EQ(row.result, 1);
    // Seconds 254 go out as given, for the updating screen.
    EXPECT_EQ(TestTerminal::u16(updating.frame->payload, 7), 254);
    const Bytes &c = clear.frame->payload;
    // The clear frame is only the 12-byte header, with no bitmap rows.
    ASSERT_EQ(c.size(), 12u);
    EXPECT_EQ(c[4], 255);
    EXPECT_EQ(c[9], 0);
    EXPECT_EQ(c[10], 0);
    EXPECT_EQ(c[11], 0);
    const Bytes &r = row.frame->payload;
    EXPECT_EQ(r[4], 3);
    // Bytes 5-6 carry the repeat count and bytes 7-8 the seconds.
    EXPECT_EQ(TestTerminal::u16(r, 5), 2);
    EXPECT_EQ(TestTerminal::u16(r, 7), 10);
    // Each picture carries its own 32-bit sequence in bytes 0-3. A repeated one would let one
    // confirmation answer two pictures.
    EXPECT_NE(TestTerminal::u32(updating.frame->payload, 0), TestTerminal::u32(r, 0)) << "sequence reused";
}

struct RefusedCase
{
    const char *name;
    int model;
    const char *file; // written with the quarter picture when it ends in .bmp, with text otherwise
    int width;
    int height;
    int slot;
};

class RefusedPicture : public Pictures, public ::testing::WithParamInterface<RefusedCase>
{};

TEST_P(RefusedPicture, IsNotSentAndTheCallReturns0)
{
    const RefusedCase c = GetParam();
    auto terminal = helloTerminal(c.model);
    const std::string file = path(c.file);
    // Only these two names are written, so "missing.bmp" stays absent.
    if (std::string(c.file) == "ok.bmp") {
        ASSERT_TRUE(quarterPicture(128, 64).save(QString::fromStdString(file), "BMP"));
    } else if (std::string(c.file) == "notes.txt") {
        QFile out(QString::fromStdString(file));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("not a picture");
    }
    // The call runs on this thread with no one confirming. A refused picture therefore has to
    // return 0 without sending.
    EXPECT_EQ(d()->bSendImageFromFile(terminal->number(), file.c_str(), c.width, c.height, c.slot, 0, 4, 1), 0);
    // Nothing went out: the next frame is the live message sent after it.
    ASSERT_EQ(d()->bEnviaVivo(terminal->number()), 1);
    const auto f = terminal->readFrame();
    ASSERT_TRUE(f);
    // Had a picture frame gone out, it would come first and this type check would fail.
    EXPECT_EQ(f->type, TestTerminal::kLive);
}

// Model 730 is refused even with a good file. The other cases refuse a missing file, a text file,
// a width over 128 and a slot past 255, the largest value the slot byte holds.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedPicture,
                         ::testing::Values(RefusedCase{"TextDisplayModel", 730, "ok.bmp", 128, 64, 0},
                                           RefusedCase{"MissingFile", 750, "missing.bmp", 128, 64, 0},
                                           RefusedCase{"NotAPicture", 750, "notes.txt", 128, 64, 0},
                                           RefusedCase{"WiderThanTheScreen", 750, "ok.bmp", 320, 64, 0},
                                           RefusedCase{"SlotOutOfRange", 770, "ok.bmp", 128, 64, 256}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Pictures, AnUnconfirmedPictureGives0AndTheNextOneStillWorks)
{
    auto terminal = helloTerminal(750);
    ASSERT_TRUE(quarterPicture(128, 64).save(QString::fromStdString(path("a.bmp")), "BMP"));
    // The wait is set short here because the frame is read only after the call returns, so nothing
    // can confirm it in time.
    m_setImageWait(50);
    EXPECT_EQ(d()->bSendImageFromFile(terminal->number(), path("a.bmp").c_str(), 128, 64, 0, 0, 4, 1), 0);
    // The frame still went out even though the call gave 0.
    const auto lost = terminal->expect(TestTerminal::kImage);
    ASSERT_TRUE(lost);
    // Its late confirmation is ignored, and does not confirm the next picture.
    terminal->sendFrame(TestTerminal::kImageDone, Bytes(lost->payload.begin(), lost->payload.begin() + 4));
    // Restores a long wait so the next send is not cut short before sendAndConfirm answers.
    m_setImageWait(5000);
    const Sent next = sendAndConfirm(*terminal, path("a.bmp"), 128, 64, 0, 0, 4, 1);
    // sendAndConfirm echoes the new frame's own sequence, so the result 1 comes from that answer,
    // not the stale one.
    EXPECT_EQ(next.result, 1);
}

TEST_F(Pictures, ADisconnectDuringTheWaitEndsItAt0)
{
    auto terminal = helloTerminal(750);
    ASSERT_TRUE(quarterPicture(128, 64).save(QString::fromStdString(path("a.bmp")), "BMP"));
    // The wait is long enough that only the disconnect can end the call within the test.
    m_setImageWait(60000);
    auto call = std::async(std::launch::async, [&] {
        return d()->bSendImageFromFile(terminal->number(), path("a.bmp").c_str(), 128, 64, 0, 0, 4, 1);
    });
    // Waiting for the frame puts the close inside the call's wait, not before the send.
    ASSERT_TRUE(terminal->expect(TestTerminal::kImage));
    terminal->close();
    EXPECT_EQ(call.get(), 0);
}

} // namespace
