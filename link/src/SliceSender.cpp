/*
 * Sends a buffer by gathering up to m_slicesPerCall slice-aligned pieces into one
 * net::sendSomeGathered call. After each partial send it rebuilds the pieces from the bytes
 * actually sent and reports progress. A failed or stalled call ends the whole send with -1.
 */
#include "SliceSender.h"

#include <algorithm>
#include <sys/uio.h>
#include <vector>

namespace ks740 {

SliceSender::SliceSender(net::Handle socket, std::size_t sliceSize, int stallMs, int slicesPerCall)
    : m_socket(socket), m_sliceSize(sliceSize == 0 ? 1 : sliceSize), m_stallMs(stallMs),
      m_slicesPerCall(std::max(1, slicesPerCall))
{}

long SliceSender::send(const void *data, std::size_t count)
{
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    std::vector<iovec> slices(static_cast<std::size_t>(m_slicesPerCall));
    std::size_t sent = 0;
    while (sent < count) {
        // Slice boundaries follow the body's start; a slice cut short by a partial send is resumed first.
        std::size_t offset = sent;
        std::size_t used = 0;
        while (used < slices.size() && offset < count) {
            // With 1024-byte slices and 1500 bytes sent, the first piece spans 1500 to 2048 (548
            // bytes), so later pieces start on multiples of 1024; the last one stops at count.
            const std::size_t sliceEnd = std::min(count, (offset / m_sliceSize + 1) * m_sliceSize);
            slices[used].iov_base = const_cast<std::uint8_t *>(bytes + offset);
            slices[used].iov_len = sliceEnd - offset;
            offset = sliceEnd;
            ++used;
        }
        const long n = net::sendSomeGathered(m_socket, slices.data(), used, m_stallMs);
        if (n <= 0)
            return -1;
        sent += static_cast<std::size_t>(n);
        if (m_progress)
            m_progress(sent);
    }
    return static_cast<long>(count);
}

} // namespace ks740
