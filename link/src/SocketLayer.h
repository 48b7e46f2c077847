#pragma once
// The library's only contact with the operating system's sockets. Kept small so another
// platform needs only this file pair rewritten.
#include <cstddef>
#include <cstdint>
#include <string>

namespace ks740::net {

using Handle = int;
constexpr Handle kInvalid = -1;

enum class Wait { Ready, Timeout, Failed };

// Waits until the socket has bytes (or an end of stream) to read.
Wait waitReadable(Handle socket, int timeoutMs);

// One receive call. Returns the byte count, 0 when the peer closed, -1 on error.
long receiveSome(Handle socket, void* buffer, std::size_t count);

// One send call. Returns the byte count or -1.
long sendSome(Handle socket, const void* buffer, std::size_t count);

// Listening IPv4 stream socket on 0.0.0.0:port (0 = any free port). kInvalid with a reason on failure.
Handle listenTcp(std::uint16_t port, int backlog, std::string* error);
std::uint16_t localPort(Handle socket);
// Blocks until a connection arrives; kInvalid once the listener was shut down.
Handle acceptConnection(Handle listener, std::uint32_t* peerAddressNetworkOrder);

// Wakes every thread blocked on the socket (reads see an end of stream, accept fails)
// without releasing the descriptor, so it cannot be reused under a thread still holding it.
void shutdownBoth(Handle socket);
void closeSocket(Handle socket);

// Dotted-decimal text of an address in network byte order; buffer of at least 16 bytes.
void formatIpv4(std::uint32_t addressNetworkOrder, char* text);
// Parses dotted-decimal text; false when it is not an IPv4 address.
bool parseIpv4(const char* text, std::uint32_t* addressNetworkOrder);
// First IPv4 address of this host's name; false when the name or address cannot be had.
bool hostIpv4(std::uint32_t* addressNetworkOrder);

} // namespace ks740::net

namespace ks740::net {
// Names the calling thread for debuggers and top -H (at most 15 characters are kept).
void nameCurrentThread(const char* name);
} // namespace ks740::net
