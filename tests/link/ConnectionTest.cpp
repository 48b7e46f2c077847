// The listener and connection threads: handshake, keep-alive and silence, the connected-terminal
// tables and their purge, stop and restart, the registry limits, kv_waitevent.
#include "LinkFixture.h"

#include <cstring>

using namespace testpeer;

namespace {

// What a terminal does after the host's command 19. Each case must end with the connection closed
// and no id given out.
struct HandshakeCase
{
    const char *name;
    // Raw bytes: start byte 0x02, 16-bit command, 32-bit length, then the payload.
    std::vector<std::uint8_t> answer; // what the terminal sends after command 19
};

class HandshakeRefusal : public LinkFixture, public ::testing::WithParamInterface<HandshakeCase>
{};

// The host opens every connection with command 19. Whatever the answer, the socket must close and
// id 1 must stay free.
TEST_P(HandshakeRefusal, DropsTheTerminal)
{
    TestPeer peer;
    ASSERT_TRUE(peer.connect(m_port));
    const auto request = peer.receive(2000);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->command, 19);
    // An empty answer means the peer stays silent until the host's identification deadline.
    if (!GetParam().answer.empty())
        peer.sendRaw(GetParam().answer);
    EXPECT_TRUE(peer.waitClosed(3000));
    EXPECT_TRUE(waitUntil([] { return kv_ipfromid(1) == nullptr; }));
}

// Each refusal in turn: a 5-byte identification (the accepted one has 4 bytes), a command 83
// barcode before any identification, and a header promising 4 bytes that delivers only 2.
INSTANTIATE_TEST_SUITE_P(
    Link, HandshakeRefusal,
    ::testing::Values(HandshakeCase{"silence", {}},
                      HandshakeCase{"identificationOfFiveBytes", {0x02, 20, 0, 5, 0, 0, 0, 32, 2, 0xE4, 0, 0}},
                      HandshakeCase{"barcodeBeforeIdentification", {0x02, 83, 0, 3, 0, 0, 0, 1, 0, '7'}},
                      HandshakeCase{"identificationCutShort", {0x02, 20, 0, 4, 0, 0, 0, 32, 2}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LinkFixture, IdentificationGivesModelAndCapability)
{
    TestPeer peer;
    ASSERT_TRUE(peer.connect(m_port));
    ASSERT_TRUE(peer.identify(0x55F80205u)) << "capability 5, model 0x02F8 = 760";
    EXPECT_EQ(kv_getType(1), 760);
    // The identification word comes back whole, not only its model and capability parts.
    EXPECT_EQ(kv_getident(1), 0x55F80205u);
    EXPECT_STREQ(kv_ipfromid(1), "127.0.0.1");
}

// With no traffic, the host sends command 17 once the silence period has passed, sends it again
// after another period, and closes the connection after the third.
TEST_F(LinkFixture, SilentTerminalGetsTwoKeepAlivesThenIsDropped)
{
    TestPeer peer;
    ASSERT_EQ(connectTerminal(peer), 1);
    const auto start = std::chrono::steady_clock::now();
    auto first = peer.receive(kTestSilenceMs * 3);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->command, 17);
    // 20 ms of slack covers timer granularity. The keep-alive must not come early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kTestSilenceMs - 20));
    auto second = peer.receive(kTestSilenceMs * 3);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->command, 17);
    EXPECT_TRUE(peer.waitClosed(kTestSilenceMs * 3));
    EXPECT_TRUE(waitUntil([] { return kv_ipfromid(1) == nullptr; }));
}

// A valid packet resets the silence count, so two more keep-alives follow. A packet with a bad
// start byte does not, so only one more follows before the close.
TEST_F(LinkFixture, ValidPacketsRestartTheSilenceCountButBadHeadersDoNot)
{
    TestPeer peer;
    ASSERT_EQ(connectTerminal(peer), 1);
    ASSERT_EQ(peer.receive(kTestSilenceMs * 3)->command, 17);
    peer.sendPacket(36, {}); // a valid packet: the count starts again
    ASSERT_EQ(peer.receive(kTestSilenceMs * 3)->command, 17);
    ASSERT_EQ(peer.receive(kTestSilenceMs * 3)->command, 17);
    EXPECT_TRUE(peer.waitClosed(kTestSilenceMs * 3));

    TestPeer other;
    ASSERT_EQ(connectTerminal(other), 1);
    ASSERT_EQ(other.receive(kTestSilenceMs * 3)->command, 17);
    // The start byte is 0x01 instead of 0x02.
    other.sendRaw({0x01, 0, 0, 0, 0, 0, 0}); // a bad header: the count goes on
    ASSERT_EQ(other.receive(kTestSilenceMs * 3)->command, 17);
    EXPECT_TRUE(other.waitClosed(kTestSilenceMs * 3));
}

TEST_F(LinkFixture, TablesListIdentifiedTerminalsAndCloseUnidentifiedOnes)
{
    TestPeer one, pending, three;
    ASSERT_EQ(connectTerminal(one, 740), 1);
    ASSERT_TRUE(pending.connect(m_port)); // never answers command 19
    ASSERT_TRUE(pending.receive(2000));
    // A connection takes an id only once identified: the next terminal gets 2.
    ASSERT_EQ(connectTerminal(three, 760), 2);
    // A command 28 payload of 38 bytes: six bytes, then a name starting at offset 6 and
    // zero-padded.
    std::vector<std::uint8_t> uid{1, 2, 3, 4, 5, 6};
    uid.resize(38, 0);
    std::memcpy(uid.data() + 6, "Bakery", 6);
    three.sendPacket(28, uid);
    ASSERT_TRUE(waitUntil([] {
        // kv_getuid returns 1 only after the uid packet has been stored.
        char mac[18] = "", name[32];
        return kv_getuid(2, mac, name) == 1 && std::strcmp(name, "Bakery") == 0;
    }));

    KVTermTable table;
    // Filled with 0xAB, so a zero in the row past the count proves the export cleared it rather
    // than leaving it untouched.
    std::memset(&table, 0xAB, sizeof table);
    ASSERT_EQ(kv_gettermconectados(&table), &table);
    ASSERT_EQ(table.count, 2);
    EXPECT_EQ(table.ids[0], 1);
    EXPECT_EQ(table.models[0], 740);
    EXPECT_EQ(table.ids[1], 2);
    EXPECT_EQ(table.models[1], 760);
    EXPECT_STREQ(table.names[1], "Bakery");
    // Addresses are stored in the same form kv_inet_addr returns.
    EXPECT_EQ(table.ips[0], kv_inet_addr("127.0.0.1"));
    EXPECT_EQ(table.ids[2], 0) << "rows past the count are cleared";

    KVTermTableB tableB;
    ASSERT_EQ(GetTabConectados(&tableB), &tableB);
    EXPECT_EQ(tableB.count, 2);
    EXPECT_EQ(tableB.ids[1], 2);
    EXPECT_EQ(kv_gettermconectados(nullptr), nullptr);
    // The pending connection holds no id, so it is not listed in either table.
    EXPECT_TRUE(pending.waitClosed(3000)) << "the unidentified connection is closed at its deadline";
}

TEST_F(LinkFixture, WaitEventWakesOnAScanAndTimesOutOtherwise)
{
    TestPeer peer;
    ASSERT_EQ(connectTerminal(peer), 1);
    // Identifying raised an event. Waiting with zero consumes it, so the 20 ms wait below starts
    // from nothing.
    kv_waitevent(0); // forget the connect event
    EXPECT_EQ(kv_waitevent(20), 0);
    std::thread scanner([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        peer.sendBarcode("123");
    });
    EXPECT_EQ(kv_waitevent(5000), 1);
    scanner.join();
    int from = 0, source = 0, length = 0;
    unsigned char buffer[256];
    EXPECT_EQ(GetSerial(&from, &source, buffer, &length), 1);
    peer.sendBarcode("456");
    // Polled, because the scan may not have arrived within a single 100 ms wait.
    ASSERT_TRUE(waitUntil([&] { return kv_waitevent(100) == 1; }));
    EXPECT_EQ(kv_waitevent(0), 0) << "an event is reported once";
}

// With the send lock held elsewhere, sendPacket waits about kTestSendIdleMs for the lock and then
// gives up with -2 without writing.
TEST_F(LinkFixture, BusySocketMakesASenderGiveUpWithMinusTwo)
{
    TestPeer peer;
    ASSERT_EQ(connectTerminal(peer), 1);
    const auto terminal = ks740::Library::instance().registry.getById(1);
    ASSERT_TRUE(terminal);
    const auto held = terminal->acquireSend(1000);
    ASSERT_TRUE(held);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(terminal->sendPacket(17, nullptr, 0), -2);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kTestSendIdleMs - 20));
    EXPECT_FALSE(peer.receive(50)) << "nothing was sent";
}

TEST_F(LinkFixture, StopReleasesEverythingAndTheServerStartsAgain)
{
    const int descriptorsBefore = openDescriptors();
    {
        // Scoped so that the peers' sockets close before the descriptors are counted again.
        std::vector<TestPeer> peers(5);
        for (auto &peer : peers)
            ASSERT_GT(connectTerminal(peer), 0);
        peers[0].sendBarcode("unread");
        kv_finishserver();
        EXPECT_EQ(ks740::TTerminal::liveCount(), 0);
        for (auto &peer : peers)
            EXPECT_TRUE(peer.waitClosed(1000));
    }
    // kv_finishserver also closes the listening socket, so kServerDescriptors fewer remain than at
    // the start.
    EXPECT_EQ(openDescriptors(), descriptorsBefore - kServerDescriptors)
        << "every descriptor but the server's own stays closed";
    EXPECT_EQ(kv_ipfromid(1), nullptr);

    ASSERT_EQ(kv_startserver(nullptr, 0, 0), 1);
    // A restart may bind a different port, so the fixture's port is refreshed.
    m_port = ks740::Library::instance().serverPort();
    TestPeer again;
    EXPECT_EQ(connectTerminal(again), 1);
    int from = 0, source = 0, length = 0;
    unsigned char buffer[256];
    EXPECT_EQ(GetSerial(&from, &source, buffer, &length), 0) << "unread events died with their terminal";
}

TEST_F(LinkFixture, RestartOnTheSamePortBinds)
{
    kv_finishserver();
    ::setenv("KS740_PORT", std::to_string(m_port).c_str(), 1);
    EXPECT_EQ(kv_startserver(nullptr, 0, 0), 1);
    EXPECT_EQ(ks740::Library::instance().serverPort(), m_port);
    EXPECT_EQ(kv_startserver(nullptr, 0, 0), 0) << "a second server on top of the first is refused";
}

TEST_F(LinkFixture, FullRegistryRefusesTheNextTerminalAndKeepsServingTheOthers)
{
    // A longer silence period keeps the first terminals from being dropped while the rest connect.
    restartWithSilence(30000); // 254 silent terminals take a while to connect under a sanitizer
    std::vector<TestPeer> peers(254);
    for (int i = 0; i < 254; ++i)
        ASSERT_EQ(connectTerminal(peers[static_cast<std::size_t>(i)]), i + 1);

    TestPeer refused;
    ASSERT_TRUE(refused.connect(m_port));
    EXPECT_TRUE(refused.waitClosed(3000)) << "never identified: closed at its deadline";

    peers[253].sendBarcode("still served");
    int source = 0;
    unsigned char buffer[256];
    // kv_getserial returns the reading's length: "still served" is 12 bytes.
    EXPECT_TRUE(waitUntil([&] { return kv_getserial(254, &source, buffer) == 12; }));

    peers[9].close();
    ASSERT_TRUE(waitUntil([] { return kv_ipfromid(10) == nullptr; }));
    TestPeer late;
    // The lowest freed id is reused: terminal 10 left, so the late terminal gets 10.
    EXPECT_EQ(connectTerminal(late), 10) << "a freed id is given to the next terminal";

    // Full again: a terminal that identifies now takes the id of the oldest one that never spoke
    // after its handshake (terminal 1), not of terminal 254, which scanned.
    TestPeer newcomer;
    ASSERT_TRUE(newcomer.connectAndIdentify(m_port, 760));
    EXPECT_TRUE(peers[0].waitClosed(2000));
    EXPECT_TRUE(waitUntil([] { return kv_getType(1) == 760; }));
    EXPECT_EQ(kv_getType(254), 740);
}

TEST(LinkHelpers, AddressTextsAndVersion)
{
    EXPECT_EQ(kv_inet_addr("192.168.0.40"), 0x2800A8C0u);
    EXPECT_EQ(kv_inet_addr("not an address"), 0xFFFFFFFFu);
    EXPECT_EQ(KVinet_addr(nullptr), 0xFFFFFFFFu);
    EXPECT_STREQ(kv_inet_ntoa(0x2800A8C0u), "192.168.0.40");
    char text[16];
    EXPECT_STREQ(KVinet_ntoa(0x0100007Fu, text), "127.0.0.1");
    EXPECT_EQ(kv_version(), 38);
    char host[16] = "x";
    const char *ip = kv_gethostip(host);
    // kv_gethostip either returns null and empties the buffer, or fills it with an address
    // kv_inet_addr can parse.
    EXPECT_TRUE(ip == nullptr ? host[0] == '\0' : kv_inet_addr(host) != 0xFFFFFFFFu);
}

} // namespace

// An id is reused by the next terminal; a connection number never is. A thread bound to a departed
// connection reaches nobody through its id, and learns how many of its calls were refused.
TEST_F(LinkFixture, ABoundThreadNeverReachesTheTerminalThatTookADepartedOnesId)
{
    testpeer::TestPeer leaver;
    const int id = connectTerminal(leaver);
    ASSERT_GT(id, 0);
    // The connection number, unlike the id, belongs to this connection alone.
    const int leaverConnection = kv_connection(id);
    ASSERT_GT(leaverConnection, 0);
    ASSERT_TRUE(leaver.sendBarcode("123"));
    int from = 0, source = 0, length = 0;
    unsigned char code[256];
    ASSERT_TRUE(waitUntil([&] { return GetSerial(&from, &source, code, &length) != 0; }));
    EXPECT_EQ(kv_eventconnection(), leaverConnection) << "the poll names the scanning connection";

    // After binding, calls from this thread reach an id only while that id still belongs to this
    // connection.
    kv_bindconnection(leaverConnection);
    EXPECT_GT(ClearDisplay(id, 0), 0) << "bound to the connection that holds the id";
    leaver.close();
    ASSERT_TRUE(waitUntil([&] { return kv_connection(id) == 0; }));
    testpeer::TestPeer newcomer;
    // The newcomer connects from a second loopback address and identifies as a 740, taking the
    // freed id.
    ASSERT_TRUE(newcomer.connectFrom(m_port, "127.0.0.2") && newcomer.identify(testpeer::identWord(740)));
    ASSERT_TRUE(waitUntil([&] { return kv_connection(id) != 0; }));
    EXPECT_NE(kv_connection(id), leaverConnection);
    EXPECT_EQ(ClearDisplay(id, 0), 0) << "the newcomer is not the bound connection";
    // kv_getType is refused too, returning 0 instead of 740.
    EXPECT_EQ(kv_getType(id), 0);
    // Unbinding with 0 returns how many calls were refused while bound: ClearDisplay and
    // kv_getType.
    EXPECT_EQ(kv_bindconnection(0), 2) << "both calls were refused";
    EXPECT_GT(ClearDisplay(id, 0), 0) << "unbound, the id reaches the newcomer";
    const auto fill = newcomer.receive(1000);
    ASSERT_TRUE(fill);
    EXPECT_EQ(fill->command, 33);
    const auto more = newcomer.receive(100);
    // Keep-alives (command 17) may arrive. Any other packet would mean a refused call leaked
    // through.
    EXPECT_FALSE(more && more->command != 17) << "only the unbound fill reached the newcomer";
}
