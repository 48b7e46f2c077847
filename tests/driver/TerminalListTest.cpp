// Hellos, terminal numbers, the connected-terminal table and connections the library refuses.
#include "DriverFixture.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

// A hello model and the value iTypeTerm is expected to give for it: 1 for 710, 720 and 730, and 2
// for 750 and 770.
struct ModelCase
{
    int model;
    int type;
};

class TerminalHello : public DriverFixture, public ::testing::WithParamInterface<ModelCase>
{};

TEST_P(TerminalHello, IsListedWithItsModelAndType)
{
    const ModelCase c = GetParam();
    auto terminal = helloTerminal(c.model, "LOJA-CAIXA-01");
    // The first terminal on a fresh fixture gets number 1.
    ASSERT_EQ(terminal->number(), 1);
    const KS710TermTable t = table();
    ASSERT_EQ(t.count, 1);
    EXPECT_STREQ(t.names[0], "LOJA-CAIXA-01");
    EXPECT_EQ(t.ids[0], 1);
    // Addresses are held in network byte order, hence the htonl on the loopback constant.
    EXPECT_EQ(t.ips[0], htonl(INADDR_LOOPBACK));
    EXPECT_EQ(t.models[0], c.model);
    EXPECT_EQ(d()->iTypeTerm(1), c.type);
}

// Instances are named after the model, such as KV750.
INSTANTIATE_TEST_SUITE_P(Models, TerminalHello,
                         ::testing::Values(ModelCase{710, 1}, ModelCase{720, 1}, ModelCase{730, 1}, ModelCase{750, 2},
                                           ModelCase{770, 2}),
                         [](const auto &info) { return "KV" + std::to_string(info.param.model); });

using TerminalNumbers = DriverFixture;

TEST_F(TerminalNumbers, LowestFreeNumberIsReusedAfterADisconnect)
{
    auto first = helloTerminal(750, "A");
    auto second = helloTerminal(710, "B");
    EXPECT_EQ(first->number(), 1);
    EXPECT_EQ(second->number(), 2);
    first->close();
    // The disconnect is noticed by the library's own thread, so the test polls until number 1
    // leaves the table.
    ASSERT_TRUE(waitUntil([&] { return !isListed(1); }));
    // A number with no terminal gives type 0.
    EXPECT_EQ(d()->iTypeTerm(1), 0);
    auto third = helloTerminal(770, "C");
    EXPECT_EQ(third->number(), 1);
    // Rows come in ascending number order, so the new terminal C, reusing 1, takes row 0 ahead of
    // B's 2.
    const KS710TermTable t = table();
    ASSERT_EQ(t.count, 2);
    EXPECT_EQ(t.ids[0], 1);
    EXPECT_STREQ(t.names[0], "C");
    EXPECT_EQ(t.models[0], 770);
    EXPECT_EQ(t.ids[1], 2);
}

// Building a std::string stops at the first NUL. Equality with the 32-character name shows all 32
// characters were kept with a terminator after them.
TEST_F(TerminalNumbers, A32ByteNameFillsItsRowAndStaysTerminated)
{
    const std::string name(32, 'N');
    auto terminal = helloTerminal(720, name);
    const KS710TermTable t = table();
    EXPECT_EQ(std::string(t.names[0]), name);
}

// Kind 0 gives -1 and leaves the table untouched, so count keeps its 77. A null table with kind 1
// also gives -1.
TEST_F(TerminalNumbers, TableOfAnotherKindOrNullIsRefused)
{
    KS710TermTable t{};
    t.count = 77;
    EXPECT_EQ(d()->GetTermConectados(0, &t), -1);
    EXPECT_EQ(t.count, 77);
    EXPECT_EQ(d()->GetTermConectados(1, nullptr), -1);
}

struct HostileCase
{
    const char *name;
    Bytes bytes;
};

class RefusedConnection : public DriverFixture, public ::testing::WithParamInterface<HostileCase>
{};

TEST_P(RefusedConnection, IsClosedAndNeverListed)
{
    // Connects without sending a hello, so only the hostile bytes reach the library.
    TestTerminal terminal(port());
    terminal.sendRaw(GetParam().bytes);
    EXPECT_TRUE(terminal.waitClosed());
    EXPECT_EQ(table().count, 0);
    // The library keeps serving others.
    auto good = helloTerminal(750);
    // Getting number 1 shows the refused connection never took a number.
    EXPECT_EQ(good->number(), 1);
}

// Builds a hello frame. The header is start byte 0xA7, record byte 0x01 and a two-byte payload
// length, low byte first. The payload is zeroes with the model in its first two bytes, low byte
// first. The ShortHello case passes 40 to get a payload one byte shorter than the default.
Bytes helloFrame(int model, std::size_t size = 41)
{
    Bytes f{0xA7, 0x01, static_cast<std::uint8_t>(size), 0};
    Bytes p(size, 0);
    p[0] = static_cast<std::uint8_t>(model);
    p[1] = static_cast<std::uint8_t>(model >> 8);
    f.insert(f.end(), p.begin(), p.end());
    return f;
}

// The refused inputs are an unlisted model, a 40-byte hello, a record other than a hello before
// any hello, a wrong first byte and a length of 65535.
INSTANTIATE_TEST_SUITE_P(Hostile, RefusedConnection,
                         ::testing::Values(HostileCase{"KS740Model", helloFrame(740)},
                                           HostileCase{"ShortHello", helloFrame(750, 40)},
                                           HostileCase{"ScanBeforeHello", Bytes{0xA7, 0x02, 2, 0, 1, '7'}},
                                           HostileCase{"BadStartByte", Bytes{0x02, 0x01, 0, 0}},
                                           HostileCase{"HugeLength", Bytes{0xA7, 0x01, 0xFF, 0xFF}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TerminalNumbers, AHostileFrameAfterTheHelloEndsOnlyThatTerminal)
{
    auto bad = helloTerminal(750, "BAD");
    auto good = helloTerminal(750, "GOOD");
    // Leaves a scan unread before the bad frame, so the check below can see whether it survived.
    bad->scan("111");
    bad->sendRaw({0xA7, 0x05, 3, 0, 9, 9, 9}); // a record of an unknown kind
    EXPECT_TRUE(bad->waitClosed());
    ASSERT_TRUE(waitUntil([&] { return !isListed(1); }));
    EXPECT_TRUE(isListed(2));
    // Its unread scan went with it: the number may soon name another terminal.
    int terminal = 0, code = 0, length = 0;
    unsigned char buffer[KS710_BARCODE_BUFFER];
    // Returning 0 shows no scan is waiting.
    EXPECT_EQ(d()->bReceiveBarcode(&terminal, &code, buffer, &length), 0);
}

} // namespace
