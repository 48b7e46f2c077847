// Sends with a deadline: a terminal that stops reading its socket is disconnected once a frame
// cannot progress for the stall time, the other terminals are served meanwhile, and stopping the
// server never waits for such a terminal.
#include "DriverFixture.h"

#include <atomic>
#include <future>

namespace {

constexpr int kTestStallMs = 300;
constexpr int kShippedStallMs = 10000;

class SendDeadline : public DriverFixture
{
protected:
    using StallFn = KS710_ks710mgr_test_setsendstall *;

    void SetUp() override
    {
        DriverFixture::SetUp();
        m_setStall = reinterpret_cast<StallFn>(loadedDriver().symbol("ks710mgr_test_setsendstall"));
        ASSERT_TRUE(m_setStall);
    }

    void TearDown() override
    {
        DriverFixture::TearDown();
        m_setStall(kShippedStallMs);
    }

    // Sends products to a terminal that reads none of them until a send fails (the socket buffers
    // hold a few megabytes at most). The future holds whether a send failed.
    std::future<bool> fillUntilASendFails(int number)
    {
        return std::async(std::launch::async, [this, number] {
            const std::string description(100, 'D');
            for (int i = 0; i < 1000000; ++i) {
                if (d()->bSendProdPrice(number, description.c_str(), "9,99") == 0)
                    return true;
                ++m_framesSent;
            }
            return false;
        });
    }

    // True once the filler has sent nothing new for a while: it sits in a send waiting for room.
    bool fillerIsBlocked()
    {
        return waitUntil(
            [&] {
                const int before = m_framesSent.load();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return before > 0 && m_framesSent.load() == before;
            },
            20000);
    }

    StallFn m_setStall = nullptr;
    std::atomic<int> m_framesSent{0};
};

TEST_F(SendDeadline, ATerminalThatStopsReadingIsDroppedAndTheOthersAreServedMeanwhile)
{
    m_setStall(kTestStallMs);
    auto stuck = helloTerminal(750, "STUCK");
    auto reader = helloTerminal(750, "READER");
    const int stuckNumber = stuck->number();

    std::future<bool> filler = fillUntilASendFails(stuckNumber);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(d()->bSendProdPrice(reader->number(), "Coffee", "4,50"), 0);
        ASSERT_TRUE(reader->expect(TestTerminal::kProduct)) << "the other terminal is served meanwhile";
    }
    ASSERT_EQ(filler.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(filler.get()) << "a send that cannot progress fails";
    EXPECT_TRUE(waitUntil([&] { return !isListed(stuckNumber); })) << "and its terminal is disconnected";

    EXPECT_TRUE(isListed(reader->number()));
    ASSERT_NE(d()->bSendProdPrice(reader->number(), "Tea", "3,00"), 0);
    EXPECT_TRUE(reader->expect(TestTerminal::kProduct));
}

TEST_F(SendDeadline, StopDoesNotWaitForATerminalThatStopsReading)
{
    m_setStall(kShippedStallMs);
    auto stuck = helloTerminal(750, "STUCK");
    std::future<bool> filler = fillUntilASendFails(stuck->number());
    ASSERT_TRUE(fillerIsBlocked());

    const auto start = std::chrono::steady_clock::now();
    m_stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    ASSERT_EQ(filler.wait_for(std::chrono::seconds(3)), std::future_status::ready) << "the sender was woken";
    EXPECT_TRUE(filler.get());
}

} // namespace
