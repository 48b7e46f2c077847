// Sends with a deadline: a terminal that stops reading its socket is disconnected once a packet
// cannot progress for the stall time, never holds up the other terminals, and never holds up
// kv_finishserver.
#include "LinkFixture.h"

#include <future>
#include <sys/ioctl.h>
#include <sys/socket.h>

using namespace testpeer;

namespace {

// More than loopback's socket buffers on both sides can hold, so a peer that reads nothing
// stops the send part-way.
constexpr std::size_t kBigFileBytes = 32u << 20;
constexpr int kTestStallMs = 300;

int bytesWaiting(const TestPeer &peer)
{
    int waiting = 0;
    ::ioctl(peer.socket(), FIONREAD, &waiting);
    return waiting;
}

class SendDeadline : public LinkFixture
{
protected:
    void restartWith(int silenceMs, int stallMs)
    {
        kv_finishserver();
        ks740::Library::instance().timings.silenceIntervalMs = silenceMs;
        ks740::Library::instance().timings.sendStallMs = stallMs;
        ASSERT_EQ(kv_startserver(nullptr, 0, 0), 1);
        m_port = ks740::Library::instance().serverPort();
    }

    // Sends the big file to the terminal on another thread; the future holds kv_sendfileptr's result.
    std::future<int> sendBigFile(int terminalId)
    {
        return std::async(std::launch::async, [this, terminalId] {
            char descriptor[128] = "APPS\\big.bin";
            return kv_sendfileptr(terminalId, descriptor, m_bigFile.data(), static_cast<int>(m_bigFile.size()));
        });
    }

    std::vector<unsigned char> m_bigFile = std::vector<unsigned char>(kBigFileBytes, 0x5A);
};

TEST_F(SendDeadline, ATerminalThatStopsReadingIsDroppedAndTheOthersAreServedMeanwhile)
{
    restartWith(30000, kTestStallMs);
    TestPeer stuck, reader;
    const int stuckId = connectTerminal(stuck);
    const int readerId = connectTerminal(reader);
    ASSERT_GT(stuckId, 0);
    ASSERT_GT(readerId, 0);

    std::future<int> send = sendBigFile(stuckId);
    ASSERT_TRUE(waitUntil([&] { return bytesWaiting(stuck) > 0; })) << "the file started";
    for (int i = 0; i < 3; ++i) {
        ASSERT_GT(kv_sendlive(readerId), 0);
        const auto packet = reader.receive(2000);
        ASSERT_TRUE(packet) << "the other terminal is served while the stuck one holds its own socket";
    }

    ASSERT_EQ(send.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(send.get(), -1) << "a send that cannot progress fails";
    EXPECT_TRUE(waitUntil([&] { return kv_ipfromid(stuckId) == nullptr; })) << "and its terminal is disconnected";
    EXPECT_NE(kv_ipfromid(readerId), nullptr);
    EXPECT_GT(kv_sendlive(readerId), 0);
    EXPECT_TRUE(reader.receive(2000));
}

TEST_F(SendDeadline, FinishServerDoesNotWaitForATerminalThatStopsReading)
{
    restartWith(30000, ks740::kSendStallMs); // the shipped 10 s: shutdown must not wait for it
    TestPeer stuck;
    const int stuckId = connectTerminal(stuck);
    ASSERT_GT(stuckId, 0);
    std::future<int> send = sendBigFile(stuckId);
    ASSERT_TRUE(waitUntil([&] { return bytesWaiting(stuck) > 0; }));
    // Once the buffers are full the sender sits in its wait for room.
    int before = -1;
    ASSERT_TRUE(waitUntil([&] {
        const int now = bytesWaiting(stuck);
        const bool settled = now == before;
        before = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return settled;
    }));
    ASSERT_EQ(send.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    const auto start = std::chrono::steady_clock::now();
    kv_finishserver();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    ASSERT_EQ(send.wait_for(std::chrono::seconds(3)), std::future_status::ready) << "the sender was woken";
    EXPECT_EQ(send.get(), -1);
}

// A host answering many terminals asks before it sends: a terminal that reads nothing is reported
// by kv_nextroom once it has read enough for a whole answer, or once it took nothing for the stall
// (and is then disconnected); meanwhile nobody waits in a send to it.
TEST_F(SendDeadline, ASlowReaderIsReportedOnceItHasRoomOrDroppedAfterTheStall)
{
    constexpr int kAnswerBytes = 136 * 1024;
    restartWith(30000, 1000);
    const std::vector<unsigned char> palette(768, 7), pixels(480 * 272, 9);
    // Sends full screens while a whole one fits, as a host that asks first does: none of them waits.
    auto fill = [&](int id) {
        for (int i = 0; i < 400 && kv_hasroom(id, kAnswerBytes) == 1; ++i)
            if (kv_sendimage(id, palette.data(), pixels.data()) != 1)
                return false;
        return kv_hasroom(id, kAnswerBytes) == 0;
    };

    TestPeer slow, stalled;
    const int slowId = connectTerminal(slow, 760);
    const int stalledId = connectTerminal(stalled, 760);
    ASSERT_GT(slowId, 0);
    ASSERT_GT(stalledId, 0);
    EXPECT_EQ(kv_hasroom(slowId, kAnswerBytes), 1);
    EXPECT_EQ(kv_hasroom(255, kAnswerBytes), -1);
    ASSERT_TRUE(fill(slowId)) << "the socket never filled";
    ASSERT_TRUE(fill(stalledId)) << "the socket never filled";
    ASSERT_EQ(kv_watchroom(slowId, kAnswerBytes), 1);
    ASSERT_EQ(kv_watchroom(stalledId, kAnswerBytes), 1);
    EXPECT_EQ(kv_watchedroom(), 2);
    EXPECT_EQ(kv_nextroom(200), 0) << "nothing was read yet";

    // The slow one reads now; the stalled one never does.
    std::vector<int> reported;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    unsigned char scratch[65536];
    while (reported.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        while (::recv(slow.socket(), scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
        }
        if (const int id = kv_nextroom(20); id > 0)
            reported.push_back(id);
    }
    EXPECT_EQ(reported, (std::vector<int>{slowId, stalledId})) << "the reader has room first, the stalled one later";
    EXPECT_TRUE(waitUntil([&] { return kv_ipfromid(stalledId) == nullptr; })) << "the stalled one is disconnected";
    EXPECT_NE(kv_ipfromid(slowId), nullptr);
    EXPECT_EQ(kv_hasroom(slowId, kAnswerBytes), 1);
    EXPECT_EQ(kv_watchedroom(), 0);
}

} // namespace
