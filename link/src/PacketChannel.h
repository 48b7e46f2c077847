#pragma once
// What the inbound dispatcher reads from and answers on: a terminal's socket in the library,
// a byte buffer in the fuzzer.
#include <cstddef>
#include <cstdint>

namespace ks740 {

class PacketChannel
{
public:
    virtual ~PacketChannel() = default;
    // Same results as receiveHeader: command, 0 bad start byte, -1 silence, -2 closed.
    virtual int receiveHeader(std::uint32_t *length) = 0;
    // Reads count bytes; fewer only when the peer closed, failed or fell silent.
    virtual std::size_t receive(void *buffer, std::size_t count) = 0;
    // Sends one packet whose length is its payload's, with the outbound send guard.
    virtual int send(std::uint16_t command, const void *payload, std::size_t payloadLength) = 0;

    // Reads and drops count bytes. False when the stream ended or fell silent first.
    bool discard(std::uint64_t count);
};

} // namespace ks740
