/*
 * Frames packets on a socket. encodeHeader and decodeHeader convert between a command and length
 * pair and the 7 header bytes. receiveHeader waits for one header and completes it, using
 * receiveExact to fill a buffer over several arrivals. sendPacket joins header and payload in one
 * buffer and hands it to sendAll, which wraps net::sendAll. No state is kept between calls.
 */
#include "Framing.h"

#include <cstring>
#include <new>
#include <vector>

namespace ks740 {

HeaderBytes encodeHeader(std::uint16_t command, std::uint32_t length)
{
    HeaderBytes bytes{};
    bytes[0] = kStartByte;
    writeU16(&bytes[1], command);
    writeU32(&bytes[3], length);
    return bytes;
}

int decodeHeader(const HeaderBytes &bytes, std::uint32_t *length)
{
    if (bytes[0] != kStartByte)
        return 0;
    const std::uint16_t command = readU16(&bytes[1]);
    // Command 0 is rejected like a wrong start byte, and *length is left untouched.
    if (command == 0)
        return 0;
    *length = readU32(&bytes[3]);
    return command;
}

int receiveHeader(net::Handle socket, int timeoutMs, std::uint32_t *length)
{
    const net::Wait wait = net::waitReadable(socket, timeoutMs);
    if (wait == net::Wait::Timeout)
        return -1;
    if (wait == net::Wait::Failed)
        return -2;
    HeaderBytes bytes{};
    // The first read may return fewer than 7 bytes. With 3 bytes, receiveExact then waits for the
    // remaining 4.
    const long first = net::receiveSome(socket, bytes.data(), bytes.size());
    // Zero bytes after the socket reported readable means the peer closed.
    if (first <= 0)
        return -2;
    std::size_t have = static_cast<std::size_t>(first);
    if (have < bytes.size()) {
        have += receiveExact(socket, bytes.data() + have, bytes.size() - have, timeoutMs);
        if (have < bytes.size())
            return -2; // the peer stopped inside a header: nothing after it can be framed
    }
    return decodeHeader(bytes, length);
}

std::size_t receiveExact(net::Handle socket, void *buffer, std::size_t count, int timeoutMs)
{
    auto *out = static_cast<std::uint8_t *>(buffer);
    std::size_t have = 0;
    while (have < count) {
        // Each arrival gets a fresh timeoutMs, so a slow trickle can take longer than timeoutMs in
        // total.
        if (net::waitReadable(socket, timeoutMs) != net::Wait::Ready)
            break;
        const long got = net::receiveSome(socket, out + have, count - have);
        if (got <= 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    return have;
}

int sendAll(net::Handle socket, const void *buffer, long count, int stallMs)
{
    if (count <= 0)
        return 0;
    // Any result short of all bytes maps to -1, and no partial count is returned.
    return net::sendAll(socket, buffer, static_cast<std::size_t>(count), stallMs) == net::Sent::All
               ? static_cast<int>(count)
               : -1;
}

int sendPacket(net::Handle socket, const void *payload, std::size_t payloadLength, std::uint16_t command,
               std::uint32_t headerLength, int stallMs)
{
    // One contiguous buffer, so a small command leaves in one send call.
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(kHeaderSize + payloadLength);
    } catch (const std::bad_alloc &) {
        // A failed allocation returns 0, kept apart from the -1 of a send error, and nothing is
        // sent.
        return 0;
    }
    // headerLength is written, not payloadLength. For a file packet it also covers the body sent
    // afterwards.
    const HeaderBytes header = encodeHeader(command, headerLength);
    std::memcpy(buffer.data(), header.data(), kHeaderSize);
    if (payloadLength > 0)
        std::memcpy(buffer.data() + kHeaderSize, payload, payloadLength);
    return sendAll(socket, buffer.data(), static_cast<long>(buffer.size()), stallMs);
}

} // namespace ks740
