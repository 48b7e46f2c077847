/*
 * Runs a loopback TCP host for a simulated terminal to connect to. The constructor binds a port
 * that tests hand to the simulator. accept and acceptIdentified take connections and run the
 * handshake. The static helpers exchange frames made of a 7-byte header (byte 0x02, little-endian
 * u16 command, little-endian u32 payload length) followed by the payload. Every read goes through
 * readExact, which polls before each recv so that one deadline bounds a whole frame. Accepted
 * descriptors stay in m_accepted until the destructor closes them.
 */
#include "TestHost.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace kvsimtest {

namespace {
// Fills out with exactly count bytes or returns false. That happens when the deadline passes, when
// poll reports no data or an error, or when recv returns 0 (peer closed) or fails. On failure the
// bytes already read stay in out and are lost to the caller.
bool readExact(int fd, std::uint8_t *out, std::size_t count, std::chrono::steady_clock::time_point deadline)
{
    std::size_t got = 0;
    while (got < count) {
        // Recomputed on every pass, so several partial reads together never wait past the single
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                                - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        const ssize_t n = ::recv(fd, out + got, count - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}
} // namespace

TestHost::TestHost()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the kernel choose a free port, which getsockname reads back into m_port.
    a.sin_port = 0;
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(m_listen, 300) != 0)
        throw std::runtime_error("test host cannot listen on 127.0.0.1");
    socklen_t size = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &size);
    m_port = ntohs(a.sin_port);
}

TestHost::~TestHost()
{
    for (int fd : m_accepted)
        ::close(fd);
    ::close(m_listen);
}

int TestHost::accept(std::chrono::milliseconds timeout)
{
    pollfd p{m_listen, POLLIN, 0};
    // A timeout or poll error both give -1 without touching the listening socket.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return -1;
    // A failed accept4 returns its negative value and is not recorded in m_accepted.
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        // Tests send several small frames in a row; Nagle would hold each back for the peer's ACK.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_accepted.push_back(fd);
    }
    return fd;
}

int TestHost::acceptIdentified(Bytes *ident)
{
    const int fd = accept();
    if (fd < 0)
        return -1;
    // The handshake runs in this order: send 19, wait for 20 (its payload is the identification),
    // send 21 with value 1, then wait for 22. Each expect skips unrelated frames. If a reply is
    // missing the result is -1, but the descriptor stays in m_accepted and is closed by the
    // destructor.
    sendFrame(fd, 19);
    const auto id = expect(fd, 20);
    if (!id)
        return -1;
    if (ident)
        *ident = id->payload;
    sendFrame(fd, 21, u32(1));
    if (!expect(fd, 22))
        return -1;
    return fd;
}

void TestHost::sendBytes(int fd, const Bytes &bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a vanished peer return an error instead of raising SIGPIPE. Any error
        // or zero-byte send ends the loop silently, leaving the rest unsent.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

void TestHost::sendFrame(int fd, std::uint16_t command, const Bytes &payload)
{
    // Worked example: command 33 with a 2-byte payload gives the header 02 21 00 02 00 00 00,
    // followed by the two payload bytes.
    const auto length = static_cast<std::uint32_t>(payload.size());
    Bytes out(7 + payload.size());
    const std::uint8_t header[7] = {0x02,
                                    std::uint8_t(command),
                                    std::uint8_t(command >> 8),
                                    std::uint8_t(length),
                                    std::uint8_t(length >> 8),
                                    std::uint8_t(length >> 16),
                                    std::uint8_t(length >> 24)};
    std::copy(header, header + 7, out.begin());
    std::copy(payload.begin(), payload.end(), out.begin() + 7);
    sendBytes(fd, out);
}

std::optional<HostFrame> TestHost::readFrame(int fd, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::uint8_t header[7];
    // A frame that does not start with 0x02 is rejected, and its 7 header bytes are already
    // consumed.
    if (!readExact(fd, header, 7, deadline) || header[0] != 0x02)
        return std::nullopt;
    HostFrame f;
    f.command = static_cast<std::uint16_t>(header[1] | (header[2] << 8));
    f.length = header[3] | (header[4] << 8) | (header[5] << 16) | (std::uint32_t(header[6]) << 24);
    f.payload.resize(f.length);
    // A zero-length frame needs no second read. Both reads share the deadline taken at entry.
    if (f.length > 0 && !readExact(fd, f.payload.data(), f.length, deadline))
        return std::nullopt;
    return f;
}

std::optional<HostFrame> TestHost::expect(int fd, std::uint16_t command, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Frames with other commands are read and discarded. One deadline covers all of them, so a
    // stream of unrelated frames still ends in nullopt once the timeout is spent.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                                - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        auto f = readFrame(fd, left);
        if (!f || f->command == command)
            return f;
    }
}

bool TestHost::quietFor(int fd, std::chrono::milliseconds window)
{
    pollfd p{fd, POLLIN, 0};
    // Only a poll timeout counts as quiet. Arriving data, an error, or a closed peer (which polls
    // readable) all give false.
    return ::poll(&p, 1, static_cast<int>(window.count())) == 0;
}

bool TestHost::isClosed(int fd, std::chrono::milliseconds timeout)
{
    // Drains and discards any pending data until recv returns 0 or an error, which counts as
    // closed. If the deadline passes while the socket is still open and silent, the result is
    // false.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::uint8_t buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                                - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
            return true;
    }
}

// Only shuts the socket down. The descriptor number stays valid in m_accepted, and the destructor
// closes it once.
void TestHost::close(int fd) { ::shutdown(fd, SHUT_RDWR); }

} // namespace kvsimtest
