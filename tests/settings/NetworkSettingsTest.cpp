// The network page's checks and the records both libraries carry, without terminals.
#include "settings/NetworkSettings.h"
#include "settings/TerminalSettings.h"

#include <gtest/gtest.h>

using namespace NetworkSettings;

namespace {

// Typing text one character at a time, the mask applied to the whole box after each.
QString typed(const QString &keys)
{
    // The mask is applied to the whole box after each key, as on a text box that is filtered on
    // every change.
    QString box;
    for (const QChar key : keys)
        box = ValidaIP(box + key);
    return box;
}

// Worked cases: "256" drops the 6 because 256 is over 255. "267" and "400" start a new octet
// instead ("26.7", "40.0"). Letters and leading dots are dropped, and once four octets are full,
// any further digit is dropped.
TEST(ValidaIP, MasksAddressesAsTheyAreTyped)
{
    const struct
    {
        const char *keys;
        const char *box;
    } cases[] = {
        {"192168001010", "192.168.001.010"},
        {"256", "25"},
        {"267", "26.7"},
        {"400", "40.0"},
        {"10.0.0.1", "10.0.0.1"},
        {"1.2", "1.2"},
        {"abc1x2", "12"},
        {"255255255255", "255.255.255.255"},
        {"2552552552559", "255.255.255.255"},
        {"..1", "1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(typed(QString::fromLatin1(c.keys)), QString::fromLatin1(c.box)) << c.keys;
    // Pasted whole, the same rules apply.
    EXPECT_EQ(ValidaIP(QStringLiteral("192168001010")), QStringLiteral("192.168.001.010"));
}

// A key of 5 or 13 characters is turned into the hex of its bytes; "abcde" becomes 61 62 63 64 65.
// A key of 10 hex digits is kept as typed, case included. Anything else, such as a non-hex g or
// four characters, gives an empty string.
TEST(ValidaSenha, GivesTheHexFormOfWepKeys)
{
    EXPECT_EQ(ValidaSenha(QStringLiteral("abcde")), QStringLiteral("6162636465"));
    EXPECT_EQ(ValidaSenha(QStringLiteral("0123456789abc")), QStringLiteral("30313233343536373839616263"));
    EXPECT_EQ(ValidaSenha(QStringLiteral("0a1B2c3D4e")), QStringLiteral("0a1B2c3D4e"));
    EXPECT_EQ(ValidaSenha(QStringLiteral("0a1B2c3D4g")), QString());
    EXPECT_EQ(ValidaSenha(QStringLiteral("abcd")), QString());
}

// Leading zeros are read as decimal and dropped by dotted. A value over 255, the wrong octet
// count, an empty octet, letters, a trailing space, an empty string or a four-digit octet makes
// parseAddress return nothing.
TEST(Addresses, AreFourDecimalOctetsSentPlain)
{
    EXPECT_EQ(dotted(*parseAddress(QStringLiteral("192.168.001.010"))), QByteArray("192.168.1.10"));
    EXPECT_EQ(dotted(*parseAddress(QStringLiteral("010.0.0.08"))), QByteArray("10.0.0.8")); // not octal
    for (const char *bad : {"256.1.1.1", "1.2.3", "1.2.3.4.5", "1..3.4", "a.b.c.d", "1.2.3.4 ", "", "1.2.3.0004"})
        EXPECT_FALSE(parseAddress(QString::fromLatin1(bad))) << bad;
    // A mask is contiguous when its one bits all lead its zero bits; 0, with no one bits, also
    // passes.
    EXPECT_TRUE(isContiguousMask(0xffffff00));
    EXPECT_TRUE(isContiguousMask(0));
    EXPECT_FALSE(isContiguousMask(0xff00ff00));
}

// The first case of the Ks740 table shows that check accepts this page as it stands. The terminal
// address is zero-padded on purpose, and networkInterface 1 is the interface that needs an SSID
// (the cases set 0 to go without one).
Page ks740Page()
{
    Page page;
    page.name = QStringLiteral("Caixa 1");
    page.terminalIp = QStringLiteral("192.168.001.010");
    page.serverIp = QStringLiteral("192.168.1.2");
    page.mask = QStringLiteral("255.255.255.0");
    page.gateway = QStringLiteral("192.168.1.1");
    page.networkInterface = 1;
    page.ssid = QStringLiteral("loja");
    page.security = SecurityWpa2;
    page.key = QStringLiteral("segredo123");
    page.channel = 6;
    page.displayTime = 5;
    return page;
}

// Taken from the Ks740 page with the name and gateway cleared, which the driver library accepts.
// It adds four texts, two of them empty, with Açúcar needing Windows-1252, and an advert time of
// 7.
Page driverPage()
{
    Page page = ks740Page();
    page.name.clear();
    page.gateway.clear();
    page.texts = {QStringLiteral("Bem-vindo"), QString(), QString(), QStringLiteral("Açúcar")};
    page.advertTime = 7;
    return page;
}

// One edit to a valid page, with the field check must name when it refuses the edit.
struct PageCase
{
    const char *name;
    std::function<void(Page &)> change;
    const char *refusedField; // empty: accepted
};

// Each case edits a fresh copy of base, so no edit leaks into the next. Only result.field is
// compared; the error text is printed when it differs.
void checkCases(Library library, const Page &base, const std::vector<PageCase> &cases)
{
    for (const PageCase &c : cases) {
        Page page = base;
        c.change(page);
        const Check result = check(library, page, 16510);
        EXPECT_EQ(result.field, QString::fromLatin1(c.refusedField)) << c.name << ": " << result.error.toStdString();
    }
}

// 31-byte name and 20-byte SSID strings, the longest the Ks740 cases accept. One more character is
// refused.
const QString k31 = QString(31, QLatin1Char('n'));
const QString k20 = QString(20, QLatin1Char('s'));

// Each limit is tried at its last accepted value and its first refused one, starting from the
// valid sample page.
TEST(NetworkCheck, Ks740PageRulesAtBothSidesOfTheirLimits)
{
    checkCases(
        Library::Ks740, ks740Page(),
        {
            {"the sample page", [](Page &) {}, ""},
            {"octet 255", [](Page &p) { p.serverIp = QStringLiteral("10.0.0.255"); }, ""},
            {"octet 256", [](Page &p) { p.serverIp = QStringLiteral("10.0.0.256"); }, "serverIp"},
            {"server empty even with DHCP",
             [](Page &p) {
                 // DHCP only frees the terminal's own address, mask and gateway; the server
                 // address is still required.
                 p.dhcp = true;
                 p.serverIp.clear();
             },
             "serverIp"},
            {"terminal empty without DHCP", [](Page &p) { p.terminalIp.clear(); }, "terminalIp"},
            {"terminal, mask, gateway empty with DHCP",
             [](Page &p) {
                 p.dhcp = true;
                 p.terminalIp.clear();
                 p.mask.clear();
                 p.gateway.clear();
             },
             ""},
            {"mask with a hole", [](Page &p) { p.mask = QStringLiteral("255.0.255.0"); }, "mask"},
            {"gateway outside the subnet", [](Page &p) { p.gateway = QStringLiteral("192.168.2.1"); }, "gateway"},
            {"gateway inside a wider subnet",
             [](Page &p) {
                 p.mask = QStringLiteral("255.255.0.0");
                 p.gateway = QStringLiteral("192.168.2.1");
             },
             ""},
            // Addresses that would strand a terminal off the network.
            {"static terminal 0.0.0.0", [](Page &p) { p.terminalIp = QStringLiteral("0.0.0.0"); }, "terminalIp"},
            {"terminal 0.0.0.0 with DHCP",
             [](Page &p) {
                 p.dhcp = true;
                 p.terminalIp = QStringLiteral("0.0.0.0");
             },
             ""},
            {"multicast terminal", [](Page &p) { p.terminalIp = QStringLiteral("224.0.0.10"); }, "terminalIp"},
            {"terminal on the subnet's broadcast", [](Page &p) { p.terminalIp = QStringLiteral("192.168.1.255"); },
             "terminalIp"},
            {"terminal on the subnet's own address", [](Page &p) { p.terminalIp = QStringLiteral("192.168.1.0"); },
             "terminalIp"},
            {"server 0.0.0.0", [](Page &p) { p.serverIp = QStringLiteral("0.0.0.0"); }, "serverIp"},
            {"server 0.0.0.0 even with DHCP",
             [](Page &p) {
                 p.dhcp = true;
                 p.serverIp = QStringLiteral("0.0.0.0");
             },
             "serverIp"},
            {"loopback server", [](Page &p) { p.serverIp = QStringLiteral("127.0.0.1"); }, "serverIp"},
            {"server on the terminal's address", [](Page &p) { p.serverIp = QStringLiteral("192.168.1.10"); },
             "serverIp"},
            {"server on the static address while DHCP gives another",
             [](Page &p) {
                 // Under DHCP the terminal takes another address, so the static one no longer
                 // clashes with the server.
                 p.dhcp = true;
                 p.serverIp = QStringLiteral("192.168.1.10");
             },
             ""},
            {"mask 0.0.0.0", [](Page &p) { p.mask = QStringLiteral("0.0.0.0"); }, "mask"},
            {"mask 255.255.255.255", [](Page &p) { p.mask = QStringLiteral("255.255.255.255"); }, "mask"},
            {"mask /30",
             [](Page &p) {
                 p.mask = QStringLiteral("255.255.255.252");
                 p.terminalIp = QStringLiteral("192.168.1.2");
                 p.serverIp = QStringLiteral("192.168.1.1");
                 p.gateway = QStringLiteral("192.168.1.1");
             },
             ""},
            {"gateway on the terminal's address", [](Page &p) { p.gateway = QStringLiteral("192.168.1.10"); },
             "gateway"},
            {"name of 31 bytes", [](Page &p) { p.name = k31; }, ""},
            {"name of 32 bytes", [](Page &p) { p.name = k31 + QLatin1Char('n'); }, "name"},
            {"name of 30 + Ç (one byte)", [](Page &p) { p.name = QString(30, QLatin1Char('n')) + QStringLiteral("Ç"); },
             ""},
            {"name outside Windows-1252", [](Page &p) { p.name = QStringLiteral("caixa ✓"); }, "name"},
            {"name with a control", [](Page &p) { p.name = QStringLiteral("a\tb"); }, "name"},
            {"SSID of 20", [](Page &p) { p.ssid = k20; }, ""},
            {"SSID of 21", [](Page &p) { p.ssid = k20 + QLatin1Char('s'); }, "ssid"},
            {"SSID empty with Wi-Fi", [](Page &p) { p.ssid.clear(); }, "ssid"},
            {"SSID empty with Ethernet",
             [](Page &p) {
                 // With Ethernet (interface 0), no SSID is needed.
                 p.networkInterface = 0;
                 p.ssid.clear();
             },
             ""},
            {"WEP 64 of 5 ASCII",
             [](Page &p) {
                 // WEP 64 takes 5 ASCII characters or 10 hex digits; the next cases try a bad hex
                 // digit and 6 characters.
                 p.security = SecurityWep64;
                 p.key = QStringLiteral("abcde");
             },
             ""},
            {"WEP 64 of 10 hex",
             [](Page &p) {
                 p.security = SecurityWep64;
                 p.key = QStringLiteral("0123456789");
             },
             ""},
            {"WEP 64 of 10 with a g",
             [](Page &p) {
                 p.security = SecurityWep64;
                 p.key = QStringLiteral("012345678g");
             },
             "key"},
            {"WEP 64 of 6",
             [](Page &p) {
                 p.security = SecurityWep64;
                 p.key = QStringLiteral("abcdef");
             },
             "key"},
            {"WEP 128 of 13 ASCII",
             [](Page &p) {
                 // WEP 128 takes 13 ASCII characters or 26 hex digits.
                 p.security = SecurityWep128;
                 p.key = QStringLiteral("abcdefghijklm");
             },
             ""},
            {"WEP 128 of 26 hex",
             [](Page &p) {
                 p.security = SecurityWep128;
                 p.key = QString(26, QLatin1Char('f'));
             },
             ""},
            {"WEP 128 of 12",
             [](Page &p) {
                 p.security = SecurityWep128;
                 p.key = QStringLiteral("abcdefghijkl");
             },
             "key"},
            {"WPA of 8", [](Page &p) { p.key = QStringLiteral("12345678"); }, ""},
            {"WPA of 7", [](Page &p) { p.key = QStringLiteral("1234567"); }, "key"},
            {"WPA of 63", [](Page &p) { p.key = QString(63, QLatin1Char('k')); }, ""},
            {"WPA of 64 hex", [](Page &p) { p.key = QString(64, QLatin1Char('A')); }, ""},
            {"WPA of 64 not hex", [](Page &p) { p.key = QString(64, QLatin1Char('k')); }, "key"},
            {"WPA with a non-ASCII letter", [](Page &p) { p.key = QStringLiteral("senhaçãoo"); }, "key"},
            {"Ethernet keeps any key that fits",
             [](Page &p) {
                 // With Ethernet, the key's security rules are skipped, but the key must still
                 // fit: 65 characters is refused.
                 p.networkInterface = 0;
                 p.security = SecurityWep64;
                 p.key = QStringLiteral("abc");
             },
             ""},
            {"Ethernet key too long to fit",
             [](Page &p) {
                 p.networkInterface = 0;
                 p.key = QString(65, QLatin1Char('k'));
             },
             "key"},
            {"display time 65535", [](Page &p) { p.displayTime = 65535; }, ""},
            {"display time 65536", [](Page &p) { p.displayTime = 65536; }, "displayTime"},
            {"display time -1", [](Page &p) { p.displayTime = -1; }, "displayTime"},
            {"channel 0 infrastructure", [](Page &p) { p.channel = 0; }, ""},
            {"channel 0 ad hoc",
             [](Page &p) {
                 // Mode 1, ad hoc, needs a real channel, while infrastructure mode accepts channel
                 // 0.
                 p.mode = 1;
                 p.channel = 0;
             },
             "channel"},
            {"channel 14", [](Page &p) { p.channel = 14; }, ""},
            {"channel 15", [](Page &p) { p.channel = 15; }, "channel"},
            {"port 65535", [](Page &p) { p.serverPort = 65535; }, ""},
            {"port 65536", [](Page &p) { p.serverPort = 65536; }, "serverPort"},
            {"encryption 5", [](Page &p) { p.security = 5; }, "security"},
        });
}

// The same rules under the driver library's tighter limits: texts of up to 21 bytes, an advert
// time of up to 255, keys of up to 21 bytes that are refused rather than cut, and no room for WEP
// 128's 26 hex digits.
TEST(NetworkCheck, DriverPageRulesAtBothSidesOfTheirLimits)
{
    // Captured by value in each lambda that needs it.
    const QString k21 = QString(21, QLatin1Char('t'));
    checkCases(
        Library::Driver, driverPage(),
        {
            {"the sample page", [](Page &) {}, ""},
            {"a text of 21 bytes", [k21](Page &p) { p.texts[2] = k21; }, ""},
            {"a text of 22 bytes", [k21](Page &p) { p.texts[2] = k21 + QLatin1Char('t'); }, "texts"},
            {"a text of 20 + Ç", [](Page &p) { p.texts[0] = QString(20, QLatin1Char('t')) + QStringLiteral("Ç"); }, ""},
            {"a text outside Windows-1252", [](Page &p) { p.texts[1] = QStringLiteral("€ ok, ✓ not"); }, "texts"},
            {"advert time 255", [](Page &p) { p.advertTime = 255; }, ""},
            {"advert time 256", [](Page &p) { p.advertTime = 256; }, "advertTime"},
            {"WPA key of 21", [k21](Page &p) { p.key = k21; }, ""},
            {"WPA key of 22 never cut", [k21](Page &p) { p.key = k21 + QLatin1Char('k'); }, "key"},
            {"WEP 64 as 5 ASCII (10 hex fit)",
             [](Page &p) {
                 p.security = SecurityWep64;
                 p.key = QStringLiteral("abcde");
             },
             ""},
            {"WEP 128 does not fit",
             [](Page &p) {
                 p.security = SecurityWep128;
                 p.key = QStringLiteral("abcdefghijklm");
             },
             "security"},
            {"no gateway needed", [](Page &p) { p.gateway.clear(); }, ""},
            {"server address missing", [](Page &p) { p.serverIp.clear(); }, "serverIp"},
            {"server on the terminal's address", [](Page &p) { p.serverIp = QStringLiteral("192.168.1.10"); },
             "serverIp"},
            {"static terminal 0.0.0.0", [](Page &p) { p.terminalIp = QStringLiteral("0.0.0.0"); }, "terminalIp"},
            {"mask 0.0.0.0", [](Page &p) { p.mask = QStringLiteral("0.0.0.0"); }, "mask"},
            {"Ethernet key of 22",
             [k21](Page &p) {
                 p.networkInterface = 0;
                 p.key = k21 + QLatin1Char('k');
             },
             "key"},
        });
}

TEST(NetworkCheck, WireFormsAreNormalisedAndTheWepKeyIsHex)
{
    // With DHCP and no mask or gateway, the wire form must still carry a mask string while the
    // gateway stays empty.
    Page page = ks740Page();
    page.security = SecurityWep64;
    page.key = QStringLiteral("abcde");
    page.dhcp = true;
    page.mask.clear();
    page.gateway.clear();
    const Check result = check(Library::Ks740, page, 16999);
    ASSERT_TRUE(result.isAccepted()) << result.error.toStdString();
    EXPECT_EQ(result.wire.terminalIp, QByteArray("192.168.1.10"));
    EXPECT_EQ(result.wire.mask, QByteArray("0.0.0.0"));
    EXPECT_EQ(result.wire.gateway, QByteArray());
    EXPECT_EQ(result.wire.key, QByteArray("6162636465"));
    EXPECT_EQ(result.wire.serverPort, 16999); // the listener's own port, not a fixed one
    // page.key still holds "abcde", yet the wire key is empty.
    page.security = SecurityNone;
    EXPECT_EQ(check(Library::Ks740, page, 16510).wire.key, QByteArray()); // no encryption, no key
}

TEST(NetworkRecords, AreLaidOutByteForByte)
{
    // A WPA key and DHCP on the driver page, checked before the records are built from its wire
    // form.
    Page page = driverPage();
    page.security = SecurityWpa;
    page.key = QStringLiteral("chave-wpa");
    page.dhcp = true;
    const Check checked = check(Library::Driver, page, 16510);
    ASSERT_TRUE(checked.isAccepted());

    // 52 bytes, led by the terminal number 7 in four little-endian bytes. The SSID starts at byte
    // 6, the channel sits at 28 and the security at 29, and the key starts at 30. The strings end
    // in a NUL.
    const QByteArray wlan = driverWlanRecord(7, page, checked.wire);
    ASSERT_EQ(wlan.size(), 52);
    EXPECT_EQ(wlan.left(4), QByteArray("\x07\0\0\0", 4));
    EXPECT_EQ(wlan[4], 1);
    EXPECT_EQ(wlan.mid(6, 5), QByteArray("loja\0", 5));
    EXPECT_EQ(wlan[28], 6);
    EXPECT_EQ(wlan[29], SecurityWpa);
    EXPECT_EQ(wlan.mid(30, 10), QByteArray("chave-wpa\0", 10));

    // 159 bytes, with NUL-ended addresses at fixed offsets: the server at 4, the terminal at 26
    // and the mask at 48. The first text is at 70 and the fourth at 136.
    const QByteArray config = driverConfigRecord(7, page, checked.wire);
    ASSERT_EQ(config.size(), 159);
    EXPECT_EQ(config.mid(4, 12), QByteArray("192.168.1.2\0", 12));
    EXPECT_EQ(config.mid(26, 13), QByteArray("192.168.1.10\0", 13));
    EXPECT_EQ(config.mid(48, 14), QByteArray("255.255.255.0\0", 14));
    EXPECT_EQ(config.mid(70, 10), QByteArray("Bem-vindo\0", 10));
    EXPECT_EQ(config.mid(136, 7), QByteArray("A\xe7\xfa"
                                             "car\0",
                                             7)); // Windows-1252 bytes
    EXPECT_EQ(static_cast<unsigned char>(config[158]), 7);

    // A 6-byte record led by the same four-byte terminal number.
    EXPECT_EQ(driverParamRecord(7, page), QByteArray("\x07\0\0\0\x01\0", 6));

    Page ks740 = ks740Page();
    const Check ksChecked = check(Library::Ks740, ks740, 16510);
    // A 100-byte record. Unlike the WEP case above, its WPA2 key is sent as typed, NUL-ended, at
    // byte 36.
    const QByteArray wifi = ks740WifiRecord(ks740, ksChecked.wire);
    ASSERT_EQ(wifi.size(), 100);
    EXPECT_EQ(wifi.left(8), QByteArray("\x01\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(wifi.mid(28, 8), QByteArray("\x06\0\0\0\x03\0\0\0", 8)); // channel 6, WPA2 = 3 on KS740
    EXPECT_EQ(wifi.mid(36, 11), QByteArray("segredo123\0", 11));
}

// readOtherTime: a rejected character such as a space or an x, or an empty box, reads as 3 seconds
// and rewrites the box to "3". 65536, "k" and "1Z" are not accepted and leave the box as typed.
TEST(OtherTime, RejectedCharactersReadAsThreeSeconds)
{
    const struct
    {
        const char *text;
        bool accepted;
        int seconds;
        const char *box;
    } cases[] = {
        {"12", true, 12, "12"},          {"1 2", true, 3, "3"},        {"x", true, 3, "3"},  {"", true, 3, "3"},
        {"65535", true, 65535, "65535"}, {"65536", false, 0, "65536"}, {"k", false, 0, "k"}, // k, w and y are not
                                                                                             // rejected, but no number
                                                                                             // either
        {"1Z", false, 0, "1Z"},
    };
    for (const auto &c : cases) {
        const OtherTime read = readOtherTime(QString::fromLatin1(c.text));
        EXPECT_EQ(read.isAccepted, c.accepted) << c.text;
        // Seconds are checked only for accepted text.
        if (c.accepted)
            EXPECT_EQ(read.seconds, c.seconds) << c.text;
        EXPECT_EQ(read.boxText, QString::fromLatin1(c.box)) << c.text;
    }
}

// sensorValue sends off as 0, enabled as 1, and enabled and active as 257. When reading back, 256
// reads as enabled but not active. Any other status, such as 2 or -1, gives no reading.
TEST(Sensor, IsSentAndReadBackAsInstalledTerminalsDo)
{
    using S = TerminalSettings::Sensor;
    EXPECT_EQ(TerminalSettings::sensorValue(S{false, false}), 0);
    EXPECT_EQ(TerminalSettings::sensorValue(S{true, false}), 1);
    EXPECT_EQ(TerminalSettings::sensorValue(S{true, true}), 257);
    const struct
    {
        int status;
        std::optional<std::pair<bool, bool>> read;
    } cases[] = {{0, std::pair{false, false}}, {1, std::pair{true, false}}, {256, std::pair{true, false}},
                 {257, std::pair{true, true}}, {2, std::nullopt},           {-1, std::nullopt}};
    for (const auto &c : cases) {
        const auto read = TerminalSettings::sensorFromStatus(c.status);
        ASSERT_EQ(read.has_value(), c.read.has_value()) << c.status;
        if (read) {
            EXPECT_EQ(read->enabled, c.read->first) << c.status;
            EXPECT_EQ(read->active, c.read->second) << c.status;
        }
    }
}

} // namespace
