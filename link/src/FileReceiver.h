#pragma once
// Receives a file packet (command 98) into the terminal's received-file slot.
#include "PacketChannel.h"
#include "TTerminal.h"

#include <cstdint>
#include <string>

namespace ks740 {

// Reads the whole packet of the given header length. Returns true when the file arrived whole;
// *isMediaList is set when it was the terminal's all-media list.
bool receiveFile(TTerminal &terminal, PacketChannel &channel, std::uint32_t length, const std::string &workDir,
                 bool *isMediaList);

} // namespace ks740
