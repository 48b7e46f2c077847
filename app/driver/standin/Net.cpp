/*
 * Thin wrappers over POSIX sockets: listening on IPv4, accepting, sending and receiving with EINTR
 * retried, send timeouts, shutdown, close, address text and thread names. Sockets are plain
 * descriptors handed to the caller, who closes them with closeSocket. Failures come back as
 * kInvalid, false or a negative count rather than as exceptions.
 */
#include "Net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace ks710::net {

int listenTcp(std::uint16_t port, int backlog, std::string* error)
{
    // SOCK_CLOEXEC keeps the descriptor from being inherited by any program the process executes.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        *error = std::string("cannot create a socket: ") + std::strerror(errno);
        return kInvalid;
    }
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    // bind and listen share one error path. errno is formatted into the message before close runs,
    // so the message reports the failing call.
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, backlog) != 0) {
        *error = "cannot listen on TCP port " + std::to_string(port) + ": " + std::strerror(errno);
        ::close(s);
        return kInvalid;
    }
    return s;
}

std::uint16_t localPort(int socket)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    // Returns 0 when the name cannot be read. After listenTcp with port 0, this gives the port the
    // system chose.
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

int acceptConnection(int listener, std::uint32_t* peerAddressNetworkOrder)
{
    for (;;) {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        // The accepted socket also gets SOCK_CLOEXEC. A signal or an aborted connection retries
        // the loop; any other error returns kInvalid.
        const int s = ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC);
        if (s >= 0) {
            *peerAddressNetworkOrder = address.sin_addr.s_addr;
            // A terminal that vanished without a word (power cut) is found by the keep-alive probes.
            const int on = 1;
            ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
            return s;
        }
        // A connection reset before it was accepted is the terminal's problem, not the listener's.
        if (errno != EINTR && errno != ECONNABORTED && errno != EPROTO)
            return kInvalid;
    }
}

bool sendAll(int socket, const std::uint8_t* data, std::size_t count)
{
    while (count > 0) {
        // MSG_NOSIGNAL: a terminal that hung up must not end the whole process with SIGPIPE.
        const ssize_t n = ::send(socket, data, count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 also counts as failure, so the loop cannot spin without making progress.
        if (n <= 0)
            return false;
        // A partial send advances past the bytes taken and retries with the rest.
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

long receiveSome(int socket, std::uint8_t* buffer, std::size_t count)
{
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, count, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Everything except an interrupted call is returned as is: a byte count, 0 at the end of
        // the stream, or -1 with errno set.
        return static_cast<long>(n);
    }
}

void setSendTimeout(int socket, int milliseconds)
{
    timeval limit{};
    // Milliseconds are split into seconds and microseconds: 1500 gives 1 s and 500000 µs.
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = (milliseconds % 1000) * 1000;
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void shutdownBoth(int socket)
{
    ::shutdown(socket, SHUT_RDWR);
}

void closeSocket(int socket)
{
    if (socket >= 0)
        ::close(socket);
}

std::string ipv4Text(std::uint32_t addressNetworkOrder)
{
    in_addr address{};
    address.s_addr = addressNetworkOrder;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

void nameCurrentThread(const std::string& name)
{
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

} // namespace ks710::net
