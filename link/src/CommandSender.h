#pragma once
// Sends one outbound command to a terminal named by its id, after the model and capability gates.
// Threads: any host thread; the terminal's send guard serialises senders per terminal.
#include "TTerminal.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ks740 {

enum class Gate {
    None,
    NotOn740, // refused with 0 on a KV740
    Only740,  // refused with 0 on any other model
    Level32,  // refused with -1 below capability level 32
};

class CommandSender
{
public:
    // The refusal a gate gives this terminal, or nothing when the command may go.
    static std::optional<int> refusal(const TTerminal &terminal, Gate gate);

    // Looks the id up (failure when it names no terminal), applies the gate and sends the packet
    // with the send guard. Result: bytes sent, -1 send error, -2 busy, 0 out of memory, or the refusal.
    static int send(int terminalId, int failure, Gate gate, std::uint16_t command, const void *payload = nullptr,
                    std::size_t payloadLength = 0);
    // The same without the send guard (fill and text), under the write lock only.
    static int sendUnguarded(int terminalId, int failure, std::uint16_t command, const void *payload,
                             std::size_t payloadLength);
    static int sendUnguarded(TTerminal &terminal, std::uint16_t command, const void *payload,
                             std::size_t payloadLength);

    // A 32-bit value as the whole payload.
    static int sendValue(int terminalId, int failure, Gate gate, std::uint16_t command, std::uint32_t value);
};

} // namespace ks740
