#pragma once
// Splits a received byte stream into packets, whatever the chunking of the reads.
#include "ByteOrder.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kvsim {

struct Frame
{
    std::uint16_t command = 0;
    std::uint32_t length = 0; // as announced; equals payload.size() for delivered frames
    Bytes payload;
};

// Used by one connection's reader only; not thread-safe.
class FrameParser
{
public:
    using FrameHandler = std::function<void(Frame &&)>;
    using DropHandler = std::function<void(const std::string &why)>;

    FrameParser(std::size_t maxPayloadBytes, FrameHandler onFrame, DropHandler onDrop);

    void feed(const std::uint8_t *data, std::size_t count);
    void reset();
    // True while a packet has started but is not complete (a half packet from the peer).
    bool isMidPacket() const { return m_headerFill > 0 || m_payloadLeft > 0 || m_discardLeft > 0; }

private:
    void startPayload();

    std::size_t m_maxPayloadBytes;
    FrameHandler m_onFrame;
    DropHandler m_onDrop;
    std::uint8_t m_header[7] = {};
    std::size_t m_headerFill = 0;
    Frame m_current;
    std::size_t m_payloadLeft = 0;
    std::uint64_t m_discardLeft = 0;
};

} // namespace kvsim
