// Hostile peers over real sockets against the running engine: each row lets one crowd of attackers
// loose on the terminal ports while honest kvsim terminals (three KV740 on the link library, a KV750
// on the ks710mgr stand-in) keep scanning; slow readers (KV760-M that never read) must not hold the
// answer workers. Every honest scan must be answered with its product, a
// KV740 that reboots during the attack must be identified and answered again, no memo line may
// carry a raw control byte, and once the attackers leave the process's open descriptors and
// threads are back to what they were before (and its resident memory close to it).
#include "engine/Engine.h"
#include "engine/TerminalQueues.h"

#include "EngineWithTerminals.h"
#include "HostileCrowd.h"
#include "Simulator.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>

using namespace std::chrono_literals;

namespace {

using testsupport::Attack;
using testsupport::AttackRow;

constexpr int kHonestKs740 = 3;
constexpr int kRebooting = 3; // the KV740 that reboots while the attack runs
constexpr std::uint16_t kText = 35;
constexpr std::uint16_t kDriverProduct = 0x83, kDriverMessage = 0x84, kDriverPicture = 0x85;
const std::string kCode = "7891000100103";
// With a picture: a KV760-M's answer is then a full screen of pixels, what fills a slow reader's socket.
const QByteArray kPriceTable = "7891000100103|Arroz|21.90|20|60|RED|30|160|GREEN|WHITE||arroz.png|||\r\n";

int entriesIn(const char *folder)
{
    int count = 0;
    if (DIR *dir = ::opendir(folder)) {
        while (const dirent *entry = ::readdir(dir))
            count += entry->d_name[0] != '.' ? 1 : 0;
        ::closedir(dir);
    }
    return count;
}
int openDescriptors() { return entriesIn("/proc/self/fd"); }
int threadCount() { return entriesIn("/proc/self/task"); }

long residentKiB()
{
    long pages = 0, resident = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// What the allocator may keep of the attack (its arenas, the ended threads' caches): anything a
// connection left behind would be counted hundreds of times over.
constexpr long kResidentSlackKiB = 16 * 1024;

class HostilePeers : public ::testing::TestWithParam<AttackRow>, protected testsupport::EngineWithTerminals
{
protected:
    void SetUp() override
    {
        // The TXT product table: a real lookup for every scan, with nothing else to set up.
        QFile ini(m_dir.filePath(QStringLiteral("BD.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[ODBC]\r\nDataBaseProdType=1\r\n");
        ini.close();
        QDir(m_dir.path()).mkpath(QStringLiteral("BD"));
        QFile table(m_dir.filePath(QStringLiteral("BD/pricetab.txt")));
        ASSERT_TRUE(table.open(QIODevice::WriteOnly));
        table.write(kPriceTable);
        table.close();
        QDir(m_dir.path()).mkpath(QStringLiteral("Images"));
        QImage picture(200, 150, QImage::Format_RGB32);
        picture.fill(Qt::darkYellow);
        ASSERT_TRUE(picture.save(m_dir.filePath(QStringLiteral("Images/arroz.png"))));

        QString error;
        ASSERT_TRUE(createEngine(4, true, &error)) << qPrintable(error);
        ASSERT_TRUE(m_engine->start(&error)) << qPrintable(error);
        std::string simError;
        ASSERT_TRUE(startSimulator(kHonestKs740, 740, &simError)) << simError;
        kvsim::SimulatorOptions options;
        options.port = m_driverPort;
        options.model = 750;
        m_driverSim = std::make_unique<kvsim::Simulator>(options);
        ASSERT_TRUE(m_driverSim->start(&simError)) << simError;
        ASSERT_TRUE(m_driverSim->waitAllIdentified(5s)) << "the KV750 was not welcomed";
    }

    void TearDown() override
    {
        m_driverSim.reset();
        stopAll();
    }

    // Every honest terminal scans the product once; each that got no answer within the wait is
    // named. A KV740 answer is its description's text, a KV750 one its product texts, message or
    // picture frame (a KV750 gets the answer drawn).
    std::vector<std::string> unansweredScans()
    {
        std::vector<std::string> missing;
        const std::size_t from = m_sim->events().eventCount();
        const std::size_t driverFrom = m_driverSim->events().eventCount();
        for (int n = 1; n <= kHonestKs740; ++n)
            m_sim->scan(n, kCode);
        m_driverSim->scan(1, kCode);
        // The description's text itself, not merely the first text since `from`: the price text of
        // the previous answer may still be on its way when this round begins.
        for (int n = 1; n <= kHonestKs740; ++n) {
            const auto text = m_sim->events().waitFor(
                [n](const kvsim::PacketEvent &event) {
                    return event.terminal == n && event.dir == kvsim::Direction::In && event.command == kText
                           && event.fields.value(QStringLiteral("text")).toString() == QStringLiteral("Arroz");
                },
                8s, from);
            if (!text)
                missing.push_back("KV740 " + std::to_string(n));
        }
        const auto answer = m_driverSim->events().waitFor(
            [](const kvsim::PacketEvent &event) {
                return event.dir == kvsim::Direction::In
                       && (event.command == kDriverProduct || event.command == kDriverMessage
                           || event.command == kDriverPicture);
            },
            8s, driverFrom);
        if (!answer)
            missing.push_back("KV750");
        drainLines();
        return missing;
    }

    void drainLines()
    {
        for (const QString &line : m_engine->queues().takeLogLines())
            for (const QChar c : line)
                if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                    m_rawLines << line;
    }

    std::unique_ptr<kvsim::Simulator> m_driverSim;
    QStringList m_rawLines; // memo lines that carried a control byte as it came
};

TEST_P(HostilePeers, HonestTerminalsAreAnsweredAndEverythingIsGivenBack)
{
    const AttackRow row = GetParam();
    // A first answer for everyone opens what answers keep open (the table, the log).
    ASSERT_EQ(unansweredScans(), std::vector<std::string>{}) << "before the attack";
    const int descriptorsBefore = openDescriptors();
    const int threadsBefore = threadCount();
    const long residentBefore = residentKiB();

    testsupport::HostileCrowd crowd(row, m_port, m_driverPort, kCode);
    crowd.start();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return crowd.opened() >= row.connections && crowd.identified() >= testsupport::identifyingConnections(row);
        },
        15000))
        << row.name << ": " << crowd.opened() << " opened, " << crowd.identified() << " identified";

    if (row.attack == Attack::SlowReaders) {
        // Their sockets are full once a few answers went unread: from then on they wait parked.
        EXPECT_TRUE(testsupport::waitUntil([&] { return m_engine->answerQueues().parksTotal() > 0; }, 15000))
            << row.name << ": no answer ever waited for room";
    }
    EXPECT_EQ(unansweredScans(), std::vector<std::string>{}) << row.name << ": while the attack runs";

    // A KV740 and a KV750 that reboot now must win their places back and be answered; from the
    // attackers' own address, within the 2 s a terminal is given to identify.
    const auto identifyBound = row.fromTerminalsAddress ? 2s : 10s;
    m_sim->disconnect(kRebooting);
    m_driverSim->disconnect(1);
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return !m_sim->terminal(kRebooting).isIdentified() && !m_driverSim->terminal(1).isIdentified();
    }));
    m_sim->reconnect(kRebooting);
    m_driverSim->reconnect(1);
    EXPECT_TRUE(m_sim->waitIdentified(kRebooting, identifyBound))
        << row.name << ": the rebooted KV740 was not identified within the bound";
    EXPECT_TRUE(m_driverSim->waitIdentified(1, identifyBound))
        << row.name << ": the rebooted KV750 was not welcomed within the bound";
    EXPECT_EQ(unansweredScans(), std::vector<std::string>{}) << row.name << ": after the reboot";

    crowd.stop();
    EXPECT_EQ(unansweredScans(), std::vector<std::string>{}) << row.name << ": after the attack";
    EXPECT_TRUE(m_rawLines.isEmpty())
        << row.name << ": a memo line with a raw control byte: "
        << QByteArray(m_rawLines.first().toUtf8()).toPercentEncoding(" -:/.\\").constData();

    EXPECT_TRUE(testsupport::waitUntil([&] { return openDescriptors() <= descriptorsBefore; }, 10000))
        << row.name << ": " << openDescriptors() << " descriptors open, " << descriptorsBefore << " before";
    EXPECT_TRUE(testsupport::waitUntil([&] { return threadCount() <= threadsBefore; }, 10000))
        << row.name << ": " << threadCount() << " threads, " << threadsBefore << " before";
    EXPECT_LE(residentKiB(), residentBefore + kResidentSlackKiB)
        << row.name << ": " << residentKiB() << " KiB resident, " << residentBefore << " KiB before";
}

INSTANTIATE_TEST_SUITE_P(Engine, HostilePeers, ::testing::ValuesIn(testsupport::attackTable()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
