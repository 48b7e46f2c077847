// A simulated terminal against a hand-written host on loopback: handshake, replies from its state,
// files, inputs and what it does with a hostile host.
#include "Simulator.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <map>
#include <optional>
#include <random>

using namespace std::chrono_literals;
using kvsim::Direction;
using kvsim::Simulator;
using kvsim::SimulatorOptions;
using kvsimtest::Bytes;
using kvsimtest::TestHost;

namespace {

constexpr auto kWait = 5s; // generous bound for loopback events; tests end as soon as they arrive

// Pairs a test host with a simulator pointed at its port. Auto-reconnect is off unless tune turns
// it on. tune runs last, so it can override any option set before it.
class TerminalSession
{
public:
    explicit TerminalSession(int model = 740, int capability = 32,
                             std::function<void(SimulatorOptions &)> tune = nullptr)
    {
        SimulatorOptions o;
        o.port = host.port();
        o.model = model;
        o.capability = capability;
        o.autoReconnect = false;
        if (tune)
            tune(o);
        // The simulator is built but not started; tests that must act before the handshake call
        // sim->start themselves instead of start().
        sim = std::make_unique<Simulator>(o);
    }
    bool start()
    {
        std::string error;
        if (!sim->start(&error))
            return false;
        // acceptIdentified takes the connection, completes the handshake and stores the terminal's
        // identification word in ident.
        fd = host.acceptIdentified(&ident);
        return fd >= 0;
    }
    // Polls the simulator's log lines until one contains part or kWait passes.
    bool hasLog(const std::string &part)
    {
        return sim->events().waitUntil(
            [&] {
                for (const auto &l : sim->events().logLines())
                    if (l.text.find(part) != std::string::npos)
                        return true;
                return false;
            },
            kWait);
    }

    // host is declared first, so it is built before the simulator and destroyed after it.
    TestHost host;
    std::unique_ptr<Simulator> sim;
    int fd = -1;
    Bytes ident;
};

// The four-byte identification word expected for a model and capability. For example, capability
// 32 is 0x20 and model 740 is 0x2E4, which gives 20 02 E4 00.
struct IdentCase
{
    int model;
    int capability;
    Bytes word;
};

class Identification : public ::testing::TestWithParam<IdentCase>
{};

// After identification, request 27 must be answered with 28 and a 38-byte payload: six bytes
// first, then a zero-terminated name.
TEST_P(Identification, AnswersTheRequestWithModelAndCapabilityThenAnnouncesItself)
{
    const IdentCase &c = GetParam();
    TerminalSession s(c.model, c.capability);
    ASSERT_TRUE(s.start());
    EXPECT_EQ(s.ident, c.word);
    EXPECT_TRUE(s.sim->waitIdentified(1, kWait));

    TestHost::sendFrame(s.fd, 27);
    const auto macName = TestHost::expect(s.fd, 28);
    ASSERT_TRUE(macName);
    ASSERT_EQ(macName->length, 38u);
    EXPECT_EQ(Bytes(macName->payload.begin(), macName->payload.begin() + 6), (Bytes{0x02, 0x4b, 0x56, 0, 0, 1}));
    EXPECT_STREQ(reinterpret_cast<const char *>(macName->payload.data() + 6), "KVSIM-1");
}

INSTANTIATE_TEST_SUITE_P(Models, Identification,
                         ::testing::Values(IdentCase{740, 32, {0x20, 0x02, 0xE4, 0x00}},
                                           IdentCase{760, 32, {0x20, 0x02, 0xF8, 0x00}},
                                           IdentCase{740, 31, {0x1F, 0x02, 0xE4, 0x00}}));

// The host accepts the connection without identifying the terminal, and a scan is made at that
// moment. The scan must be held back through 19/20 and only sent after 21/22 completes the
// handshake.
TEST(Handshake, ScansMadeBeforeTheHostAcceptsAreSentOnceIdentified)
{
    TerminalSession s;
    std::string error;
    ASSERT_TRUE(s.sim->start(&error)) << error;
    const int fd = s.host.accept();
    ASSERT_GE(fd, 0);
    s.sim->scan(1, "7891000100103");
    TestHost::sendFrame(fd, 19);
    ASSERT_TRUE(TestHost::expect(fd, 20));
    // Only the identification reply may come before command 21; an early scan would show up here.
    EXPECT_TRUE(TestHost::quietFor(fd, 100ms)) << "nothing but the identification before command 21";
    TestHost::sendFrame(fd, 21, TestHost::u32(1));
    ASSERT_TRUE(TestHost::expect(fd, 22));
    const auto scan = TestHost::expect(fd, 83);
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->payload, (Bytes{13, 0, '7', '8', '9', '1', '0', '0', '0', '1', '0', '0', '1', '0', '3'}));
}

// Keep-alive 17 is echoed as 17 with an empty payload.
TEST(Handshake, KeepAliveIsAnsweredSoTheHostSeesTheTerminalAlive)
{
    TerminalSession s;
    ASSERT_TRUE(s.start());
    TestHost::sendFrame(s.fd, 17);
    const auto reply = TestHost::readFrame(s.fd);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->command, 17);
    EXPECT_EQ(reply->length, 0u);
}

// A set-command changes the terminal's state; the matching request reports it back.
struct StateCase
{
    // A label used in failure messages.
    const char *what;
    int model;
    std::uint16_t setCommand; // 0: nothing to set first
    Bytes setPayload;
    std::uint16_t ackCommand; // 0: the set-command has no reply
    // The request that reads the value back; requestPayload is its body.
    std::uint16_t request;
    Bytes requestPayload;
    std::uint16_t reply;
    // The exact payload the reply must carry.
    Bytes expected;
};

// Byte i is seed + i, wrapping past 255. For example, filled(3, 254) gives 254, 255, 0.
Bytes filled(std::size_t size, std::uint8_t seed)
{
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i);
    return b;
}

class StateReplies : public ::testing::TestWithParam<StateCase>
{};

// Any set-command that has an acknowledgement must acknowledge with a four-byte 1 before the value
// is read back.
TEST_P(StateReplies, RequestReportsWhatTheHostSet)
{
    const StateCase &c = GetParam();
    TerminalSession s(c.model);
    ASSERT_TRUE(s.start());
    if (c.setCommand) {
        TestHost::sendFrame(s.fd, c.setCommand, c.setPayload);
        if (c.ackCommand) {
            const auto ack = TestHost::expect(s.fd, c.ackCommand);
            ASSERT_TRUE(ack) << c.what;
            EXPECT_EQ(ack->payload, TestHost::u32(1)) << c.what;
        }
    }
    TestHost::sendFrame(s.fd, c.request, c.requestPayload);
    const auto reply = TestHost::expect(s.fd, c.reply);
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->payload, c.expected) << c.what;
}

// Where setCommand is 0, the reply shows the terminal's default, such as eight zero bytes for the
// SC value, or the result of an action. For the serial case, the first byte of both the set and
// the request payloads selects port 1.
INSTANTIATE_TEST_SUITE_P(
    Catalog, StateReplies,
    ::testing::Values(StateCase{"volume", 760, 176, TestHost::u32(300), 177, 178, {}, 179, TestHost::u32(300)},
                      StateCase{"brightness", 760, 180, TestHost::u32(7), 181, 182, {}, 183, TestHost::u32(7)},
                      StateCase{"sensor", 760, 168, TestHost::u32(1), 169, 170, {}, 171, TestHost::u32(1)},
                      StateCase{"audio", 760, 172, TestHost::u32(0), 173, 174, {}, 175, TestHost::u32(0)},
                      StateCase{"display time", 740, 39, TestHost::u16(12), 0, 41, {}, 42, TestHost::u16(12)},
                      StateCase{"network configuration", 740, 23, filled(222, 1), 24, 25, {}, 26, filled(222, 1)},
                      StateCase{"Wi-Fi configuration", 760, 151, filled(100, 9), 152, 153, {}, 154, filled(100, 9)},
                      StateCase{"image update record", 740, 145, filled(112, 3), 0, 147, {}, 148, filled(112, 3)},
                      StateCase{"serial status of port 1", 740, 163, {1, 5}, 0, 161, {1}, 162, {1, 5}},
                      StateCase{"SC value", 740, 0, {}, 0, 123, {}, 124, Bytes(8, 0)},
                      StateCase{"stop adverts", 740, 0, {}, 0, 45, {}, 46, TestHost::u32(1)},
                      StateCase{"update soft", 740, 0, {}, 0, 113, TestHost::u32(0x4b563734), 114, TestHost::u32(1)},
                      StateCase{"reload adverts", 760, 0, {}, 0, 117, TestHost::u32(0), 118, TestHost::u32(1)},
                      StateCase{"restart", 760, 0, {}, 0, 121, TestHost::u32(0x4b563734), 122, TestHost::u32(1)}));

// 178 is a volume request from the KV760 catalog. The KV740 gives it no reply, so the first frame
// read back is the 42 that answers 41, which also shows the link still works.
TEST(StateReplies, KV740IgnoresMediaCommandsAndKeepsAnswering)
{
    TerminalSession s(740);
    ASSERT_TRUE(s.start());
    TestHost::sendFrame(s.fd, 178);
    TestHost::sendFrame(s.fd, 41);
    const auto next = TestHost::readFrame(s.fd);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->command, 42) << "the volume request must get no answer on a KV740";
    EXPECT_TRUE(s.hasLog("unknown command 178"));
}

// A 300000-byte file is stored with 99 and acknowledged with a two-byte 1. Requesting it with 97
// returns the name, a four-byte 1 at byte 128 and the body from byte 132. A name the terminal does
// not hold gets only the 132-byte header, with 0 at byte 128.
TEST(Files, SentFileCanBeRequestedBackAndAMissingOneIsReportedUnavailable)
{
    TerminalSession s(760);
    ASSERT_TRUE(s.start());
    Bytes name(128, 0);
    const std::string path = "INT_MEM\\promo.jpg";
    std::copy(path.begin(), path.end(), name.begin());
    Bytes packet = name;
    const Bytes body = filled(300000, 7); // spans many reads
    packet.insert(packet.end(), body.begin(), body.end());
    TestHost::sendFrame(s.fd, 99, packet);
    const auto stored = TestHost::expect(s.fd, 100);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->payload, TestHost::u16(1));

    TestHost::sendFrame(s.fd, 97, name);
    const auto back = TestHost::expect(s.fd, 98);
    ASSERT_TRUE(back);
    // 132 is the 128-byte name plus the four-byte flag.
    ASSERT_EQ(back->length, 132u + body.size());
    EXPECT_EQ(Bytes(back->payload.begin(), back->payload.begin() + 128), name);
    EXPECT_EQ(TestHost::readU32(back->payload, 128), 1u);
    EXPECT_EQ(Bytes(back->payload.begin() + 132, back->payload.end()), body);

    Bytes missing(128, 0);
    const std::string other = "CONF_DIR/medias.conf";
    std::copy(other.begin(), other.end(), missing.begin());
    TestHost::sendFrame(s.fd, 97, missing);
    const auto none = TestHost::expect(s.fd, 98);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->length, 132u);
    EXPECT_EQ(TestHost::readU32(none->payload, 128), 0u);
}

// files().put stores the list directly on the terminal, with no transfer from the host, and a
// request under that name returns it unchanged.
TEST(Files, PresetListIsAnsweredUnderItsName)
{
    TerminalSession s(760);
    const std::string list = "[INT_MEM]\nmedia1=a.mp4\nmedia2=b.jpg\n";
    ASSERT_TRUE(s.start());
    s.sim->terminal(1).files().put("CONF_DIR/all_medias.conf", Bytes(list.begin(), list.end()));
    Bytes name(128, 0);
    const std::string path = "CONF_DIR/all_medias.conf";
    std::copy(path.begin(), path.end(), name.begin());
    TestHost::sendFrame(s.fd, 97, name);
    const auto reply = TestHost::expect(s.fd, 98);
    ASSERT_TRUE(reply);
    EXPECT_EQ(std::string(reply->payload.begin() + 132, reply->payload.end()), list);
}

// act drives the simulator, command is the frame the host should receive, and check looks at that
// frame's payload.
struct InputCase
{
    const char *what;
    std::function<void(Simulator &)> act;
    std::uint16_t command;
    std::function<void(const Bytes &)> check;
};

class Inputs : public ::testing::TestWithParam<InputCase>
{};

TEST_P(Inputs, ReachTheHostAsTheirPacket)
{
    const InputCase &c = GetParam();
    TerminalSession s;
    ASSERT_TRUE(s.start());
    c.act(*s.sim);
    const auto f = TestHost::expect(s.fd, c.command);
    ASSERT_TRUE(f) << c.what;
    c.check(f->payload);
}

// A scan from the second reader is sent as 89, not 83. A card payload is 388 bytes: strings at 0
// and 128, and the flags as four bytes at 384. Raw bytes form a whole frame that the host reads as
// command 53.
INSTANTIATE_TEST_SUITE_P(Terminal, Inputs,
                         ::testing::Values(InputCase{"second reader", [](Simulator &s) { s.scan(1, "42", 2); }, 89,
                                                     [](const Bytes &p) {
                                                         EXPECT_EQ(p, (Bytes{2, 0, '4', '2'}));
                                                     }},
                                           InputCase{"key", [](Simulator &s) { s.key(1, 55); }, 53,
                                                     [](const Bytes &p) { EXPECT_EQ(p, Bytes{55}); }},
                                           InputCase{"card with both strings",
                                                     [](Simulator &s) { s.card(1, "4111", "JOHN", 3); }, 69,
                                                     [](const Bytes &p) {
                                                         ASSERT_EQ(p.size(), 388u);
                                                         EXPECT_STREQ(reinterpret_cast<const char *>(p.data()), "4111");
                                                         EXPECT_STREQ(reinterpret_cast<const char *>(p.data() + 128),
                                                                      "JOHN");
                                                         EXPECT_EQ(TestHost::readU32(p, 384), 3u);
                                                     }},
                                           InputCase{"raw bytes verbatim",
                                                     [](Simulator &s) {
                                                         s.raw(1, {0x02, 0x35, 0x00, 0x01, 0, 0, 0, 9});
                                                     },
                                                     53, [](const Bytes &p) { EXPECT_EQ(p, Bytes{9}); }}));

// Command 49 with 0 disables the keypad. The key pressed afterwards is dropped and logged, so the
// first frame the host sees is the scan.
TEST(Inputs, KeypadDisabledByTheHostSendsNoKey)
{
    TerminalSession s;
    ASSERT_TRUE(s.start());
    TestHost::sendFrame(s.fd, 49, TestHost::u32(0));
    TestHost::sendFrame(s.fd, 41);
    ASSERT_TRUE(TestHost::expect(s.fd, 42)); // the disable has been applied
    s.sim->key(1, 55);
    s.sim->scan(1, "1");
    const auto next = TestHost::readFrame(s.fd);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->command, 83);
    EXPECT_TRUE(s.hasLog("keypad disabled"));
}

// With a 4096-byte limit, the 5000-byte frame, the bad header and the unknown command are each
// logged and left unanswered. The next frame read must therefore be the 42 that answers 41.
TEST(HostileHost, OversizePacketIsDiscardedAndTheTerminalGoesOn)
{
    TerminalSession s(740, 32, [](SimulatorOptions &o) { o.maxPayloadBytes = 4096; });
    ASSERT_TRUE(s.start());
    TestHost::sendFrame(s.fd, 99, Bytes(5000, 0x55));
    TestHost::sendBytes(s.fd, {0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07}); // a bad header too
    TestHost::sendFrame(s.fd, 12345, Bytes(10, 1));                        // an unknown command
    TestHost::sendFrame(s.fd, 41);
    const auto reply = TestHost::readFrame(s.fd);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->command, 42);
    EXPECT_TRUE(s.hasLog("announces 5000 bytes"));
    EXPECT_TRUE(s.hasLog("bad header 07"));
    EXPECT_TRUE(s.hasLog("unknown command 12345"));
}

// For each model, every known command and one unknown command are sent with six payload lengths of
// random bytes, followed by two out-of-range values. The terminal must still answer 41 and stay
// connected.
TEST(HostileHost, MalformedPayloadsOfEveryCommandDoNotStopTheTerminal)
{
    // Every command the terminal knows, with payloads of the wrong size and random content.
    const std::uint16_t commands[] = {17,  19,  21,  23,  25,  27,  29,  33,  35,  37,  39,  41,  43,
                                      45,  49,  65,  81,  85,  87,  91,  97,  99,  101, 103, 113, 117,
                                      119, 121, 123, 129, 131, 133, 145, 147, 149, 151, 153, 161, 163,
                                      166, 168, 170, 172, 174, 176, 178, 180, 182, 184, 186, 188, 0xFFFF};
    const std::size_t lengths[] = {0, 1, 3, 8, 170, 1000};
    for (int model : {740, 760}) {
        TerminalSession s(model);
        ASSERT_TRUE(s.start());
        // The generator is seeded with the model number, so a failing run repeats the same bytes.
        std::mt19937 random(model);
        for (std::uint16_t command : commands)
            for (std::size_t length : lengths) {
                Bytes payload(length);
                for (auto &b : payload)
                    b = static_cast<std::uint8_t>(random());
                TestHost::sendFrame(s.fd, command, payload);
            }
        // A block announcing 65535 x 65535 pixels with a few bytes, and a picture number far out.
        TestHost::sendFrame(s.fd, 131, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3});
        TestHost::sendFrame(s.fd, 129, TestHost::u32(0xFFFFFFFF));
        TestHost::sendFrame(s.fd, 41);
        EXPECT_TRUE(TestHost::expect(s.fd, 42)) << "model " << model;
        EXPECT_TRUE(s.sim->terminal(1).isConnected());
    }
}

// While silenced for 0.4 s, the terminal still reads incoming packets but sends no reply. Once the
// log reports that the silence has ended, keep-alive is echoed again.
TEST(HostileHost, SilencedTerminalReadsButDoesNotAnswerUntilTheSilenceEnds)
{
    TerminalSession s;
    ASSERT_TRUE(s.start());
    s.sim->silence(1, 0.4);
    ASSERT_TRUE(s.hasLog("silent for"));
    TestHost::sendFrame(s.fd, 17);
    // This confirms the packet was read, so the quiet that follows comes from the silence and not
    // from data left unread.
    ASSERT_TRUE(s.sim->waitPacket(1, Direction::In, 17, kWait));
    EXPECT_TRUE(TestHost::quietFor(s.fd, 50ms));
    ASSERT_TRUE(s.hasLog("silence ended"));
    TestHost::sendFrame(s.fd, 17);
    const auto reply = TestHost::readFrame(s.fd);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->command, 17);
}

// disconnect closes the host's socket. reconnect must open a new connection and go through the
// handshake again, and input then goes to that new connection.
TEST(Connection, DisconnectClosesAndReconnectRunsTheHandshakeAgain)
{
    TerminalSession s;
    ASSERT_TRUE(s.start());
    s.sim->disconnect(1);
    EXPECT_TRUE(TestHost::isClosed(s.fd, kWait));
    s.sim->reconnect(1);
    const int again = s.host.acceptIdentified();
    ASSERT_GE(again, 0);
    s.sim->scan(1, "9");
    EXPECT_TRUE(TestHost::expect(again, 83));
}

// After the host closes the connection, auto-reconnect with a 20 ms delay must bring the terminal
// back through a new handshake.
TEST(Connection, HostDropIsFollowedByAnAutomaticReconnect)
{
    TerminalSession s(740, 32, [](SimulatorOptions &o) {
        o.autoReconnect = true;
        o.reconnectDelayMs = 20;
    });
    ASSERT_TRUE(s.start());
    TestHost::close(s.fd);
    EXPECT_GE(s.host.acceptIdentified(), 0);
}

// A text record sent as command 35 must appear in the events file with its fields decoded. size is
// never set on the record, so the 1 read back comes from TextRecord's default.
TEST(EventsFile, HoldsOneJsonObjectPerPacketWithDecodedTextFields)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("events.jsonl").toStdString();
    TerminalSession s(740, 32, [&](SimulatorOptions &o) { o.eventsFile = path; });
    ASSERT_TRUE(s.start());
    kvsim::TextRecord text;
    text.x = 15;
    text.y = 105;
    text.text = "R$ 4,99";
    text.font = "\\fonts\\wlucid16.bmp";
    text.fg = 268;
    text.bg = 271;
    TestHost::sendFrame(s.fd, 35, text.encode());
    ASSERT_TRUE(TestHost::expect(s.fd, 36));
    // Stopping the simulator before the file is read ensures every line has been written.
    s.sim->stop();

    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject textEvent;
    int lines = 0;
    while (!file.atEnd()) {
        const QJsonObject o = QJsonDocument::fromJson(file.readLine()).object();
        ASSERT_FALSE(o.isEmpty());
        ++lines;
        if (o["command"].toInt() == 35)
            textEvent = o;
    }
    EXPECT_GE(lines, 6); // 19, 20, 21, 22, 35, 36
    EXPECT_EQ(textEvent["dir"].toString(), "in");
    EXPECT_EQ(textEvent["terminal"].toInt(), 1);
    EXPECT_EQ(textEvent["length"].toInt(), 170);
    EXPECT_EQ(textEvent["x"].toInt(), 15);
    EXPECT_EQ(textEvent["y"].toInt(), 105);
    EXPECT_EQ(textEvent["text"].toString(), "R$ 4,99");
    EXPECT_EQ(textEvent["font"].toString(), "\\fonts\\wlucid16.bmp");
    EXPECT_EQ(textEvent["size"].toInt(), 1);
    EXPECT_EQ(textEvent["fg"].toInt(), 268);
    EXPECT_EQ(textEvent["bg"].toInt(), 271);
    EXPECT_TRUE(textEvent.contains("t"));
}

} // namespace

namespace {

// Encodes a 16 x 16 picture of one colour as PNG bytes in memory.
Bytes pngOf(const QColor &colour)
{
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return Bytes(data.begin(), data.end());
}

// Sends the file as a 128-byte name padded with zeros, followed by the body, in command 99.
// Returns true only if the 100 reply carries a two-byte 1.
bool sendFile(int fd, const std::string &name, const Bytes &body)
{
    Bytes packet(128, 0);
    std::copy(name.begin(), name.end(), packet.begin());
    packet.insert(packet.end(), body.begin(), body.end());
    TestHost::sendFrame(fd, 99, packet);
    const auto stored = TestHost::expect(fd, 100);
    return stored && stored->payload == TestHost::u16(1);
}

std::vector<std::string> advertFiles(const std::vector<kvsim::AdvertEvent> &adverts)
{
    std::vector<std::string> files;
    for (const auto &a : adverts)
        files.push_back(a.file);
    return files;
}

} // namespace

// The display time is set to 1 s, three coloured pictures and a list are stored, and 117 reloads
// the list. The pictures must then loop in list order, each shown for its pause. After a stop, the
// screen keeps the last picture. After a start followed by a host fill, the list waits out the
// display time and then starts again from red.
TEST(Adverts, TheListSentIsPlayedInOrderLoopingStoppedAndHeldBehindTheHostsScreens)
{
    TerminalSession s(740);
    ASSERT_TRUE(s.start());
    kvsim::EventLog &log = s.sim->events();
    TestHost::sendFrame(s.fd, 39, TestHost::u16(1)); // a display time of 1 s keeps the test short
    const std::map<std::string, QColor> colours = {
        {"red.png", Qt::red}, {"green.png", Qt::green}, {"blue.png", Qt::blue}};
    for (const auto &[file, colour] : colours)
        ASSERT_TRUE(sendFile(s.fd, "\\Images\\" + file, pngOf(colour)));
    // A pause that is not a number still shows the picture, for the shortest pause.
    const std::string list = "<\r\n|red.png|1|3|\r\n|green.png|1|3|\r\n|blue.png|x|3|\r\n>\r\n";
    ASSERT_TRUE(sendFile(s.fd, "\\apps\\images.cfg", Bytes(list.begin(), list.end())));
    TestHost::sendFrame(s.fd, 117, TestHost::u32(0));
    ASSERT_TRUE(TestHost::expect(s.fd, 118));

    // Four pictures at 1 s each need at least three seconds, so the wait allows 10 s.
    ASSERT_TRUE(log.waitUntil([&] { return log.adverts().size() >= 4; }, 10s));
    auto played = log.adverts();
    // More pictures may have played by now; only the first four are checked.
    played.resize(4);
    EXPECT_EQ(advertFiles(played), (std::vector<std::string>{"red.png", "green.png", "blue.png", "red.png"}));
    for (std::size_t i = 0; i < played.size(); ++i) {
        EXPECT_EQ(played[i].index, static_cast<int>(i % 3));
        EXPECT_EQ(played[i].pauseSeconds, 1);
        if (i > 0) {
            EXPECT_GE(played[i].t - played[i - 1].t, 0.9) << "each picture stays for its pause";
        }
    }

    // Stopped, the screen keeps the last picture shown.
    TestHost::sendFrame(s.fd, 45);
    ASSERT_TRUE(TestHost::expect(s.fd, 46));
    // The screen centre must show the colour of the last picture played before the stop.
    const std::string last = log.adverts().back().file;
    const QImage screen = s.sim->screen(1);
    EXPECT_EQ(screen.pixelColor(screen.width() / 2, screen.height() / 2), colours.at(last)) << last;

    // Started again, then a host screen: the list waits for the display time and replays from its top.
    TestHost::sendFrame(s.fd, 43);
    TestHost::sendFrame(s.fd, 33, TestHost::u16(256 + 15));
    // No start index is given, so this finds the first command 33 in the log, which here is the
    // only one.
    const auto fill = log.waitFor([](const kvsim::PacketEvent &e) { return e.command == 33; }, kWait);
    ASSERT_TRUE(fill);
    // Returns the first advert logged after the fill, or nothing if none has been logged yet.
    const auto afterFill = [&]() -> std::optional<kvsim::AdvertEvent> {
        for (const auto &a : log.adverts())
            if (a.t > fill->t)
                return a;
        return std::nullopt;
    };
    ASSERT_TRUE(log.waitUntil([&] { return afterFill().has_value(); }, 10s));
    EXPECT_EQ(afterFill()->file, "red.png");
    EXPECT_GE(afterFill()->t - fill->t, 0.9) << "the host's screen is held for the display time";
}

