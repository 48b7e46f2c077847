// Many terminals connecting, scanning and leaving at once while the host polls: every thread and
// descriptor is released, and no reading is mixed up between terminals.
#include "LinkFixture.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace testpeer;

namespace {

constexpr int kPeers = 50;
constexpr int kCyclesPerPeer = 40; // 2 000 connect/identify/scan/disconnect cycles in all

TEST_F(LinkFixture, ChurnOfTwoThousandCyclesLeaksNothing)
{
    const int descriptorsBefore = openDescriptors();
    std::atomic<int> identified{0};
    std::atomic<bool> peersDone{false};
    std::atomic<int> readings{0};
    std::atomic<int> malformed{0};

    std::thread host([&] {
        int from = 0, source = 0, length = 0;
        unsigned char buffer[256];
        KVTermTable table;
        int pass = 0;
        while (!peersDone.load()) {
            while (GetSerial(&from, &source, buffer, &length)) {
                ++readings;
                if (length != 8 || buffer[0] != 'P')
                    ++malformed;
            }
            if (++pass % 50 == 0)
                kv_gettermconectados(&table);
            kv_waitevent(5);
        }
    });

    std::vector<std::thread> peers;
    for (int p = 0; p < kPeers; ++p) {
        peers.emplace_back([&, p] {
            char code[9];
            for (int cycle = 0; cycle < kCyclesPerPeer; ++cycle) {
                TestPeer peer;
                // Like a real terminal, try again a little later when the host purged us before
                // we identified, the listen queue was full, or too many connections from this
                // address were still waiting to identify.
                bool isIdentified = false;
                for (int attempt = 0; attempt < 40 && !isIdentified; ++attempt) {
                    if (attempt > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    isIdentified = peer.connectAndIdentify(m_port, cycle % 2 ? 740 : 760);
                }
                if (!isIdentified)
                    continue;
                ++identified;
                std::snprintf(code, sizeof code, "P%03d%04d", p, cycle);
                peer.sendBarcode(code);
            }
        });
    }
    for (auto &peer : peers)
        peer.join();
    EXPECT_TRUE(waitUntil([] { return ks740::Library::instance().registry.count() == 0; }, 20000));
    peersDone = true;
    host.join();

    EXPECT_EQ(identified.load(), kPeers * kCyclesPerPeer);
    EXPECT_EQ(malformed.load(), 0);
    EXPECT_GT(readings.load(), 0);
    kv_finishserver();
    EXPECT_EQ(ks740::TTerminal::liveCount(), 0);
    EXPECT_EQ(openDescriptors(), descriptorsBefore - kServerDescriptors) << "only the server's own descriptors are gone";
    ASSERT_EQ(kv_startserver(nullptr, 0, 0), 1);
}

} // namespace
