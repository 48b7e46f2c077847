#pragma once
// Builds KS740 packets: a 7-byte header (0x02, 16-bit command, 32-bit length) and the payload.
#include "ByteOrder.h"

#include <cstdint>
#include <optional>

namespace kvsim {

struct FrameHeader
{
    std::uint16_t command = 0;
    std::uint32_t length = 0;
};

class FrameCodec
{
public:
    // Header alone; length may announce more bytes than follow (streamed bodies, hostile tests).
    static Bytes encodeHeader(std::uint16_t command, std::uint32_t length);
    // Header plus payload with the length equal to the payload size.
    static Bytes encode(std::uint16_t command, const Bytes &payload = {});
    // Parses 7 header bytes; empty when the start byte is wrong or the command is 0.
    static std::optional<FrameHeader> decodeHeader(const std::uint8_t *bytes);
};

} // namespace kvsim
