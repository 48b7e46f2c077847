/*
 * Wraps the POSIX socket calls for IPv4 TCP: a listener, accepted connections configured by
 * prepareConnection(), and reads. Sends go through sendWhenWritable(), which tries a non-blocking
 * send and polls for room until a deadline. sendAll() loops over sendSome(), and each call starts
 * a fresh stall deadline, so only a peer that takes nothing for stallMs is given up on. Address
 * helpers format and parse dotted-decimal text.
 */
#include "net/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// Send buffer of accepted connections (the system may cap it): a whole answer (a full-screen picture
// of the largest screen with its texts) fits, so a step that finds this much room sends without a wait.
constexpr int kSendBufferBytes = 256 * 1024;

// Clamped to zero because a negative poll timeout would wait without end.
int millisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Results are ignored, so an option the system refuses keeps its default. Keep-alive finds a
// silent peer after 60 + 3 × 10 = 90 seconds.
void prepareConnection(Handle connection)
{
    const int on = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(connection, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(connection, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds, sizeof kKeepAliveIdleSeconds);
    ::setsockopt(connection, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds, sizeof kKeepAliveIntervalSeconds);
    ::setsockopt(connection, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
    ::setsockopt(connection, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
}

// Runs one non-blocking send attempt after waiting for room; the attempt returns what send returns.
template <typename Attempt>
long sendWhenWritable(Handle socket, int stallMs, Attempt attempt)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(stallMs);
    for (;;) {
        // MSG_DONTWAIT: the socket stays blocking for its reader; only this call must not block
        // past the deadline. MSG_NOSIGNAL: a terminal that vanished must not kill the process
        // with SIGPIPE; the send fails with EPIPE instead.
        const ssize_t sent = attempt(MSG_DONTWAIT | MSG_NOSIGNAL);
        // A send that leaves some bytes returns at once; the caller decides whether to send the
        // rest.
        if (sent >= 0)
            return static_cast<long>(sent);
        if (errno == EINTR)
            continue;
        // Errors such as EPIPE or ECONNRESET end the attempt.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        pollfd entry{socket, POLLOUT, 0};
        // Waits only the time that remains, so repeated wake-ups never stretch past stallMs.
        const int ready = ::poll(&entry, 1, millisecondsLeft(deadline));
        if (ready < 0 && errno != EINTR)
            return -1;
        // For example, with stallMs 0 the deadline is now: one send attempt, a zero-length poll,
        // and 0 when no room appeared.
        if (ready == 0 && millisecondsLeft(deadline) == 0)
            return 0;
        // An error without writability fails at once; any other wake-up loops back to send, which
        // reports the socket's state itself.
        if (ready > 0 && (entry.revents & (POLLERR | POLLNVAL)) != 0 && (entry.revents & POLLOUT) == 0)
            return -1;
    }
}

} // namespace

Handle listenTcp(std::uint16_t port, int backlog, std::string *error)
{
    // SOCK_CLOEXEC keeps the listener from being inherited by programs this process executes.
    const Handle listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        if (error)
            *error = std::string("cannot create a TCP socket: ") + std::strerror(errno);
        return kInvalid;
    }
    // Lets a restarted server bind the port while old connections linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    // Each failure path closes the listener, so no descriptor is left open.
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (error)
            *error = "cannot bind TCP port " + std::to_string(port) + ": " + std::strerror(errno);
        ::close(listener);
        return kInvalid;
    }
    if (::listen(listener, backlog) != 0) {
        if (error)
            *error = "cannot listen on TCP port " + std::to_string(port) + ": " + std::strerror(errno);
        ::close(listener);
        return kInvalid;
    }
    return listener;
}

// 0 when the name cannot be read. After listenTcp(0, ...), this gives the port the system chose.
std::uint16_t localPort(Handle socket)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

Handle acceptConnection(Handle listener, std::uint32_t *peerAddressNetworkOrder)
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        const Handle connection = ::accept4(listener, reinterpret_cast<sockaddr *>(&peer), &size, SOCK_CLOEXEC);
        if (connection >= 0) {
            *peerAddressNetworkOrder = peer.sin_addr.s_addr;
            prepareConnection(connection);
            return connection;
        }
        // ECONNABORTED and EPROTO mean that a peer gave up while it was queued.
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
            continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptBackoffMs));
            continue;
        }
        // Other errors, such as those after the listener was shut down, end accepting.
        return kInvalid;
    }
}

Wait waitReadable(Handle socket, int timeoutMs)
{
    // A negative timeoutMs puts the deadline in the past, so the poll does not wait at all instead
    // of waiting forever.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd entry{socket, POLLIN, 0};
    for (;;) {
        // After EINTR the poll restarts with only the time left.
        const int ready = ::poll(&entry, 1, millisecondsLeft(deadline));
        if (ready > 0)
            return Wait::Ready;
        if (ready == 0)
            return Wait::Timeout;
        if (errno != EINTR)
            return Wait::Failed;
    }
}

long receiveSome(Handle socket, void *buffer, std::size_t count)
{
    for (;;) {
        // The socket is blocking, so this waits for at least one byte or the end of stream; only
        // EINTR is retried.
        const ssize_t got = ::recv(socket, buffer, count, 0);
        if (got >= 0 || errno != EINTR)
            return got < 0 ? -1 : static_cast<long>(got);
    }
}

long sendSome(Handle socket, const void *buffer, std::size_t count, int stallMs)
{
    // Returns 0 without a system call. sendAll() never passes a count of zero.
    if (count == 0)
        return 0;
    return sendWhenWritable(socket, stallMs, [&](int flags) { return ::send(socket, buffer, count, flags); });
}

long sendSomeGathered(Handle socket, const iovec *buffers, std::size_t bufferCount, int stallMs)
{
    msghdr message{};
    // msghdr's msg_iov is not const; sendmsg only reads the buffers.
    message.msg_iov = const_cast<iovec *>(buffers);
    message.msg_iovlen = bufferCount;
    return sendWhenWritable(socket, stallMs, [&](int flags) { return ::sendmsg(socket, &message, flags); });
}

Sent sendAll(Handle socket, const void *buffer, std::size_t count, int stallMs)
{
    const auto *bytes = static_cast<const std::uint8_t *>(buffer);
    std::size_t sent = 0;
    while (sent < count) {
        // Each call starts a new stall deadline, so a peer that keeps taking bytes is served
        // however long the whole send takes.
        const long n = sendSome(socket, bytes + sent, count - sent, stallMs);
        if (n < 0)
            return Sent::Failed;
        if (n == 0)
            return Sent::Stalled;
        sent += static_cast<std::size_t>(n);
    }
    return Sent::All;
}

void shutdownBoth(Handle socket)
{
    if (socket != kInvalid)
        ::shutdown(socket, SHUT_RDWR);
}

void closeSocket(Handle socket)
{
    if (socket != kInvalid)
        ::close(socket);
}

void formatIpv4(std::uint32_t addressNetworkOrder, char *text)
{
    const auto *b = reinterpret_cast<const unsigned char *>(&addressNetworkOrder);
    std::snprintf(text, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

std::string ipv4Text(std::uint32_t addressNetworkOrder)
{
    char text[16];
    formatIpv4(addressNetworkOrder, text);
    return text;
}

bool parseIpv4(const char *text, std::uint32_t *addressNetworkOrder)
{
    in_addr address{};
    // inet_pton returns 1 only for a complete dotted-decimal IPv4 address.
    if (text == nullptr || ::inet_pton(AF_INET, text, &address) != 1)
        return false;
    *addressNetworkOrder = address.s_addr;
    return true;
}

bool hostIpv4(std::uint32_t *addressNetworkOrder)
{
    char name[33] = {};
    // Passing one byte less than the buffer keeps the last byte zero, so a truncated name stays
    // terminated.
    if (::gethostname(name, sizeof name - 1) != 0)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    // Only the first result is used.
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    *addressNetworkOrder = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return true;
}

} // namespace net
