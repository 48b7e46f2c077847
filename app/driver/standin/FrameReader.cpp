/*
 * Builds and parses the terminal's framed byte stream. encodeFrame writes the four-byte header in
 * front of a payload. FrameReader::feed keeps unconsumed bytes in m_pending between calls, so a
 * frame split across several receives is completed by a later call.
 */
#include "FrameReader.h"

namespace ks710 {

Bytes encodeFrame(std::uint8_t type, const Bytes &payload)
{
    Bytes out;
    out.reserve(kHeaderSize + payload.size());
    out.push_back(kStartByte);
    out.push_back(type);
    // The length goes low byte first: a 300-byte payload gives 0x2C, then 0x01.
    out.push_back(static_cast<std::uint8_t>(payload.size() & 0xff));
    out.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

bool FrameReader::feed(const std::uint8_t *data, std::size_t count, std::vector<Frame> &out, std::string *why)
{
    m_pending.insert(m_pending.end(), data, data + count);
    std::size_t at = 0;
    while (m_pending.size() - at >= kHeaderSize) {
        if (m_pending[at] != kStartByte) {
            *why = "bad start byte " + std::to_string(m_pending[at]);
            return false;
        }
        const std::size_t length = m_pending[at + 2] | (m_pending[at + 3] << 8);
        if (length > kMaxPayload) {
            *why = "frame of type " + std::to_string(m_pending[at + 1]) + " announces " + std::to_string(length)
                   + " bytes (at most " + std::to_string(kMaxPayload) + ")";
            return false;
        }
        // When the header is complete but the payload is not, parsing stops here; the frames
        // already taken are erased below and the partial one stays for the next feed.
        if (m_pending.size() - at < kHeaderSize + length)
            break;
        Frame frame;
        frame.type = m_pending[at + 1];
        frame.payload.assign(m_pending.begin() + static_cast<long>(at + kHeaderSize),
                             m_pending.begin() + static_cast<long>(at + kHeaderSize + length));
        out.push_back(std::move(frame));
        at += kHeaderSize + length;
    }
    // Consumed bytes are erased once, after the loop, so every frame above was copied out by
    // offset from the same buffer.
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(at));
    return true;
}

} // namespace ks710
