// The kvsim program ends cleanly whichever way it is told to, with its events file complete.
#include "TestHost.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <set>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using kvsimtest::TestHost;

namespace {

// The four ways the program can be told to stop; each one runs the same test as a parameter.
enum class Ending { Quit, EndOfInput, Sigint, Sigterm };

// The kvsim program with one terminal on a test host, writing its events file; the terminal is
// identified when SetUp ends.
class KvsimProgram : public ::testing::Test
{
protected:
    // Starts the built program, whose path is compiled in as KVSIM_PROGRAM. It is given the host's
    // port, one terminal and an events file. SetUp then waits for the host to accept the
    // terminal's identified connection, so each test body starts after the handshake.
    void SetUp() override
    {
        // The events file sits in the temporary directory, so it is removed along with the
        // fixture.
        events = dir.filePath("events.jsonl");
        kvsim.start(QStringLiteral(KVSIM_PROGRAM),
                    {"--port", QString::number(host.port()), "--terminals", "1", "--events", events});
        ASSERT_TRUE(kvsim.waitForStarted(5000));
        fd = host.acceptIdentified();
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with fd still
        // at -1.
        ASSERT_GE(fd, 0);
    }

    // Members are destroyed in reverse order, so the QProcess goes first, before the host and the
    // temporary directory it uses.
    TestHost host;
    QTemporaryDir dir;
    QString events;
    QProcess kvsim;
    int fd = -1;
};

class ProgramEnding : public KvsimProgram, public ::testing::WithParamInterface<Ending>
{};

using ProgramEvents = KvsimProgram;

// A scan typed on stdin becomes command 83 to the host. The host then sends 41 and gets 42 back,
// before the program is ended in the way given by the parameter. Whichever way it ends, the exit
// must be normal with code 0, the socket must be closed, and every packet must be in the events
// file as a whole line.
TEST_P(ProgramEnding, FlushesEveryPacketToTheEventsFile)
{
    kvsim.write("scan 1 7891000100103\n");
    ASSERT_TRUE(kvsim.waitForBytesWritten(5000));
    // Waiting for the scan to reach the host ensures the program has really handled it before it
    // is told to stop.
    ASSERT_TRUE(TestHost::expect(fd, 83));
    TestHost::sendFrame(fd, 41);
    ASSERT_TRUE(TestHost::expect(fd, 42));

    switch (GetParam()) {
    case Ending::Quit:
        kvsim.write("quit\n");
        kvsim.waitForBytesWritten(5000);
        break;
    // Closing the write channel gives the program end of input on stdin.
    case Ending::EndOfInput: kvsim.closeWriteChannel(); break;
    // QProcess has no call that sends SIGINT, so the signal is sent directly to the process id;
    // terminate() on the next line sends SIGTERM on Unix.
    case Ending::Sigint: ::kill(static_cast<pid_t>(kvsim.processId()), SIGINT); break;
    case Ending::Sigterm: kvsim.terminate(); break;
    }
    ASSERT_TRUE(kvsim.waitForFinished(5000));
    EXPECT_EQ(kvsim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kvsim.exitCode(), 0);
    EXPECT_TRUE(TestHost::isClosed(fd, 5s));

    QFile file(events);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A set is used, so the order of lines and any repeated lines are not checked, only which
    // packets appear.
    std::set<std::pair<QString, int>> seen;
    while (!file.atEnd()) {
        const QJsonObject o = QJsonDocument::fromJson(file.readLine()).object();
        // A line cut short by an unflushed write does not parse, giving an empty object, so this
        // catches a truncated file.
        ASSERT_FALSE(o.isEmpty()) << "every line is one whole JSON object";
        seen.insert({o["dir"].toString(), o["command"].toInt()});
    }
    // The handshake is 19 in, 20 out, 21 in and 22 out, followed by the scan (83) and the 41/42
    // exchange.
    const std::set<std::pair<QString, int>> expected = {{"in", 19},  {"out", 20}, {"in", 21}, {"out", 22},
                                                        {"out", 83}, {"in", 41},  {"out", 42}};
    EXPECT_EQ(seen, expected);
}

// Lines of the events file read so far (whole lines only: a half-written line stays unread).
std::vector<QJsonObject> readEventLines(const QString &path)
{
    // The file is split on newlines and the last piece is dropped. For "a\nb\nc", only a and b are
    // parsed and the unfinished c is left for a later read.
    std::vector<QJsonObject> lines;
    QFile file(path);
    // If the file does not exist yet, the result is no lines, so the caller just keeps polling.
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    const QList<QByteArray> parts = file.readAll().split('\n');
    for (qsizetype i = 0; i + 1 < parts.size(); ++i)
        lines.push_back(QJsonDocument::fromJson(parts[i]).object());
    return lines;
}

bool hasPacket(const std::vector<QJsonObject> &lines, const QString &dir, int command)
{
    for (const QJsonObject &o : lines) {
        if (o["dir"].toString() == dir && o["command"].toInt() == command)
            return true;
    }
    return false;
}

// Someone running `tail -f` on the events file sees each packet while kvsim is still running.
TEST_F(ProgramEvents, EachPacketIsInTheFileWhileTheRunGoesOn)
{
    // Rereads the whole file every 2 ms until the packet appears or 5 s have passed.
    const auto seenInFile = [&](const QString &dirName, int command) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!hasPacket(readEventLines(events), dirName, command)) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    };
    EXPECT_TRUE(seenInFile("out", 22)) << "the identification, before any scan";

    kvsim.write("scan 1 7891000100103\n");
    ASSERT_TRUE(kvsim.waitForBytesWritten(5000));
    ASSERT_TRUE(TestHost::expect(fd, 83));
    // The scan is already in the file before the host answers, so events are written as they
    // happen and not only at exit.
    EXPECT_TRUE(seenInFile("out", 83)) << "the scan, while the host has not answered";
    TestHost::sendFrame(fd, 41);
    ASSERT_TRUE(TestHost::expect(fd, 42));
    EXPECT_TRUE(seenInFile("in", 41));
    EXPECT_TRUE(seenInFile("out", 42));
    for (const QJsonObject &o : readEventLines(events))
        EXPECT_FALSE(o.isEmpty()) << "every line is one whole JSON object";
    // At this point the program must still be running, so the lines checked above were written
    // during the run.
    EXPECT_EQ(kvsim.state(), QProcess::Running);

    kvsim.write("quit\n");
    kvsim.waitForBytesWritten(5000);
    ASSERT_TRUE(kvsim.waitForFinished(5000));
}

// The names are indexed by the enum value, so this array must keep the same order as Ending.
std::string endingName(const ::testing::TestParamInfo<Ending> &info)
{
    static const char *const names[] = {"Quit", "EndOfInput", "Sigint", "Sigterm"};
    return names[static_cast<int>(info.param)];
}

// The name function gives each instance a readable suffix, such as
// Endings/ProgramEnding.FlushesEveryPacketToTheEventsFile/Sigint.
INSTANTIATE_TEST_SUITE_P(Endings, ProgramEnding,
                         ::testing::Values(Ending::Quit, Ending::EndOfInput, Ending::Sigint, Ending::Sigterm),
                         endingName);

} // namespace
