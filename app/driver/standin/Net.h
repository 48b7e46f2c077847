#pragma once
// The stand-in's only contact with the operating system's sockets and threads.
#include <cstddef>
#include <cstdint>
#include <string>

namespace ks710::net {

constexpr int kInvalid = -1;

// Listening IPv4 socket on 0.0.0.0:port (0 = any free port); kInvalid with a reason on failure.
int listenTcp(std::uint16_t port, int backlog, std::string* error);
std::uint16_t localPort(int socket);
// Blocks until a connection arrives; kInvalid once the listener was shut down.
int acceptConnection(int listener, std::uint32_t* peerAddressNetworkOrder);
// Sends every byte or fails (peer gone, or the send timeout of the socket ran out).
bool sendAll(int socket, const std::uint8_t* data, std::size_t count);
// One receive: bytes read, 0 at the end of the stream, -1 on error.
long receiveSome(int socket, std::uint8_t* buffer, std::size_t count);
void setSendTimeout(int socket, int milliseconds);
// Wakes every thread blocked on the socket without releasing the descriptor, so the number cannot
// be reused under a thread that still holds it.
void shutdownBoth(int socket);
void closeSocket(int socket);
std::string ipv4Text(std::uint32_t addressNetworkOrder);
// Names the calling thread (at most 15 characters are kept).
void nameCurrentThread(const std::string& name);

} // namespace ks710::net
