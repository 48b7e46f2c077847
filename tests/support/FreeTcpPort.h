#pragma once
// A TCP port on the loopback address that nothing listens on right now, for a server under test
// that takes its port from the environment (KS740_PORT, KS710MGR_PORT).
//
// Ports come from below the kernel's ephemeral range (32768-60999 on Linux): the tests' own client
// connections (kvsim terminals, database sessions) take their local ports from that range, so a
// port handed out there can be taken by a client before the server under test binds it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <random>

namespace testsupport {

inline bool isTcpPortFree(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on); // as the servers bind
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool isFree = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return isFree;
}

// True once something accepts connections on the loopback port (a server under test is up).
inline bool isListening(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

inline std::uint16_t freeTcpPort()
{
    constexpr int kFirst = 20000, kCount = 12000; // 20000-31999
    // Processes started together would otherwise walk the same ports: start at a random place.
    static std::atomic<int> next{static_cast<int>(std::random_device{}() % kCount)};
    for (int tries = 0; tries < kCount; ++tries) {
        const auto port = static_cast<std::uint16_t>(kFirst + next.fetch_add(1) % kCount);
        if (isTcpPortFree(port))
            return port;
    }
    return 0;
}

} // namespace testsupport
