/*
 * Streams a full-screen image or a rectangular block to one terminal as one announced packet.
 * sendPacket sends the packet's first chunk and a SliceSender sends the rest. An RAII claim on the
 * terminal's imageBusy flag admits one image per terminal. Each send then takes the send guard and
 * the write lock, which stay held until return and are released in reverse order by their
 * destructors.
 */
#include "ImageSender.h"

#include "Framing.h"
#include "Protocol.h"
#include "SliceSender.h"

#include <cstring>

namespace ks740 {

namespace {

// Holds the terminal's image flag for one stream; empty when another image holds it.
class ImageClaim
{
public:
    // exchange returns the previous flag, so the claim is held only when this call switched it
    // from false to true. A second claimant sees true and holds nothing.
    explicit ImageClaim(TTerminal &terminal) : m_terminal(terminal), m_held(!terminal.imageBusy.exchange(true)) {}
    ~ImageClaim()
    {
        // Only the holder clears the flag, so a refused claim cannot release an image that another
        // stream is still sending.
        if (m_held)
            m_terminal.imageBusy.store(false);
    }
    ImageClaim(const ImageClaim &) = delete;
    ImageClaim &operator=(const ImageClaim &) = delete;
    explicit operator bool() const { return m_held; }

private:
    TTerminal &m_terminal;
    bool m_held;
};

} // namespace

int ImageSender::screenWidth(const TTerminal &terminal)
{
    return terminal.isKV740() ? kScreenWidth740 : kScreenWidthMedia;
}

int ImageSender::screenHeight(const TTerminal &terminal)
{
    return terminal.isKV740() ? kScreenHeight740 : kScreenHeightMedia;
}

int ImageSender::sendFullScreen(TTerminal &terminal, const std::uint8_t *palette, const std::uint8_t *pixels)
{
    // Refused before the fill: a fill landing on the picture being streamed would spoil it.
    const ImageClaim claim(terminal);
    if (!claim)
        return -2;
    std::uint8_t fill[2];
    writeU16(fill, kFillBeforeImage);
    terminal.sendUnguarded(out::FillScreen, fill, sizeof fill, terminal.sendIdleWaitMs());

    // One byte per pixel, so the packet length announced below is the palette size plus width
    // times height.
    const std::size_t pixelBytes = static_cast<std::size_t>(screenWidth(terminal)) * screenHeight(terminal);
    const auto lock = terminal.acquireSend(terminal.sendIdleWaitMs());
    if (!lock)
        return -2;
    const auto write = terminal.lockWrite();
    const int first = sendPacket(terminal.socket(), palette, kPaletteSize, out::Image,
                                 static_cast<std::uint32_t>(kPaletteSize + pixelBytes), terminal.sendStallMs());
    // Zero from sendPacket yields -1 without calling sendFailed. A negative result is passed to
    // the terminal's sendFailed, which decides what is returned.
    if (first <= 0)
        return first < 0 ? terminal.sendFailed() : -1;
    SliceSender slices(terminal.socket(), kPixelSliceSize, terminal.sendStallMs());
    return slices.send(pixels, pixelBytes) < 0 ? terminal.sendFailed() : 1;
}

int ImageSender::sendBlock(TTerminal &terminal, int x, int y, int width, int rows, const std::uint8_t *data)
{
    const ImageClaim claim(terminal);
    if (!claim)
        return -2;
    const auto lock = terminal.acquireSend(terminal.sendIdleWaitMs());
    if (!lock)
        return -2;
    const std::size_t rowBytes = static_cast<std::size_t>(width);
    std::uint8_t header[kBlockHeaderSize];
    // Each int is cast to 16 bits, so only its low 16 bits reach the header. For example, width
    // 100 and rows 20 announce 2000 bytes plus kBlockHeaderSize.
    writeU16(header, static_cast<std::uint16_t>(x));
    writeU16(header + 2, static_cast<std::uint16_t>(y));
    writeU16(header + 4, static_cast<std::uint16_t>(width));
    writeU16(header + 6, static_cast<std::uint16_t>(rows));
    const auto write = terminal.lockWrite();
    const int first = sendPacket(
        terminal.socket(), header, sizeof header, out::ImageBlock,
        static_cast<std::uint32_t>(rowBytes * static_cast<std::size_t>(rows) + kBlockHeaderSize),
        terminal.sendStallMs());
    if (first <= 0)
        return first < 0 ? terminal.sendFailed() : -1;
    // Rows are contiguous in the caller's buffer: one stream, sliced row by row.
    SliceSender slices(terminal.socket(), rowBytes, terminal.sendStallMs());
    return slices.send(data, rowBytes * static_cast<std::size_t>(rows)) < 0 ? terminal.sendFailed() : 1;
}

} // namespace ks740
