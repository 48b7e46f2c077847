/*
 * Turns a byte stream arriving in chunks of any size into frames. Bytes first fill a 7-byte
 * header, then the announced payload. A finished frame goes to the frame handler, while rejected
 * headers and oversize payloads go to the drop handler as text. State carries over between feed()
 * calls until reset() clears it, and discarding is checked first, then payload, then header.
 */
#include "FrameParser.h"

#include "FrameCodec.h"
#include "Ks740Protocol.h"

#include <algorithm>
#include <cstdio>

namespace kvsim {

FrameParser::FrameParser(std::size_t maxPayloadBytes, FrameHandler onFrame, DropHandler onDrop)
    : m_maxPayloadBytes(maxPayloadBytes), m_onFrame(std::move(onFrame)), m_onDrop(std::move(onDrop))
{}

void FrameParser::reset()
{
    m_headerFill = 0;
    m_payloadLeft = 0;
    m_discardLeft = 0;
    m_current = Frame{};
}

void FrameParser::feed(const std::uint8_t *data, std::size_t count)
{
    std::size_t pos = 0;
    while (pos < count) {
        if (m_discardLeft > 0) {
            // Bytes of an oversize frame are skipped until its announced length is used up, so the
            // next header is read in step.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(m_discardLeft, count - pos));
            m_discardLeft -= n;
            pos += n;
            continue;
        }
        if (m_payloadLeft > 0) {
            const std::size_t n = std::min(m_payloadLeft, count - pos);
            m_current.payload.insert(m_current.payload.end(), data + pos, data + pos + n);
            m_payloadLeft -= n;
            pos += n;
            if (m_payloadLeft == 0) {
                Frame done = std::move(m_current);
                m_current = Frame{};
                m_onFrame(std::move(done));
            }
            continue;
        }
        m_header[m_headerFill++] = data[pos++];
        if (m_headerFill < ks740::kHeaderBytes)
            continue;
        m_headerFill = 0;
        const auto header = FrameCodec::decodeHeader(m_header);
        // There is no byte-by-byte resync: the next header starts at the byte after the 7 dropped
        // ones.
        if (!header) {
            // The 7 bytes are dropped as one unit, the way the host treats a bad header.
            char why[96];
            std::snprintf(why, sizeof why, "bad header %02x %02x %02x %02x %02x %02x %02x dropped", m_header[0],
                          m_header[1], m_header[2], m_header[3], m_header[4], m_header[5], m_header[6]);
            m_onDrop(why);
            continue;
        }
        m_current = Frame{header->command, header->length, {}};
        startPayload();
    }
}

void FrameParser::startPayload()
{
    if (m_current.length > m_maxPayloadBytes) {
        m_onDrop("command " + std::to_string(m_current.command) + " announces " + std::to_string(m_current.length)
                 + " bytes, over the limit of " + std::to_string(m_maxPayloadBytes) + ": payload read and discarded");
        m_discardLeft = m_current.length;
        m_current = Frame{};
        return;
    }
    // An empty payload completes the frame at once, without waiting for more bytes.
    if (m_current.length == 0) {
        Frame done = std::move(m_current);
        m_current = Frame{};
        m_onFrame(std::move(done));
        return;
    }
    // Reserve in steps so a hostile announced length cannot make us allocate it up front.
    constexpr std::size_t kReserveStepBytes = 256 * 1024;
    // With a large enough limit, an announced 1,000,000 bytes reserves 262,144 at first, and the
    // vector grows as the rest arrives.
    m_current.payload.reserve(std::min<std::size_t>(m_current.length, kReserveStepBytes));
    m_payloadLeft = m_current.length;
}

} // namespace kvsim
