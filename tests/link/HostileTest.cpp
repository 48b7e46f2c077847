// Hostile peers against the listener: strangers that never identify, from one address or many,
// and terminals that identify and then say nothing. Honest terminals must still be identified and
// served while the attack runs, and everything the attackers held is released once they leave.
#include "LinkFixture.h"

#include <atomic>
#include <cerrno>
#include <functional>
#include <poll.h>
#include <sys/socket.h>

using namespace testpeer;

namespace {

int threadCount()
{
    int count = 0;
    if (DIR *dir = ::opendir("/proc/self/task")) {
        while (const dirent *entry = ::readdir(dir))
            count += entry->d_name[0] != '.' ? 1 : 0;
        ::closedir(dir);
    }
    return count;
}

bool closedByServer(const TestPeer &peer)
{
    pollfd entry{peer.socket(), POLLIN, 0};
    if (::poll(&entry, 1, 0) <= 0)
        return false;
    char scratch[64];
    const ssize_t n = ::recv(peer.socket(), scratch, sizeof scratch, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN);
}

struct AttackCase
{
    const char *name;
    int connections;
    int addresses;   // source addresses 127.0.1.1.. the connections are spread over
    bool identifies; // identifies as a KV740, then never sends another byte
};

class HostilePeers : public LinkFixture, public ::testing::WithParamInterface<AttackCase>
{};

TEST_P(HostilePeers, HonestTerminalsAreStillIdentifiedAndServed)
{
    const AttackCase attack = GetParam();
    restartWithSilence(30000); // the silent attackers must not simply be timed out here
    const int descriptorsBefore = openDescriptors();
    const int threadsBefore = threadCount();

    TestPeer settled; // connected and scanning before the attack
    ASSERT_EQ(connectTerminal(settled), 1);
    ASSERT_TRUE(settled.sendBarcode("before"));
    int source = 0;
    unsigned char buffer[256];
    ASSERT_TRUE(waitUntil([&] { return kv_getserial(1, &source, buffer) == 6; }));

    // Each attacker slot reopens its connection as soon as the server closes it.
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    struct Joined
    { // a failed assertion leaves the test with the attackers stopped, not running
        std::atomic<bool> &stop;
        std::thread thread;
        ~Joined()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
    } attackers{stop, std::thread([&] {
                    std::vector<TestPeer> peers(static_cast<std::size_t>(attack.connections));
                    while (!stop.load()) {
                        for (int i = 0; i < attack.connections && !stop.load(); ++i) {
                            TestPeer &peer = peers[static_cast<std::size_t>(i)];
                            if (peer.socket() >= 0 && !closedByServer(peer))
                                continue;
                            const std::string from = "127.0.1." + std::to_string(1 + i % attack.addresses);
                            if (!peer.connectFrom(m_port, from.c_str()))
                                continue;
                            ++opened;
                            if (attack.identifies)
                                peer.identify(identWord(740));
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                })};
    ASSERT_TRUE(waitUntil([&] { return opened.load() >= attack.connections; }, 10000));

    // A terminal that reboots during the attack identifies (retrying as terminals do) and is served.
    TestPeer rebooted;
    int rebootedId = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (rebootedId < 0 && std::chrono::steady_clock::now() < deadline) {
        if (!rebooted.connect(m_port) || !rebooted.identify(identWord(760)))
            continue;
        for (int id = 1; id <= 254 && rebootedId < 0; ++id)
            if (kv_getType(id) == 760)
                rebootedId = id;
    }
    ASSERT_GT(rebootedId, 0) << attack.name << ": the rebooted terminal was never identified";
    ASSERT_TRUE(rebooted.sendBarcode("rebooted"));
    EXPECT_TRUE(waitUntil([&] { return kv_getserial(rebootedId, &source, buffer) == 8; }));
    ASSERT_TRUE(settled.sendBarcode("during"));
    EXPECT_TRUE(waitUntil([&] { return kv_getserial(1, &source, buffer) == 6; }))
        << "the terminal that was scanning before the attack is still served under its id";

    stop = true;
    attackers.thread.join();
    rebooted.close();
    settled.close();
    EXPECT_TRUE(waitUntil([] { return ks740::TTerminal::liveCount() == 0; }, 10000));
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= descriptorsBefore; }, 5000))
        << openDescriptors() << " descriptors, " << descriptorsBefore << " before";
    EXPECT_TRUE(waitUntil([&] { return threadCount() <= threadsBefore; }, 5000))
        << threadCount() << " threads, " << threadsBefore << " before";
}

INSTANTIATE_TEST_SUITE_P(Link, HostilePeers,
                         ::testing::Values(AttackCase{"strangersFromOneAddress", 300, 1, false},
                                           AttackCase{"strangersFromManyAddresses", 300, 150, false},
                                           AttackCase{"silentTerminalsFillingTheRegistry", 300, 150, true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
