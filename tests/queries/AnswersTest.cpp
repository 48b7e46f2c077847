// The answers end to end on the headless engine: the real libks740 on loopback with kvsim KV740
// and KV760-M terminals, and the stand-in ks710mgr with hand-written KV750 and KV710 peers. What is
// compared is the packets each terminal receives, not the pixels of fonts.
#include "engine/EngineMetrics.h"
#include "core/Ks710DriverLink.h"
#include "core/Ks740Library.h"
#include "engine/Engine.h"
#include "engine/LogRowWriter.h"
#include "queries/DataSourceRegistry.h"
#include "queries/ProductAnswers.h"

#include "QueriesTestSupport.h"
#include "Simulator.h"
#include "TestTerminal.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "EngineWithTerminals.h"

#include <gtest/gtest.h>

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace queriestest;

namespace {

// The screen commands an answer sends, in order, as short texts easy to compare.
constexpr std::uint32_t kSecondTrack = 2; // card flags: the second string is present
// Simulator command numbers of the screen packets; screen() keeps only these and describe() names
// them.
constexpr int kFill = 33, kText = 35, kImage = 37, kPreImage = 129, kLocalMedia = 166;

// The third row carries the non-number "abc" and image names that point outside Images, for the
// test that checks they are not used.
const QByteArray kPriceTable =
    "7891000100103|Arroz Tipo 1 5kg|21.90|20|60|RED|30|160|GREEN|WHITE||arroz.png|promo.png|\r\n"
    "7890000000019|Feij\xe3o|8.49|||||||||||\r\n"
    "7890000000033|Evil|1.00|abc|60|RED|30|160|GREEN|WHITE||../BD.ini|/etc/passwd|\r\n";
// One card, 1234; the swipe test also uses 9999, which is absent.
const QByteArray kCardTable = "1234|Maria|150 pts|2||\r\n";

class AnswersTest : public ::testing::Test, protected testsupport::EngineWithTerminals
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Every file is written before any engine starts, since the engine reads the folder at
        // start.
        writeFile(m_dir.filePath(QStringLiteral("BD/pricetab.txt")), kPriceTable);
        writeFile(m_dir.filePath(QStringLiteral("BD/cardtab.txt")), kCardTable);
        writeFile(m_dir.filePath(QStringLiteral("BD.ini")),
                  "[ODBC]\r\nDataBaseProdType=1\r\nTbCard=cards\r\nckHabCard=1\r\nckTxtCard=1\r\n");
        QDir(m_dir.path()).mkpath(QStringLiteral("Images"));
        // Each picture is a plain 320x240 fill; the tests compare packet kinds, not pixels.
        for (const char *name : {"arroz.png", "promo.png", "errocartao1.bmp"}) {
            QImage picture(320, 240, QImage::Format_RGB32);
            picture.fill(Qt::darkGreen);
            ASSERT_TRUE(picture.save(m_dir.filePath(QStringLiteral("Images/") + QLatin1String(name))));
        }
    }

    // Settings given through adjust are changed after start and only take effect once published.
    void startEngine(bool withDriver = false, const std::function<void(Settings &)> &adjust = {}, int workers = 4)
    {
        QString error;
        ASSERT_TRUE(createEngine(workers, withDriver, &error)) << qPrintable(error);
        // Operator messages are kept in m_messages for tests that need them.
        QObject::connect(m_engine.get(), &Engine::operatorMessage, [this](const QString &text) { m_messages << text; });
        ASSERT_TRUE(m_engine->start(&error)) << qPrintable(error);
        ProductAnswers::Timings timings;
        timings.advertWaitMs = 50; // the order of the screens is what counts here, not the wait
        // No settle or driver waits, so each answer's packets follow one another at once.
        timings.settleMs = 0;
        timings.driverTextMs = 0;
        timings.driverAdvertMs = 0;
        m_engine->productAnswers().setTimings(timings);
        if (adjust) {
            adjust(m_engine->settings());
            m_engine->publishSettings();
        }
    }

    void startTerminals(int model)
    {
        std::string error;
        ASSERT_TRUE(startSimulator(1, model, &error)) << error;
        // Packets up to here belong to identification; screen() reads only what comes after this
        // index.
        m_start = m_sim->events().eventCount();
    }

    void TearDown() override { stopAll(); }

    // Turns a packet into a short line so whole screens compare as string lists; unlisted commands
    // become "command N".
    static std::string describe(const kvsim::PacketEvent &event)
    {
        const QJsonObject &f = event.fields;
        switch (event.command) {
        case kFill: return "fill " + std::to_string(f.value("colour").toInt());
        case kImage: return "image";
        case kPreImage: return "pre-image " + std::to_string(f.value("value").toInt());
        case kLocalMedia: return "media " + f.value("name").toString().toStdString();
        case kText:
            return "text '" + f.value("text").toString().toStdString() + "' " + std::to_string(f.value("x").toInt())
                   + "," + std::to_string(f.value("y").toInt()) + " " + f.value("font").toString().toStdString()
                   + " size " + std::to_string(f.value("size").toInt()) + " fg " + std::to_string(f.value("fg").toInt())
                   + " bg " + std::to_string(f.value("bg").toInt());
        default: return "command " + std::to_string(event.command);
        }
    }

    // The screen commands terminal 1 received since the terminals were identified, once `count`
    // of them have arrived (or what arrived within the wait).
    std::vector<std::string> screen(std::size_t count)
    {
        // Rebuilt from scratch on each pass, so the result is everything since m_start, not a
        // running append.
        std::vector<std::string> seen;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 5000) {
            seen.clear();
            const auto events = m_sim->events().events();
            for (std::size_t i = m_start; i < events.size(); ++i)
                if (events[i].dir == kvsim::Direction::In && events[i].terminal == 1
                    && (events[i].command == kFill || events[i].command == kText || events[i].command == kImage
                        || events[i].command == kPreImage || events[i].command == kLocalMedia))
                    seen.push_back(describe(events[i]));
            // Returns as soon as count entries are there; what arrives later is not waited for,
            // and after 5 s the shorter list is returned.
            if (seen.size() >= count)
                break;
            // Wakes on the next text packet or after 20 ms, whichever is first; other commands are
            // picked up on the next pass.
            m_sim->waitPacket(1, kvsim::Direction::In, kText, 20ms, m_sim->events().eventCount());
        }
        return seen;
    }

    std::size_t m_start = 0;
    QStringList m_messages;
};

using Screen = std::vector<std::string>;

TEST_F(AnswersTest, Kv740ShowsTheProductThenTheAdvertImage)
{
    startEngine();
    startTerminals(740);
    m_sim->scan(1, "7891000100103\r\n");
    // The advert fill and image follow the texts after the 50 ms advert wait set in startEngine.
    EXPECT_EQ(screen(5), (Screen{
                             "fill 271", "image", // image 1, fitted on white
                             "text 'Arroz Tipo 1 5kg' 20,60 \\fonts\\Wlucid16.bmp size 1 fg 265 bg 271",
                             "text 'R$21.90' 30,160 \\fonts\\Wlucid16.bmp size 1 fg 266 bg 271", "fill 271",
                             "image", // the advert image, after the wait
                         }));
}

TEST_F(AnswersTest, Kv740CentresTextsAndUsesThePreImageWhenTheImageIsMissing)
{
    startEngine(false, [](Settings &settings) {
        settings.txtCenter = true;
        settings.NotAdv740 = true;
    });
    startTerminals(740);
    // No layout cells: TXT defaults, white on black; no image and no pre-image: a white clear.
    m_sim->scan(1, "7890000000019");
    // Texts are centred, so their X values differ from the 10 the later shipped-wait test sees for
    // the same product.
    EXPECT_EQ(screen(3), (Screen{
                             "fill 271",
                             "text 'Feij\xc3\xa3o' 112,173 \\fonts\\Wlucid16.bmp size 1 fg 271 bg 256",
                             "text 'R$8.49' 128,200 \\fonts\\Wlucid16.bmp size 1 fg 271 bg 256",
                         }));
}

TEST_F(AnswersTest, ImageNamesLeavingTheFolderAndNonNumbersAreNotUsed)
{
    startEngine();
    startTerminals(740);
    m_sim->scan(1, "7890000000033");
    // Image 1 names a file outside Images: a white background; "abc" as X: the TXT default 10;
    // the advert "image" outside the folder is never sent.
    EXPECT_EQ(screen(4), (Screen{"fill 271", "text 'Evil' 10,60 \\fonts\\Wlucid16.bmp size 1 fg 265 bg 271",
                                 "text 'R$1.00' 30,160 \\fonts\\Wlucid16.bmp size 1 fg 266 bg 271"}));
    QStringList lines;
    QElapsedTimer timer;
    timer.start();
    // Log lines are taken from the engine's queue while Qt events run, until the "abc" report
    // appears or 5 s pass.
    while (!lines.join('\n').contains(QStringLiteral("abc")) && timer.elapsed() < 5000) {
        lines += m_engine->queues().takeLogLines();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_TRUE(lines.join('\n').contains(QStringLiteral("BD/pricetab.txt row 3, column 3 holds \"abc\"")))
        << qPrintable(lines.join('\n'));
}

TEST_F(AnswersTest, Kv760MShowsTrueTypeTextsOverImageOne)
{
    startEngine();
    startTerminals(760);
    m_sim->scan(1, "7891000100103");
    // KV760-M texts carry no bitmap font name and size 30 instead of 1.
    EXPECT_EQ(screen(5), (Screen{
                             "fill 271",
                             "fill 271",
                             "image",
                             "text 'Arroz Tipo 1 5kg' 20,60  size 30 fg 265 bg 271",
                             "text 'R$21.90' 30,160  size 30 fg 266 bg 271",
                         }));
}

TEST_F(AnswersTest, NotFoundScreens)
{
    startEngine();
    startTerminals(740);
    kvsim::SimulatorOptions options;
    options.port = m_port;
    options.model = 760;
    // A second simulator on the same port as a KV760-M; its terminal 1 is its own numbering, not
    // library id 1.
    kvsim::Simulator media(options);
    std::string error;
    ASSERT_TRUE(media.start(&error)) << error;
    ASSERT_TRUE(media.waitAllIdentified(5s));

    // A barcode shaped like an injection gets the plain not-registered screen.
    m_sim->scan(1, "' OR 1=1 --");
    EXPECT_EQ(screen(2),
              (Screen{"fill 271", "text 'NOT REGISTERED' 48,80 \\fonts\\wlucid16.bmp size 1 fg 268 bg 65535"}));

    media.scan(1, "0000000000000");
    std::vector<std::string> seen;
    // 250 passes of about 20 ms bound the wait near 5 s.
    for (int attempt = 0; attempt < 250 && seen.size() < 3; ++attempt) {
        media.waitPacket(1, kvsim::Direction::In, kText, 20ms, media.events().eventCount());
        seen.clear();
        for (const kvsim::PacketEvent &event : media.events().events())
            if (event.dir == kvsim::Direction::In && (event.command == kFill || event.command == kText))
                seen.push_back(describe(event));
    }
    // Expected texts come from the language table, so the test follows whatever messages it holds.
    const std::string notProd = m_engine->language().message(LanguageTable::MessageSlot::NotProd).toStdString();
    const std::string found = m_engine->language().message(LanguageTable::MessageSlot::Found).toStdString();
    EXPECT_EQ(seen, (Screen{"fill 271", "text '" + notProd + "' 65535,34 swz721m.ttf size 40 fg 268 bg 65535",
                            "text '" + found + "' 65535,136 swz721m.ttf size 40 fg 268 bg 65535"}));
}

TEST_F(AnswersTest, CardSwipesAreAnsweredFromTheCardTable)
{
    startEngine();
    startTerminals(740);
    m_sim->card(1, "", "1234", kSecondTrack);
    // Names and bonus are padded with 24 spaces in the expected texts.
    const std::string pad(24, ' ');

    EXPECT_EQ(screen(4), (Screen{
                             "fill 271",
                             "pre-image 2",
                             "text ' Maria" + pad + "' 0,195 \\fonts\\lucida12.bmp size 1 fg 267 bg 256",
                             "text ' 150 pts" + pad + "' 0,215 \\fonts\\lucida12.bmp size 1 fg 271 bg 256",
                         }));
    // Moves the window past the first swipe so the second screen is compared alone.
    m_start = m_sim->events().eventCount();
    m_sim->card(1, "", "9999", kSecondTrack);
    EXPECT_EQ(screen(3), (Screen{"fill 271", "image",
                                 "text 'CARD NOT REGISTERED' 5,215 \\fonts\\lucida12.bmp size 1 fg 265 bg 268"}));
}

TEST_F(AnswersTest, DatabaseFailureShowsTheFailureScreenAndLogsTheAlias)
{
    // A product table that does not exist on the embedded database.
    startEngine(false, [](Settings &settings) {
        // Product type 0 with a missing table makes the lookup fail on the embedded database.
        settings.DataBaseProdType = 0;
        settings.AliasProd = QStringLiteral("VarnelDB");
        settings.TbProd = QStringLiteral("no_such_table");
    });
    startTerminals(740);
    m_sim->scan(1, "7891000100103");
    EXPECT_EQ(screen(2), (Screen{"text 'Fail in connection' 15,80 \\fonts\\wlucid12.bmp size 1 fg 256 bg 271",
                                 "text 'of the data base' 15,105 \\fonts\\wlucid12.bmp size 1 fg 256 bg 271"}));
    QStringList lines;
    QElapsedTimer timer;
    timer.start();
    // Polls the log until the failing table's name appears, then checks the alias message.
    while (!lines.join('\n').contains(QStringLiteral("no_such_table")) && timer.elapsed() < 5000) {
        lines += m_engine->queues().takeLogLines();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_TRUE(lines.join('\n').contains(
        QStringLiteral("Product lookup on alias \"VarnelDB\" failed for barcode 7891000100103")))
        << qPrintable(lines.join('\n'));
}

TEST_F(AnswersTest, Ks710mgrTerminalsGetAPictureOrTwoTexts)
{
    startEngine(true);
    TestTerminal graphic(m_driverPort);
    ASSERT_GT(graphic.hello(750, "KV750-1"), 0);
    graphic.scan("7891000100103");
    const auto picture = graphic.expect(TestTerminal::kImage);
    ASSERT_TRUE(picture) << "the drawn answer reaches a KV750 as a picture";
    // sequence u32, slot u8, repeat u16, seconds u16, has picture u8, width u8, height u8
    ASSERT_GE(picture->payload.size(), 13u);
    EXPECT_EQ(picture->payload[4], 0) << "the screen slot";
    EXPECT_EQ(TestTerminal::u16(picture->payload, 7), 4) << "display time 4 s without DfTpExib";
    EXPECT_EQ(picture->payload[9], 1);
    EXPECT_EQ(picture->payload[10], 128);
    EXPECT_EQ(picture->payload[11], 64);

    TestTerminal text(m_driverPort);
    ASSERT_GT(text.hello(710, "KV710-1"), 0);
    text.scan("7891000100103");
    const auto product = text.expect(TestTerminal::kProduct);
    ASSERT_TRUE(product);
    // Each text is sent as one length byte and its characters: 16 for the name, 7 for the price.
    const Bytes expected = [] {
        Bytes bytes;
        for (const std::string &part : {std::string("Arroz Tipo 1 5kg"), std::string("R$21.90")}) {
            bytes.push_back(static_cast<std::uint8_t>(part.size()));
            bytes.insert(bytes.end(), part.begin(), part.end());
        }
        return bytes;
    }();
    EXPECT_EQ(product->payload, expected);

    text.scan("nothing-here");
    const auto missing = text.expect(TestTerminal::kProduct);
    ASSERT_TRUE(missing);
    // 14 characters of NOT REGISTERED, then a second text of length 0.
    EXPECT_EQ(missing->payload, (Bytes{14, 'N', 'O', 'T', ' ', 'R', 'E', 'G', 'I', 'S', 'T', 'E', 'R', 'E', 'D', 0}));
}

// A KV750 answer holds its worker until the terminal confirms the picture (up to 5 s). With a single
// answer worker a KV740 scan is still answered at once; the KV750's scans meanwhile follow the
// newest-scan-wins rule and are counted as superseded. Its pictures are drawn once per product and
// currency.
TEST_F(AnswersTest, Kv740IsAnsweredWhileAKv750WaitsForItsPictureConfirmation)
{
    // A single answer worker, so a KV750 answer waiting for confirmation would block others if the
    // engine did not serve them meanwhile.
    startEngine(true, {}, 1);
    startTerminals(740);
    TestTerminal kv750(m_driverPort);
    ASSERT_GT(kv750.hello(750, "KV750-1"), 0);
    const EngineMetrics &metrics = EngineMetrics::instance();
    // Metrics are process-wide, so the test compares against counts taken now rather than absolute
    // values.
    const auto driverScans = metrics.scans(EngineMetrics::Library::Driver);
    const auto superseded = metrics.supersededScans(EngineMetrics::Library::Driver);
    const DriverPictureCache &pictures = m_engine->productAnswers().driverPictures();
    const int drawn = pictures.drawnCount();
    auto confirm = [&](const TestFrame &picture) {
        // The confirmation echoes the picture's sequence, its first four payload bytes.
        kv750.sendFrame(TestTerminal::kImageDone, TestTerminal::le32(TestTerminal::u32(picture.payload, 0)));
    };
    // Pixels start after the 12-byte field block.
    auto pixels = [](const TestFrame &picture) { return Bytes(picture.payload.begin() + 12, picture.payload.end()); };

    kv750.scan("7891000100103");
    const auto first = kv750.expect(TestTerminal::kImage);
    ASSERT_TRUE(first); // not confirmed: the answer waits for the terminal from here on
    kv750.scan("7890000000019"); // replaced by the next one before its answer can begin
    kv750.scan("7891000100103");
    // All three scans must be counted before the KV740 scan, so the middle one is known to be
    // replaced.
    ASSERT_TRUE(testsupport::waitUntil([&] { return metrics.scans(EngineMetrics::Library::Driver) == driverScans + 3; }));

    QElapsedTimer kv740;
    kv740.start();
    m_sim->scan(1, "7890000000019");
    ASSERT_EQ(screen(3).size(), 3u);
    EXPECT_LT(kv740.elapsed(), 2000) << "the KV740 answer waited for the KV750's confirmation";
    // Exactly the middle scan was superseded.
    EXPECT_EQ(metrics.supersededScans(EngineMetrics::Library::Driver), superseded + 1);

    confirm(*first);
    const auto second = kv750.expect(TestTerminal::kImage);
    ASSERT_TRUE(second) << "the newest scan is answered once the terminal confirmed";
    confirm(*second);
    // Same product and currency give the same pixels, and the cache drew only once.
    EXPECT_EQ(pixels(*second), pixels(*first));
    EXPECT_EQ(pictures.drawnCount(), drawn + 1) << "the second answer of the product draws nothing";

    // A new currency is published before the scan, so the next picture is drawn again.
    m_engine->settings().currency = QStringLiteral("US$");
    m_engine->publishSettings();
    kv750.scan("7891000100103");
    const auto third = kv750.expect(TestTerminal::kImage);
    ASSERT_TRUE(third);
    confirm(*third);
    EXPECT_NE(pixels(*third), pixels(*first));
    EXPECT_EQ(pictures.drawnCount(), drawn + 2) << "a changed currency draws anew";
}

// The shipped waits: the advert image 2.2 s after the texts, a KV740 answer kept 800 ms.
void useShippedWaits(Engine &engine) { engine.productAnswers().setTimings(ProductAnswers::Timings{}); }

TEST_F(AnswersTest, ASecondScanDuringTheAdvertWaitIsAnsweredAtOnceAndNoAdvertFollows)
{
    startEngine();
    useShippedWaits(*m_engine);
    startTerminals(740);
    m_sim->scan(1, "7891000100103"); // with an advert image
    ASSERT_EQ(screen(4).size(), 4u);
    // One second is still inside the first answer's 2.2 s advert wait.
    std::this_thread::sleep_for(1s);
    m_sim->scan(1, "7890000000019"); // no images: a white clear and two texts
    const Screen seen = screen(7);
    ASSERT_EQ(seen.size(), 7u);
    // Past the first answer's advert deadline: a late advert would now show up as an eighth entry.
    std::this_thread::sleep_for(2s); // past the first answer's advert deadline
    EXPECT_EQ(screen(7), (Screen{
                             "fill 271",
                             "image",
                             "text 'Arroz Tipo 1 5kg' 20,60 \\fonts\\Wlucid16.bmp size 1 fg 265 bg 271",
                             "text 'R$21.90' 30,160 \\fonts\\Wlucid16.bmp size 1 fg 266 bg 271",
                             "fill 271",
                             "text 'Feij\xc3\xa3o' 10,173 \\fonts\\Wlucid16.bmp size 1 fg 271 bg 256",
                             "text 'R$8.49' 10,200 \\fonts\\Wlucid16.bmp size 1 fg 271 bg 256",
                         }))
        << "the first answer's advert image never comes after the second product";
}

TEST_F(AnswersTest, TheNextAnswerWaitsOutTheMinimumDisplayTime)
{
    startEngine();
    useShippedWaits(*m_engine);
    startTerminals(740);
    m_sim->scan(1, "7890000000019");
    ASSERT_EQ(screen(3).size(), 3u);
    // 300 ms into the first answer's 800 ms display time.
    std::this_thread::sleep_for(300ms);
    m_sim->scan(1, "7890000000019");
    ASSERT_EQ(screen(6).size(), 6u);
    std::vector<double> times;
    for (const kvsim::PacketEvent &event : m_sim->events().events())
        if (event.terminal == 1 && event.dir == kvsim::Direction::In
            && (event.command == kFill || event.command == kText))
            times.push_back(event.t);
    ASSERT_EQ(times.size(), 6u);
    // From the first answer's last packet to the second answer's first one.
    EXPECT_GE(times[3] - times[2], 0.78) << "a KV740 answer stays 800 ms";
    EXPECT_LT(times[3] - times[2], 2.0) << "and the scan is answered once they have passed";
}

TEST_F(AnswersTest, ATerminalTakingALeaversIdGetsNothingOfTheLeavers)
{
    startEngine();
    m_engine->productAnswers().setTimings(ProductAnswers::Timings{1000, 800, 800, 1100});
    startTerminals(740);
    m_sim->scan(1, "7891000100103"); // its advert image is due 1 s after its texts
    ASSERT_EQ(screen(4).size(), 4u);
    // Destroying the simulator disconnects its terminal while the advert image is still pending.
    m_sim.reset(); // the shopper's terminal goes

    kvsim::SimulatorOptions options;
    options.port = m_port;
    kvsim::Simulator newcomer(options);
    // A different MAC and ident value make the newcomer a distinct terminal even though it gets
    // the same id.
    newcomer.configure(1, [](kvsim::TerminalConfig &config) {
        config.identExtra = 7;
        config.mac = {0x02, 0x4b, 0x56, 0x00, 0x00, 0x99};
    });
    std::string error;
    ASSERT_TRUE(newcomer.start(&error)) << error;
    ASSERT_TRUE(newcomer.waitAllIdentified(5s));
    ASSERT_EQ(kv_getType(1), 740) << "the newcomer holds id 1";
    // Waits past the leaver's 1 s advert deadline before checking what the newcomer received.
    std::this_thread::sleep_for(1500ms);
    for (const kvsim::PacketEvent &event : newcomer.events().events())
        EXPECT_FALSE(event.dir == kvsim::Direction::In && (event.command == kImage || event.command == kText))
            << "the newcomer got " << describe(event);
}

// The demo installation as scripts/run starts it: the SQLite alias table, the database card table
// and the log table, built from BD/varnel.sql with the sqlite3 tool.
TEST_F(AnswersTest, DemoInstallationAnswersEveryModel)
{
    const QDir demo(QStringLiteral(VARNEL_DEMO_DIR));
    QDirIterator files(demo.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString source = files.next();
        const QString target = m_dir.filePath(demo.relativeFilePath(source));
        QDir().mkpath(QFileInfo(target).absolutePath());
        // An existing target is removed first because QFile::copy does not overwrite.
        QFile::remove(target);
        ASSERT_TRUE(QFile::copy(source, target)) << qPrintable(target);
    }
    QProcess sqlite;
    sqlite.setStandardInputFile(m_dir.filePath(QStringLiteral("BD/varnel.sql")));
    sqlite.start(QStringLiteral("sqlite3"), {m_dir.filePath(QStringLiteral("BD/varnel.db"))});
    // sqlite3 builds the demo database from the script; its error output explains a failure.
    ASSERT_TRUE(sqlite.waitForFinished(20000) && sqlite.exitCode() == 0) << sqlite.readAllStandardError().toStdString();

    startEngine(true);
    EXPECT_EQ(m_engine->productAlias(), QStringLiteral("VarnelDB"));
    startTerminals(740);
    m_sim->scan(1, "7891000100103");
    // Six entries: the picture pair, two texts, then the advert picture pair.
    const Screen product = screen(6); // picture, texts, then the advert picture
    ASSERT_EQ(product.size(), 6u);
    EXPECT_EQ(product[2], "text 'Arroz Tipo 1 5kg' 10,60 \\fonts\\Wlucid16.bmp size 1 fg 268 bg 271");
    EXPECT_EQ(product[3], "text 'R$21.90' 10,170 \\fonts\\Wlucid16.bmp size 1 fg 265 bg 271");

    // A card of the general database's card table: its picture, name and bonus.
    m_start = m_sim->events().eventCount();
    m_sim->card(1, "", "1234567890", kSecondTrack);
    const std::string pad(24, ' ');
    EXPECT_EQ(screen(4), (Screen{"fill 271", "image",
                                 "text ' Maria Souza" + pad + "' 0,195 \\fonts\\wlucid12.bmp size 1 fg 267 bg 256",
                                 "text ' 150 pontos" + pad + "' 0,215 \\fonts\\wlucid12.bmp size 1 fg 271 bg 256"}));

    TestTerminal graphic(m_driverPort);
    ASSERT_GT(graphic.hello(750, "KV750-demo"), 0);
    graphic.scan("7891000053508");
    // A KV750 gets two pictures, each confirmed with its sequence before the next can come.
    for (const char *what : {"the drawn answer", "then the advert image"}) {
        const auto picture = graphic.expect(TestTerminal::kImage);
        ASSERT_TRUE(picture) << what;
        graphic.sendFrame(TestTerminal::kImageDone, TestTerminal::le32(TestTerminal::u32(picture->payload, 0)));
    }

    // Scans end up in the log table; an injection barcode changes no table.
    m_sim->scan(1, "'; DELETE FROM products; --");
    QElapsedTimer timer;
    timer.start();
    int logged = 0;
    while (logged < 2 && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Pending log rows are written before each count, or the table could lag behind the scans.
        m_engine->logRows().flush();
        // A fresh named connection each pass; the handle is released before removeDatabase so Qt
        // does not find it still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(m_dir.filePath(QStringLiteral("BD/varnel.db")));
        if (db.open()) {
            QSqlQuery count(db);
            count.exec(QStringLiteral("SELECT COUNT(*) FROM log"));
            logged = count.next() ? count.value(0).toInt() : 0;
        }
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
    }
    EXPECT_GE(logged, 2);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
    db.setDatabaseName(m_dir.filePath(QStringLiteral("BD/varnel.db")));
    ASSERT_TRUE(db.open());
    {
        QSqlQuery count(db);
        ASSERT_TRUE(count.exec(QStringLiteral("SELECT COUNT(*) FROM products")) && count.next());
        // The products table keeps its 300 rows after the injection-shaped barcode.
        EXPECT_EQ(count.value(0).toInt(), 300);
    }
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
}

} // namespace
