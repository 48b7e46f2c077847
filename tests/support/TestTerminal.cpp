/*
 * Plays one terminal over a loopback TCP connection. Frames go out and come back as a 0xA7 start
 * byte, a type byte, a 16-bit little-endian payload length and then the payload. Reads rely on the
 * 5-second receive timeout set at connect time, so a silent peer makes them fail rather than
 * block.
 */
#include "TestTerminal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {
constexpr int kReadWaitSeconds = 5; // a frame the library owes arrives well within this
}

TestTerminal::TestTerminal(int port) : TestTerminal(port, ::socket(AF_INET, SOCK_STREAM, 0)) {}

TestTerminal::TestTerminal(int port, int socket)
{
    m_socket = socket;
    if (m_socket < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On a refused connection the handed-over socket is closed here, so the caller must not close
    // it, and isConnected() then reports false.
    if (::connect(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(m_socket);
        m_socket = -1;
        return;
    }
    // SO_RCVTIMEO makes every recv below give up with an error after 5 seconds without data.
    timeval wait{kReadWaitSeconds, 0};
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

TestTerminal::~TestTerminal() { close(); }

void TestTerminal::close()
{
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

std::uint32_t TestTerminal::u32(const Bytes &b, std::size_t at)
{
    // Little-endian: bytes 01 02 00 00 give 0x0201, which is 513. Bytes at through at + 3 must
    // exist in b.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint16_t TestTerminal::u16(const Bytes &b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

Bytes TestTerminal::le32(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

int TestTerminal::hello(int model, const std::string &name, const Bytes &mac)
{
    // The 41-byte payload holds the model as 16-bit little-endian at 0, up to 6 MAC bytes at 2, up
    // to 32 name bytes at 8 (zero-padded or cut) and 1 at byte 40.
    Bytes p(41, 0);
    p[0] = static_cast<std::uint8_t>(model);
    p[1] = static_cast<std::uint8_t>(model >> 8);
    for (std::size_t i = 0; i < 6 && i < mac.size(); ++i)
        p[2 + i] = mac[i];
    for (std::size_t i = 0; i < 32 && i < name.size(); ++i)
        p[8 + i] = static_cast<std::uint8_t>(name[i]);
    p[40] = 1;
    sendFrame(kHello, p);
    const auto welcome = readFrame();
    // Anything other than a 4-byte welcome as the next frame counts as refusal, and m_number keeps
    // its previous value.
    if (!welcome || welcome->type != kWelcome || welcome->payload.size() != 4)
        return 0;
    m_number = static_cast<int>(u32(welcome->payload, 0));
    return m_number;
}

void TestTerminal::sendFrame(std::uint8_t type, const Bytes &payload)
{
    Bytes frame(4 + payload.size());
    frame[0] = 0xA7;
    frame[1] = type;
    frame[2] = static_cast<std::uint8_t>(payload.size());
    frame[3] = static_cast<std::uint8_t>(payload.size() >> 8);
    std::copy(payload.begin(), payload.end(), frame.begin() + 4);
    sendRaw(frame);
}

void TestTerminal::sendRaw(const Bytes &bytes)
{
    std::size_t sent = 0;
    while (m_socket >= 0 && sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE
        // ending the test. Any error just stops the send.
        const ssize_t n = ::send(m_socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

void TestTerminal::scan(const std::string &code, std::uint8_t reader)
{
    Bytes p(1 + code.size());
    p[0] = reader;
    std::copy(code.begin(), code.end(), p.begin() + 1);
    sendFrame(kScan, p);
}

bool TestTerminal::readExactly(std::uint8_t *out, std::size_t count)
{
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::recv(m_socket, out + got, count - got, 0);
        // A signal interruption retries; a timeout, an error or end of stream (0) fails the whole
        // read.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<TestFrame> TestTerminal::readFrame()
{
    if (m_socket < 0)
        return std::nullopt;
    std::uint8_t header[4];
    // A wrong start byte ends the read with nothing and leaves the stream out of step.
    if (!readExactly(header, 4) || header[0] != 0xA7)
        return std::nullopt;
    TestFrame frame;
    frame.type = header[1];
    frame.payload.resize(header[2] | (header[3] << 8));
    if (!frame.payload.empty() && !readExactly(frame.payload.data(), frame.payload.size()))
        return std::nullopt;
    return frame;
}

std::optional<TestFrame> TestTerminal::readFrameWithin(int waitMs)
{
    if (m_socket < 0)
        return std::nullopt;
    pollfd ready{m_socket, POLLIN, 0};
    // poll also returns 1 on hang-up, which then shows as an empty read. After the first byte, the
    // rest of the frame is bounded only by the receive timeout.
    if (::poll(&ready, 1, waitMs) != 1)
        return std::nullopt;
    return readFrame();
}

std::optional<TestFrame> TestTerminal::expect(std::uint8_t type)
{
    for (;;) {
        auto frame = readFrame();
        if (!frame || frame->type == type)
            return frame;
    }
}

bool TestTerminal::waitClosed()
{
    std::uint8_t byte;
    for (;;) {
        const ssize_t n = ::recv(m_socket, &byte, 1, 0);
        // Data still arriving is read one byte at a time and dropped. A reset counts as closed,
        // and the receive timeout's error ends the wait with false.
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0 && errno != EINTR)
            return false; // the wait ran out with the connection still open
    }
}
