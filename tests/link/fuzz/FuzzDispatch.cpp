// libFuzzer target: arbitrary bytes from a terminal go through the inbound dispatcher into the
// stores, and everything stored is popped again. Nothing may read or write out of bounds.
#include "Framing.h"
#include "InboundDispatcher.h"
#include "KeyStack.h"
#include "PacketChannel.h"
#include "TTerminal.h"

#include <algorithm>
#include <cstring>

namespace {

// Feeds the dispatcher from the fuzz input buffer instead of a socket, and discards everything the
// dispatcher sends back.
class MemoryChannel final : public ks740::PacketChannel
{
public:
    MemoryChannel(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_offset >= m_size; }
    int receiveHeader(std::uint32_t *length) override
    {
        // Minus two marks the input as used up, the value the driver loop stops on.
        if (atEnd())
            return -2;
        ks740::HeaderBytes bytes{};
        // A header cut short by the end of the input is treated as end of input, not decoded.
        if (receive(bytes.data(), bytes.size()) < bytes.size())
            return -2;
        return ks740::decodeHeader(bytes, length);
    }
    std::size_t receive(void *buffer, std::size_t count) override
    {
        // Copies at most what is left, so a payload length past the end yields a short read rather
        // than reading past the buffer.
        const std::size_t n = std::min(count, m_size - m_offset);
        std::memcpy(buffer, m_data + m_offset, n);
        m_offset += n;
        return n;
    }
    // Reports header plus payload as written, so every send looks successful.
    int send(std::uint16_t, const void *, std::size_t length) override { return static_cast<int>(length + 7); }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_offset = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ks740::TTerminal terminal(net::kInvalid, 0x0100007F, nullptr);
    terminal.setIdent(0x00F80220);
    ks740::KeyStack keys;
    MemoryChannel channel(data, size);
    ks740::InboundDispatcher dispatcher(terminal, 1, keys, channel, "/nonexistent-fuzz-workdir");
    // Each header is dispatched with whatever length it claims; values other than -2 that are not
    // positive are skipped and reading goes on.
    while (!channel.atEnd()) {
        std::uint32_t length = 0;
        const int command = channel.receiveHeader(&length);
        if (command == -2)
            break;
        if (command > 0)
            dispatcher.dispatch(static_cast<std::uint16_t>(command), length);
    }
    ks740::BarcodeReading reading;
    // Every stored barcode must report a length between 0 and 256; anything else traps so the
    // fuzzer records the input.
    while (terminal.popBarcode(&reading))
        if (reading.length < 0 || reading.length > 256)
            __builtin_trap();
    ks740::CardReading card;
    // Both card strings must end within their 128 bytes.
    while (terminal.popCard(&card))
        if (strnlen(card.first.data(), 128) == 128 || strnlen(card.second.data(), 128) == 128)
            __builtin_trap();
    // The remaining queues are drained too, so their pop paths run on whatever dispatch stored.
    std::uint8_t record[256];
    while (terminal.popConfig(record)) {}
    while (terminal.popWifi(record)) {}
    ks740::Reply reply;
    while (terminal.popReply(&reply)) {}
    int id = 0;
    std::uint8_t key = 0;
    while (keys.pop(&id, &key)) {}
    return 0;
}
