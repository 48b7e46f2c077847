#pragma once
// Who a simulated terminal is and where it connects.
#include "TerminalModel.h"

#include <array>
#include <cstdint>
#include <string>

namespace kvsim {

struct TerminalConfig
{
    int number = 1; // kvsim's own number, 1..N
    TerminalModel model = *TerminalModel::byCode(740);
    int capability = 32;         // byte 0 of the identification word
    std::uint8_t identExtra = 0; // byte 3 of the identification word, not interpreted by hosts
    std::array<std::uint8_t, 6> mac = {0x02, 0x4b, 0x56, 0x00, 0x00, 0x01};
    std::string name = "KVSIM-1";
    std::string host = "127.0.0.1";
    std::uint16_t port = 16510;
    bool autoReconnect = true; // after the host drops the connection or refuses it
    int reconnectDelayMs = 1000;
    bool announceAfterIdent = true; // send command 22 once identified, so the host asks MAC and name
    bool drawsScreen = true;        // false: screen commands are decoded and logged, not drawn (load runs)
    int pictureConfirmDelayMs = 0;  // KV750 / KV760: how long a picture waits before it is confirmed
};

} // namespace kvsim
