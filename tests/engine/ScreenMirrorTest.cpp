// The screen mirror against kvsim's own screen: the real link library and the stand-in ks710mgr on
// loopback, commands sent through the engine's bindings, the mirror drawn from what they recorded and
// kvsim's screenshot of the same terminal compared with it.
#include "FreeTcpPort.h"
#include "ImageCompare.h"

#include "content/Composition.h"
#include "core/ColourCodes.h"
#include "core/Ks710DriverLink.h"
#include "core/Ks740Library.h"
#include "core/ScreenMirror.h"
#include "queries/TextRecord.h"

#include "Simulator.h"
#include "ks740.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

using namespace std::chrono_literals;

namespace {

// Bounds every wait: identification, the screen settling, and a stopped terminal leaving the list.
constexpr auto kWait = 5s;

// A colourful test picture: stripes and a diagonal, so a wrong palette index shows.
QImage testPicture(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    // Eight stripes over the top half, their hues stepping by 45 from 0 to 315, then a dark blue
    // diagonal from the bottom-left corner to the middle of the right edge.
    for (int i = 0; i < 8; ++i)
        painter.fillRect(QRect(i * size.width() / 8, 0, size.width() / 8, size.height() / 2),
                         QColor::fromHsv(i * 45, 200, 230));
    painter.setPen(QPen(Qt::darkBlue, 5));
    painter.drawLine(0, size.height(), size.width(), size.height() / 2);
    return picture;
}

// The palette-format bytes of a picture: 768 palette bytes and one index per pixel.
void paletteBytes(const QImage &picture, QByteArray *palette, QByteArray *pixels)
{
    // Threshold dithering diffuses no error into neighbours, so each pixel maps on its own to an
    // entry of the colour table.
    const QImage indexed = picture.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    // Zero-filled to a fixed 256 RGB triples, so entries past the colour table stay black.
    palette->fill('\0', 768);
    const QList<QRgb> table = indexed.colorTable();
    for (int i = 0; i < table.size() && i < 256; ++i) {
        (*palette)[3 * i] = static_cast<char>(qRed(table[i]));
        (*palette)[3 * i + 1] = static_cast<char>(qGreen(table[i]));
        (*palette)[3 * i + 2] = static_cast<char>(qBlue(table[i]));
    }
    pixels->clear();
    // Copies each row's width only: Qt pads scan lines to a multiple of 4 bytes, and the padding
    // must not enter the pixel bytes.
    for (int y = 0; y < indexed.height(); ++y)
        pixels->append(reinterpret_cast<const char *>(indexed.constScanLine(y)), indexed.width());
}

QByteArray textRecord(int x, int y, const QByteArray &text, int size, int colour, int background,
                      const QByteArray &font = "DejaVuSans.ttf")
{
    TextRecord record;
    record.x = x;
    record.y = y;
    record.text = text;
    record.font = font;
    record.fontSize = size;
    record.textColour = colour;
    record.backgroundColour = background;
    return record.toBytes();
}

class ScreenMirrorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The mirror is one shared instance, so records from earlier tests are dropped first.
        ScreenMirror::instance().clear();
        m_port = testsupport::freeTcpPort();
        m_driverPort = testsupport::freeTcpPort();
        // kvsim terminals (see startTerminal) and both servers meet on these two free ports, which
        // are exported before either server starts.
        qputenv("KS740_PORT", QByteArray::number(m_port));
        qputenv("KS710MGR_PORT", QByteArray::number(m_driverPort));
        qputenv("KS710MGR_LIBRARY", KS710MGR_LIBRARY);
        // The library keeps its Temp folder in the current folder: this test's own.
        m_previousDir = QDir::currentPath();
        // Restored in TearDown.
        QDir::setCurrent(m_dir.path());
        m_ks740.InitKV740();
        ASSERT_TRUE(m_ks740.StartServerKV740());
        QString error;
        m_driver = Ks710DriverLink::load(&error);
        ASSERT_TRUE(m_driver) << error.toStdString();
        m_driver->vInitialize();
        // A zero result fails the setup.
        ASSERT_NE(m_driver->kv_startserver(), 0);
        // The 400x300 advert is copied into each terminal as its pre-image 0, and the pictures
        // callback in the first test maps number 0 to this same file, so both sides draw it from
        // the same bytes.
        QFile preImage(m_dir.filePath(QStringLiteral("advert.png")));
        ASSERT_TRUE(testPicture(QSize(400, 300)).save(&preImage, "PNG"));
    }

    void TearDown() override
    {
        // Terminals stop before the driver link is released and the library's server finishes; the
        // working folder is restored last.
        for (auto &sim : m_sims)
            sim->stop();
        m_sims.clear();
        m_driver.reset();
        kv_finishserver();
        QDir::setCurrent(m_previousDir);
    }

    // One kvsim terminal of `model` that draws its screen, with the advert picture as its pre-image 0.
    kvsim::Simulator &startTerminal(int model)
    {
        kvsim::SimulatorOptions options;
        // 740 and 760 connect to the library's port; every other model goes to the driver's.
        options.port = model == 740 || model == 760 ? m_port : m_driverPort;
        options.model = model;
        options.terminals = 1;
        // A stopped terminal must stay gone: the list-emptying wait and the reconnection test rely
        // on it.
        options.autoReconnect = false;
        auto sim = std::make_unique<kvsim::Simulator>(options);
        QFile picture(m_dir.filePath(QStringLiteral("advert.png")));
        picture.open(QIODevice::ReadOnly);
        const QByteArray bytes = picture.readAll();
        std::string error;
        EXPECT_TRUE(sim->start(&error)) << error;
        const std::string list = "1\nadvert.png\n"; // a count line, then the names
        sim->terminal(1).files().put("apps/preimg.cfg", kvsim::Bytes(list.begin(), list.end()));
        sim->terminal(1).files().put("preimg/advert.png", kvsim::Bytes(bytes.begin(), bytes.end()));
        EXPECT_TRUE(sim->waitAllIdentified(kWait));
        m_sims.push_back(std::move(sim));
        // The reference points into m_sims and dangles once m_sims is cleared.
        return *m_sims.back();
    }

    // The library's id of the only KS740 terminal listed, waiting for its identification.
    int ks740Id()
    {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            KVTermTable table{};
            kv_gettermconectados(&table);
            // Only the first listed id is read, so a single terminal is assumed; a listed id whose
            // connection is still 0 has not finished identifying.
            if (table.count > 0 && m_ks740.connectionOf(table.ids[0]) != 0)
                return table.ids[0];
            kv_waitevent(20);
        }
        // 0 when kWait passes without an identified terminal.
        return 0;
    }

    QTemporaryDir m_dir;
    QString m_previousDir;
    std::uint16_t m_port = 0;
    std::uint16_t m_driverPort = 0;
    Ks740Library m_ks740;
    std::unique_ptr<Ks710DriverLink> m_driver;
    std::vector<std::unique_ptr<kvsim::Simulator>> m_sims;
};

struct Screen
{
    const char *name;
    int model;
    // Sends the screen through the bindings.
    std::function<void(Ks740Library &, DriverLink &, int terminal)> paint;
    // An empty rectangle on the driver rows: no area there is drawn from the same bytes on both
    // sides.
    QRect sameBytes; // drawn from the same bytes on both sides: equal pixels
};

TEST_F(ScreenMirrorTest, MirrorMatchesKvsimScreenForEachKindOfScreen)
{
    const std::vector<Screen> screens{
        {"KV740 product answer with picture", 740,
         [](Ks740Library &link, DriverLink &, int id) {
             QByteArray palette, pixels;
             // The picture already has the 320x240 screen size, so the image bytes go unscaled.
             paletteBytes(testPicture(QSize(320, 240)), &palette, &pixels);
             link.ClearDisplay(id, ColourCodes::kWhite);
             link.kv_sendimage(id, palette, pixels);
             link.kv_sendtext(id, textRecord(65535, 10, "Caf\xe9 500 g", 22, ColourCodes::kNavy, 65535));
             link.kv_sendtext(id, textRecord(10, 60, "R$ 12,90", 30, ColourCodes::kRed, ColourCodes::kYellow));
         },
         QRect(0, 130, 320, 110)},
        {"KV740 advert image (pre-image 0)", 740,
         [](Ks740Library &link, DriverLink &, int id) { link.loadPreImage(id, 0); }, QRect(0, 0, 320, 240)},
        {"KV740 card answer", 740,
         [](Ks740Library &link, DriverLink &, int id) {
             link.ClearDisplay(id, ColourCodes::kTeal);
             link.EnviaTexto(id, 65535, 40, "Cart\xe3o 0042", "\\fonts\\wlucid16.bmp", ColourCodes::kWhite, 65535);
             link.EnviaTexto(id, 20, 120, "Saldo: 35 pontos", "\\fonts\\wlucid24.bmp", ColourCodes::kYellow,
                             ColourCodes::kBlack);
         },
         QRect(0, 200, 320, 40)},
        {"KV740 message", 740,
         [](Ks740Library &link, DriverLink &, int id) {
             link.ClearDisplay(id, ColourCodes::kBlue);
             link.kv_sendtext(id, textRecord(65535, 100, "Produto n\xe3o cadastrado", 18, ColourCodes::kWhite, 65535));
         },
         QRect(0, 0, 320, 90)},
        {"KV740 composition (the composer's picture as the library reduces it)", 740,
         [](Ks740Library &link, DriverLink &, int id) {
             Composition composition = Composition::initial();
             composition.colour = QColor(250, 235, 190);
             composition.texts[0].text = QStringLiteral("Oferta da semana");
             composition.texts[0].centred = true;
             composition.texts[0].size = 24;
             composition.texts[0].bold = true;
             composition.texts[1].colour = Qt::red;
             composition.pictures[0].picture = testPicture(QSize(120, 90));
             composition.pictures[0].enabled = true;
             QByteArray palette, pixels;
             // The library reduces the rendered composition to 320x240 before the palette
             // conversion, so the bytes sent are those the mirror records.
             paletteBytes(link.reduceImage(render(composition), QSize(320, 240)), &palette, &pixels);
             link.kv_sendimage(id, palette, pixels);
         },
         QRect(0, 0, 320, 240)},
        {"KV760-M answer", 760,
         [](Ks740Library &link, DriverLink &, int id) {
             QByteArray palette, pixels;
             paletteBytes(testPicture(QSize(480, 272)), &palette, &pixels);
             link.kv_sendimage(id, palette, pixels);
             link.kv_sendtext(id, textRecord(65535, 20, "Leite integral 1 L", 28, ColourCodes::kBlack, 65535));
             link.kv_sendtext(id, textRecord(300, 200, "R$ 5,49", 40, 200, ColourCodes::kWhite));
         },
         QRect(0, 140, 280, 60)},
        {"KV750 answer", 750,
         [](Ks740Library &, DriverLink &driver, int id) { driver.bSendProdPrice(id, "ARROZ 5KG", "R$ 24,90"); },
         QRect()},
        {"KV710 text answer", 710,
         [](Ks740Library &, DriverLink &driver, int id) { driver.bSendProdPrice(id, "FEIJAO 1KG", "R$ 8,99"); },
         QRect()},
    };

    for (const Screen &screen : screens) {
        SCOPED_TRACE(screen.name);
        kvsim::Simulator &sim = startTerminal(screen.model);
        // Any model other than 740 or 760 goes through the driver, whose terminal is taken as id
        // 1.
        const bool isDriver = screen.model != 740 && screen.model != 760;
        int id = 1;
        int connection = 0;
        if (isDriver) {
            connection = m_driver->connectionOf(id);
        } else {
            id = ks740Id();
            ASSERT_NE(id, 0);
            connection = m_ks740.connectionOf(id);
        }
        ASSERT_NE(connection, 0);
        // Both links are passed; each row's lambda uses only the one its model talks to.
        screen.paint(m_ks740, *m_driver, id);
        const QSize size = sim.screen(1).size();
        const auto library = isDriver ? ScreenMirror::Library::Driver : ScreenMirror::Library::Ks740;
        // Resolves pre-image 0 to the advert file and any other number to an empty path.
        const auto pictures = [this](int number, const QByteArray &) {
            return number == 0 ? m_dir.filePath(QStringLiteral("advert.png")) : QString();
        };
        // The mirror is drawn once from what the bindings recorded; only the terminal's screenshot
        // is polled.
        const QImage mirror = ScreenMirror::instance().draw(library, id, connection, size, isDriver, pictures);
        // The terminal draws as the bytes arrive: wait for its screen to settle on the mirror's.
        QImage shot;
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        do {
            shot = sim.screen(1);
            if (isDriver) // the display is one bit deep
                shot = shot.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
            // PSNR of at least 35 dB overall and exact pixels in the shared rectangle end the wait
            // early; otherwise the expectations below judge the last shot.
            if (testsupport::psnr(mirror, shot) >= 35 && testsupport::samePixels(mirror, shot, screen.sameBytes))
                break;
            kv_waitevent(20);
        } while (std::chrono::steady_clock::now() < deadline);
        EXPECT_EQ(mirror.size(), size);
        EXPECT_GE(testsupport::psnr(mirror, shot), 35.0);
        EXPECT_TRUE(testsupport::samePixels(mirror, shot, screen.sameBytes));
        sim.stop();
        m_sims.clear();
        // The next row's terminal must be the only one listed: a departed one still listed for a
        // moment would take its paints.
        const auto goneBy = std::chrono::steady_clock::now() + kWait;
        KVTermTable table{};
        // Polls every 20 ms until no terminal is listed or kWait passes.
        for (kv_gettermconectados(&table); table.count > 0 && std::chrono::steady_clock::now() < goneBy;
             kv_gettermconectados(&table))
            kv_waitevent(20);
        ASSERT_EQ(table.count, 0) << "the previous terminal is still listed";
    }
}

TEST_F(ScreenMirrorTest, ReconnectedTerminalStartsEmptyAndAdvertLoopIsMarked)
{
    startTerminal(740);
    const int id = ks740Id();
    ASSERT_NE(id, 0);
    // The connection number keeps this terminal's first connection apart from its second on the
    // same id.
    const int first = m_ks740.connectionOf(id);
    m_ks740.ClearDisplay(id, ColourCodes::kRed);
    const QSize size(320, 240);
    auto &mirror = ScreenMirror::instance();
    // The red ClearDisplay shows as (255, 0, 0) at a corner pixel.
    EXPECT_EQ(mirror.draw(ScreenMirror::Library::Ks740, id, first, size, false).pixel(5, 5), qRgb(255, 0, 0));

    // Its own advert loop: the last screen stays, marked at the bottom.
    m_ks740.kv_goadv(id);
    // After the loop starts the top stays red, while the bottom row at y 235 differs: the mark
    // band.
    const QImage looping = mirror.draw(ScreenMirror::Library::Ks740, id, first, size, false);
    EXPECT_EQ(looping.pixel(5, 5), qRgb(255, 0, 0));
    EXPECT_NE(looping.pixel(5, 235), qRgb(255, 0, 0));

    m_sims.front()->stop();
    m_sims.clear();
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // Waits until the library drops the stopped terminal's connection.
    while (m_ks740.connectionOf(id) != 0 && std::chrono::steady_clock::now() < deadline)
        kv_waitevent(20);
    ASSERT_EQ(m_ks740.connectionOf(id), 0);

    startTerminal(740);
    const int again = ks740Id();
    ASSERT_NE(again, 0);
    const int second = m_ks740.connectionOf(again);
    // The new connection gets a new number and its mirror starts black, with nothing of the red
    // fill carried over.
    EXPECT_NE(second, first);
    EXPECT_EQ(mirror.draw(ScreenMirror::Library::Ks740, again, second, size, false).pixel(5, 5), qRgb(0, 0, 0));
}

// Each advert call after a red screen: the bottom band is marked only when the terminal's own loop
// runs (what it draws then is not known here).
TEST_F(ScreenMirrorTest, AdvertCallsKeepTheKnownScreenOrMarkTheLoop)
{
    // A one-line playlist for the kv_sendmediaconf case.
    const QString playlist = m_dir.filePath(QStringLiteral("medias.conf"));
    QFile file(playlist);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("advert.png;5;1\n");
    file.close();
    struct AdvertCall
    {
        const char *name;
        std::function<int(Ks740Library &, int id)> calls; // the last call's send result
        bool marked;
    };
    // The cases share one terminal and run in order, each starting from a red ClearDisplay; the
    // first and last cases show that this paint of Varnel's own leaves the bottom unmarked.
    const std::vector<AdvertCall> cases{
        {"StopAdv over Varnel's own paint", [](Ks740Library &link, int id) { return link.StopAdv(id); }, false},
        {"AtualizaAdv resumes the loop", [](Ks740Library &link, int id) { return link.AtualizaAdv(id, 1); }, true},
        {"StopAdv after the loop ran",
         [](Ks740Library &link, int id) {
             link.kv_goadv(id);
             return link.StopAdv(id);
         },
         true},
        {"a playlist sent starts the loop",
         [&playlist](Ks740Library &link, int id) { return link.kv_sendmediaconf(id, playlist); }, true},
        {"a paint after the loop is Varnel's again",
         [](Ks740Library &link, int id) {
             link.AtualizaAdv(id, 1);
             return link.ClearDisplay(id, ColourCodes::kRed);
         },
         false},
    };
    startTerminal(740);
    const int id = ks740Id();
    ASSERT_NE(id, 0);
    const int connection = m_ks740.connectionOf(id);
    const QSize size(320, 240);
    for (const AdvertCall &call : cases) {
        SCOPED_TRACE(call.name);
        ASSERT_GT(m_ks740.ClearDisplay(id, ColourCodes::kRed), 0);
        // Each call must report a positive send result.
        ASSERT_GT(call.calls(m_ks740, id), 0);
        const QImage screen = ScreenMirror::instance().draw(ScreenMirror::Library::Ks740, id, connection, size, false);
        EXPECT_EQ(screen.pixel(5, 5), qRgb(255, 0, 0));
        // The bottom pixel differs from red exactly when the case expects the loop mark.
        EXPECT_EQ(screen.pixel(5, 235) != qRgb(255, 0, 0), call.marked);
    }
}

TEST(ScreenMirror, KeepsABoundedListSinceTheLastFullScreenPaint)
{
    auto &mirror = ScreenMirror::instance();
    mirror.clear();
    constexpr int terminal = 7, connection = 99;
    // A green full-screen paint as the base the texts stand on.
    mirror.fill(ScreenMirror::Library::Ks740, terminal, connection, ColourCodes::kGreen);
    for (int i = 0; i < 1000; ++i)
        mirror.text(ScreenMirror::Library::Ks740, terminal, connection,
                    textRecord(0, i % 200, "line", 12, ColourCodes::kBlack, 65535));
    // The thousand texts may not grow the record past kMaxCommands entries of up to 300 bytes
    // each.
    EXPECT_LE(mirror.bytesHeld(ScreenMirror::Library::Ks740, terminal), std::size_t(ScreenMirror::kMaxCommands) * 300);
    // The full-screen paint the texts stand on stays under them.
    EXPECT_EQ(mirror.draw(ScreenMirror::Library::Ks740, terminal, connection, QSize(320, 240), false).pixel(319, 239),
              qRgb(0, 255, 0));
    // A new full-screen paint drops everything before it.
    mirror.fill(ScreenMirror::Library::Ks740, terminal, connection, ColourCodes::kRed);
    // After the new fill at most 100 bytes remain: only the fill itself.
    EXPECT_LE(mirror.bytesHeld(ScreenMirror::Library::Ks740, terminal), std::size_t(100));
    // Another connection on the id sees nothing of it.
    EXPECT_EQ(mirror.draw(ScreenMirror::Library::Ks740, terminal, connection + 1, QSize(320, 240), false).pixel(0, 0),
              qRgb(0, 0, 0));
}

} // namespace
