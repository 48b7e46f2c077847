/*
 * Drops incoming bytes by reading them in 4 KiB chunks into a stack buffer, stopping early when a
 * receive returns short.
 */
#include "PacketChannel.h"

#include <algorithm>

namespace ks740 {

bool PacketChannel::discard(std::uint64_t count)
{
    std::uint8_t scratch[4096];
    while (count > 0) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof scratch));
        const std::size_t got = receive(scratch, chunk);
        count -= got;
        if (got < chunk)
            return false;
    }
    return true;
}

} // namespace ks740
