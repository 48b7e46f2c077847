#pragma once
// Cuts a terminal's byte stream into frames: start byte, type, 16-bit little-endian payload length,
// payload. A wrong start byte or a payload above kMaxPayload ends the stream: the connection is
// closed rather than resynchronised, since a terminal that sends either is broken.
#include "Protocol.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ks710 {

using Bytes = std::vector<std::uint8_t>;

struct Frame
{
    std::uint8_t type = 0;
    Bytes payload;
};

// The bytes of one frame; the payload must not exceed kMaxPayload.
Bytes encodeFrame(std::uint8_t type, const Bytes &payload);

class FrameReader
{
public:
    // Appends bytes; complete frames go to out. False (with why) when the stream is broken.
    bool feed(const std::uint8_t *data, std::size_t count, std::vector<Frame> &out, std::string *why);

private:
    Bytes m_pending;
};

} // namespace ks710
