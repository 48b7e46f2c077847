#pragma once
// Streams screen images: full-screen palette images (37), image blocks (131), palettes (133).
// One image at a time per terminal: a second request while one streams is refused at once.
// Threads: any host thread; the send guard and write lock are held for the whole stream.
#include "TTerminal.h"

#include <cstdint>

namespace ks740 {

class ImageSender
{
public:
    static int screenWidth(const TTerminal &terminal);
    static int screenHeight(const TTerminal &terminal);

    // The screen fill (colour 271, without the send guard), then palette and pixels.
    // 1 sent, -1 send error, -2 another image streaming or the socket busy.
    static int sendFullScreen(TTerminal &terminal, const std::uint8_t *palette, const std::uint8_t *pixels);
    // Block header, then each row. Same results.
    static int sendBlock(TTerminal &terminal, int x, int y, int width, int rows, const std::uint8_t *data);
};

} // namespace ks740
