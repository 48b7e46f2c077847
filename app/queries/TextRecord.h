#pragma once

#include <QByteArray>

#include <algorithm>
#include <cstdint>

// The 170-byte text record of a KV760-M text: position, text, font file in the terminal, size and
// colours, little-endian. Texts longer than their field are cut; both stay NUL-terminated.
struct TextRecord
{
    static constexpr int kSize = 170;
    static constexpr int kTextBytes = 128;
    static constexpr int kFontBytes = 32;

    int x = 0;
    int y = 0;
    QByteArray text; // Windows-1252
    QByteArray font;
    int fontSize = 1;
    int textColour = 0;
    int backgroundColour = 0;

    QByteArray toBytes() const
    {
        QByteArray bytes(kSize, '\0');
        auto put16 = [&bytes](int at, int value) {
            bytes[at] = static_cast<char>(value & 0xFF);
            bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
        };
        put16(0, x);
        put16(2, y);
        bytes.replace(4, static_cast<int>(std::min<qsizetype>(text.size(), kTextBytes - 1)), text.left(kTextBytes - 1));
        bytes.replace(4 + kTextBytes, static_cast<int>(std::min<qsizetype>(font.size(), kFontBytes - 1)),
                      font.left(kFontBytes - 1));
        put16(4 + kTextBytes + kFontBytes, fontSize);
        put16(6 + kTextBytes + kFontBytes, textColour);
        put16(8 + kTextBytes + kFontBytes, backgroundColour);
        return bytes;
    }
};
