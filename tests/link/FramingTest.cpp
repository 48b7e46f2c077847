// Packet framing on a real socket pair: the header codec, short and bad headers, silence, sends.
#include "Framing.h"
#include "TestPeer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

using namespace ks740;

namespace {

// A connected pair of Unix stream sockets. The code reads from fds[0], and the test writes and
// reads at fds[1].
class SocketPair
{
public:
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    // fds[1] is closed only if closePeer has not already closed it and set it to -1.
    ~SocketPair()
    {
        ::close(fds[0]);
        if (fds[1] >= 0)
            ::close(fds[1]);
    }
    void write(const std::vector<std::uint8_t> &bytes)
    {
        ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void closePeer()
    {
        ::close(fds[1]);
        fds[1] = -1;
    }
    // A non-blocking read of whatever has arrived, up to 4096 bytes. With nothing waiting, it
    // returns an empty vector.
    std::vector<std::uint8_t> readAvailable()
    {
        std::vector<std::uint8_t> bytes(4096);
        const ssize_t n = ::recv(fds[1], bytes.data(), bytes.size(), MSG_DONTWAIT);
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return bytes;
    }
    int fds[2] = {-1, -1};
};

struct HeaderCase
{
    const char *name;
    HeaderBytes bytes;
    int command;
    std::uint32_t length;
};

class HeaderDecode : public ::testing::TestWithParam<HeaderCase>
{};

TEST_P(HeaderDecode, GivesCommandAndLength)
{
    // Preset to 0xDEADBEEF so the reject cases can check that length is left untouched.
    std::uint32_t length = 0xDEADBEEF;
    EXPECT_EQ(decodeHeader(GetParam().bytes, &length), GetParam().command);
    EXPECT_EQ(length, GetParam().length);
}

// Headers are 0x02, a 16-bit little-endian command, then a 32-bit little-endian length. fileSend
// gives 0x0063 = 99 and 0x00010080 = 65664. A start byte other than 0x02, or command 0, returns 0.
INSTANTIATE_TEST_SUITE_P(Framing, HeaderDecode,
                         ::testing::Values(HeaderCase{"keepAlive", {0x02, 0x11, 0, 0, 0, 0, 0}, 17, 0},
                                           HeaderCase{
                                               "fileSend", {0x02, 0x63, 0x00, 0x80, 0x00, 0x01, 0x00}, 99, 65664},
                                           HeaderCase{"largestCommand", {0x02, 0xFF, 0xFF, 1, 0, 0, 0}, 65535, 1},
                                           HeaderCase{"badStartByte", {0x01, 0x11, 0, 0, 0, 0, 0}, 0, 0xDEADBEEF},
                                           HeaderCase{"commandZero", {0x02, 0, 0, 5, 0, 0, 0}, 0, 0xDEADBEEF}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Framing, EncodeIsTheInverseOfDecode)
{
    // Encoding 99 and 65664 yields the same seven bytes the fileSend decode case reads.
    const HeaderBytes bytes = encodeHeader(99, 65664);
    EXPECT_EQ(bytes, (HeaderBytes{0x02, 0x63, 0x00, 0x80, 0x00, 0x01, 0x00}));
}

TEST(Framing, BadHeaderIsDroppedAndTheNextOneRead)
{
    SocketPair pair;
    // A header with start byte 0x01, then a valid one for command 0x53 = 83 with length 3.
    pair.write({0x01, 0x11, 0, 0, 0, 0, 0, 0x02, 0x53, 0, 3, 0, 0, 0});
    std::uint32_t length = 0;
    // The first call consumes the bad seven bytes and returns 0. The next call reads the good
    // header.
    EXPECT_EQ(receiveHeader(pair.fds[0], 1000, &length), 0);
    EXPECT_EQ(receiveHeader(pair.fds[0], 1000, &length), 83);
    EXPECT_EQ(length, 3u);
}

TEST(Framing, HeaderSplitAcrossWritesIsCompleted)
{
    SocketPair pair;
    pair.write({0x02, 0x53});
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // The remaining five bytes arrive 30 ms later. The read must wait and join them to the
        // first two: command 0x0053 = 83, length 9.
        pair.write({0x00, 0x09, 0x00, 0x00, 0x00});
    });
    std::uint32_t length = 0;
    EXPECT_EQ(receiveHeader(pair.fds[0], 1000, &length), 83);
    EXPECT_EQ(length, 9u);
    late.join();
}

TEST(Framing, SilenceAndCloseAreTold)
{
    SocketPair pair;
    std::uint32_t length = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(receiveHeader(pair.fds[0], 150, &length), -1);
    // The 10 ms margin allows for timer granularity while still catching a timeout that fires much
    // too early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140)) << "timed out early";
    pair.write({0x02, 0x11});
    pair.closePeer();
    // Two header bytes followed by a close give -2, and every later read stays at -2.
    EXPECT_EQ(receiveHeader(pair.fds[0], 150, &length), -2) << "a header cut by a close is not a header";
    EXPECT_EQ(receiveHeader(pair.fds[0], 150, &length), -2);
}

TEST(Framing, SendPacketSendsHeaderThenPayload)
{
    SocketPair pair;
    // The return value is the number of bytes written: 7 for a header alone.
    EXPECT_EQ(sendPacket(pair.fds[0], nullptr, 0, 17, 0), 7);
    EXPECT_EQ(pair.readAvailable(), (std::vector<std::uint8_t>{0x02, 0x11, 0, 0, 0, 0, 0}));

    const std::uint8_t palette[3] = {1, 2, 3};
    // The header announces 1000 (0xE8, 0x03 little-endian) while only the 3 payload bytes follow,
    // so 10 bytes are written.
    EXPECT_EQ(sendPacket(pair.fds[0], palette, 3, 37, 1000), 10) << "header length may exceed the payload";
    EXPECT_EQ(pair.readAvailable(), (std::vector<std::uint8_t>{0x02, 37, 0, 0xE8, 0x03, 0, 0, 1, 2, 3}));
}

TEST(Framing, SendToAClosedPeerFailsWithoutKillingTheProcess)
{
    SocketPair pair;
    pair.closePeer();
    // A send to a closed peer must return -1 rather than end the process.
    EXPECT_EQ(sendPacket(pair.fds[0], nullptr, 0, 17, 0), -1);
    // Sending zero bytes succeeds with 0 even though the peer is gone.
    EXPECT_EQ(sendAll(pair.fds[0], "x", 0), 0);
}

} // namespace
