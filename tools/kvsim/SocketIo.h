#pragma once
// The few socket calls the simulator makes, kept in one place so another platform needs one file.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kvsim {

class SocketIo
{
public:
    static constexpr int kInvalid = -1;

    // Starts a non-blocking connect; returns the socket or kInvalid with error set.
    static int startConnect(const std::string &host, std::uint16_t port, std::string *error);
    // After the socket turned writable: 0 when connected, else the errno of the failure.
    static int connectResult(int socket);
    // Non-blocking send and receive: bytes moved, 0 when the call would block, -1 on error or close.
    static long sendSome(int socket, const std::uint8_t *data, std::size_t count);
    static long receiveSome(int socket, std::uint8_t *data, std::size_t count);
    static void close(int socket);
    static std::string lastErrorText();
};

} // namespace kvsim
