#pragma once
// Streams a packet body in fixed slices. Several slices are handed to the kernel in one gathered
// send, so a large file costs few system calls while the byte stream stays the same.
// Threads: any sender thread that holds the terminal's send guard and write lock.
#include "net/Socket.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace ks740 {

class SliceSender
{
public:
    // Slices gathered per system call: 256 file slices make 256 KiB, a socket buffer's order.
    static constexpr int kDefaultSlicesPerCall = 256;

    // stallMs: how long the peer may take no byte before the send fails.
    SliceSender(net::Handle socket, std::size_t sliceSize, int stallMs, int slicesPerCall = kDefaultSlicesPerCall);

    // Called after every system call with the bytes sent so far.
    void onProgress(std::function<void(std::size_t sent)> progress) { m_progress = std::move(progress); }

    // Sends count bytes. Result: count, or -1 as soon as a send fails or stalls (count 0 sends nothing).
    long send(const void *data, std::size_t count);

private:
    net::Handle m_socket;
    std::size_t m_sliceSize;
    int m_stallMs;
    int m_slicesPerCall;
    std::function<void(std::size_t)> m_progress;
};

} // namespace ks740
