#pragma once
// The terminal servers' only contact with the operating system's sockets: IPv4 TCP listeners, the
// connections they accept, bounded reads and sends that give up when the peer stops taking bytes.
// What every accepted connection gets is decided here once for both servers.
#include <cstddef>
#include <cstdint>
#include <string>

struct iovec;

namespace net {

using Handle = int;
constexpr Handle kInvalid = -1;

// How long the listener waits before accepting again when the process is out of descriptors or
// memory: long enough not to spin, short enough that terminals are taken as soon as there is room.
constexpr int kAcceptBackoffMs = 100;
// Kernel keep-alive of accepted connections: a terminal that lost its power or cable without a word
// is found after about a minute and a half of silence, even by a server that never writes to it.
constexpr int kKeepAliveIdleSeconds = 60;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 3;

// Listening IPv4 stream socket on 0.0.0.0:port (0 = any free port). kInvalid with a reason on failure.
Handle listenTcp(std::uint16_t port, int backlog, std::string *error);
std::uint16_t localPort(Handle socket);

// Blocks until a connection arrives. Each connection gets TCP_NODELAY (terminal protocols are small
// packets that must leave at once, not wait for an acknowledgement), the keep-alive above and a send
// buffer that holds a whole answer.
// Peers that gave up before they were accepted are skipped; running out of descriptors or memory
// waits kAcceptBackoffMs and tries again, so the listener outlives a descriptor shortage.
// kInvalid once the listener was shut down.
Handle acceptConnection(Handle listener, std::uint32_t *peerAddressNetworkOrder);

enum class Wait { Ready, Timeout, Failed };
// Waits until the socket has bytes (or an end of stream) to read.
Wait waitReadable(Handle socket, int timeoutMs);
// One receive call. Returns the byte count, 0 when the peer closed, -1 on error.
long receiveSome(Handle socket, void *buffer, std::size_t count);

// One send call once the socket has room, waiting at most stallMs for it. Returns the bytes sent
// (> 0), 0 when no byte could leave within stallMs, -1 on error. Never raises SIGPIPE.
long sendSome(Handle socket, const void *buffer, std::size_t count, int stallMs);
// The same for several buffers in one call.
long sendSomeGathered(Handle socket, const iovec *buffers, std::size_t bufferCount, int stallMs);

enum class Sent { All, Failed, Stalled };
// Sends count bytes. The wait starts again whenever bytes leave, so a slow peer that keeps reading
// is served to the end, while one that takes nothing for stallMs gives Stalled.
Sent sendAll(Handle socket, const void *buffer, std::size_t count, int stallMs);

// Wakes every thread blocked on the socket (reads see an end of stream, sends and accept fail)
// without releasing the descriptor, so its number cannot be reused under a thread still holding it.
void shutdownBoth(Handle socket);
void closeSocket(Handle socket);

// Dotted-decimal text of an address in network byte order; text of at least 16 bytes.
void formatIpv4(std::uint32_t addressNetworkOrder, char *text);
std::string ipv4Text(std::uint32_t addressNetworkOrder);
// Parses dotted-decimal text; false when it is not an IPv4 address.
bool parseIpv4(const char *text, std::uint32_t *addressNetworkOrder);
// First IPv4 address of this host's name; false when the name or address cannot be had.
bool hostIpv4(std::uint32_t *addressNetworkOrder);

} // namespace net
