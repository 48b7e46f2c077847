// Configuration records: asked for, received, sent.
#include "DriverFixture.h"

#include <cstring>
#include <functional>

namespace {

// kind is the byte the ask frame carries and the record frame starts with, and size is that
// record's struct size. ask and receive wrap the per-kind entry points so that one test body
// covers all four kinds.
struct RecordCase
{
    const char *name;
    std::uint8_t kind;
    std::size_t size;
    std::function<unsigned char(const Ks710EntryPoints *, int)> ask;
    std::function<unsigned char(const Ks710EntryPoints *, void *)> receive;
};

class Records : public DriverFixture, public ::testing::WithParamInterface<RecordCase>
{};

// Byte i is (i * 7 + 3) mod 256, for example 0 gives 3, 1 gives 10, and 37 gives 262 - 256 = 6.
// The bytes differ from their neighbours, so a shifted or truncated copy shows.
Bytes patterned(std::size_t size)
{
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
}

TEST_P(Records, AnAskedRecordArrivesNamingItsTerminal)
{
    const RecordCase c = GetParam();
    // A second terminal is connected, so the received record must name the one that was asked, not
    // simply the first.
    auto first = helloTerminal(750, "FIRST");
    auto terminal = helloTerminal(710, "SECOND");
    ASSERT_EQ(c.ask(d(), terminal->number()), 1);
    const auto asked = terminal->expect(TestTerminal::kAskRecord);
    ASSERT_TRUE(asked);
    ASSERT_EQ(asked->payload, Bytes{c.kind});

    Bytes record = patterned(c.size);
    // Bytes 0 to 3 are checked only as the terminal number, which replaces whatever the terminal
    // sent there. Bytes from 4 on must arrive unchanged.
    record[0] = 0xEF; // whatever the terminal writes there, the record names the terminal it came from
    record[1] = 0xBE;
    Bytes payload(1 + record.size());
    payload[0] = c.kind;
    std::copy(record.begin(), record.end(), payload.begin() + 1);
    terminal->sendFrame(TestTerminal::kRecord, payload);

    // The 0xCC fill means a successful receive must overwrite the whole record, and the later
    // empty receive must zero all of it.
    Bytes received(c.size, 0xCC);
    ASSERT_TRUE(waitUntil([&] { return c.receive(d(), received.data()) == 1; }));
    EXPECT_EQ(TestTerminal::u32(received, 0), static_cast<std::uint32_t>(terminal->number()));
    EXPECT_TRUE(std::equal(record.begin() + 4, record.end(), received.begin() + 4));
    // Taken once.
    EXPECT_EQ(c.receive(d(), received.data()), 0);
    EXPECT_EQ(received, Bytes(c.size, 0)) << "no record waiting leaves the record zeroed";
}

// Kinds 1 to 4 pair each ask and receive entry point with its record struct.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Records,
    ::testing::Values(
        RecordCase{"Param", 1, sizeof(KS710Param), [](auto d, int n) { return d->bPedeParam(n); },
                   [](auto d, void *r) { return d->bReceiveParam(static_cast<KS710Param *>(r)); }},
        RecordCase{"Config", 2, sizeof(KS710Config), [](auto d, int n) { return d->bPedeConfig(n); },
                   [](auto d, void *r) { return d->bReceiveConfig(static_cast<KS710Config *>(r)); }},
        RecordCase{"Wlan", 3, sizeof(KS710WlanConfig), [](auto d, int n) { return d->bPedeWlanConfig(n); },
                   [](auto d, void *r) { return d->bReceiveWlanConfig(static_cast<KS710WlanConfig *>(r)); }},
        RecordCase{"UpdConfig", 4, sizeof(KS710UpdConfig), [](auto d, int n) { return d->bPedeUpdConfig(n); },
                   [](auto d, void *r) { return d->bReceiveUpdConfig(static_cast<KS710UpdConfig *>(r)); }}),
    [](const auto &info) { return std::string(info.param.name); });

using SentRecords = DriverFixture;

TEST_F(SentRecords, TravelByteForByteToTheTerminalTheyName)
{
    auto other = helloTerminal(750, "OTHER");
    auto terminal = helloTerminal(770, "TARGET");
    const int n = terminal->number();

    KS710Config config{};
    config.terminal = n;
    std::strcpy(config.serverIp, "192.168.0.10");
    std::strcpy(config.terminalIp, "192.168.0.40");
    std::strcpy(config.mask, "255.255.255.0");
    std::strcpy(config.text1, "BEM-VINDO");
    std::strcpy(config.text4, "PASSE O PRODUTO");
    config.advertSeconds = 200;
    KS710Param param{n, 1, 0};
    KS710WlanConfig wlan{};
    wlan.terminal = n;
    wlan.interfaceIndex = 1;
    std::strcpy(wlan.ssid, "LOJA");
    wlan.channel = 6;
    wlan.encryption = 4;
    // The key has no NUL inside its field, and the memcmp below checks that all of its bytes still
    // arrive.
    std::memset(wlan.key, 'k', sizeof wlan.key); // a key filling its field travels whole

    ASSERT_EQ(d()->bMandaConfig(&config), 1);
    ASSERT_EQ(d()->bMandaParam(&param), 1);
    ASSERT_EQ(d()->bMandaWlanConfig(&wlan), 1);
    // Each sent record must arrive as one set-record frame holding the kind byte followed by
    // exactly the struct's bytes. The frames are expected in call order: config, param, wlan.
    auto expectRecord = [&](std::uint8_t kind, const void *record, std::size_t size) {
        const auto f = terminal->expect(TestTerminal::kSetRecord);
        ASSERT_TRUE(f);
        ASSERT_EQ(f->payload.size(), 1 + size);
        EXPECT_EQ(f->payload[0], kind);
        EXPECT_EQ(std::memcmp(f->payload.data() + 1, record, size), 0) << "record kind " << int(kind);
    };
    expectRecord(KS710_RECORD_CONFIG, &config, sizeof config);
    expectRecord(KS710_RECORD_PARAM, &param, sizeof param);
    expectRecord(KS710_RECORD_WLAN, &wlan, sizeof wlan);

    // A record naming no connected terminal goes nowhere.
    param.terminal = 99;
    // Both a terminal number that is not connected (99) and a null record return 0.
    EXPECT_EQ(d()->bMandaParam(&param), 0);
    EXPECT_EQ(d()->bMandaParam(nullptr), 0);
}

TEST(RecordLayout, OffsetsAreTheOnesTheApplicationReads)
{
    // serverIp, terminalIp, mask and text1 sit 22 bytes apart, and text1 to text4 is 66 = 3 x 22.
    // The table's count lies 11776 - 8704 = 3072 bytes after ids.
    EXPECT_EQ(offsetof(KS710Config, serverIp), 4u);
    EXPECT_EQ(offsetof(KS710Config, terminalIp), 26u);
    EXPECT_EQ(offsetof(KS710Config, mask), 48u);
    EXPECT_EQ(offsetof(KS710Config, text1), 70u);
    EXPECT_EQ(offsetof(KS710Config, text4), 136u);
    EXPECT_EQ(offsetof(KS710Config, advertSeconds), 158u);
    EXPECT_EQ(offsetof(KS710Param, dhcp), 4u);
    EXPECT_EQ(offsetof(KS710WlanConfig, ssid), 6u);
    EXPECT_EQ(offsetof(KS710WlanConfig, channel), 28u);
    EXPECT_EQ(offsetof(KS710WlanConfig, encryption), 29u);
    EXPECT_EQ(offsetof(KS710WlanConfig, key), 30u);
    EXPECT_EQ(offsetof(KS710UpdConfig, gateway), 4u);
    EXPECT_EQ(offsetof(KS710UpdConfig, name), 48u);
    EXPECT_EQ(offsetof(KS710UpdConfig, ftpLogin), 170u);
    EXPECT_EQ(offsetof(KS710UpdConfig, ftpPassword), 192u);
    EXPECT_EQ(offsetof(KS710TermTable, ids), 256u * 34);
    EXPECT_EQ(offsetof(KS710TermTable, count), 11776u);
}

} // namespace
