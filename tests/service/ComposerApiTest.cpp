// The message, instant image and composition actions over the API, with the real libks740 and
// kvsim terminals of both KS740 models.
#include "ServiceFixture.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace std::chrono_literals;

namespace {

constexpr std::uint16_t kTextCommand = 35;
constexpr std::uint16_t kFullImageCommand = 37;
constexpr std::uint16_t kDisplayTimeCommand = 39;

class ComposerApi : public ServiceFixture
{
protected:
    // Each call reads the log from position 0, so the returned text holds every memo line written
    // so far, not only the newest ones.
    QString memo() { return QString::fromUtf8(get(QStringLiteral("/api/v1/log?after=0")).body); }
    // The memo line arrives through the engine's queue after the job has ended.
    bool memoShows(const QString &text)
    {
        // Polls with a limit of 3000, because the line can appear only after the job has already
        // reported its end.
        return pumpUntil([&] { return memo().contains(text); }, 3000);
    }

    // Scans the simulator's whole event history on every call and keeps arrival order, so element
    // 0 is the earliest packet of that command; the result is empty when none has arrived.
    std::vector<kvsim::PacketEvent> inbound(kvsim::Simulator &terminal, std::uint16_t command)
    {
        std::vector<kvsim::PacketEvent> found;
        for (const kvsim::PacketEvent &event : terminal.events().events())
            if (event.dir == kvsim::Direction::In && event.command == command)
                found.push_back(event);
        return found;
    }
};

// Expected placement of the two message lines on one model: the text size, the x of both lines and
// the y of the first and second line.
struct LayoutCase
{
    int model;
    int size, x, y1, y2;
};

class MessageLayout : public ComposerApi, public ::testing::WithParamInterface<LayoutCase>
{};

TEST_P(MessageLayout, MessageGoesOutInTheModelsLayoutAfterTheDisplayTime)
{
    const LayoutCase c = GetParam();
    startService();
    // One simulated terminal of the case's model, reachable as ks740/1.
    kvsim::Simulator &terminal = startTerminals(1, c.model);
    const HttpReply accepted = request("POST", "/api/v1/terminals/ks740/1/message",
                                       QStringLiteral(R"({"lines":["Promoção hoje","Leve 2"]})").toUtf8());
    // 202 means the request became a job; finished() then waits for that job and returns its state
    // object.
    ASSERT_EQ(accepted.status, 202) << accepted.body.constData();
    EXPECT_EQ(finished(accepted).value(QStringLiteral("state")).toString(), QStringLiteral("done"));
    // The text packets can still be in flight after the job is done, so this waits for both; a
    // timeout is not asserted here because the size checks below catch it.
    pumpUntil([&] { return inbound(terminal, kTextCommand).size() == 2; }, 3000);

    const auto times = inbound(terminal, kDisplayTimeCommand);
    ASSERT_EQ(times.size(), 1u);
    EXPECT_EQ(times[0].fields.value(QStringLiteral("seconds")).toInt(), 4) << "BD.ini's default";
    const auto texts = inbound(terminal, kTextCommand);
    ASSERT_EQ(texts.size(), 2u);
    // The display time must reach the terminal no later than the first line of text.
    EXPECT_LE(times[0].t, texts[0].t);
    for (int n = 0; n < 2; ++n) {
        const QJsonObject &fields = texts[static_cast<size_t>(n)].fields;
        EXPECT_EQ(fields.value(QStringLiteral("x")).toInt(), c.x);
        EXPECT_EQ(fields.value(QStringLiteral("y")).toInt(), n == 0 ? c.y1 : c.y2);
        EXPECT_EQ(fields.value(QStringLiteral("size")).toInt(), c.size);
        EXPECT_EQ(fields.value(QStringLiteral("font")).toString(), QStringLiteral("\\fonts\\wlucid16.bmp"));
    }
    EXPECT_EQ(texts[0].fields.value(QStringLiteral("text")).toString(), QStringLiteral("Promoção hoje"));
    EXPECT_EQ(texts[1].fields.value(QStringLiteral("text")).toString(), QStringLiteral("Leve 2"));
    // The memo line for a single terminal carries its address, 127.0.0.1.
    EXPECT_TRUE(memoShows(QStringLiteral(" - 127.0.0.1 - Text Sent")));
}

// One case per model, named from the model number, for example "KV740"; the KV760 case expects
// different size, x and y values for the same two lines.
INSTANTIATE_TEST_SUITE_P(Models, MessageLayout,
                         ::testing::Values(LayoutCase{740, 1, 85, 80, 140}, LayoutCase{760, 40, 65535, 60, 160}),
                         [](const auto &info) { return "KV" + std::to_string(info.param.model); });

TEST_F(ComposerApi, RefusalsNameTheFieldAndSendNothing)
{
    startService();
    kvsim::Simulator &terminal = startTerminals(1, 740);
    // Longer than any accepted message line, so the reply must name "lines".
    const QByteArray line100(100, 'x');
    // An empty token, passed by address only in the case that expects 401; every other case passes
    // nullptr.
    const QByteArray noToken;
    // Each case gives the route, body and token, the expected status, and a text the reply body
    // must contain, usually the name of the refused field.
    const struct
    {
        const char *name;
        QString path;
        QByteArray body;
        const QByteArray *token;
        int status;
        QString inBody;
    } cases[] = {
        {"100-character line", "/api/v1/terminals/ks740/1/message", "{\"lines\":[\"" + line100 + "\"]}", nullptr, 400,
         "lines"},
        {"three lines", "/api/v1/terminals/ks740/1/message", R"({"lines":["a","b","c"]})", nullptr, 400, "lines"},
        {"no lines", "/api/v1/terminals/ks740/1/message", R"({"lines":[]})", nullptr, 400, "lines"},
        {"seconds 70000", "/api/v1/terminals/ks740/1/message", R"({"lines":["a"],"seconds":70000})", nullptr, 400,
         "seconds"},
        {"seconds as text", "/api/v1/terminals/ks740/1/message", R"({"lines":["a"],"seconds":"12a"})", nullptr, 400,
         "seconds"},
        {"unknown field", "/api/v1/terminals/ks740/1/message", R"({"lines":["a"],"x":1})", nullptr, 400, "x"},
        {"no token", "/api/v1/terminals/ks740/1/message", R"({"lines":["a"]})", &noToken, 401, "token"},
        {"unknown terminal", "/api/v1/terminals/ks740/9/message", R"({"lines":["a"]})", nullptr, 404, "ks740/9"},
        {"image ../x", "/api/v1/terminals/ks740/1/image", R"({"file":"../x.png"})", nullptr, 400, "file"},
        {"image missing", "/api/v1/terminals/ks740/1/image", R"({"file":"gone.png"})", nullptr, 400, "file"},
        {"image not a picture", "/api/v1/terminals/ks740/1/image", R"({"file":"notes.txt"})", nullptr, 400, "file"},
        {"image seconds", "/api/v1/terminals/ks740/1/image", R"({"file":"logo.jpg","seconds":-1})", nullptr, 400,
         "seconds"},
        {"composition missing background", "/api/v1/terminals/ks740/1/composition", R"({"background":"gone.png"})",
         nullptr, 400, "background"},
        {"composition layer not a picture", "/api/v1/terminals/ks740/1/composition",
         R"({"items":[{"kind":"image","layer":0,"file":"notes.txt"}]})", nullptr, 400, "image layer 0"},
        {"composition repeated layer", "/api/v1/terminals/ks740/1/composition",
         R"({"items":[{"kind":"text","layer":0},{"kind":"text","layer":0}]})", nullptr, 400, "items[1].layer"},
        {"composition seconds", "/api/v1/terminals/ks740/1/composition", R"({"seconds":70000})", nullptr, 400,
         "seconds"},
    };
    // Baseline of the event log, so the packet checks below only look at what arrived after the
    // refused requests.
    const std::size_t before = terminal.events().eventCount();
    for (const auto &c : cases) {
        // Labels every failure inside this iteration with the case name.
        SCOPED_TRACE(c.name);
        const HttpReply reply = request("POST", c.path, c.body, c.token);
        EXPECT_EQ(reply.status, c.status) << reply.body.constData();
        EXPECT_TRUE(QString::fromUtf8(reply.body).contains(c.inBody)) << reply.body.constData();
    }
    // Each command gets 200ms to show up after the baseline; a false result for all three means
    // nothing reached the terminal. The checks cost at least 600ms in total.
    for (const std::uint16_t command : {kTextCommand, kFullImageCommand, kDisplayTimeCommand})
        EXPECT_FALSE(terminal.waitPacket(1, kvsim::Direction::In, command, 200ms, before)) << command;
}

TEST_F(ComposerApi, InstantImageIsBlackAndWhiteOnTheScreen)
{
    startService();
    kvsim::Simulator &terminal = startTerminals(1, 740);
    // Display time of 9, which must come back unchanged in the display-time packet.
    const HttpReply accepted = request("POST", "/api/v1/terminals/ks740/1/image", R"({"file":"logo.jpg","seconds":9})");
    ASSERT_EQ(accepted.status, 202) << accepted.body.constData();
    EXPECT_EQ(finished(accepted).value(QStringLiteral("state")).toString(), QStringLiteral("done"));
    // Dark green is nearer black: a 128 x 64 black block fitted into the screen on white.
    ASSERT_TRUE(terminal.waitScreen(
        1,
        [](const QImage &image) {
            // The centre of a 320 x 240 screen and a point near its corner; lightness below 40
            // counts as black and above 215 counts as white.
            const QColor middle = image.pixelColor(160, 120);
            const QColor corner = image.pixelColor(2, 2);
            return image.size() == QSize(320, 240) && middle.lightness() < 40 && corner.lightness() > 215;
        },
        5s));
    const auto times = inbound(terminal, kDisplayTimeCommand);
    ASSERT_EQ(times.size(), 1u);
    EXPECT_EQ(times[0].fields.value(QStringLiteral("seconds")).toInt(), 9);
    // The instant image is kept as Images/temp2.bmp under the test directory.
    EXPECT_TRUE(QFile::exists(QDir(m_dir.path()).filePath(QStringLiteral("Images/temp2.bmp"))));
    EXPECT_TRUE(memoShows(QStringLiteral(" - 127.0.0.1 - Image Sent")));
    // The per-job working copy in Temp must be deleted once the job has ended.
    EXPECT_TRUE(QDir(QDir(m_dir.path()).filePath(QStringLiteral("Temp"))).isEmpty()) << "the job's copy is gone";
}

// Expected screen of one model for the composition test, with two probe points.
struct ScreenCase
{
    int model;
    QSize screen;
    QPoint composerColour; // a pixel of the composition above the background
    QPoint outside;        // a pixel outside the fitted composition; x -1: none
};

class CompositionScreen : public ComposerApi, public ::testing::WithParamInterface<ScreenCase>
{};

TEST_P(CompositionScreen, CompositionIsRenderedFittedAndSavedAsSent)
{
    const ScreenCase c = GetParam();
    startService();
    kvsim::Simulator &terminal = startTerminals(1, c.model);
    const HttpReply accepted = request(
        "POST", "/api/v1/terminals/ks740/1/composition",
        R"({"background":"logo.jpg","colour":"#c00000","seconds":5,"items":[{"kind":"text","layer":0,"text":"Hi"}]})");
    ASSERT_EQ(accepted.status, 202) << accepted.body.constData();
    EXPECT_EQ(finished(accepted).value(QStringLiteral("state")).toString(), QStringLiteral("done"));
    ASSERT_TRUE(terminal.waitScreen(
        1,
        [&](const QImage &image) {
            // The screen must first match the model's size; otherwise the predicate keeps waiting.
            if (image.size() != c.screen)
                return false;
            const QColor red = image.pixelColor(c.composerColour);
            // The screen centre shows the green background of logo.jpg.
            const QColor green = image.pixelColor(c.screen.width() / 2, c.screen.height() / 2);
            // An outside point with x below 0 skips this check, as in the KV740 case, where the
            // composition fills the whole screen.
            const bool isOutsideWhite = c.outside.x() < 0 || image.pixelColor(c.outside).lightness() > 230;
            return red.red() > 150 && red.green() < 60 && green.green() > 60 && green.red() < 60 && isOutsideWhite;
        },
        5s));
    const auto times = inbound(terminal, kDisplayTimeCommand);
    ASSERT_EQ(times.size(), 1u);
    EXPECT_EQ(times[0].fields.value(QStringLiteral("seconds")).toInt(), 5);
    EXPECT_TRUE(memoShows(QStringLiteral(" - 127.0.0.1 - Image Sent")));

    // For both models the saved picture is 320 x 240 and holds the exact composition colour,
    // whereas the screen checks above only test ranges.
    const QImage saved(QDir(m_dir.path()).filePath(QStringLiteral("Images/temp.bmp")));
    ASSERT_EQ(saved.size(), QSize(320, 240));
    EXPECT_EQ(saved.pixelColor(160, 10), QColor(0xc0, 0, 0));
}

// KV760 probes: x = 59 + 160 × 362 / 320 = 240 and y = 10 × 272 / 240 ≈ 11, so (240, 12) lands on
// the colour band, while x 40 lies in the white margin left of 59.
INSTANTIATE_TEST_SUITE_P(Models, CompositionScreen,
                         ::testing::Values(ScreenCase{740, {320, 240}, {160, 10}, {-1, -1}},
                                           // 320 x 240 fitted into 480 x 272: 362 x 272 at left 59.
                                           ScreenCase{760, {480, 272}, {240, 12}, {40, 136}}),
                         [](const auto &info) { return "KV" + std::to_string(info.param.model); });

} // namespace

namespace {

TEST_F(ComposerApi, BroadcastReachesEveryModelInItsOwnLayoutWithOneLine)
{
    startService();
    // With no terminal connected, a send to all is refused with 404.
    EXPECT_EQ(request("POST", "/api/v1/broadcast/message", R"({"lines":["a"]})").status, 404) << "no terminal yet";
    kvsim::Simulator &kv740 = startTerminals(1, 740);
    // One terminal of each model, so the broadcast has to use each model's own layout.
    kvsim::Simulator &kv760 = startTerminals(1, 760);
    // Waits until the engine lists both terminals; otherwise the broadcast could reach only one of
    // them.
    ASSERT_TRUE(pumpUntil([&] { return m_engine->terminalList().rows().size() == 2; }));

    const HttpReply accepted = request("POST", "/api/v1/broadcast/message",
                                       R"({"lines":["Hello","World"],"seconds":6})");
    ASSERT_EQ(accepted.status, 202) << accepted.body.constData();
    const QJsonObject state = finished(accepted);
    EXPECT_EQ(state.value(QStringLiteral("state")).toString(), QStringLiteral("done"));
    // One completed part per terminal: done and total are both 2.
    EXPECT_EQ(state.value(QStringLiteral("done")).toInt(), 2);
    EXPECT_EQ(state.value(QStringLiteral("total")).toInt(), 2);
    const struct
    {
        kvsim::Simulator *terminal;
        int x, y2;
    } cases[] = {{&kv740, 85, 140}, {&kv760, 65535, 160}};
    for (const auto &c : cases) {
        pumpUntil([&] { return inbound(*c.terminal, kTextCommand).size() == 2; }, 3000);
        const auto texts = inbound(*c.terminal, kTextCommand);
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0].fields.value(QStringLiteral("x")).toInt(), c.x);
        EXPECT_EQ(texts[1].fields.value(QStringLiteral("y")).toInt(), c.y2);
        const auto times = inbound(*c.terminal, kDisplayTimeCommand);
        ASSERT_EQ(times.size(), 1u);
        EXPECT_EQ(times[0].fields.value(QStringLiteral("seconds")).toInt(), 6);
    }
    // The address field is empty, so the separators leave two spaces.
    EXPECT_TRUE(memoShows(QStringLiteral(" -  - Text Sent"))) << "a send to all has no address";
    // The whole broadcast writes a single "Text Sent" line, not one per terminal.
    EXPECT_EQ(memo().count(QStringLiteral("Text Sent")), 1);

    // Refused bodies send nothing to anyone.
    const std::size_t before740 = kv740.events().eventCount();
    // Baselines for both terminals; only packets that arrive after this point count below.
    const std::size_t before760 = kv760.events().eventCount();
    for (const QByteArray &body :
         {QByteArray(R"({"lines":["a","b","c"]})"), QByteArray(R"({"lines":["a"],"seconds":70000})")})
        EXPECT_EQ(request("POST", "/api/v1/broadcast/message", body).status, 400);
    EXPECT_EQ(request("POST", "/api/v1/broadcast/image", R"({"file":"../x.png"})").status, 400);
    // No broadcast route exists for video.
    EXPECT_EQ(request("POST", "/api/v1/broadcast/video", R"({})").status, 404);
    // The display time is the packet checked here, and each terminal gets 200ms to show it.
    EXPECT_FALSE(kv740.waitPacket(1, kvsim::Direction::In, kDisplayTimeCommand, 200ms, before740));
    EXPECT_FALSE(kv760.waitPacket(1, kvsim::Direction::In, kDisplayTimeCommand, 200ms, before760));
}

} // namespace
