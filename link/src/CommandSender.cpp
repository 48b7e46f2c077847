/*
 * Resolves a terminal id through withTerminal, checks the command's gate against the terminal's
 * model and capability level, then hands the packet to the terminal. send() goes through the send
 * guard, the two sendUnguarded() overloads skip it and pass the terminal's send idle wait, and
 * sendValue() packs a 32-bit value with writeU32 before calling send().
 */
#include "CommandSender.h"

#include "Framing.h"
#include "Library.h"
#include "Protocol.h"

namespace ks740 {

std::optional<int> CommandSender::refusal(const TTerminal &terminal, Gate gate)
{
    switch (gate) {
    case Gate::None: return std::nullopt;
    // Example: a KV740 under Gate::NotOn740 yields 0, so send() returns 0 without sending; any
    // other model yields nothing and the packet goes.
    case Gate::NotOn740: return terminal.isKV740() ? std::optional<int>(0) : std::nullopt;
    case Gate::Only740: return terminal.isKV740() ? std::nullopt : std::optional<int>(0);
    case Gate::Level32: return terminal.capabilityLevel() < kCapabilityLevel32 ? std::optional<int>(-1) : std::nullopt;
    }
    // Reached only for a gate value outside the enumerators, which lets the command go.
    return std::nullopt;
}

int CommandSender::send(int terminalId, int failure, Gate gate, std::uint16_t command, const void *payload,
                        std::size_t payloadLength)
{
    return withTerminal(terminalId, failure, [&](TTerminal &terminal) {
        if (const auto refused = refusal(terminal, gate))
            return *refused;
        return terminal.sendPacket(command, payload, payloadLength);
    });
}

int CommandSender::sendUnguarded(TTerminal &terminal, std::uint16_t command, const void *payload,
                                 std::size_t payloadLength)
{
    return terminal.sendUnguarded(command, payload, payloadLength, terminal.sendIdleWaitMs());
}

int CommandSender::sendUnguarded(int terminalId, int failure, std::uint16_t command, const void *payload,
                                 std::size_t payloadLength)
{
    return withTerminal(terminalId, failure,
                        [&](TTerminal &terminal) { return sendUnguarded(terminal, command, payload, payloadLength); });
}

int CommandSender::sendValue(int terminalId, int failure, Gate gate, std::uint16_t command, std::uint32_t value)
{
    std::uint8_t payload[4];
    writeU32(payload, value);
    return send(terminalId, failure, gate, command, payload, sizeof payload);
}

} // namespace ks740
