// Verbs as a person or a script types them.
#include "ScriptRunner.h"
#include "Simulator.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include <fstream>
#include <sstream>

using namespace std::chrono_literals;
using kvsim::ScriptRunner;
using kvsim::Simulator;
using kvsim::SimulatorOptions;
using kvsimtest::Bytes;
using kvsimtest::TestHost;

namespace {

// A line the runner must refuse, and a piece of text its error message has to contain.
struct BadLine
{
    const char *line;
    const char *error;
};

class BadLines : public ::testing::TestWithParam<BadLine>
{};

// The simulator has two terminals but is never started. Each bad line must return Error, with the
// reason written to error.
TEST_P(BadLines, AreRefusedWithTheReason)
{
    SimulatorOptions o;
    o.terminals = 2;
    Simulator sim(o); // not started: nothing is sent
    ScriptRunner runner(sim);
    std::string error;
    EXPECT_EQ(runner.runLine(GetParam().line, &error), ScriptRunner::Outcome::Error);
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

// The cases cover a terminal outside 1..2, a missing code, a reader other than 1 or 2, a key code
// above 255, hex with an odd digit count or a non-hex byte, a seconds value that is not a number,
// an unknown verb and a time with no verb after it.
INSTANTIATE_TEST_SUITE_P(
    Verbs, BadLines,
    ::testing::Values(BadLine{"scan 3 123", "no terminal \"3\" (terminals are 1..2)"},
                      BadLine{"scan 1", "usage: scan T CODE [reader]"},
                      BadLine{"scan 1 123 3", "reader \"3\" is not 1 or 2"}, BadLine{"card 1 a b x", "flags \"x\""},
                      BadLine{"key 1 300", "code 300 is not 0..255"},
                      BadLine{"key 1 AB", "neither a key code nor one character"},
                      BadLine{"raw 1 0253g0", "\"g0\" is not a hex byte"},
                      BadLine{"raw 1 025", "even number of hex digits"},
                      BadLine{"silence 1 soon", "not a number of seconds"}, BadLine{"wait", "usage: wait SECONDS"},
                      BadLine{"fly 1", "unknown verb \"fly\""}, BadLine{"2.5", "a time without a verb"}));

// The comment line is skipped. The first command carries a time of 0.05 s, counted from begin, and
// the lines after it run straight on. quit ends the script, so the final scan of 222 is never
// sent.
TEST(Script, RunsItsLinesInOrderAtTheirTimesAndStopsAtQuit)
{
    TestHost host;
    SimulatorOptions o;
    o.port = host.port();
    o.autoReconnect = false;
    Simulator sim(o);
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;
    const int fd = host.acceptIdentified();
    ASSERT_GE(fd, 0);

    QTemporaryDir dir;
    const std::string shot = dir.filePath("screen.png").toStdString();
    std::istringstream script("# a comment\n"
                              "0.05 scan 1 111\n"
                              "key 1 A\n"
                              "card 1 - JOHN 2\n"
                              "raw 1 02 35 00 01 00 00 00 09\n"
                              "shot 1 "
                              + shot
                              + "\n"
                                "quit\n"
                                "scan 1 222\n");
    const auto begin = std::chrono::steady_clock::now();
    // Script times are measured from begin, the same clock reading that the elapsed-time check
    // below uses.
    ScriptRunner runner(sim, begin);
    EXPECT_TRUE(runner.runStream(script, "test script"));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 50ms) << "the timed line waited for its time";

    const auto scan = TestHost::readFrame(fd);
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->command, 83);
    // The scan payload is its length, low byte first (3, 0), followed by the code.
    EXPECT_EQ(scan->payload, (Bytes{3, 0, '1', '1', '1'}));
    const auto key = TestHost::readFrame(fd);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->command, 53);
    // A key given as one character is sent as that character's byte.
    EXPECT_EQ(key->payload, Bytes{'A'});
    const auto card = TestHost::readFrame(fd);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->command, 69);
    EXPECT_EQ(card->payload[0], 0) << "\"-\" is an empty first string";
    // The second string of a card starts at byte 128 of the payload.
    EXPECT_EQ(card->payload[128], 'J');
    const auto raw = TestHost::readFrame(fd);
    ASSERT_TRUE(raw);
    // The raw bytes are a whole frame, sent as they stand, which the host reads as command 53 with
    // payload 9.
    EXPECT_EQ(raw->command, 53);
    EXPECT_EQ(raw->payload, Bytes{9});
    // Nothing arrives within 100 ms, which shows that the scan after quit was not sent.
    EXPECT_TRUE(TestHost::quietFor(fd, 100ms)) << "nothing after quit";
    // shot wrote the terminal's 320 x 240 screen to a PNG file.
    EXPECT_EQ(QImage(QString::fromStdString(shot)).size(), QSize(320, 240));
}

// file preloads terminal 1 with a local file under a terminal path, so the host's request for it
// (97) is answered with 98 and the contents at byte 132. savefile writes a file the host has sent
// to disk, and it fails for a name the terminal does not hold.
TEST(Script, FilesArePresetForTheHostAndSavedFromIt)
{
    TestHost host;
    SimulatorOptions o;
    o.port = host.port();
    o.model = 760;
    o.autoReconnect = false;
    Simulator sim(o);
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;
    const int fd = host.acceptIdentified();
    ASSERT_GE(fd, 0);
    QTemporaryDir dir;
    const std::string local = dir.filePath("medias.conf").toStdString();
    {
        std::ofstream out(local, std::ios::binary);
        // The file is written in binary mode so that its bytes come back exactly as they were
        // written.
        out << "<\n|a.mp4|\n>";
    }
    ScriptRunner runner(sim);
    ASSERT_EQ(runner.runLine("file 1 CONF_DIR/medias.conf " + local, &error), ScriptRunner::Outcome::Continue) << error;
    // File names travel in a 128-byte field padded with zero bytes.
    Bytes name(128, 0);
    const std::string path = "CONF_DIR/medias.conf";
    std::copy(path.begin(), path.end(), name.begin());
    TestHost::sendFrame(fd, 97, name);
    const auto reply = TestHost::expect(fd, 98);
    ASSERT_TRUE(reply);
    EXPECT_EQ(std::string(reply->payload.begin() + 132, reply->payload.end()), "<\n|a.mp4|\n>");

    // The copy is only used to get a 128-byte buffer; it is zeroed and then given the font name.
    Bytes font = name;
    const std::string fontName = "FONTS_DIR/swz721m.ttf";
    std::fill(font.begin(), font.end(), 0);
    std::copy(fontName.begin(), fontName.end(), font.begin());
    // The file body comes right after the 128-byte name field.
    font.insert(font.end(), {1, 2, 3});
    TestHost::sendFrame(fd, 99, font);
    ASSERT_TRUE(TestHost::expect(fd, 100));
    const std::string saved = dir.filePath("font.ttf").toStdString();
    ASSERT_EQ(runner.runLine("savefile 1 FONTS_DIR/swz721m.ttf " + saved, &error), ScriptRunner::Outcome::Continue)
        << error;
    std::ifstream in(saved, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "\x01\x02\x03");
    // The terminal never received this name, so savefile has nothing to write.
    EXPECT_EQ(runner.runLine("savefile 1 FONTS_DIR/none.ttf " + saved, &error), ScriptRunner::Outcome::Error);
    EXPECT_NE(error.find("holds no file \"FONTS_DIR/none.ttf\""), std::string::npos) << error;
}

// A stop requested from another thread must end a 600 s wait with Quit. The thread may run before
// the wait even begins, so the test only passes if the request still holds when the wait starts.
TEST(Script, StopRequestEndsAWait)
{
    Simulator sim(SimulatorOptions{});
    ScriptRunner runner(sim);
    std::thread stopper([&] { runner.requestStop(); });
    std::string error;
    EXPECT_EQ(runner.runLine("wait 600", &error), ScriptRunner::Outcome::Quit);
    stopper.join();
}

} // namespace
