// kvsim terminals against the real link library on loopback: two independent readings of the
// protocol must agree. The library listens on a free port (KS740_PORT=0) with shortened intervals.
#include "Library.h"
#include "Simulator.h"
#include "ks740.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <cstring>
#include <functional>
#include <set>

using namespace std::chrono_literals;
using kvsim::Direction;
using kvsim::Simulator;
using kvsim::SimulatorOptions;

namespace {

// Default deadline for every wait in these tests.
constexpr auto kWait = 5s;

// Checks done, then lets the library handle events for up to 50 ms through kv_waitevent, and
// repeats until the timeout. done is checked once more after the deadline, so a condition met
// during the last wait still counts.
bool pollUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = kWait)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        kv_waitevent(50);
    }
    return done();
}

class LinkLibrary : public ::testing::Test
{
protected:
    // KS740_PORT=0 makes the library take a free port, read back through serverPort(). The silence
    // interval is set before kv_startserver so the server starts with it.
    void startLibrary(int silenceIntervalMs = 10000)
    {
        setenv("KS740_PORT", "0", 1);
        ASSERT_TRUE(m_dir.isValid());
        ks740::Library::instance().timings.silenceIntervalMs = silenceIntervalMs;
        // Starting makes a Temp folder in the current directory and works there: this test's own.
        const QString previous = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        const int started = kv_startserver(nullptr, 0, 0);
        // The previous directory is restored before asserting, since a failing ASSERT returns at
        // once and would leave the process in the temporary directory.
        QDir::setCurrent(previous);
        ASSERT_EQ(started, 1);
        m_port = ks740::Library::instance().serverPort();
        ASSERT_NE(m_port, 0);
    }
    // tune, when given, is applied to each terminal number 1..count before start. autoReconnect is
    // off, so a terminal the library drops stays down until the test calls reconnect.
    void startTerminals(int count, const std::function<void(int, kvsim::TerminalConfig &)> &tune = nullptr)
    {
        SimulatorOptions o;
        o.port = m_port;
        o.terminals = count;
        o.autoReconnect = false;
        m_sim = std::make_unique<Simulator>(o);
        if (tune)
            for (int n = 1; n <= count; ++n)
                m_sim->configure(n, [&](kvsim::TerminalConfig &c) { tune(n, c); });
        std::string error;
        ASSERT_TRUE(m_sim->start(&error)) << error;
        ASSERT_TRUE(m_sim->waitAllIdentified(kWait));
    }
    // The library's id of the terminal whose name is KVSIM-<number>; 0 when not listed.
    int libraryId(int number)
    {
        KVTermTable table{};
        kv_gettermconectados(&table);
        const std::string name = "KVSIM-" + std::to_string(number);
        // Looks for the exact name among the first table.count rows.
        for (int row = 0; row < table.count; ++row)
            if (name == table.names[row])
                return table.ids[row];
        return 0;
    }
    // The library's table as text, for failure messages.
    std::string listed()
    {
        KVTermTable table{};
        kv_gettermconectados(&table);
        std::string text;
        for (int row = 0; row < table.count; ++row)
            text += std::to_string(table.ids[row]) + " " + table.names[row] + "; ";
        return text;
    }
    // Waits until the library lists the terminal under its name (after 22 -> 27 -> 28).
    int waitLibraryId(int number)
    {
        int id = 0;
        pollUntil([&] { return (id = libraryId(number)) > 0; });
        return id;
    }
    void TearDown() override
    {
        // The simulator is stopped before the server is finished. The library timings are reset to
        // defaults so a shortened interval does not carry into the next test.
        if (m_sim)
            m_sim->stop();
        kv_finishserver();
        ks740::Library::instance().timings = ks740::ServerTimings{};
    }

    QTemporaryDir m_dir;
    std::uint16_t m_port = 0;
    std::unique_ptr<Simulator> m_sim;
};

TEST_F(LinkLibrary, HandshakeRegistersModelIdentificationMacAndName)
{
    startLibrary();
    startTerminals(2, [](int n, kvsim::TerminalConfig &c) {
        if (n == 2) {
            // Terminal 2 becomes a 760 with capability 31; terminal 1 keeps the default model,
            // reported as 740.
            c.model = *kvsim::TerminalModel::byCode(760);
            c.capability = 31;
        }
    });
    int ids[3] = {};
    ASSERT_TRUE(pollUntil([&] { return (ids[1] = libraryId(1)) > 0 && (ids[2] = libraryId(2)) > 0; }));
    EXPECT_EQ(kv_getType(ids[1]), 740);
    EXPECT_EQ(kv_getType(ids[2]), 760);
    EXPECT_EQ(kv_getident(ids[2]) & 0xff, 31u) << "capability in byte 0";

    char mac[32] = {};
    char name[33] = {};
    // mac is cleared on each try so a value from an earlier attempt is not checked. The wait ends
    // when the uid call succeeds and the name has been filled in.
    ASSERT_TRUE(pollUntil([&] {
        mac[0] = 0;
        return kv_getuid(ids[2], mac, name) == 1 && std::strcmp(name, "KVSIM-2") == 0;
    }));
    EXPECT_STRCASEEQ(mac, "02:4B:56:00:00:02");
}

TEST_F(LinkLibrary, ScanReachesGetSerialWithItsReader)
{
    startLibrary();
    startTerminals(1);
    // A scan with no reader given comes back as source 0; reader 2 below comes back as source 1.
    m_sim->scan(1, "7891000100103");
    int id = 0, source = -1, length = 0;
    unsigned char buffer[256] = {};
    // GetSerial takes the next scan from any terminal and fills in its id; kv_getserial below asks
    // one terminal by id and returns the length.
    ASSERT_TRUE(pollUntil([&] { return GetSerial(&id, &source, buffer, &length) != 0; }));
    EXPECT_EQ(id, waitLibraryId(1));
    EXPECT_EQ(source, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), static_cast<std::size_t>(length)), "7891000100103");

    m_sim->scan(1, "42", 2);
    int got = 0;
    ASSERT_TRUE(pollUntil([&] { return (got = kv_getserial(id, &source, buffer)) > 0; }));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), static_cast<std::size_t>(got)), "42");
    EXPECT_EQ(source, 1);
}

TEST_F(LinkLibrary, CardAndKeyReachTheirPolls)
{
    startLibrary();
    startTerminals(1);
    // The card and key are sent before the id is known; each poll later takes them from the
    // library.
    m_sim->card(1, "4111111111111111", "JOHN SMITH", 3);
    m_sim->key(1, 55);
    const int id = waitLibraryId(1);
    char first[128] = {}, second[128] = {};
    ASSERT_TRUE(pollUntil([&] { return kv_getmag(id, first, second) == 1; }));
    EXPECT_STREQ(first, "4111111111111111");
    EXPECT_STREQ(second, "JOHN SMITH");
    int keyId = 0;
    unsigned char key = 0;
    ASSERT_TRUE(pollUntil([&] { return Get_KBD_char(&keyId, &key) != 0; }));
    EXPECT_EQ(keyId, id);
    EXPECT_EQ(key, 55);
}

TEST_F(LinkLibrary, KeepAliveAnswersKeepATerminalWhileASilentOneIsDropped)
{
    constexpr int kIntervalMs = 100; // the library's silence interval, shortened for the test
    startLibrary(kIntervalMs);
    startTerminals(2);
    m_sim->silence(2, 60);
    // Terminal 1 has answered several keep-alives: longer than the two intervals a silent terminal gets.
    ASSERT_TRUE(m_sim->events().waitUntil(
        [&] {
            int keepAlives = 0;
            for (const auto &e : m_sim->events().events())
                keepAlives += e.terminal == 1 && e.dir == Direction::In && e.command == 17;
            return keepAlives >= 4;
        },
        kWait));
    ASSERT_TRUE(m_sim->events().waitUntil([&] { return !m_sim->terminal(2).isConnected(); }, kWait))
        << "the silent terminal is dropped";
    EXPECT_TRUE(m_sim->terminal(1).isConnected());
    EXPECT_GT(libraryId(1), 0);
    // The dropped terminal is gone from the library's table as well.
    EXPECT_EQ(libraryId(2), 0);
}

// kvsim as a hostile terminal: whatever one terminal sends, the others are still served and the
// hostile one can come back.
struct HostileCase
{
    const char *name;
    kvsim::Bytes bytes;
};

class LinkHostileTerminal : public LinkLibrary, public ::testing::WithParamInterface<HostileCase>
{};

TEST_P(LinkHostileTerminal, DoesNotDisturbTheOtherTerminals)
{
    startLibrary();
    startTerminals(2);
    const int good = waitLibraryId(2);
    ASSERT_GT(good, 0);
    // The bytes go out exactly as given, then the socket is closed so the library sees the
    // terminal leave.
    m_sim->raw(1, GetParam().bytes);
    m_sim->disconnect(1);
    const bool removed = pollUntil([&] { return libraryId(1) == 0; });
    ASSERT_TRUE(removed) << "the hostile terminal is removed once it leaves; listed: " << listed();

    // Asked by id: GetSerial's walk stops at the first free id, which the hostile terminal left.
    m_sim->scan(2, "7891000100103");
    int source = -1, length = 0;
    unsigned char buffer[256] = {};
    ASSERT_TRUE(pollUntil([&] { return (length = kv_getserial(good, &source, buffer)) > 0; }));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), static_cast<std::size_t>(length)), "7891000100103");

    // Reconnecting must bring a fresh identification and a new listing, which shows the hostile
    // terminal can come back.
    m_sim->reconnect(1);
    EXPECT_TRUE(m_sim->waitIdentified(1, kWait));
    EXPECT_GT(waitLibraryId(1), 0);
}

kvsim::Bytes hugeScan()
{
    // Announces 0xFFFFFFFF payload bytes, but only 5000 follow before the disconnect.
    kvsim::Bytes b = {0x02, 0x53, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    b.resize(b.size() + 5000, '7');
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, LinkHostileTerminal,
    ::testing::Values(HostileCase{"BadStartBytes", kvsim::Bytes(70, 0x01)},
                      HostileCase{"HugeAnnouncedLength", hugeScan()},
                      HostileCase{"HalfPacket", {0x02, 0x53, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x0D, 0x00, '7', '8'}},
                      HostileCase{"HalfHeader", {0x02, 0x53, 0x00}},
                      HostileCase{"OversizeCard",
                                  [] {
                                      kvsim::Bytes b = {0x02, 0x45, 0x00, 0x00,
                                                        0x10, 0x00, 0x00}; // command 69, 4096 bytes
                                      b.resize(b.size() + 4096, 'A');
                                      return b;
                                  }()}),
    [](const ::testing::TestParamInfo<HostileCase> &info) { return std::string(info.param.name); });

// The region of pixels that differ from the background colour.
QRect inkBox(const QImage &image, QRgb background)
{
    // Unions a 1x1 rectangle for each differing pixel, which visits every pixel; the result is an
    // empty QRect when all pixels match the background.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background)
                box = box.united(QRect(x, y, 1, 1));
    return box;
}

std::vector<unsigned char> pattern(std::size_t size, unsigned seed)
{
    std::vector<unsigned char> b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<unsigned char>((i * 31 + seed * 7 + i / 320) & 0xff);
    return b;
}

std::string writeFile(const QTemporaryDir &dir, const char *name, const std::string &content)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content.data(), static_cast<qint64>(content.size()));
    return path.toStdString();
}

std::string pictureFile(const QTemporaryDir &dir, const char *name, int width, int height, QColor colour)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(colour);
    const QString path = dir.filePath(QString::fromLatin1(name));
    // QImage::save picks the format from the file suffix, so the .png and .BMP names given here
    // set the format.
    picture.save(path);
    return path.toStdString();
}

TEST_F(LinkLibrary, TextAppearsOnTheVirtualScreenAtItsPosition)
{
    startLibrary();
    startTerminals(1);
    const int id = waitLibraryId(1);
    // waitPacket skips events recorded before this count, so an earlier packet with the same
    // command cannot satisfy the wait.
    const std::size_t from = m_sim->events().eventCount();
    EXPECT_GT(kv_fillscreen(id, 271), 0);
    EXPECT_GT(EnviaTexto(id, 15, 105, "CAFE 500G", "\\fonts\\wlucid16.bmp", 268, 65535), 0);
    const auto text = m_sim->waitPacket(1, Direction::In, 35, kWait, from);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->fields["x"].toInt(), 15);
    EXPECT_EQ(text->fields["y"].toInt(), 105);
    EXPECT_EQ(text->fields["text"].toString(), "CAFE 500G");
    EXPECT_EQ(text->fields["size"].toInt(), 1);
    // The ink is measured against white. Its left edge must fall within x = 15..18 and its rows
    // within 105..125.
    const QRect ink = inkBox(m_sim->screen(1), qRgb(255, 255, 255));
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left(), 15);
    EXPECT_LE(ink.left(), 18);
    EXPECT_GE(ink.top(), 105);
    EXPECT_LE(ink.bottom(), 125);
    // Direction::Out is the terminal sending: a 36 must follow the 35 text.
    EXPECT_TRUE(m_sim->waitPacket(1, Direction::Out, 36, kWait, from)) << "the text is acknowledged";
}

class LinkImages : public LinkLibrary, public ::testing::WithParamInterface<int>
{};

TEST_P(LinkImages, FullScreenImageArrivesWithPaletteAndPixelsIntact)
{
    const int model = GetParam();
    startLibrary();
    startTerminals(1, [&](int, kvsim::TerminalConfig &c) { c.model = *kvsim::TerminalModel::byCode(model); });
    const int id = waitLibraryId(1);
    // A 740 screen is 320 x 240 and a 760 screen 480 x 272, with one palette index byte per pixel.
    const int width = model == 740 ? 320 : 480;
    const int height = model == 740 ? 240 : 272;
    const auto palette = pattern(768, 1);
    const auto pixels = pattern(static_cast<std::size_t>(width) * height, 2);
    const std::size_t from = m_sim->events().eventCount();
    ASSERT_EQ(kv_sendimage(id, palette.data(), pixels.data()), 1);
    const auto image = m_sim->waitPacket(1, Direction::In, 37, kWait, from);
    ASSERT_TRUE(image);
    // 768 palette bytes (256 RGB triples) plus one byte per pixel: 768 + 76800 on a 740 and 768 +
    // 130560 on a 760.
    EXPECT_EQ(image->length, 768u + pixels.size());
    auto &screen = m_sim->terminal(1).screen();
    EXPECT_EQ(screen.lastImagePalette(), kvsim::Bytes(palette.begin(), palette.end()));
    EXPECT_EQ(screen.lastImagePixels(), kvsim::Bytes(pixels.begin(), pixels.end()));
    const QImage shown = m_sim->screen(1);
    // The bottom-right pixel's index selects the triple at 3 * index in the palette, and that
    // triple must be the colour shown.
    const int index = pixels[static_cast<std::size_t>(height - 1) * width + width - 1];
    EXPECT_EQ(shown.pixel(width - 1, height - 1),
              qRgb(palette[3 * index], palette[3 * index + 1], palette[3 * index + 2]));
    // Searches from the same starting point, so the fill may sit before the image in the event
    // log.
    const auto fill = m_sim->waitPacket(1, Direction::In, 33, kWait, from);
    ASSERT_TRUE(fill);
    EXPECT_EQ(fill->fields["colour"].toInt(), 271) << "the white fill goes first";
}

TEST_P(LinkImages, PictureFileIsFittedAndShownOnTheScreen)
{
    const int model = GetParam();
    startLibrary();
    startTerminals(1, [&](int, kvsim::TerminalConfig &c) { c.model = *kvsim::TerminalModel::byCode(model); });
    const int id = waitLibraryId(1);
    // 2000 x 800: full width, white bands above and below.
    const std::string path = pictureFile(m_dir, "wide.png", 2000, 800, QColor(200, 0, 0));
    const std::size_t from = m_sim->events().eventCount();
    ASSERT_EQ(kv_sendimgfromfile(id, path.c_str()), 1);
    ASSERT_TRUE(m_sim->waitPacket(1, Direction::In, 37, kWait, from));
    const QImage shown = m_sim->screen(1);
    const int width = model == 740 ? 320 : 480;
    const int height = model == 740 ? 240 : 272;
    // Fitted to full width, the height scales by width / 2000. That gives 128 rows on a 320 x 240
    // screen with 56-row white bands, and 192 rows on a 480 x 272 screen with 40-row bands.
    const int drawnHeight = 800 * width / 2000;
    // Allows each colour channel to differ by less than 24.
    auto near = [](QRgb a, QColor b) {
        return std::abs(qRed(a) - b.red()) < 24 && std::abs(qGreen(a) - b.green()) < 24
               && std::abs(qBlue(a) - b.blue()) < 24;
    };
    EXPECT_TRUE(near(shown.pixel(width / 2, height / 2), QColor(200, 0, 0)));
    EXPECT_TRUE(near(shown.pixel(width / 2, 5), Qt::white));
    EXPECT_TRUE(near(shown.pixel(width / 2, height - 5), Qt::white));
    // Near the left edge, three rows below the end of the top band.
    EXPECT_TRUE(near(shown.pixel(2, (height - drawnHeight) / 2 + 3), QColor(200, 0, 0)));
}

INSTANTIATE_TEST_SUITE_P(Models, LinkImages, ::testing::Values(740, 760));

TEST_F(LinkLibrary, PaletteAndBlockDrawTheirRectangle)
{
    startLibrary();
    startTerminals(1);
    const int id = waitLibraryId(1);
    const auto palette = pattern(768, 5);
    // A 10 x 3 block in which every pixel is palette index 40.
    const std::vector<unsigned char> block(10 * 3, 40);
    const std::size_t from = m_sim->events().eventCount();
    EXPECT_GT(kv_fillscreen(id, 271), 0);
    EXPECT_GT(kv_enviapaleta(id, palette.data()), 0);
    ASSERT_EQ(kv_sendimageblock(id, 100, 50, 10, 3, block.data()), 1);
    ASSERT_TRUE(m_sim->waitPacket(1, Direction::In, 131, kWait, from));
    const QImage shown = m_sim->screen(1);
    // The block must be the only ink on the white fill, covering x 100..109 and y 50..52. Entry 40
    // of pattern(768, 5) starts with byte 171, so it is not white.
    EXPECT_EQ(inkBox(shown, qRgb(255, 255, 255)), QRect(100, 50, 10, 3));
    // Index 40 selects palette bytes 120..122.
    EXPECT_EQ(shown.pixel(105, 51), qRgb(palette[120], palette[121], palette[122]));
}

TEST_F(LinkLibrary, FileSentIsKeptAndComesBackThroughGetFile)
{
    startLibrary();
    startTerminals(1, [](int, kvsim::TerminalConfig &c) { c.model = *kvsim::TerminalModel::byCode(760); });
    const int id = waitLibraryId(1);
    std::string body(50000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 26);
    const std::string local = writeFile(m_dir, "promo.txt", body);
    char descriptor[128] = "INT_MEM\\promo.txt";
    // kv_sendfile returns the number of bytes sent, here 50000.
    ASSERT_EQ(kv_sendfile(id, local.c_str(), descriptor), static_cast<int>(body.size()));
    ASSERT_TRUE(m_sim->waitPacket(1, Direction::Out, 100, kWait));
    const auto held = m_sim->terminal(1).files().get("INT_MEM\\promo.txt");
    ASSERT_TRUE(held);
    EXPECT_EQ(std::string(held->begin(), held->end()), body);

    ASSERT_EQ(kv_reqfile(id, descriptor), 1);
    char name[131] = {};
    int size = 0;
    std::vector<unsigned char> data(2400000);
    // The poll also waits for a name to be filled in before taking the result.
    ASSERT_TRUE(pollUntil([&] { return kv_getfile(id, name, &size, data.data()) == 1 && name[0] != 0; }));
    EXPECT_STREQ(name, "INT_MEM\\promo.txt");
    ASSERT_EQ(size, static_cast<int>(body.size()));
    EXPECT_EQ(std::string(data.begin(), data.begin() + size), body);
}

TEST_F(LinkLibrary, PlaylistSentWithSendMediaConfArrivesAsSentAndReloadsTheAdverts)
{
    startLibrary();
    startTerminals(1, [](int, kvsim::TerminalConfig &c) { c.model = *kvsim::TerminalModel::byCode(760); });
    const int id = waitLibraryId(1);
    // CRLF lines must be stored byte for byte, as the comparison below requires.
    const std::string list = "<\r\n|a.mp4|10|\r\n|b.jpg|5|\r\n>";
    const std::string local = writeFile(m_dir, "medias.conf", list);
    ASSERT_GT(kv_sendmediaconf(id, local.c_str()), 0);
    ASSERT_TRUE(m_sim->waitPacket(1, Direction::In, 117, kWait)) << "the advertising reloads";
    const auto held = m_sim->terminal(1).files().get("CONF_DIR/medias.conf");
    ASSERT_TRUE(held);
    EXPECT_EQ(std::string(held->begin(), held->end()), list);
}

TEST_F(LinkLibrary, TerminalPlaylistIsReadWithGetAdvList)
{
    startLibrary();
    startTerminals(1, [](int, kvsim::TerminalConfig &c) { c.model = *kvsim::TerminalModel::byCode(760); });
    const int id = waitLibraryId(1);
    // LF line endings and a line that is not an entry: only the two |...| lines may be counted.
    const std::string list = "<\n|a.mp4|10|\nnot an entry\n|b.jpg|5|\n>\n";
    // Put straight into the terminal's file store, without going through the library.
    m_sim->terminal(1).files().put("CONF_DIR/medias.conf", kvsim::Bytes(list.begin(), list.end()));
    char lines[8][256] = {};
    int count = 0;
    ASSERT_EQ(kv_GetAdvList(id, &lines[0][0], 8, &count), 1);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(lines[0], "|a.mp4|10|");
    EXPECT_STREQ(lines[1], "|b.jpg|5|");
}

TEST_F(LinkLibrary, MediaInventoryPresetOnTheTerminalReachesGetAllMedias)
{
    startLibrary();
    startTerminals(1, [](int, kvsim::TerminalConfig &c) { c.model = *kvsim::TerminalModel::byCode(760); });
    const int id = waitLibraryId(1);
    const std::string inventory = "[INT_MEM]\nmedia1=a.mp4\nmedia2=b.jpg\n";
    // Each media in the section comes back as the section name, a backslash and the file name.
    m_sim->terminal(1).files().put("CONF_DIR/all_medias.conf", kvsim::Bytes(inventory.begin(), inventory.end()));
    ASSERT_EQ(kv_pedeallmedias(id), 1);
    // Out 98 is the terminal's answer to the request.
    ASSERT_TRUE(m_sim->waitPacket(1, Direction::Out, 98, kWait));
    char entries[4][256] = {};
    int count = 0;
    ASSERT_TRUE(pollUntil([&] { return (count = kv_getallmedias(id, &entries[0][0], 4)) == 2; }));
    EXPECT_STREQ(entries[0], "INT_MEM\\a.mp4");
    EXPECT_STREQ(entries[1], "INT_MEM\\b.jpg");
}

TEST_F(LinkLibrary, StoredPreImageIsShownByNumberOnAKV760M)
{
    startLibrary();
    startTerminals(1, [](int, kvsim::TerminalConfig &c) { c.model = *kvsim::TerminalModel::byCode(760); });
    const int id = waitLibraryId(1);
    const std::string picture = pictureFile(m_dir, "PREIMG1.BMP", 480, 272, QColor(0, 0, 255));
    char pictureName[128] = "images\\PREIMG1.BMP";
    ASSERT_GT(kv_sendfile(id, picture.c_str(), pictureName), 0);
    // kv_sendfile rewrites the descriptor in place, turning images\PREIMG1.BMP into
    // INT_MEM\PREIMG1.BMP.
    EXPECT_STREQ(pictureName, "INT_MEM\\PREIMG1.BMP");
    const std::string list = writeFile(m_dir, "preimg.cfg", "<\r\nPREIMG1.BMP\r\n>\r\n");
    char listName[128] = "apps\\preimg.cfg";
    ASSERT_EQ(kv_sendfile(id, list.c_str(), listName), 1) << "kept by the library";

    const std::size_t from = m_sim->events().eventCount();
    EXPECT_GT(kv_loadimage(id, 1), 0);
    const auto shown = m_sim->waitPacket(1, Direction::Out, 167, kWait, from);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->fields["value"].toInt(), 1);
    // The centre of the 480 x 272 screen shows the blue picture.
    EXPECT_EQ(m_sim->screen(1).pixel(240, 136), qRgb(0, 0, 255));
}

// A set-command through the library changes the terminal; the request brings the value back.
struct LinkStateCase
{
    const char *what;
    int model;
    // set sends a value, request asks the terminal for it, and arrived is polled until the library
    // holds the reported value.
    std::function<int(int)> set;
    std::function<int(int)> request;
    std::function<bool(int)> arrived;
};

class LinkState : public LinkLibrary, public ::testing::WithParamInterface<LinkStateCase>
{};

TEST_P(LinkState, ValueSetIsReportedBack)
{
    const LinkStateCase &c = GetParam();
    startLibrary();
    startTerminals(1, [&](int, kvsim::TerminalConfig &t) { t.model = *kvsim::TerminalModel::byCode(c.model); });
    const int id = waitLibraryId(1);
    ASSERT_GT(c.set(id), 0) << c.what;
    ASSERT_GT(c.request(id), 0) << c.what;
    EXPECT_TRUE(pollUntil([&] { return c.arrived(id); })) << c.what;
}

// File-scope buffers that the capture-free lambdas in the cases below read into.
unsigned char g_netRecord[222];
unsigned char g_wifiRecord[100];

INSTANTIATE_TEST_SUITE_P(
    Catalog, LinkState,
    ::testing::Values(
        LinkStateCase{"volume", 760, [](int id) { return kv_setvolume(id, 300); },
                      [](int id) { return kv_pedevolume(id); }, [](int id) { return kv_getvolume(id) == 300; }},
        LinkStateCase{"brightness", 760, [](int id) { return kv_setbrightness(id, 7); },
                      [](int id) { return kv_pedebrightness(id); }, [](int id) { return kv_getbrightness(id) == 7; }},
        LinkStateCase{"sensor", 760, [](int id) { return kv_setsensor(id, 1); },
                      [](int id) { return kv_pedesensorstatus(id); },
                      [](int id) { return kv_getsensorstatus(id) == 1; }},
        LinkStateCase{"network configuration", 740,
                      [](int id) {
                          return SendConfig(id, "192.168.0.40", "192.168.0.10", "255.255.255.0", "192.168.0.1", "",
                                            "CAIXA 3", 16510, "", "", "", 1, 0);
                      },
                      [](int id) { return kv_reqconfig(id); },
                      [](int id) {
                          if (kv_getconfig(id, g_netRecord) != 1)
                              return false;
                          // Checks the first and last address bytes, the name at offset 20, the
                          // port's low byte (16510 & 0xff = 126) at 52, and byte 214.
                          return g_netRecord[0] == 192 && g_netRecord[3] == 40
                                 && std::strcmp(reinterpret_cast<char *>(g_netRecord + 20), "CAIXA 3") == 0
                                 && g_netRecord[52] == (16510 & 0xff) && g_netRecord[214] == 1;
                      }},
        LinkStateCase{"Wi-Fi configuration", 760,
                      [](int id) { return SendConfigWifi(id, 1, 0, "LOJA-5G", 11, 3, "segredo"); },
                      [](int id) { return kv_reqconfigwifi(id); },
                      [](int id) {
                          if (kv_getconfigwifi(id, g_wifiRecord) != 1)
                              return false;
                          return g_wifiRecord[0] == 1
                                 && std::strcmp(reinterpret_cast<char *>(g_wifiRecord + 8), "LOJA-5G") == 0
                                 && g_wifiRecord[28] == 11 && g_wifiRecord[32] == 3
                                 && std::strcmp(reinterpret_cast<char *>(g_wifiRecord + 36), "segredo") == 0;
                      }},
        LinkStateCase{"serial status of port 1", 740, [](int id) { return kv_sersetstatus(id, 1, 5); },
                      [](int id) { return kv_serreqstatus(id, 1); },
                      [](int id) {
                          unsigned short status = 0;
                          // Set with port 1 and value 5, read back as 0x0501: 5 in the high byte
                          // and 1 in the low byte.
                          return kv_sergetstatus(id, 1, &status) == 1 && status == 0x0501;
                      }}),
    [](const ::testing::TestParamInfo<LinkStateCase> &info) {
        std::string name;
        // Keeps only letters and digits, since gtest parameter names must be alphanumeric; "Wi-Fi
        // configuration" becomes "WiFiconfiguration".
        for (const char *p = info.param.what; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p)))
                name.push_back(*p);
        return name;
    });

} // namespace
