#include "FileReceiver.h"

namespace ks740 {

bool receiveFile(TTerminal&, PacketChannel& channel, std::uint32_t length, const std::string&, bool* isMediaList)
{
    // File transfer lands with the outbound catalog; until then the body is skipped whole.
    *isMediaList = false;
    channel.discard(length);
    return false;
}

} // namespace ks740
