/*
 * Writes and reads the 7-byte packet header: the start byte at 0, the command as little-endian 16
 * bits at 1, and the length as little-endian 32 bits at 3. For example, command 0x0102 with 5
 * payload bytes gives the start byte, then 02 01, then 05 00 00 00.
 */
#include "FrameCodec.h"

#include "Ks740Protocol.h"

namespace kvsim {

Bytes FrameCodec::encodeHeader(std::uint16_t command, std::uint32_t length)
{
    Bytes out(ks740::kHeaderBytes);
    out[0] = ks740::kStartByte;
    putU16(out, 1, command);
    putU32(out, 3, length);
    return out;
}

Bytes FrameCodec::encode(std::uint16_t command, const Bytes &payload)
{
    Bytes out = encodeHeader(command, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The caller must supply 7 readable bytes; nothing beyond the start byte and the command is
// checked.
std::optional<FrameHeader> FrameCodec::decodeHeader(const std::uint8_t *bytes)
{
    if (bytes[0] != ks740::kStartByte)
        return std::nullopt;
    FrameHeader header;
    header.command = static_cast<std::uint16_t>(bytes[1] | (bytes[2] << 8));
    header.length = static_cast<std::uint32_t>(bytes[3]) | (static_cast<std::uint32_t>(bytes[4]) << 8)
                    | (static_cast<std::uint32_t>(bytes[5]) << 16) | (static_cast<std::uint32_t>(bytes[6]) << 24);
    // A zero command can only come from a broken or hostile sender; treated like a bad start byte.
    if (header.command == 0)
        return std::nullopt;
    return header;
}

} // namespace kvsim
