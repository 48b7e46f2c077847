#pragma once
// Packet framing: a 7-byte header (start byte 0x02, 16-bit command, 32-bit length, both
// little-endian) followed by the payload. Built and parsed byte by byte, never by struct layout.
#include "Protocol.h"
#include "net/Socket.h"

#include <array>
#include <cstdint>

namespace ks740 {

struct PacketHeader
{
    std::uint16_t command = 0;
    std::uint32_t length = 0;
};

using HeaderBytes = std::array<std::uint8_t, kHeaderSize>;

HeaderBytes encodeHeader(std::uint16_t command, std::uint32_t length);

// Result of decoding 7 header bytes: the command (1..65535), or 0 when the start byte is wrong
// or the command is 0; length is set only for a valid header.
int decodeHeader(const HeaderBytes &bytes, std::uint32_t *length);

// Little-endian helpers for payload fields.
inline std::uint16_t readU16(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t readU32(const std::uint8_t *p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
           | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void writeU16(std::uint8_t *p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void writeU32(std::uint8_t *p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Waits up to timeoutMs for a header. Results: -1 no byte in time, -2 closed or error,
// 0 bad start byte (the 7 bytes are consumed), else the command with *length set.
// A header split across TCP segments is completed, never zero-filled.
int receiveHeader(net::Handle socket, int timeoutMs, std::uint32_t *length);

// Reads exactly count bytes, waiting up to timeoutMs for each arrival. Returns the bytes read:
// less than count when the peer closed, failed or fell silent.
std::size_t receiveExact(net::Handle socket, void *buffer, std::size_t count, int timeoutMs);

// Header plus payload from one buffer; headerLength may exceed payloadLength for packets whose
// rest is streamed with sendAll. Result: bytes sent, -1 on a send error or when the peer took no
// byte for stallMs, 0 when out of memory.
int sendPacket(net::Handle socket, const void *payload, std::size_t payloadLength, std::uint16_t command,
               std::uint32_t headerLength, int stallMs = kSendStallMs);

// Sends count bytes. Result: count, -1 on a send error or a stall of stallMs, 0 for count <= 0.
int sendAll(net::Handle socket, const void *buffer, long count, int stallMs = kSendStallMs);

} // namespace ks740
