/*
 * Thin wrappers over POSIX calls for an IPv4 TCP client. startConnect resolves the host and begins
 * a non-blocking connect, and connectResult reads the outcome once the poller reports the socket
 * writable. sendSome and receiveSome fold would-block and interrupted calls into 0, so the caller
 * retries on the next readiness event, and fold errors and close into -1.
 */
#include "SocketIo.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvsim {

int SocketIo::startConnect(const std::string &host, std::uint16_t port, std::string *error)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    // Only the first IPv4 address that getaddrinfo returns is used.
    if (rc != 0 || !found) {
        if (error)
            *error = "cannot resolve host \"" + host + "\": " + ::gai_strerror(rc);
        return kInvalid;
    }
    sockaddr_in address = *reinterpret_cast<sockaddr_in *>(found->ai_addr);
    ::freeaddrinfo(found);
    // The service was passed as null, so the port is set here in network byte order.
    address.sin_port = htons(port);

    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        if (error)
            *error = "cannot create socket: " + lastErrorText();
        return kInvalid;
    }
    // Small commands and scans must leave at once; load runs measure latency.
    const int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // EINPROGRESS is the normal result of a non-blocking connect. Any other error closes the
    // socket before returning kInvalid.
    if (::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        if (error)
            *error = "cannot connect to " + host + ":" + std::to_string(port) + ": " + lastErrorText();
        ::close(s);
        return kInvalid;
    }
    return s;
}

int SocketIo::connectResult(int socket)
{
    int value = 0;
    socklen_t size = sizeof value;
    // SO_ERROR holds 0 after a successful connect, or else the pending error such as ECONNREFUSED.
    // A failing getsockopt reports its own errno instead.
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &value, &size) != 0)
        return errno;
    return value;
}

long SocketIo::sendSome(int socket, const std::uint8_t *data, std::size_t count)
{
    // MSG_NOSIGNAL: a host that closed the connection must not kill the simulator with SIGPIPE.
    const ssize_t n = ::send(socket, data, count, MSG_NOSIGNAL);
    if (n >= 0)
        return static_cast<long>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    return -1;
}

long SocketIo::receiveSome(int socket, std::uint8_t *data, std::size_t count)
{
    const ssize_t n = ::recv(socket, data, count, 0);
    // recv giving 0 means the peer closed. It is folded into -1 because 0 already means
    // would-block.
    if (n > 0)
        return static_cast<long>(n);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    return -1;
}

void SocketIo::close(int socket)
{
    if (socket != kInvalid)
        ::close(socket);
}

std::string SocketIo::lastErrorText() { return std::strerror(errno); }

} // namespace kvsim
