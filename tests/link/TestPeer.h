#pragma once
// A terminal played over a real loopback socket: connect, identify, send any bytes, read what the
// library sends. Deliberately small: the simulator is the full terminal.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testpeer {

struct Packet
{
    std::uint16_t command = 0;
    std::uint32_t length = 0;
    std::vector<std::uint8_t> payload;
};

// Identification word of a terminal: capability in byte 0, the model in bytes 1-2 read big-endian.
std::uint32_t identWord(int model, int capability = 32);

class TestPeer
{
public:
    TestPeer() = default;
    ~TestPeer();
    TestPeer(TestPeer &&other) noexcept;
    TestPeer &operator=(TestPeer &&) = delete;
    TestPeer(const TestPeer &) = delete;

    bool connect(std::uint16_t port);
    // From another loopback address (127.x.y.z), as a second machine would.
    bool connectFrom(std::uint16_t port, const char *sourceAddress);
    // Answers the identification request; true once command 21 accepted it.
    bool identify(std::uint32_t ident);
    bool connectAndIdentify(std::uint16_t port, int model = 740, int capability = 32);

    bool sendRaw(const std::vector<std::uint8_t> &bytes);
    bool sendPacket(std::uint16_t command, const std::vector<std::uint8_t> &payload);
    bool sendPacket(std::uint16_t command, const std::vector<std::uint8_t> &payload, std::uint32_t headerLength);
    bool sendBarcode(const std::string &code, std::uint16_t command = 83);

    // Next packet within timeoutMs (the payload is read whole), or nothing.
    std::optional<Packet> receive(int timeoutMs);
    // True when the library closed the connection within timeoutMs (packets before that are skipped).
    bool waitClosed(int timeoutMs);
    void close();
    int socket() const { return m_socket; }

private:
    bool readExact(void *buffer, std::size_t count, int timeoutMs);
    int m_socket = -1;
};

std::vector<std::uint8_t> le16(std::uint16_t v);
std::vector<std::uint8_t> le32(std::uint32_t v);
std::vector<std::uint8_t> header(std::uint16_t command, std::uint32_t length);

} // namespace testpeer
