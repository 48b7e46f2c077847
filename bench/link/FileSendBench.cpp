// File send throughput: a 50 MB file through kv_sendfileptr (command 99, 1024-byte slices) to a
// terminal on loopback, against a plain socket copy of the same bytes in the same run. Also shows
// the same slices sent one per system call. Prints figures; never fails on them.
#include "ks740.h"

#include "Library.h"
#include "SliceSender.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kFileBytes = 50u << 20;
constexpr std::size_t kReadBuffer = 256u << 10; // what the receiving side reads per call
constexpr int kRounds = 9; // rounds of the three methods, alternated so a busy moment hits all alike

bool readExact(int fd, void *buffer, std::size_t count)
{
    auto *out = static_cast<unsigned char *>(buffer);
    for (std::size_t have = 0; have < count;) {
        const ssize_t n = ::recv(fd, out + have, count - have, 0);
        if (n <= 0)
            return false;
        have += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads and drops count bytes.
bool drain(int fd, std::size_t count)
{
    std::vector<unsigned char> buffer(kReadBuffer);
    while (count > 0) {
        const ssize_t n = ::recv(fd, buffer.data(), std::min(count, buffer.size()), 0);
        if (n <= 0)
            return false;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool sendPacket(int fd, std::uint16_t command, const void *payload, std::uint32_t length)
{
    unsigned char bytes[7 + 4] = {0x02, static_cast<unsigned char>(command), static_cast<unsigned char>(command >> 8)};
    std::memcpy(bytes + 3, &length, 4);
    std::memcpy(bytes + 7, payload, length);
    return ::send(fd, bytes, 7 + length, MSG_NOSIGNAL) == static_cast<ssize_t>(7 + length);
}

int connectTo(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A plain loopback connection: the listening side's socket and the connecting side's.
std::pair<int, int> socketPair()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(listener, 1);
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size);
    const int client = connectTo(ntohs(address.sin_port));
    const int server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    return {server, client};
}

double megabytesPerSecond(std::size_t bytes, double seconds)
{
    return static_cast<double>(bytes) / (1 << 20) / seconds;
}

// One run: the sender's work from the first byte until the receiver has the last.
double seconds(const std::function<void()> &run)
{
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main()
{
    std::vector<unsigned char> data(kFileBytes);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 131 + (i >> 12));

    // Plain socket copy: one send call for whatever the kernel takes.
    const auto plainCopy = [&] {
        const auto [server, client] = socketPair();
        std::thread reader([fd = server] { drain(fd, kFileBytes); });
        for (std::size_t sent = 0; sent < data.size();) {
            const ssize_t n = ::send(client, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        reader.join();
        ::close(server), ::close(client);
    };

    // The same slices one per system call, as a plain loop of 1024-byte sends would.
    const auto oneSlicePerCall = [&] {
        const auto [server, client] = socketPair();
        std::thread reader([fd = server] { drain(fd, kFileBytes); });
        ks740::SliceSender(client, 1024, ks740::kSendStallMs, 1).send(data.data(), data.size());
        reader.join();
        ::close(server), ::close(client);
    };

    // kv_sendfileptr to an identified terminal.
    ::setenv("KS740_PORT", "0", 1);
    if (kv_startserver(nullptr, 0, 0) != 1) {
        std::printf("cannot start the link library\n");
        return 0;
    }
    const int terminal = connectTo(ks740::Library::instance().serverPort());
    unsigned char header[7];
    const std::uint32_t ident = 32 | (0x02 << 8) | (0xE4 << 16); // a KV740 at capability 32
    if (terminal < 0 || !readExact(terminal, header, 7) || !sendPacket(terminal, 20, &ident, 4)
        || !readExact(terminal, header, 7) || !drain(terminal, 4)) {
        std::printf("the terminal could not identify itself\n");
        return 0;
    }
    while (kv_getType(1) != 740)
        std::this_thread::yield();
    const auto library = [&] {
        std::thread reader([&] {
            unsigned char head[7];
            std::uint32_t length = 0;
            if (readExact(terminal, head, 7)) {
                std::memcpy(&length, head + 3, 4);
                drain(terminal, length);
            }
        });
        char name[128] = "SDCARD1\\movie.avi";
        const int result = kv_sendfileptr(1, name, data.data(), static_cast<int>(data.size()));
        reader.join();
        if (result != static_cast<int>(data.size()))
            std::printf("kv_sendfileptr returned %d\n", result);
    };
    double best[3] = {1e300, 1e300, 1e300};
    for (int round = 0; round < kRounds; ++round) {
        best[0] = std::min(best[0], seconds(plainCopy));
        best[1] = std::min(best[1], seconds(library));
        best[2] = std::min(best[2], seconds(oneSlicePerCall));
    }
    const double raw = best[0], sliced = best[1], single = best[2];
    ::close(terminal);
    kv_finishserver();

    std::printf("50 MB file to a loopback peer (best of %d alternating runs)\n", kRounds);
    std::printf("  %-52s %9.1f MB/s\n", "plain socket copy (one send for all bytes)",
                megabytesPerSecond(kFileBytes, raw));
    std::printf("  %-52s %9.1f MB/s  %.2f of plain\n", "kv_sendfileptr (1024-byte slices, 256 per call)",
                megabytesPerSecond(kFileBytes, sliced), raw / sliced);
    std::printf("  %-52s %9.1f MB/s  %.2f of plain\n", "1024-byte slices, one send call each",
                megabytesPerSecond(kFileBytes, single), raw / single);
    return 0;
}
