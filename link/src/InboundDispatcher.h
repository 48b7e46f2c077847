#pragma once
// Turns one inbound packet (its header already read) into store entries and answers.
// Runs on the terminal's connection thread, the only reader of its socket.
#include "PacketChannel.h"
#include "TTerminal.h"

#include <cstdint>
#include <string>

namespace ks740 {

class KeyStack;

class InboundDispatcher
{
public:
    InboundDispatcher(TTerminal &terminal, int terminalId, KeyStack &keys, PacketChannel &channel, std::string workDir);

    void dispatch(std::uint16_t command, std::uint32_t length);

private:
    // Reads length bytes into the payload buffer, keeping at most its size and dropping the rest.
    // True when all length bytes arrived.
    bool readPayload(std::uint32_t length);
    // Reads exactly count bytes whatever the header said (some replies are read so), then
    // drops what the header announced beyond them.
    bool readFixed(std::size_t count, std::uint32_t length);
    // A 32-bit result reduced to 1 when it is exactly 1, else 0.
    std::int32_t resultFlag() const;

    TTerminal &m_terminal;
    const int m_terminalId;
    KeyStack &m_keys;
    PacketChannel &m_channel;
    const std::string m_workDir;
    std::uint8_t m_payload[kPayloadBufferSize] = {};
};

} // namespace ks740
