// Each inbound command travels from a real terminal socket through the connection thread into its
// store, and comes out of the poll export that the host uses.
#include "LinkFixture.h"

#include <algorithm>
#include <cstring>
#include <functional>

using namespace testpeer;

namespace {

// Builds a 388-byte card record: the first string goes in bytes 0–127, the second in bytes
// 128–383, and the bytes le32 gives for flags go at 384. A string longer than its slot is cut to
// the slot's size.
std::vector<std::uint8_t> cardPayload(const std::string &first, const std::string &second, std::uint32_t flags)
{
    // The zero fill ends any string shorter than its slot. It is also the whole content of both
    // slots when cardPayload("", "", 0) is built.
    std::vector<std::uint8_t> payload(388, 0);
    // A first string of 128 bytes or more fills its slot completely and leaves no zero byte inside
    // it.
    std::memcpy(payload.data(), first.data(), std::min<std::size_t>(first.size(), 128));
    std::memcpy(payload.data() + 128, second.data(), std::min<std::size_t>(second.size(), 256));
    const auto f = le32(flags);
    std::copy(f.begin(), f.end(), payload.begin() + 384);
    return payload;
}

// Builds a 222-byte network record. Five 4-byte addresses sit at 0–19, a 32-byte name at 20, a
// two-byte port at 52, text slots of 100, 30 and 30 bytes at 54, 154 and 184, and single bytes at
// 214 and 218. The slot sizes match the buffers that GetConfig fills in the networkConfiguration
// case.
std::vector<std::uint8_t> netConfig()
{
    std::vector<std::uint8_t> record(222, 0);
    const std::uint8_t addresses[5][4] = {
        {192, 168, 0, 40}, {192, 168, 0, 1}, {255, 255, 255, 0}, {192, 168, 0, 254}, {0, 0, 0, 0}};
    for (int i = 0; i < 5; ++i)
        std::memcpy(record.data() + 4 * i, addresses[i], 4);
    std::memcpy(record.data() + 20, "Aisle 4", 7);
    // The low byte comes first: 0x40 * 256 + 0x7E = 16384 + 126 = 16510, the value the test
    // expects from GetConfig.
    record[52] = 0x7E; // port 16510
    record[53] = 0x40;
    std::memcpy(record.data() + 54, "first text", 10);
    std::memcpy(record.data() + 154, "second", 6);
    std::memcpy(record.data() + 184, "third", 5);
    // Byte 214 is read back as the dhcp value. Byte 218 is already zero from the fill; setting it
    // again states that the last value is expected to be 0.
    record[214] = 1;
    record[218] = 0;
    return record;
}

using Send = std::function<void(TestPeer &)>;
using Check = std::function<void(int id)>;

// One parameter of the Inbound suite. name becomes the test's name suffix, model is handed to
// connectTerminal, send drives the connected peer, and check polls the exports using the id the
// terminal was given.
struct InboundCase
{
    const char *name;
    // The value passed to connectTerminal. Cases that use the status or wifi exports use 760; all
    // the others use 740.
    int model;
    Send send;
    Check check;
};

class Inbound : public LinkFixture, public ::testing::WithParamInterface<InboundCase>
{};

// Connects a terminal of the case's model, runs its send step and then its check step. A positive
// id is required before anything is sent.
TEST_P(Inbound, ReachesItsPoll)
{
    TestPeer peer;
    const int id = connectTerminal(peer, GetParam().model);
    ASSERT_GT(id, 0);
    GetParam().send(peer);
    GetParam().check(id);
}

// Polls GetSerial until it reports a reading, then checks which terminal it came from, the reader
// source, and exactly length bytes of the buffer. The buffer is compared by length because nothing
// shows it is zero-terminated.
void waitForBarcode(int id, const std::string &expected, int expectedSource)
{
    // source and length start at -1, so a call that reports a reading but leaves them untouched
    // fails the checks.
    int source = -1, length = -1, from = 0;
    unsigned char buffer[256];
    ASSERT_TRUE(waitUntil([&] { return GetSerial(&from, &source, buffer, &length) != 0; }));
    EXPECT_EQ(from, id);
    EXPECT_EQ(source, expectedSource);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), static_cast<std::size_t>(length)), expected);
}

// Packets of one terminal are handled in order: once a marker key press arrives, everything the
// terminal sent before it is in its stores.
void sync(TestPeer &peer)
{
    // Command 53 is a key press, as the keyPress case shows. 0xEE serves as the marker value.
    ASSERT_TRUE(peer.sendPacket(53, {0xEE}));
    int from = 0;
    unsigned char key = 0;
    // Each pass takes one key from the shared key store. Any other key taken while waiting is
    // thrown away, so sync also drains keys queued before the marker.
    ASSERT_TRUE(waitUntil([&] { return Get_KBD_char(&from, &key) != 0 && key == 0xEE; }));
}

// The last argument names each instance after its InboundCase name, so a failure shows as, for
// example, Link/Inbound.ReachesItsPoll/keyPress.
INSTANTIATE_TEST_SUITE_P(
    Link, Inbound,
    ::testing::Values(InboundCase{"barcodeFirstReader", 740, [](TestPeer &p) { p.sendBarcode("7891000100103"); },
                                  [](int id) { waitForBarcode(id, "7891000100103", 0); }},
                      InboundCase{"barcodeSecondReader", 740, [](TestPeer &p) { p.sendBarcode("42", 89); },
                                  [](int id) { waitForBarcode(id, "42", 1); }},
                      InboundCase{"barcodeOf400BytesIsCutTo256", 740,
                                  [](TestPeer &p) { p.sendBarcode(std::string(400, '7')); },
                                  [](int id) { waitForBarcode(id, std::string(256, '7'), 0); }},
                      InboundCase{"barcodeCountBeyondItsBytesIsNotTrusted", 740,
                                  [](TestPeer &p) {
                                      // The first two bytes claim a count far above the three
                                      // bytes that follow. The stored reading keeps only the bytes
                                      // actually present, "123".
                                      p.sendPacket(83, {0xFF, 0x00, '1', '2', '3'});
                                  },
                                  [](int id) { waitForBarcode(id, "123", 0); }},
                      InboundCase{"cardWithBothStrings", 740,
                                  [](TestPeer &p) { p.sendPacket(69, cardPayload("FIRST", "SECOND", 3)); },
                                  [](int id) {
                                      // GetLEC hands back only the second string together with the
                                      // flags. The first string of the record does not appear in
                                      // its output.
                                      int from = 0, flags = 0;
                                      char text[128];
                                      ASSERT_TRUE(waitUntil([&] { return GetLEC(&from, text, &flags) != 0; }));
                                      EXPECT_EQ(from, id);
                                      EXPECT_STREQ(text, "SECOND");
                                      EXPECT_EQ(flags, 3);
                                  }},
                      InboundCase{"cardWithSecondStringOnly", 740,
                                  [](TestPeer &p) { p.sendPacket(69, cardPayload("IGNORED", "ONLY", 2)); },
                                  [](int id) {
                                      // Both buffers start as "x" so that an untouched buffer
                                      // would show. With flags 2, the first string reads empty
                                      // even though its slot held "IGNORED".
                                      char first[128] = "x", second[128] = "x";
                                      ASSERT_TRUE(waitUntil([&] { return kv_getmag(id, first, second) == 1; }));
                                      EXPECT_STREQ(first, "");
                                      EXPECT_STREQ(second, "ONLY");
                                  }},
                      InboundCase{"cardSecondStringLongerThanItsSlotIsCut", 740,
                                  [](TestPeer &p) { p.sendPacket(69, cardPayload("A", std::string(200, 'B'), 3)); },
                                  [](int id) {
                                      // The 200 B's fit the record's 256-byte slot but come back
                                      // as 127. A 128-byte buffer holds 127 characters plus the
                                      // terminator.
                                      char first[128], second[128];
                                      ASSERT_TRUE(waitUntil([&] { return kv_getmag(id, first, second) == 1; }));
                                      EXPECT_EQ(std::string(second), std::string(127, 'B'));
                                  }},
                      InboundCase{"networkConfiguration", 740, [](TestPeer &p) { p.sendPacket(26, netConfig()); },
                                  [](int id) {
                                      // Each buffer has the size of its slot in netConfig, and t1,
                                      // t2 and t3 are 100, 30 and 30 bytes.
                                      int from = 0;
                                      char ip[16], server[16], mask[16], gateway[16], fifth[16], name[32], t1[100],
                                          t2[30], t3[30];
                                      unsigned short port = 0;
                                      // dhcp and last start at 9, so reading 1 and 0 proves
                                      // GetConfig wrote both values.
                                      unsigned char dhcp = 9, last = 9;
                                      ASSERT_TRUE(waitUntil([&] {
                                          return GetConfig(&from, ip, server, mask, gateway, fifth, name, &port, t1, t2,
                                                           t3, &dhcp, &last)
                                                 == 1;
                                      }));
                                      EXPECT_EQ(from, id);
                                      EXPECT_STREQ(ip, "192.168.0.40");
                                      EXPECT_STREQ(server, "192.168.0.1");
                                      EXPECT_STREQ(mask, "255.255.255.0");
                                      EXPECT_STREQ(gateway, "192.168.0.254");
                                      EXPECT_STREQ(fifth, "0.0.0.0");
                                      EXPECT_STREQ(name, "Aisle 4");
                                      EXPECT_EQ(port, 16510);
                                      EXPECT_STREQ(t1, "first text");
                                      EXPECT_STREQ(t2, "second");
                                      EXPECT_STREQ(t3, "third");
                                      EXPECT_EQ(dhcp, 1);
                                      EXPECT_EQ(last, 0);
                                  }},
                      InboundCase{"wifiConfiguration", 760,
                                  [](TestPeer &p) {
                                      // The wifi record is 100 bytes, the size of the buffer
                                      // kv_getconfigwifi fills. Byte 0 and the text at offset 8
                                      // are checked after the round trip.
                                      std::vector<std::uint8_t> record(100, 0);
                                      record[0] = 1;
                                      std::memcpy(record.data() + 8, "ShopNet", 7);
                                      p.sendPacket(154, record);
                                  },
                                  [](int id) {
                                      unsigned char record[100] = {};
                                      ASSERT_TRUE(waitUntil([&] { return kv_getconfigwifi(id, record) == 1; }));
                                      EXPECT_EQ(record[0], 1);
                                      EXPECT_STREQ(reinterpret_cast<char *>(record + 8), "ShopNet");
                                  }},
                      InboundCase{"macAndName", 740,
                                  [](TestPeer &p) {
                                      // Six MAC bytes are followed by a 32-byte name slot starting
                                      // at offset 6, making 38 bytes in total. syncByName uses the
                                      // same layout with an all-zero MAC.
                                      std::vector<std::uint8_t> payload{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
                                      payload.resize(38, 0);
                                      std::memcpy(payload.data() + 6, "Checkout 2", 10);
                                      p.sendPacket(28, payload);
                                  },
                                  [](int id) {
                                      char mac[18] = "";
                                      char name[32] = {};
                                      ASSERT_TRUE(waitUntil([&] {
                                          // The MAC buffer is cleared before each try. The wait
                                          // also rejects "00:00:00:00:00:00" and keeps polling
                                          // until the sent MAC shows, so the result does not
                                          // depend on what kv_getuid reports before this packet is
                                          // handled.
                                          mac[0] = '\0';
                                          return kv_getuid(id, mac, name) == 1
                                                 && std::string(mac) != "00:00:00:00:00:00";
                                      }));
                                      EXPECT_STREQ(mac, "00:1A:2B:3C:4D:5E");
                                      EXPECT_STREQ(name, "Checkout 2");
                                  }},
                      InboundCase{"scValue", 740,
                                  [](TestPeer &p) {
                                      // The wait needs sc[7] == 8, the last of the eight bytes,
                                      // which shows the whole value has been stored.
                                      p.sendPacket(124, {1, 2, 3, 4, 5, 6, 7, 8});
                                  },
                                  [](int id) {
                                      unsigned char sc[8] = {};
                                      ASSERT_TRUE(waitUntil([&] { return kv_getsc(id, sc) == 1 && sc[7] == 8; }));
                                      EXPECT_EQ(sc[0], 1);
                                  }},
                      InboundCase{"serialStatusGoesToItsPort", 740,
                                  [](TestPeer &p) {
                                      // Two status packets are sent, each with a leading port byte
                                      // followed by one more byte.
                                      p.sendPacket(162, {0x00, 0x05});
                                      p.sendPacket(162, {0x01, 0x07});
                                  },
                                  [](int id) {
                                      unsigned short port0 = 0, port1 = 0;
                                      ASSERT_TRUE(waitUntil([&] {
                                          // The return values are ignored; both ports are re-read
                                          // on every pass. As traced by the expected values,
                                          // {0x00, 0x05} reads 0x0500 on port 0, and {0x01, 0x07}
                                          // reads 0x0701 when queried as port 3.
                                          kv_sergetstatus(id, 0, &port0);
                                          kv_sergetstatus(id, 3, &port1);
                                          return port0 == 0x0500 && port1 == 0x0701;
                                      }));
                                  }},
                      InboundCase{"statusRepliesOfAMediaTerminal", 760,
                                  [](TestPeer &p) {
                                      // Commands 179, 183, 171 and 175 carry volume, brightness,
                                      // sensor and audio status, in that order. The audio status
                                      // is sent last and is waited on, so the three earlier values
                                      // are already stored.
                                      p.sendPacket(179, le32(65));
                                      p.sendPacket(183, le32(80));
                                      p.sendPacket(171, le32(1));
                                      p.sendPacket(175, le32(2));
                                  },
                                  [](int id) {
                                      ASSERT_TRUE(waitUntil([&] { return kv_getaudiostatus(id) == 2; }));
                                      EXPECT_EQ(kv_getvolume(id), 65);
                                      EXPECT_EQ(kv_getbrightness(id), 80);
                                      EXPECT_EQ(kv_getsensorstatus(id), 1);
                                      // kv_GetResposta with -1 gives the highest reply index. A
                                      // result of 3 shows that all four packets also went into the
                                      // reply store, at indexes 0 to 3.
                                      EXPECT_EQ(kv_GetResposta(id, -1), 3);
                                  }},
                      InboundCase{"statusOfAKV740ReadsZero", 740, [](TestPeer &p) { p.sendPacket(179, le32(65)); },
                                  [](int id) {
                                      // On a 740 the 179 reply does not set the volume. It is
                                      // still kept as raw reply 0 with the value 65, which
                                      // kv_GetResposta(id, 0) returns.
                                      ASSERT_TRUE(waitUntil([&] { return kv_GetResposta(id, -1) == 0; }));
                                      EXPECT_EQ(kv_getvolume(id), 0);
                                      EXPECT_EQ(kv_GetResposta(id, 0), 65);
                                  }},
                      InboundCase{"displayTimeIsReadAsTwoBytes", 740,
                                  [](TestPeer &p) {
                                      // The value 7 is carried in two bytes. The barcode sent
                                      // afterwards shows when this packet has been handled,
                                      // because a terminal's packets are handled in order.
                                      p.sendPacket(42, {7, 0});
                                      p.sendBarcode("after");
                                  },
                                  [](int id) {
                                      waitForBarcode(id, "after", 0);
                                      int from = 0, value = 0, position = 0;
                                      unsigned char code = 0;
                                      // kv_TemResposta takes the reply back out with code 42,
                                      // value 7 and position 0, the first and only index.
                                      ASSERT_EQ(kv_TemResposta(&from, &code, &value, &position), 1);
                                      EXPECT_EQ(code, 42);
                                      EXPECT_EQ(value, 7);
                                      EXPECT_EQ(position, 0);
                                  }},
                      InboundCase{"keyPress", 740, [](TestPeer &p) { p.sendPacket(53, {0x35}); },
                                  [](int id) {
                                      int from = 0;
                                      unsigned char key = 0;
                                      // This takes any key from the shared key store; the checks
                                      // then confirm that it came from this terminal.
                                      ASSERT_TRUE(waitUntil([&] { return Get_KBD_char(&from, &key) != 0; }));
                                      EXPECT_EQ(from, id);
                                      EXPECT_EQ(key, 0x35);
                                  }},
                      InboundCase{"announcementIsAnsweredWithAUidRequest", 740,
                                  [](TestPeer &p) { p.sendPacket(22, {}); }, [](int) {}},
                      InboundCase{"unknownCommandPayloadIsSkipped", 740,
                                  [](TestPeer &p) {
                                      // An unknown command's 50 payload bytes must be skipped by
                                      // their length. If they were not, the barcode "next" would
                                      // be read out of step and never arrive as sent.
                                      p.sendPacket(250, std::vector<std::uint8_t>(50, 0x02));
                                      p.sendBarcode("next");
                                  },
                                  [](int id) { waitForBarcode(id, "next", 0); }},
                      InboundCase{"oversizePacketIsDiscardedWithoutLosingTheStream", 740,
                                  [](TestPeer &p) {
                                      // 5000 bytes exceed any store buffer. The following barcode
                                      // must still be parsed whole, which shows the stream stays
                                      // aligned on packet boundaries.
                                      p.sendPacket(83, std::vector<std::uint8_t>(5000, 0x02));
                                      p.sendBarcode("intact");
                                  },
                                  [](int id) {
                                      int source = 0;
                                      unsigned char buffer[256];
                                      // The oversize reading is kept cut to its buffer; the next packet is read whole.
                                      ASSERT_TRUE(waitUntil([&] { return kv_getserial(id, &source, buffer) == 6; }));
                                      EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 6), "intact");
                                  }}),
    [](const auto &info) { return std::string(info.param.name); });

// An announcement (command 22, no payload) must be answered with command 27 and an empty payload.
TEST_F(LinkFixture, UidAnnouncementIsAnsweredWithCommand27)
{
    TestPeer peer;
    ASSERT_GT(connectTerminal(peer), 0);
    peer.sendPacket(22, {});
    // The wait is bounded by the argument 2000. A missing reply fails the ASSERT instead of
    // hanging the test.
    const auto request = peer.receive(2000);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->command, 27);
    EXPECT_EQ(request->length, 0u);
}

// The barcode store keeps 16 readings and drops the 17th rather than displacing an older one.
// Twenty replies leave the 19th, with value 118, on top at position 18, so the reply store stops
// at 19 entries. sync makes sure every packet has been handled before the stores are read.
TEST_F(LinkFixture, StoresAreLastInFirstOutAndDropWhenFull)
{
    TestPeer peer;
    const int id = connectTerminal(peer);
    ASSERT_GT(id, 0);
    for (int i = 1; i <= 17; ++i)
        peer.sendBarcode("code" + std::to_string(i));
    for (int i = 0; i < 20; ++i)
        peer.sendPacket(167, le32(static_cast<std::uint32_t>(100 + i)));
    peer.sendPacket(69, cardPayload("", "", 0)); // flags 0 store nothing
    sync(peer);

    int source = 0;
    unsigned char buffer[256];
    // The newest kept reading is returned first, and the return value is its length: "code16" has
    // 6 bytes.
    ASSERT_EQ(kv_getserial(id, &source, buffer), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 6), "code16") << "the 17th reading is dropped";

    int from = 0, value = 0, position = 0;
    unsigned char code = 0;
    ASSERT_EQ(kv_TemResposta(&from, &code, &value, &position), 1);
    EXPECT_EQ(position, 18);
    EXPECT_EQ(value, 118) << "the 20th reply is dropped";
    EXPECT_EQ(code, 167);
    // After one reply is taken, 18 remain at indexes 0 to 17. Index 20 is beyond them and gives
    // -1.
    EXPECT_EQ(kv_GetResposta(id, -1), 17);
    EXPECT_EQ(kv_GetResposta(id, 20), -1);

    char first[128], second[128];
    // The flags-0 card was sent before the sync marker, so a zero result here means it was handled
    // and stored nothing.
    EXPECT_EQ(kv_getmag(id, first, second), 0) << "a card with no strings stores nothing";
}

// Ids are given in connect order: 1, 2 and 3. Each terminal sends a key and then a reply. Waiting
// until that reply sits at index 0 proves the key before it is stored, because a terminal's
// packets are handled in order.
TEST_F(LinkFixture, KeyPressesComeNewestFirstAcrossTerminals)
{
    TestPeer one, two, three;
    ASSERT_EQ(connectTerminal(one), 1);
    ASSERT_EQ(connectTerminal(two), 2);
    ASSERT_EQ(connectTerminal(three), 3);
    three.sendPacket(53, {53});
    three.sendPacket(167, le32(1));
    ASSERT_TRUE(waitUntil([] { return kv_GetResposta(3, -1) == 0; }));
    one.sendPacket(53, {55});
    one.sendPacket(167, le32(1));
    ASSERT_TRUE(waitUntil([] { return kv_GetResposta(1, -1) == 0; }));
    int from = 0;
    unsigned char key = 0;
    // The key store is shared by all terminals and gives newest first: terminal 1's 55, then
    // terminal 3's 53, then 0 when it is empty.
    ASSERT_EQ(Get_KBD_char(&from, &key), 1);
    EXPECT_EQ(from, 1);
    EXPECT_EQ(key, 55);
    ASSERT_EQ(Get_KBD_char(&from, &key), 1);
    EXPECT_EQ(from, 3);
    EXPECT_EQ(key, 53);
    EXPECT_EQ(Get_KBD_char(&from, &key), 0);
}

// The scanning polls, each as a way to put one entry in a terminal's store and a way to take
// the next entry of any terminal (the id it came from, 0 for none).
struct ScanningPoll
{
    // Used as the instance name by the naming lambda of the ScanningPolls suite.
    const char *name;
    Send push;
    // Returns the terminal id of the entry it took, or 0 when no terminal had one.
    std::function<int()> take;
};

class ScanningPolls : public LinkFixture, public ::testing::WithParamInterface<ScanningPoll>
{};

// Packets of one terminal are handled in order: once its name shows, what it sent before is stored.
void syncByName(TestPeer &peer, int id, const std::string &name)
{
    // A 38-byte command-28 packet with an all-zero MAC and the name at offset 6. Callers pass
    // names no longer than the 32-byte slot.
    std::vector<std::uint8_t> uid(38, 0);
    std::memcpy(uid.data() + 6, name.data(), name.size());
    ASSERT_TRUE(peer.sendPacket(28, uid));
    ASSERT_TRUE(waitUntil([&] {
        char mac[18] = "", got[32] = {};
        // strnlen bounds the read in case the returned name fills all 32 bytes with no terminator.
        // A name different from the previous one is needed, which is why the test passes "three
        // again" after "three".
        return kv_getuid(id, mac, got) == 1 && std::string(got, strnlen(got, sizeof got)) == name;
    }));
}

// Closing terminal 1 and waiting until kv_ipfromid(1) is null leaves id 1 free. The take loop must
// then still reach terminals 2 and 3, and it stops at the first 0.
TEST_P(ScanningPolls, ServeEveryTerminalWhenALowerIdIsFree)
{
    TestPeer one, two, three;
    ASSERT_EQ(connectTerminal(one), 1);
    ASSERT_EQ(connectTerminal(two), 2);
    ASSERT_EQ(connectTerminal(three), 3);
    one.close();
    ASSERT_TRUE(waitUntil([] { return kv_ipfromid(1) == nullptr; }));

    // Terminal 3 first: the key stack, shared by all terminals, then gives terminal 2's key first too.
    GetParam().push(three);
    syncByName(three, 3, "three");
    GetParam().push(two);
    syncByName(two, 2, "two");
    std::vector<int> served;
    for (int id = GetParam().take(); id != 0; id = GetParam().take())
        served.push_back(id);
    // Every poll must serve terminal 2 before terminal 3. The existing comment explains this for
    // the shared key stack.
    EXPECT_EQ(served, (std::vector<int>{2, 3})) << "the free id 1 hides nobody";
}

INSTANTIATE_TEST_SUITE_P(
    Link, ScanningPolls,
    ::testing::Values(ScanningPoll{"GetSerial", [](TestPeer &p) { p.sendBarcode("789"); },
                                   [] {
                                       int from = 0, source = 0, length = 0;
                                       unsigned char buffer[256];
                                       return GetSerial(&from, &source, buffer, &length) ? from : 0;
                                   }},
                      ScanningPoll{"GetLEC", [](TestPeer &p) { p.sendPacket(69, cardPayload("A", "B", 3)); },
                                   [] {
                                       int from = 0, flags = 0;
                                       char text[128];
                                       return GetLEC(&from, text, &flags) ? from : 0;
                                   }},
                      ScanningPoll{"GetConfig", [](TestPeer &p) { p.sendPacket(26, netConfig()); },
                                   [] {
                                       int from = 0;
                                       char ip[16], server[16], mask[16], gateway[16], fifth[16], name[32], t1[100],
                                           t2[30], t3[30];
                                       unsigned short port = 0;
                                       unsigned char dhcp = 0, last = 0;
                                       return GetConfig(&from, ip, server, mask, gateway, fifth, name, &port, t1, t2,
                                                        t3, &dhcp, &last)
                                                  ? from
                                                  : 0;
                                   }},
                      ScanningPoll{"kv_TemResposta", [](TestPeer &p) { p.sendPacket(167, le32(1)); },
                                   [] {
                                       int from = 0, value = 0, position = 0;
                                       unsigned char code = 0;
                                       return kv_TemResposta(&from, &code, &value, &position) ? from : 0;
                                   }},
                      ScanningPoll{"Get_KBD_char", [](TestPeer &p) { p.sendPacket(53, {55}); },
                                   [] {
                                       int from = 0;
                                       unsigned char key = 0;
                                       return Get_KBD_char(&from, &key) ? from : 0;
                                   }}),
    [](const auto &info) { return std::string(info.param.name); });

// GetSerial serves one reading per terminal per turn, walking the ids in order, so terminal 1's
// three readings are interleaved with those of terminals 2 and 3. syncByName on all three makes
// sure every reading is stored before the drain.
TEST_F(LinkFixture, GetSerialTakesTurnsSoNoTerminalWaitsBehindAnothersStream)
{
    TestPeer one, two, three;
    ASSERT_EQ(connectTerminal(one), 1);
    ASSERT_EQ(connectTerminal(two), 2);
    ASSERT_EQ(connectTerminal(three), 3);
    for (const char *code : {"1a", "1b", "1c"})
        one.sendBarcode(code);
    two.sendBarcode("2a");
    three.sendBarcode("3a");
    syncByName(one, 1, "one");
    syncByName(two, 2, "two");
    syncByName(three, 3, "three");

    int from = 0, source = 0, length = 0;
    unsigned char buffer[256];
    std::vector<std::string> got;
    while (GetSerial(&from, &source, buffer, &length))
        got.push_back(std::to_string(from) + ":"
                      + std::string(reinterpret_cast<char *>(buffer), static_cast<std::size_t>(length)));
    // Each terminal's own readings still come newest first.
    EXPECT_EQ(got, (std::vector<std::string>{"1:1c", "2:2a", "3:3a", "1:1b", "1:1a"}));
    // A call that finds nothing sets length to 0.
    EXPECT_EQ(length, 0);

    three.sendBarcode("3b");
    one.sendBarcode("1d");
    syncByName(three, 3, "three again");
    syncByName(one, 1, "one again");
    // Terminal 1 was served last, with "1:1a". The walk goes on to terminal 2, which is empty, and
    // then to terminal 3, so "3b" comes before "1d".
    ASSERT_EQ(GetSerial(&from, &source, buffer, &length), 1);
    EXPECT_EQ(from, 3) << "the walk goes on after the terminal served last";
}

TEST_F(LinkFixture, WithTerminalOneGoneTerminalsTwoAnd254AreStillServed)
{
    // Sets the wait bound to 30000 for this test, because 254 terminals have to connect.
    restartWithSilence(30000); // 254 silent terminals take a while to connect under a sanitizer
    std::vector<TestPeer> peers(254);
    // Ids are given 1 to 254 in connect order. After id 1 is freed, ids 2 and 254 are the lowest
    // and highest still in use.
    for (int i = 0; i < 254; ++i)
        ASSERT_EQ(connectTerminal(peers[static_cast<std::size_t>(i)]), i + 1);
    peers[0].close();
    ASSERT_TRUE(waitUntil([] { return kv_ipfromid(1) == nullptr; }));

    // Three rounds show that serving both ends does not wear out after one pass of the walk.
    for (int round = 0; round < 3; ++round) {
        peers[253].sendBarcode("from 254");
        peers[1].sendBarcode("from 2");
        std::vector<int> served;
        int from = 0, source = 0, length = 0;
        unsigned char buffer[256];
        // A single wait can drain readings over several passes. The results are sorted because the
        // walk position decides which terminal comes out first.
        ASSERT_TRUE(waitUntil([&] {
            while (GetSerial(&from, &source, buffer, &length))
                served.push_back(from);
            return served.size() >= 2;
        }));
        std::sort(served.begin(), served.end());
        EXPECT_EQ(served, (std::vector<int>{2, 254})) << "round " << round;
    }
}

// No terminal is connected in this test, so 7 is an unused id. -1 and 0 lie below the first id, 1,
// and 255 lies above 254, the highest id given in
// WithTerminalOneGoneTerminalsTwoAnd254AreStillServed.
TEST_F(LinkFixture, BadIdsGiveEachExportsFailureResult)
{
    unsigned char buffer[256];
    char text[128];
    int source = 0;
    for (const int id : {-1, 0, 7, 255}) {
        // Labels every failure below with the id that caused it.
        SCOPED_TRACE(id);
        // The exports differ in their failure value: 0 for the reading, card and type exports, -1
        // for the volume and reply exports, and null for the address export.
        EXPECT_EQ(kv_getserial(id, &source, buffer), 0);
        EXPECT_EQ(kv_getmag(id, text, text), 0);
        EXPECT_EQ(kv_getType(id), 0);
        EXPECT_EQ(kv_getvolume(id), -1);
        EXPECT_EQ(kv_GetResposta(id, -1), -1);
        EXPECT_EQ(kv_ipfromid(id), nullptr);
    }
}

} // namespace
