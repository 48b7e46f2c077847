/*
 * Implements the test terminal as a blocking loopback TCP client that speaks the library's
 * framing: a 7-byte header of 0x02, a little-endian 16-bit command and a little-endian 32-bit
 * length, then the payload. connect or connectFrom opens the socket, identify answers the
 * identification handshake, and the send and receive methods frame packets both ways. Every read
 * goes through readExact, which polls against a deadline so a test never blocks forever. Each
 * object owns one descriptor, hands it over on move construction and closes it on destruction or
 * reconnect.
 */
#include "TestPeer.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testpeer {

std::uint32_t identWord(int model, int capability)
{
    // For model 740 and capability 32: high = 2 and low = 228, so the word is 32 | 2<<8 | 228<<16,
    // which puts the model's high byte before its low byte in the little-endian word.
    const std::uint32_t high = static_cast<std::uint32_t>(model / 256) & 0xFF;
    const std::uint32_t low = static_cast<std::uint32_t>(model % 256) & 0xFF;
    return static_cast<std::uint32_t>(capability & 0xFF) | (high << 8) | (low << 16);
}

std::vector<std::uint8_t> le16(std::uint16_t v)
{
    // Least significant byte first: 0x1234 gives {0x34, 0x12}.
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}

std::vector<std::uint8_t> le32(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

std::vector<std::uint8_t> header(std::uint16_t command, std::uint32_t length)
{
    // Seven bytes in all, the same layout receive parses and checks with head[0].
    std::vector<std::uint8_t> bytes{0x02};
    for (auto b : le16(command))
        bytes.push_back(b);
    for (auto b : le32(length))
        bytes.push_back(b);
    return bytes;
}

TestPeer::~TestPeer() { close(); }

// The source is left at -1 so its destructor does not close the descriptor this object now owns.
TestPeer::TestPeer(TestPeer &&other) noexcept : m_socket(other.m_socket) { other.m_socket = -1; }

void TestPeer::close()
{
    // Safe to call repeatedly; after it, socket() reports -1 and receive returns nothing.
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

bool TestPeer::connect(std::uint16_t port) { return connectFrom(port, "127.0.0.1"); }

bool TestPeer::connectFrom(std::uint16_t port, const char *sourceAddress)
{
    // Any earlier connection is dropped first, so reconnecting does not leak a descriptor.
    close();
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
        return false;
    // Port stays 0 from the value-initialisation, so the kernel picks a free one; only the source
    // address is chosen.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (::inet_pton(AF_INET, sourceAddress, &source.sin_addr) != 1
        || ::bind(m_socket, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0) {
        close();
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // The destination is always the loopback address, whatever the source.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close();
        return false;
    }
    // Small packets go out at once instead of being held for coalescing; a failure here is
    // ignored.
    const int on = 1;
    ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

bool TestPeer::identify(std::uint32_t ident)
{
    // Command 19 is the library's request; anything else, or nothing within 5 s, fails the
    // handshake.
    const auto request = receive(5000);
    if (!request || request->command != 19)
        return false;
    if (!sendPacket(20, le32(ident)))
        return false;
    const auto accepted = receive(5000);
    // Accepted only when command 21 carries exactly the 32-bit value 1.
    return accepted && accepted->command == 21 && accepted->payload == le32(1);
}

bool TestPeer::connectAndIdentify(std::uint16_t port, int model, int capability)
{
    return connect(port) && identify(identWord(model, capability));
}

bool TestPeer::sendRaw(const std::vector<std::uint8_t> &bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a closed connection into a failed send rather than SIGPIPE; the loop
        // resends the rest after a partial send.
        const ssize_t n = ::send(m_socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool TestPeer::sendPacket(std::uint16_t command, const std::vector<std::uint8_t> &payload)
{
    return sendPacket(command, payload, static_cast<std::uint32_t>(payload.size()));
}

// The header's length may differ from the payload's real size, so malformed framing can be sent.
bool TestPeer::sendPacket(std::uint16_t command, const std::vector<std::uint8_t> &payload, std::uint32_t headerLength)
{
    std::vector<std::uint8_t> bytes = header(command, headerLength);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return sendRaw(bytes);
}

bool TestPeer::sendBarcode(const std::string &code, std::uint16_t command)
{
    // Length prefix is the code's size cut to 16 bits, followed by the raw characters.
    std::vector<std::uint8_t> payload = le16(static_cast<std::uint16_t>(code.size()));
    payload.insert(payload.end(), code.begin(), code.end());
    return sendPacket(command, payload);
}

bool TestPeer::readExact(void *buffer, std::size_t count, int timeoutMs)
{
    auto *out = static_cast<std::uint8_t *>(buffer);
    // One deadline covers all chunks; each poll gets only the time still left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t have = 0;
    while (have < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                                - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry{m_socket, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            return false;
        const ssize_t n = ::recv(m_socket, out + have, count - have, 0);
        // Zero means the library closed the socket; bytes already read are lost to the caller.
        if (n <= 0)
            return false;
        have += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<Packet> TestPeer::receive(int timeoutMs)
{
    std::uint8_t head[7];
    // Both the header and the payload read get the full timeoutMs each, so a packet can take up to
    // twice it.
    if (m_socket < 0 || !readExact(head, sizeof head, timeoutMs) || head[0] != 0x02)
        return std::nullopt;
    Packet packet;
    packet.command = static_cast<std::uint16_t>(head[1] | (head[2] << 8));
    packet.length = static_cast<std::uint32_t>(head[3]) | (static_cast<std::uint32_t>(head[4]) << 8)
                    | (static_cast<std::uint32_t>(head[5]) << 16) | (static_cast<std::uint32_t>(head[6]) << 24);
    packet.payload.resize(packet.length);
    if (packet.length > 0 && !readExact(packet.payload.data(), packet.length, timeoutMs))
        return std::nullopt;
    return packet;
}

bool TestPeer::waitClosed(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::uint8_t scratch[512];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd entry{m_socket, POLLIN, 0};
        // Polls in 20 ms steps so the deadline is checked often; data that arrives is read and
        // dropped.
        if (::poll(&entry, 1, 20) <= 0)
            continue;
        const ssize_t n = ::recv(m_socket, scratch, sizeof scratch, 0);
        // End of stream or a receive error both count as closed.
        if (n <= 0)
            return true;
    }
    return false;
}

} // namespace testpeer
