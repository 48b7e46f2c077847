/*
 * Runs a loopback TCP host that answers terminals from one background thread. The constructor
 * binds a kernel-chosen port and starts loop(). Each round, loop() polls a wake-up pipe, the
 * listener and every connection. It accepts new sockets with a 19 frame already queued, cuts
 * received bytes into frames with 7-byte headers and passes each to handle(). handle() appends
 * replies through queue() to that connection's out buffer, which loop() drains with non-blocking
 * sends.
 */
#include "AnsweringHost.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kvsimtest {

namespace {
// 2 + 2 + 128 + 32 + 2 + 2 + 2 = 170 bytes. handle() writes x at 0, y at 2, text from 4, size at
// 164, fg at 166 and bg at 168, and leaves the font bytes zero.
constexpr std::size_t kTextRecordBytes = 170; // x, y, 128 text, 32 font, size, fg, bg
}

AnsweringHost::AnsweringHost()
{
    // sin_port stays zero, so bind takes a port the kernel chooses, and getsockname reads it back
    // into m_port.
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(m_listen, 512) != 0)
        throw std::runtime_error("answering host cannot listen on 127.0.0.1");
    socklen_t size = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &size);
    m_port = ntohs(a.sin_port);
    // The pipe must exist before the thread starts, because loop() polls its read end from the
    // first round.
    if (::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::runtime_error("answering host cannot create its wake-up pipe");
    m_thread = std::thread([this] { loop(); });
}

AnsweringHost::~AnsweringHost()
{
    // The flag is cleared before the wake byte is written, so the woken loop sees false and exits.
    // The join comes before closing the descriptors that the thread still polls.
    m_running = false;
    const char b = 1;
    [[maybe_unused]] auto n = ::write(m_wake[1], &b, 1);
    m_thread.join();
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void AnsweringHost::queue(Connection &c, std::uint16_t command, const std::vector<std::uint8_t> &payload)
{
    const auto n = static_cast<std::uint32_t>(payload.size());
    // Little-endian header: command 33 with payload {0x0F, 0x01} gives 02 21 00 02 00 00 00 0F 01.
    const std::uint8_t header[7] = {0x02,
                                    std::uint8_t(command),
                                    std::uint8_t(command >> 8),
                                    std::uint8_t(n),
                                    std::uint8_t(n >> 8),
                                    std::uint8_t(n >> 16),
                                    std::uint8_t(n >> 24)};
    c.out.insert(c.out.end(), header, header + 7);
    c.out.insert(c.out.end(), payload.begin(), payload.end());
}

void AnsweringHost::handle(Connection &c, std::uint16_t command)
{
    switch (command) {
    case 20: queue(c, 21, {1, 0, 0, 0}); break;
    case 22: queue(c, 27, {}); break;
    case 83:
    case 89: {
        // Commands 83 and 89 both count as a scan and get the same two replies, a 33 and then a 35
        // text record.
        ++m_scans;
        queue(c, 33, {0x0F, 0x01});
        std::vector<std::uint8_t> text(kTextRecordBytes, 0);
        text[0] = 10;
        text[2] = 50;
        const char line[] = "CAFE 500G  R$ 12,90";
        std::copy(line, line + sizeof line - 1, text.begin() + 4);
        text[164] = 1;
        // fg 0x010C = 268 and bg 0xFFFF = 65535, each stored low byte first.
        text[166] = 0x0C;
        text[167] = 0x01;
        text[168] = 0xFF;
        text[169] = 0xFF;
        queue(c, 35, text);
        break;
    }
    default: break;
    }
}

void AnsweringHost::loop()
{
    pthread_setname_np(pthread_self(), "kvsim-host");
    std::vector<Connection> connections;
    std::vector<pollfd> fds;
    std::uint8_t buffer[65536];
    while (m_running) {
        fds.clear();
        // Connection k sits at fds[k + 2].
        fds.push_back({m_wake[0], POLLIN, 0});
        fds.push_back({m_listen, POLLIN, 0});
        for (const Connection &c : connections)
            fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
        if (::poll(fds.data(), fds.size(), 1000) <= 0)
            continue;
        if (fds[1].revents & POLLIN) {
            // Accepts until accept4 fails on the non-blocking listener. Sockets accepted here are
            // appended after fds was built, so they are first polled next round and the
            // fds-to-connections mapping stays aligned.
            for (int fd; (fd = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                Connection c;
                c.fd = fd;
                queue(c, 19, {});
                connections.push_back(std::move(c));
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            Connection &c = connections[i - 2];
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                // The slot is marked -1 rather than erased, so indices into connections stay valid
                // until the erase_if below.
                if (n <= 0) {
                    ::close(c.fd);
                    c.fd = -1;
                    continue;
                }
                c.in.insert(c.in.end(), buffer, buffer + n);
                std::size_t at = 0;
                // Consumes every complete frame. A partial header or payload waits for the next
                // read. The start byte is not checked.
                while (c.in.size() - at >= 7) {
                    const std::uint8_t *h = c.in.data() + at;
                    const std::uint32_t length = h[3] | (h[4] << 8) | (h[5] << 16) | (std::uint32_t(h[6]) << 24);
                    if (c.in.size() - at < 7 + std::size_t(length))
                        break;
                    handle(c, static_cast<std::uint16_t>(h[1] | (h[2] << 8)));
                    at += 7 + length;
                }
                c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(at));
            }
            if (c.fd != -1 && !c.out.empty()) {
                // Sends whenever output is pending; a short send leaves the rest for a later
                // round. MSG_NOSIGNAL makes a send to a closed peer return an error instead of
                // raising SIGPIPE.
                const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
                if (n > 0)
                    c.out.erase(c.out.begin(), c.out.begin() + n);
            }
        }
        std::erase_if(connections, [](const Connection &c) {
            if (c.fd == -1)
                return true;
            return false;
        });
    }
    for (Connection &c : connections)
        ::close(c.fd);
}

} // namespace kvsimtest
