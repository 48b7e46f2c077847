/*
 * Thin POSIX wrappers for the network layer: a readiness wait, single receives and sends that
 * retry on EINTR, a listening IPv4 socket, accepts with TCP_NODELAY, shutdown and close that skip
 * kInvalid, IPv4 text conversion, the host's address and thread naming. Each reports failure as a
 * value (Wait::Failed, -1, kInvalid, 0 or false), never by exception.
 */
#include "SocketLayer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ks740::net {

Wait waitReadable(Handle socket, int timeoutMs)
{
    pollfd entry{socket, POLLIN, 0};
    for (;;) {
        // EINTR restarts the wait with the full timeoutMs, not the time left.
        const int ready = ::poll(&entry, 1, timeoutMs);
        if (ready > 0)
            return Wait::Ready;
        if (ready == 0)
            return Wait::Timeout;
        if (errno != EINTR)
            return Wait::Failed;
    }
}

long receiveSome(Handle socket, void* buffer, std::size_t count)
{
    for (;;) {
        const ssize_t got = ::recv(socket, buffer, count, 0);
        // 0 is the peer's orderly close and is passed on as 0; any error but EINTR becomes -1.
        if (got >= 0 || errno != EINTR)
            return got < 0 ? -1 : static_cast<long>(got);
    }
}

long sendSome(Handle socket, const void* buffer, std::size_t count)
{
    for (;;) {
        // MSG_NOSIGNAL: a terminal that vanished must not kill the host process with SIGPIPE;
        // the send fails with EPIPE instead and the caller reports it.
        const ssize_t sent = ::send(socket, buffer, count, MSG_NOSIGNAL);
        if (sent >= 0 || errno != EINTR)
            return sent < 0 ? -1 : static_cast<long>(sent);
    }
}

Handle listenTcp(std::uint16_t port, int backlog, std::string* error)
{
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
    // Every local interface; with port 0 the kernel picks a port, which localPort reports.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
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

std::uint16_t localPort(Handle socket)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

Handle acceptConnection(Handle listener, std::uint32_t* peerAddressNetworkOrder)
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        const Handle connection = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
        if (connection >= 0) {
            *peerAddressNetworkOrder = peer.sin_addr.s_addr;
            const int on = 1;
            // Small command packets must leave at once, not wait for Nagle's timer.
            ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return connection;
        }
        // A peer that gave up before we accepted it is no reason to stop listening.
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
            continue;
        // Out of descriptors or memory: returning would end Server's accept loop, so wait 100 ms
        // and retry while the connection stays queued.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            ::usleep(100 * 1000);
            continue;
        }
        // Ends the accept loop; Server::stop relies on this once it has shut the listener down.
        return kInvalid;
    }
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

void formatIpv4(std::uint32_t addressNetworkOrder, char* text)
{
    const auto* b = reinterpret_cast<const unsigned char*>(&addressNetworkOrder);
    // Memory order of a network-order address is dotted order: bytes C0 A8 01 0A print as
    // 192.168.1.10. text must hold 16 bytes.
    std::snprintf(text, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

bool parseIpv4(const char* text, std::uint32_t* addressNetworkOrder)
{
    in_addr address{};
    // inet_pton takes only the four-part dotted form, so "10.1" yields false and leaves the output
    // untouched.
    if (text == nullptr || ::inet_pton(AF_INET, text, &address) != 1)
        return false;
    *addressNetworkOrder = address.s_addr;
    return true;
}

bool hostIpv4(std::uint32_t* addressNetworkOrder)
{
    char name[33] = {};
    // The zeroed array and the size one short of it keep a name cut at 32 bytes NUL-terminated.
    if (::gethostname(name, sizeof name - 1) != 0)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    *addressNetworkOrder = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return true;
}

} // namespace ks740::net

#include <pthread.h>

namespace ks740::net {
void nameCurrentThread(const char* name)
{
    // Linux thread names hold 15 characters and a NUL; longer names are cut here so
    // pthread_setname_np does not refuse them.
    char cut[16] = {};
    std::snprintf(cut, sizeof cut, "%s", name);
    ::pthread_setname_np(::pthread_self(), cut);
}
} // namespace ks740::net
