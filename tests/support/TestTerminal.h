#pragma once
// A terminal written with plain blocking sockets from the protocol description, independent of the
// stand-in's code: frames are built and read here byte by byte. Every read gives up after a few
// seconds, so a broken library fails the test instead of hanging it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

struct TestFrame
{
    std::uint8_t type = 0;
    Bytes payload;
};

class TestTerminal
{
public:
    // Frame types as the protocol names them.
    static constexpr std::uint8_t kHello = 0x01, kScan = 0x02, kAck = 0x03, kAdvertRequest = 0x04, kRecord = 0x05,
                                  kImageDone = 0x06;
    static constexpr std::uint8_t kWelcome = 0x81, kLive = 0x82, kProduct = 0x83, kMessage = 0x84, kImage = 0x85,
                                  kRestart = 0x86, kUpdate = 0x87, kCheckLive = 0x88, kAskRecord = 0x89,
                                  kSetRecord = 0x8A;

    explicit TestTerminal(int port);
    // Connects a stream socket the caller already made (and hands over).
    TestTerminal(int port, int socket);
    ~TestTerminal();
    TestTerminal(const TestTerminal &) = delete;
    TestTerminal &operator=(const TestTerminal &) = delete;

    bool isConnected() const { return m_socket >= 0; }
    // Sends the hello and waits for the welcome: the terminal number, or 0 when the library refused.
    int hello(int model, const std::string &name, const Bytes &mac = {2, 0x4b, 0x37, 0, 0, 1});
    int number() const { return m_number; }

    void sendFrame(std::uint8_t type, const Bytes &payload);
    void sendRaw(const Bytes &bytes);
    void scan(const std::string &code, std::uint8_t reader = 1);

    // The next frame, or nothing when the connection closed or no frame came within the wait.
    std::optional<TestFrame> readFrame();
    // The next frame if its first byte arrives within waitMs; nothing otherwise.
    std::optional<TestFrame> readFrameWithin(int waitMs);
    // The next frame of that type, skipping live messages; nothing on close or timeout.
    std::optional<TestFrame> expect(std::uint8_t type);
    // True when the library closed the connection (end of stream) before the wait ran out.
    bool waitClosed();
    void close();

    static std::uint32_t u32(const Bytes &b, std::size_t at);
    static std::uint16_t u16(const Bytes &b, std::size_t at);
    static Bytes le32(std::uint32_t v);

private:
    bool readExactly(std::uint8_t *out, std::size_t count);

    int m_socket = -1;
    int m_number = 0;
};
