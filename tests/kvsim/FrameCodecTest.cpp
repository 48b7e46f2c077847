// The simulator's frame codec, pinned by frames written out by hand from the packet layout
// (0x02, 16-bit little-endian command, 32-bit little-endian length, payload).
#include "FrameCodec.h"
#include "FrameParser.h"
#include "WireRecords.h"

#include <gtest/gtest.h>

using kvsim::Bytes;
using kvsim::Frame;
using kvsim::FrameCodec;
using kvsim::FrameParser;

namespace {

// One case: the command and payload to encode, and the exact bytes they must produce.
struct Golden
{
    const char *what;
    std::uint16_t command;
    Bytes payload;
    Bytes wire;
};

class GoldenFrames : public ::testing::TestWithParam<Golden>
{};

// Round trip both ways. encode must give the hand-written bytes, and parsing those bytes must give
// back one frame with the same command and payload.
TEST_P(GoldenFrames, EncodeGivesTheHandWrittenBytesAndParsingGivesThemBack)
{
    const Golden &g = GetParam();
    EXPECT_EQ(FrameCodec::encode(g.command, g.payload), g.wire) << g.what;

    std::vector<Frame> frames;
    // 1 << 20 is a payload limit far above any case here; the drop callback ignores its message.
    FrameParser parser(
        1 << 20, [&](Frame &&f) { frames.push_back(std::move(f)); }, [](const std::string &) {});
    parser.feed(g.wire.data(), g.wire.size());
    ASSERT_EQ(frames.size(), 1u) << g.what;
    EXPECT_EQ(frames[0].command, g.command);
    EXPECT_EQ(frames[0].payload, g.payload);
}

INSTANTIATE_TEST_SUITE_P(
    Ks740, GoldenFrames,
    ::testing::Values(Golden{"keep-alive", 17, {}, {0x02, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00}},
                      Golden{"identification request", 19, {}, {0x02, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00}},
                      Golden{"identification of a KV760-M, capability 32",
                             20,
                             {0x20, 0x02, 0xF8, 0x00},
                             {0x02, 0x14, 0x00, 0x04, 0x00, 0x00, 0x00, 0x20, 0x02, 0xF8, 0x00}},
                      Golden{"identification accepted",
                             21,
                             {0x01, 0x00, 0x00, 0x00},
                             {0x02, 0x15, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
                      Golden{"scan of 123",
                             83,
                             {0x03, 0x00, '1', '2', '3'},
                             {0x02, 0x53, 0x00, 0x05, 0x00, 0x00, 0x00, 0x03, 0x00, '1', '2', '3'}},
                      Golden{"fill white", 33, {0x0F, 0x01}, {0x02, 0x21, 0x00, 0x02, 0x00, 0x00, 0x00, 0x0F, 0x01}},
                      Golden{"volume reply 300",
                             179,
                             {0x2C, 0x01, 0x00, 0x00},
                             {0x02, 0xB3, 0x00, 0x04, 0x00, 0x00, 0x00, 0x2C, 0x01, 0x00, 0x00}}));

TEST(FrameHeader, DecodesCommandAndLengthLittleEndian)
{
    // Length bytes 80 00 01 00 are read low byte first: 0x80 + 0x01 * 65536 = 65664. Command bytes
    // 63 00 give 99.
    const std::uint8_t file[7] = {0x02, 0x63, 0x00, 0x80, 0x00, 0x01, 0x00};
    const auto h = FrameCodec::decodeHeader(file);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->command, 99);
    EXPECT_EQ(h->length, 65664u);

    const std::uint8_t badStart[7] = {0x01, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00};
    const std::uint8_t zeroCommand[7] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // decodeHeader rejects both a start byte other than 0x02 and command 0.
    EXPECT_FALSE(FrameCodec::decodeHeader(badStart));
    EXPECT_FALSE(FrameCodec::decodeHeader(zeroCommand));
    // 77568 = 0x012F00, written low byte first as 00 2F 01 00.
    EXPECT_EQ(FrameCodec::encodeHeader(37, 77568), (Bytes{0x02, 0x25, 0x00, 0x00, 0x2F, 0x01, 0x00}));
}

// Builds a 170-byte payload by hand at fixed offsets and checks two things: decode reads each
// field back, and encode reproduces the same bytes.
TEST(TextRecordLayout, FieldsSitAtTheirOffsets)
{
    Bytes p(170, 0);
    p[0] = 0x0F;
    p[2] = 0x69;
    const std::string text = "Coffee 500g";
    std::copy(text.begin(), text.end(), p.begin() + 4);
    const std::string font = "\\fonts\\wlucid16.bmp";
    std::copy(font.begin(), font.end(), p.begin() + 132);
    p[164] = 0x01;
    p[166] = 0x0C; // 268 blue
    p[167] = 0x01;
    p[168] = 0xFF; // 65535 transparent
    p[169] = 0xFF;
    const auto r = kvsim::TextRecord::decode(p);
    EXPECT_EQ(r.x, 15);
    EXPECT_EQ(r.y, 105);
    EXPECT_EQ(r.text, text);
    EXPECT_EQ(r.font, font);
    EXPECT_EQ(r.size, 1);
    EXPECT_EQ(r.fg, 268);
    EXPECT_EQ(r.bg, 65535);
    EXPECT_EQ(r.encode(), p);
}

// The same two packets, cut into reads at different places.
class Chunking : public ::testing::TestWithParam<std::size_t>
{};

TEST_P(Chunking, FramesDoNotDependOnHowTheStreamIsCut)
{
    // A 177-byte frame (7-byte header plus 170 payload bytes) followed by a 7-byte frame with no
    // payload, 184 bytes in all.
    Bytes stream = FrameCodec::encode(35, Bytes(170, 0x41));
    const Bytes second = FrameCodec::encode(17);
    stream.insert(stream.end(), second.begin(), second.end());

    std::vector<Frame> frames;
    FrameParser parser(
        1 << 20, [&](Frame &&f) { frames.push_back(std::move(f)); }, [](const std::string &) {});
    const std::size_t chunk = GetParam();
    // The last chunk is clipped to what is left; with chunk 100 the feeds are 100 and 84 bytes.
    for (std::size_t at = 0; at < stream.size(); at += chunk)
        parser.feed(stream.data() + at, std::min(chunk, stream.size() - at));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].command, 35);
    EXPECT_EQ(frames[0].payload, Bytes(170, 0x41));
    EXPECT_EQ(frames[1].command, 17);
    // After the last byte, no partial frame may remain pending.
    EXPECT_FALSE(parser.isMidPacket());
}

// Chunk 1 splits every header. Chunk 7 ends exactly on the first header. Chunks 3 and 8 cut across
// header and payload, and 4096 delivers everything in one feed.
INSTANTIATE_TEST_SUITE_P(ReadSizes, Chunking, ::testing::Values(1, 3, 7, 8, 100, 4096));

// Bytes placed before a valid frame, with a substring that the drop message must contain.
struct Hostile
{
    const char *what;
    Bytes junk;
    const char *logged;
};

class HostileStream : public ::testing::TestWithParam<Hostile>
{};

// The junk must be reported exactly once, and the valid frame after it must still be parsed.
TEST_P(HostileStream, IsDroppedWithALogLineAndTheNextPacketStillArrives)
{
    const Hostile &h = GetParam();
    Bytes stream = h.junk;
    const Bytes good = FrameCodec::encode(33, {0x0F, 0x01});
    stream.insert(stream.end(), good.begin(), good.end());

    std::vector<Frame> frames;
    std::vector<std::string> drops;
    // The limit here is 1000, so oversize() announcing 1001 bytes is one over.
    FrameParser parser(
        1000, [&](Frame &&f) { frames.push_back(std::move(f)); },
        [&](const std::string &why) { drops.push_back(why); });
    parser.feed(stream.data(), stream.size());
    ASSERT_EQ(frames.size(), 1u) << h.what;
    EXPECT_EQ(frames[0].command, 33);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_NE(drops[0].find(h.logged), std::string::npos) << drops[0];
}

Bytes oversize()
{
    // The full 1001 announced bytes follow the header, so the valid frame comes only after all of
    // them.
    Bytes b = FrameCodec::encodeHeader(99, 1001);
    b.resize(b.size() + 1001, 0x55);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Ks740, HostileStream,
    ::testing::Values(Hostile{"bad start byte", {0x01, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00}, "bad header 01 11"},
                      Hostile{"zero command", {0x02, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00}, "bad header 02 00"},
                      Hostile{"payload over the limit", oversize(), "announces 1001 bytes"}));

} // namespace
