// What terminals report, as the application's poll pass takes it: barcodes and control codes.
#include "DriverFixture.h"

#include <cstring>

namespace {

// Filled by takeScan. The length starts at -1, so an output the driver never wrote differs from an
// empty scan's 0.
struct Scan
{
    int terminal = 0;
    int code = 0;
    int length = -1;
    std::string barcode; // the text from the buffer's second byte up to its NUL
    unsigned char first = 0;
};

class Events : public DriverFixture
{
protected:
    std::optional<Scan> takeScan()
    {
        Scan s;
        unsigned char buffer[KS710_BARCODE_BUFFER];
        // The non-zero fill means the barcode string below ends only at a NUL the driver wrote. A
        // zeroed buffer would hide a missing terminator.
        std::memset(buffer, 0xEE, sizeof buffer);
        // Polls until a scan is taken or waitUntil gives up, which yields nullopt.
        if (!waitUntil([&] { return d()->bReceiveBarcode(&s.terminal, &s.code, buffer, &s.length) != 0; }))
            return std::nullopt;
        s.first = buffer[0];
        s.barcode = reinterpret_cast<const char *>(buffer + 1);
        return s;
    }

    std::pair<int, int> takeControl()
    {
        int parameter = 0, code = 0;
        // {-1, -1} on timeout matches no terminal and no control code, so the caller's comparison
        // fails.
        if (!waitUntil([&] { return d()->GetResponseCtr(&parameter, &code) != 0; }))
            return {-1, -1};
        return {parameter, code};
    }
};

// The reader byte is expected back twice: as the code output and as the buffer's first byte.
struct BarcodeCase
{
    const char *name;
    std::string code;
    std::uint8_t reader;
};

class Barcodes : public Events, public ::testing::WithParamInterface<BarcodeCase>
{};

TEST_P(Barcodes, ArriveAfterTheReaderByteZeroTerminated)
{
    auto terminal = helloTerminal(730);
    terminal->scan(GetParam().code, GetParam().reader);
    const auto s = takeScan();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->terminal, terminal->number());
    EXPECT_EQ(s->code, GetParam().reader);
    EXPECT_EQ(s->first, GetParam().reader);
    EXPECT_EQ(s->barcode, GetParam().code);
    EXPECT_EQ(s->length, static_cast<int>(GetParam().code.size()));
}

// "Longest" is 254 characters, the largest accepted length, since 255 is dropped further below.
// The empty scan yields length 0 and an empty string because buffer[1] is then the NUL.
INSTANTIATE_TEST_SUITE_P(Codes, Barcodes,
                         ::testing::Values(BarcodeCase{"Ean13", "7891000100103", 1}, BarcodeCase{"OneDigit", "5", 1},
                                           BarcodeCase{"SecondReader", "0012345", 2},
                                           BarcodeCase{"Longest", std::string(254, '9'), 1},
                                           BarcodeCase{"EmptyScanHasLengthZero", "", 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Events, BarcodesOfAllTerminalsComeOldestFirst)
{
    auto a = helloTerminal(750, "A");
    auto b = helloTerminal(710, "B");
    // Each terminal has its own reader thread: an acknowledgement sent after a scan, once taken,
    // proves the scan is stored, so the three scans arrive in a known order.
    auto scanThenSettle = [&](TestTerminal &t, const std::string &code) {
        t.scan(code);
        t.sendFrame(TestTerminal::kAck, {TestTerminal::kCheckLive, 0});
        // Taking the acknowledgement's control code 374 for this terminal means its reader thread
        // already handled the scan sent before it.
        EXPECT_EQ(takeControl(), std::make_pair(t.number(), 374));
    };
    scanThenSettle(*a, "111");
    scanThenSettle(*b, "222");
    scanThenSettle(*a, "333");
    // The expected numbers assume a, welcomed first, is terminal 1 and b is terminal 2.
    for (const auto &[number, code] : {std::make_pair(1, "111"), std::make_pair(2, "222"), std::make_pair(1, "333")}) {
        const auto s = takeScan();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->terminal, number);
        EXPECT_EQ(s->barcode, code);
    }
}

TEST_F(Events, TheDocumentedExampleFramesHold)
{
    // The example of the protocol description, byte for byte: hello, welcome, scan, product answer.
    TestTerminal terminal(port());
    Bytes hello{0xA7, 0x01, 0x29, 0x00, 0xEE, 0x02, 0x02, 0x4B, 0x37, 0x00,
                0x00, 0x01, 'C',  'A',  'I',  'X',  'A',  '-',  '1'};
    // Zero-pads the hello to 4 + 2 + 6 + 32 = 44 bytes before its final byte is appended.
    hello.resize(4 + 2 + 6 + 32, 0);
    hello.push_back(0x01);
    terminal.sendRaw(hello);
    const auto welcome = terminal.readFrame();
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->type, 0x81);
    EXPECT_EQ(welcome->payload, (Bytes{0x01, 0x00, 0x00, 0x00}));
    terminal.sendRaw({0xA7, 0x02, 0x0E, 0x00, 0x01, '7', '8', '9', '1', '0', '0', '0', '1', '0', '0', '1', '0', '3'});
    const auto s = takeScan();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->barcode, "7891000100103");
    ASSERT_EQ(d()->bSendProdPrice(1, "CAFE 500", "R$ 9,90"), 1);
    const auto answer = terminal.readFrame();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, 0x83);
    // Each text is preceded by its length: 0x08 for the 8 characters of "CAFE 500" and 0x07 for
    // the 7 of "R$ 9,90".
    EXPECT_EQ(answer->payload,
              (Bytes{0x08, 'C', 'A', 'F', 'E', ' ', '5', '0', '0', 0x07, 'R', '$', ' ', '9', ',', '9', '0'}));
    // The table's first row carries the name sent in the raw hello.
    EXPECT_STREQ(table().names[0], "CAIXA-1");
    EXPECT_EQ(table().models[0], 750);
}

TEST_F(Events, OneTerminalsScansKeepTheirOrder)
{
    auto terminal = helloTerminal(750);
    // All 20 scans are sent without waiting, so the queue must keep send order across a burst.
    for (int i = 0; i < 20; ++i)
        terminal->scan(std::to_string(1000 + i));
    for (int i = 0; i < 20; ++i) {
        const auto s = takeScan();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->barcode, std::to_string(1000 + i));
    }
}

TEST_F(Events, TooLongABarcodeIsDroppedAndTheTerminalStays)
{
    auto terminal = helloTerminal(750);
    // 255 characters is one past the longest accepted barcode. It must be dropped without losing
    // the following scan or the connection.
    terminal->scan(std::string(255, '1'));
    terminal->scan("789");
    const auto s = takeScan();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->barcode, "789");
    EXPECT_TRUE(isListed(terminal->number()));
}

TEST_F(Events, NothingWaitingLeavesTheOutputsAlone)
{
    int terminal = 7, code = 7, length = 7, parameter = 7;
    // Only buffer[0] becomes 42, and the rest is zero. Comparing the sum of the sentinels checks
    // that all four outputs were left untouched.
    unsigned char buffer[KS710_BARCODE_BUFFER] = {42};
    EXPECT_EQ(d()->bReceiveBarcode(&terminal, &code, buffer, &length), 0);
    EXPECT_EQ(terminal + code + length + buffer[0], 7 + 7 + 7 + 42);
    EXPECT_EQ(d()->GetResponseCtr(&parameter, &code), 0);
    EXPECT_EQ(parameter, 7);
}

TEST_F(Events, MaintenanceCommandsAreAcknowledgedInOrder)
{
    auto terminal = helloTerminal(770);
    const int n = terminal->number();
    ASSERT_EQ(d()->bSendRestartSoft(n), 1);
    ASSERT_EQ(d()->bUpdateSoftware(n), 1);
    ASSERT_EQ(d()->bSendCheckLive(n), 1);
    // The terminal must receive the three commands in call order, and each is acknowledged with
    // its own type.
    for (std::uint8_t type : {TestTerminal::kRestart, TestTerminal::kUpdate, TestTerminal::kCheckLive}) {
        const auto f = terminal->expect(type);
        ASSERT_TRUE(f) << "command " << int(type) << " did not reach the terminal";
        terminal->sendFrame(TestTerminal::kAck, {type, 0});
    }
    // Control codes come out in arrival order: the three acknowledgements first, then 392 for the
    // advert request.
    terminal->sendFrame(TestTerminal::kAdvertRequest, {});
    EXPECT_EQ(takeControl(), std::make_pair(n, 378));
    EXPECT_EQ(takeControl(), std::make_pair(n, 370));
    EXPECT_EQ(takeControl(), std::make_pair(n, 374));
    EXPECT_EQ(takeControl(), std::make_pair(n, 392));
}

TEST_F(Events, AStoredRecordIs390FollowedBy391WithItsKind)
{
    auto terminal = helloTerminal(750);
    const int n = terminal->number();
    // An acknowledged set-record yields two entries: 390 with the terminal number, then 391 with
    // the record kind as parameter. The trailing 374 shows both came before the next
    // acknowledgement.
    terminal->sendFrame(TestTerminal::kAck, {TestTerminal::kSetRecord, KS710_RECORD_WLAN});
    terminal->sendFrame(TestTerminal::kAck, {TestTerminal::kCheckLive, 0});
    EXPECT_EQ(takeControl(), std::make_pair(n, 390));
    EXPECT_EQ(takeControl(), std::make_pair(KS710_RECORD_WLAN, 391));
    EXPECT_EQ(takeControl(), std::make_pair(n, 374));
}

TEST_F(Events, CommandsToNoTerminalAreNotSent)
{
    // No terminal is connected in this test, so every number, including out-of-range ones such as
    // 254, -1 and 0, gets 0.
    EXPECT_EQ(d()->bSendRestartSoft(1), 0);
    EXPECT_EQ(d()->bUpdateSoftware(254), 0);
    EXPECT_EQ(d()->bSendCheckLive(-1), 0);
    EXPECT_EQ(d()->bEnviaVivo(3), 0);
    EXPECT_EQ(d()->iTypeTerm(0), 0);
}

} // namespace
