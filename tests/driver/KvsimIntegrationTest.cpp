// A kvsim KV750 against the stand-in: the simulator's reading of the protocol and the library's must
// agree from hello to the advert list.
#include "DriverFixture.h"
#include "Ks710Terminal.h"
#include "LoadRunner.h"
#include "Simulator.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 5s;

class KvsimTerminal : public DriverFixture
{
protected:
    void startSimulator(int model)
    {
        kvsim::SimulatorOptions o;
        o.port = static_cast<std::uint16_t>(port());
        o.model = model;
        o.autoReconnect = false;
        m_sim = std::make_unique<kvsim::Simulator>(o);
        std::string error;
        ASSERT_TRUE(m_sim->start(&error)) << error;
        ASSERT_TRUE(m_sim->waitIdentified(1, kWait));
        m_terminal = dynamic_cast<kvsim::Ks710Terminal *>(&m_sim->terminal(1));
        ASSERT_NE(m_terminal, nullptr);
    }

    void TearDown() override
    {
        m_sim.reset();
        DriverFixture::TearDown();
    }

    std::pair<int, int> takeControl()
    {
        int parameter = 0, code = 0;
        if (!waitUntil([&] { return d()->GetResponseCtr(&parameter, &code) != 0; }))
            return {-1, -1};
        return {parameter, code};
    }

    std::unique_ptr<kvsim::Simulator> m_sim;
    kvsim::Ks710Terminal *m_terminal = nullptr;
};

TEST_F(KvsimTerminal, Kv750FromHelloToAdverts)
{
    startSimulator(750);
    const int n = m_terminal->hostNumber();
    ASSERT_EQ(n, 1);

    // Listed with its model; a graphic type.
    const KS710TermTable t = table();
    ASSERT_EQ(t.count, 1);
    EXPECT_STREQ(t.names[0], "KVSIM-1");
    EXPECT_EQ(t.models[0], 750);
    EXPECT_EQ(d()->iTypeTerm(n), 2);

    // Without adverts it asks for them.
    EXPECT_EQ(takeControl(), std::make_pair(n, 392));

    // A scan reaches the poll pass as the application reads it.
    m_sim->scan(1, "7891000100103");
    int terminal = 0, code = 0, length = 0;
    unsigned char buffer[KS710_BARCODE_BUFFER] = {};
    ASSERT_TRUE(waitUntil([&] { return d()->bReceiveBarcode(&terminal, &code, buffer, &length) != 0; }));
    EXPECT_EQ(terminal, n);
    EXPECT_STREQ(reinterpret_cast<const char *>(buffer + 1), "7891000100103");
    EXPECT_EQ(length, 13);

    // The answer picture is on the screen once the call returns: the terminal confirmed it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage answer(128, 64, QImage::Format_RGB32);
    answer.fill(Qt::white);
    QPainter(&answer).fillRect(0, 0, 64, 32, Qt::black);
    const std::string file = dir.filePath("consulta.bmp").toStdString();
    ASSERT_TRUE(answer.save(QString::fromStdString(file), "BMP"));
    ASSERT_EQ(d()->bSendImageFromFile(n, file.c_str(), 128, 64, 0, 0, 4, 1), 1);
    const QImage screen = m_sim->screen(1);
    ASSERT_EQ(screen.size(), QSize(128, 64));
    EXPECT_EQ(screen.pixel(10, 10), qRgb(0, 0, 0));
    EXPECT_EQ(screen.pixel(100, 10), qRgb(255, 255, 255));
    EXPECT_EQ(screen.pixel(10, 50), qRgb(255, 255, 255));
    EXPECT_EQ(m_terminal->ks710State().lastDisplaySeconds, 4);

    // The advert sequence the application sends on request.
    ASSERT_EQ(d()->bSendImageFromFile(n, file.c_str(), 128, 64, 0, 0, 254, 1), 1);
    EXPECT_TRUE(m_terminal->ks710State().updatingAdverts);
    ASSERT_EQ(d()->bSendImageFromFile(n, file.c_str(), 0, 0, 255, 0, 0, 0), 1);
    ASSERT_EQ(d()->bSendImageFromFile(n, file.c_str(), 128, 64, 1, 2, 8, 1), 1);
    ASSERT_EQ(d()->bSendImageFromFile(n, file.c_str(), 128, 64, 2, 1, 5, 1), 1);
    ASSERT_EQ(d()->bSendImageFromFile(n, file.c_str(), 128, 64, 0, 0, 0, 1), 1);
    const kvsim::Ks710State state = m_terminal->ks710State();
    ASSERT_EQ(state.adverts.size(), 2u);
    EXPECT_EQ(state.adverts[0].repeat, 2);
    EXPECT_EQ(state.adverts[0].seconds, 8);
    EXPECT_EQ(state.adverts[1].slot, 2);
    EXPECT_FALSE(state.updatingAdverts);

    // A display message is drawn: black pixels on the white screen.
    ASSERT_EQ(d()->bSendDisplayMsg(n, "PROMOCAO", "LEVE 3 PAGUE 2", 3, 1), 1);
    auto blackIn = [](const QImage &s, int top, int bottom) {
        int count = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < s.width(); ++x)
                count += s.pixel(x, y) == qRgb(0, 0, 0);
        return count;
    };
    // Both lines drawn, and the answer picture's black quarter gone.
    EXPECT_TRUE(m_sim->waitScreen(
        1,
        [&](const QImage &s) {
            return s.pixel(1, 1) == qRgb(255, 255, 255) && blackIn(s, 0, 32) > 0 && blackIn(s, 32, 64) > 0;
        },
        kWait));

    // Maintenance acknowledgements and a record round trip.
    ASSERT_EQ(d()->bSendRestartSoft(n), 1);
    EXPECT_EQ(takeControl(), std::make_pair(n, 378));
    KS710Config config{};
    config.terminal = n;
    std::strcpy(config.text1, "OFERTA DO DIA");
    config.advertSeconds = 12;
    ASSERT_EQ(d()->bMandaConfig(&config), 1);
    EXPECT_EQ(takeControl(), std::make_pair(n, 390));
    EXPECT_EQ(takeControl(), std::make_pair(KS710_RECORD_CONFIG, 391));
    ASSERT_EQ(d()->bPedeConfig(n), 1);
    KS710Config back{};
    ASSERT_TRUE(waitUntil([&] { return d()->bReceiveConfig(&back) != 0; }));
    EXPECT_EQ(back.terminal, n);
    EXPECT_STREQ(back.text1, "OFERTA DO DIA");
    EXPECT_EQ(back.advertSeconds, 12);
}

} // namespace

namespace {

TEST_F(KvsimTerminal, Kv730ShowsProductTextsAndAsksForNoAdverts)
{
    startSimulator(730);
    const int n = m_terminal->hostNumber();
    EXPECT_EQ(d()->iTypeTerm(n), 1);
    EXPECT_EQ(table().models[0], 730);
    ASSERT_EQ(d()->bSendProdPrice(n, "CAFE PILAO 500G", "R$ 12,90"), 1);
    const auto shown = m_sim->waitPacket(1, kvsim::Direction::In, kvsim::Ks710Terminal::kProduct, kWait);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->fields["description"].toString(), "CAFE PILAO 500G");
    EXPECT_EQ(shown->fields["price"].toString(), "R$ 12,90");
    // Two text lines: ink in the upper and in the lower half of the 160 x 40 display.
    const QImage screen = m_sim->screen(1);
    ASSERT_EQ(screen.size(), QSize(160, 40));
    auto inkIn = [&](int top, int bottom) {
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < screen.width(); ++x)
                if (screen.pixel(x, y) != qRgb(255, 255, 255))
                    return true;
        return false;
    };
    EXPECT_TRUE(inkIn(0, 20));
    EXPECT_TRUE(inkIn(20, 40));
    // A text terminal has no adverts to ask for: the first control code is the check-live answer.
    ASSERT_EQ(d()->bSendCheckLive(n), 1);
    EXPECT_EQ(takeControl(), std::make_pair(n, 374));
}

} // namespace

namespace {

// Load mode on the models of port 16511: scans and answers are counted in that protocol's frames,
// as on KS740 terminals. The host answers every barcode as the application does: a picture on a
// graphic display, two texts on a text display.
class KvsimLoad : public DriverFixture, public ::testing::WithParamInterface<int>
{};

TEST_P(KvsimLoad, CountsScansAndAnswers)
{
    const int model = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage answer(128, 64, QImage::Format_RGB32);
    answer.fill(Qt::white);
    const std::string file = dir.filePath("answer.bmp").toStdString();
    ASSERT_TRUE(answer.save(QString::fromStdString(file), "BMP"));

    kvsim::SimulatorOptions o;
    o.port = static_cast<std::uint16_t>(port());
    o.model = model;
    o.terminals = 3;
    o.autoReconnect = false;
    o.drawScreens = false;
    kvsim::Simulator sim(o);
    kvsim::LoadOptions load;
    load.rate = 4; // a quarter second for each answer before the next scan
    load.durationSeconds = 1;
    load.settleMs = 300;
    load.identifyTimeoutMs = 5000;
    kvsim::LoadRunner runner(load);
    runner.attach(sim);
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;

    std::atomic<bool> stop{false};
    std::thread host([&] {
        while (!stop.load()) {
            int terminal = 0, code = 0, length = 0;
            unsigned char buffer[KS710_BARCODE_BUFFER] = {};
            if (!d()->bReceiveBarcode(&terminal, &code, buffer, &length)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if (d()->iTypeTerm(terminal) == 2)
                d()->bSendImageFromFile(terminal, file.c_str(), 128, 64, 0, 0, 4, 1);
            else
                d()->bSendProdPrice(terminal, "CAFE 500", "R$ 9,90");
        }
    });
    const std::atomic<bool> never{false};
    const kvsim::LoadReport report = runner.run(sim, never);
    stop = true;
    host.join();

    EXPECT_EQ(report.identified, 3);
    // 3 terminals x 4 scans/s x 1 s, give or take a slot at the end.
    EXPECT_GE(report.overall.scans, 9u);
    EXPECT_EQ(report.overall.answers, report.overall.scans);
    EXPECT_EQ(report.overall.firstByteMs.count(), report.overall.answers);
}

INSTANTIATE_TEST_SUITE_P(Models, KvsimLoad, ::testing::Values(750, 720),
                         [](const auto &info) { return "Kv" + std::to_string(info.param); });

} // namespace
