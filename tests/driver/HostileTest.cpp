// Strangers against the stand-in's listener: connections that never say hello must not hold threads
// and descriptors, and an honest terminal is still welcomed while they come and go.
#include "DriverFixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int openDescriptors()
{
    int count = 0;
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

// A socket bound to another loopback address, so the stand-in sees a second machine.
int socketFrom(const char *address)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &source.sin_addr);
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

struct StrangerCase
{
    const char *name;
    int connections;
    int addresses; // spread over 127.0.1.1..
};

class Strangers : public DriverFixture, public ::testing::WithParamInterface<StrangerCase>
{};

TEST_P(Strangers, AreClosedWithoutAHelloAndGiveTheirDescriptorsBack)
{
    const StrangerCase c = GetParam();
    const int descriptorsBefore = openDescriptors();

    std::vector<std::unique_ptr<TestTerminal>> strangers;
    for (int i = 0; i < c.connections; ++i) {
        const std::string from = "127.0.1." + std::to_string(1 + i % c.addresses);
        strangers.push_back(std::make_unique<TestTerminal>(port(), socketFrom(from.c_str())));
        // Paced so the short listen queue never overflows: a connection the kernel kept waiting
        // there would be accepted only on its next handshake retry, seconds later.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    auto honest = helloTerminal(750, "HONEST");
    EXPECT_GT(honest->number(), 0) << "welcomed while the strangers wait";

    // Every stranger is closed by the stand-in: refused at once or at the hello deadline.
    int open = 0;
    for (auto &stranger : strangers)
        open += stranger->waitClosed() ? 0 : 1;
    EXPECT_EQ(open, 0) << "strangers the stand-in kept open";
    strangers.clear();
    // With nobody connecting, the ended connections' sockets are closed all the same.
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= descriptorsBefore + 2; }, 3000))
        << openDescriptors() << " descriptors open, " << descriptorsBefore
        << " before and both ends of the honest terminal";
    honest->scan("1234");
    EXPECT_TRUE(isListed(honest->number())) << "the honest terminal is still served";
}

INSTANTIATE_TEST_SUITE_P(Driver, Strangers,
                         ::testing::Values(StrangerCase{"fromOneAddress", 40, 1},
                                           StrangerCase{"fromManyAddresses", 80, 80}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DriverFixture, AnEndedConnectionClosesItsSocketWithoutWaitingForTheNext)
{
    const int descriptorsBefore = openDescriptors();
    {
        auto terminal = helloTerminal(730);
        ASSERT_GT(terminal->number(), 0);
    } // the terminal leaves; no other connects after it
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= descriptorsBefore; }, 3000))
        << openDescriptors() << " descriptors open, " << descriptorsBefore << " before";
}

} // namespace
