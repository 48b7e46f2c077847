#pragma once
// A minimal host written with plain sockets for the simulator's tests. Its frames are built and
// parsed here by hand, not with kvsim's codec, so the two readings check each other.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvsimtest {

using Bytes = std::vector<std::uint8_t>;

struct HostFrame
{
    std::uint16_t command = 0;
    std::uint32_t length = 0;
    Bytes payload;
};

class TestHost
{
public:
    TestHost(); // listens on 127.0.0.1, port 0
    ~TestHost();
    std::uint16_t port() const { return m_port; }

    // Accepts the next connection; -1 on timeout.
    int accept(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Accepts and runs the handshake: 19 -> 20, 21 (value 1) -> the terminal's 22.
    // Returns the connection and the identification word, or -1.
    int acceptIdentified(Bytes *ident = nullptr);

    static void sendBytes(int fd, const Bytes &bytes);
    static void sendFrame(int fd, std::uint16_t command, const Bytes &payload = {});
    // Reads one whole frame; empty on timeout or close.
    static std::optional<HostFrame> readFrame(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Skips frames until one with this command arrives.
    static std::optional<HostFrame> expect(int fd, std::uint16_t command,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True when nothing arrives within the window (used only for "no reply" checks, kept short).
    static bool quietFor(int fd, std::chrono::milliseconds window);
    static bool isClosed(int fd, std::chrono::milliseconds timeout);
    static void close(int fd);

    static Bytes u16(std::uint16_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8)}; }
    static Bytes u32(std::uint32_t v)
    {
        return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    }
    static std::uint32_t readU32(const Bytes &b, std::size_t at)
    {
        return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
    }

private:
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::vector<int> m_accepted;
};

} // namespace kvsimtest
