// kvsim terminals against the real link library on loopback: two independent readings of the
// protocol must agree. The library listens on a free port (KS740_PORT=0) with shortened intervals.
#include "Library.h"
#include "Simulator.h"
#include "ks740.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstring>
#include <functional>
#include <set>

using namespace std::chrono_literals;
using kvsim::Direction;
using kvsim::Simulator;
using kvsim::SimulatorOptions;

namespace {

constexpr auto kWait = 5s;

bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        kv_waitevent(50);
    }
    return done();
}

class LinkLibrary : public ::testing::Test {
protected:
    void startLibrary(int silenceIntervalMs = 10000)
    {
        setenv("KS740_PORT", "0", 1);
        ASSERT_TRUE(m_dir.isValid());
        kv_setWorkDir(m_dir.path().toLocal8Bit().constData());
        ks740::Library::instance().timings.silenceIntervalMs = silenceIntervalMs;
        ASSERT_EQ(kv_startserver(nullptr, 0, 0), 1);
        m_port = ks740::Library::instance().serverPort();
        ASSERT_NE(m_port, 0);
    }
    void startTerminals(int count, const std::function<void(int, kvsim::TerminalConfig&)>& tune = nullptr)
    {
        SimulatorOptions o;
        o.port = m_port;
        o.terminals = count;
        o.autoReconnect = false;
        m_sim = std::make_unique<Simulator>(o);
        if (tune)
            for (int n = 1; n <= count; ++n)
                m_sim->configure(n, [&](kvsim::TerminalConfig& c) { tune(n, c); });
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
        for (int row = 0; row < table.count; ++row)
            if (name == table.names[row])
                return table.ids[row];
        return 0;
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
    startTerminals(2, [](int n, kvsim::TerminalConfig& c) {
        if (n == 2) {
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
    m_sim->scan(1, "7891000100103");
    int id = 0, source = -1, length = 0;
    unsigned char buffer[256] = {};
    ASSERT_TRUE(pollUntil([&] { return GetSerial(&id, &source, buffer, &length) != 0; }));
    EXPECT_EQ(id, waitLibraryId(1));
    EXPECT_EQ(source, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(length)), "7891000100103");

    m_sim->scan(1, "42", 2);
    int got = 0;
    ASSERT_TRUE(pollUntil([&] { return (got = kv_getserial(id, &source, buffer)) > 0; }));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(got)), "42");
    EXPECT_EQ(source, 1);
}

TEST_F(LinkLibrary, CardAndKeyReachTheirPolls)
{
    startLibrary();
    startTerminals(1);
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
    constexpr int kIntervalMs = 100;  // the library's silence interval, shortened for the test
    startLibrary(kIntervalMs);
    startTerminals(2);
    m_sim->silence(2, 60);
    // Terminal 1 has answered several keep-alives: longer than the two intervals a silent terminal gets.
    ASSERT_TRUE(m_sim->events().waitUntil(
        [&] {
            int keepAlives = 0;
            for (const auto& e : m_sim->events().events())
                keepAlives += e.terminal == 1 && e.dir == Direction::In && e.command == 17;
            return keepAlives >= 4;
        },
        kWait));
    ASSERT_TRUE(m_sim->events().waitUntil([&] { return !m_sim->terminal(2).isConnected(); }, kWait))
        << "the silent terminal is dropped";
    EXPECT_TRUE(m_sim->terminal(1).isConnected());
    EXPECT_GT(libraryId(1), 0);
    EXPECT_EQ(libraryId(2), 0);
}

}  // namespace
