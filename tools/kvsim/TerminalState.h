#pragma once
// The settings a terminal reports and the host's set-commands change.
#include "ByteOrder.h"
#include "Ks740Protocol.h"

#include <array>
#include <cstdint>

namespace kvsim {

struct TerminalState
{
    Bytes netConfig = Bytes(ks740::kNetConfigBytes, 0);
    Bytes wifiConfig = Bytes(ks740::kWifiConfigBytes, 0);
    Bytes imageUpdate = Bytes(ks740::kImageUpdateBytes, 0);
    Bytes scValue = Bytes(ks740::kScValueBytes, 0);
    std::uint16_t displayTimeSeconds = 3;
    std::uint32_t volume = 50;
    std::uint32_t brightness = 80;
    std::uint32_t sensor = 0;
    std::uint32_t audio = 1;
    std::array<std::uint8_t, 2> serialState = {0, 0}; // by port
    std::array<Bytes, 2> serialSetup;                 // last setup record by port
    bool keypadEnabled = true;
    bool cardReaderEnabled = true;
    bool advertsRunning = true;
    bool alwaysLive = false;
    std::uint32_t advertReloads = 0;
    std::uint32_t restarts = 0;
};

} // namespace kvsim
