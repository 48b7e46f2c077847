/*
 * Converts between Windows-1252 bytes and QString with one character per byte in each direction;
 * only bytes 0x80 to 0x9F need the table.
 */
#include "core/Windows1252.h"

#include <array>

namespace {

// Bytes 0x80-0x9F; the rest of the code page equals Latin-1.
constexpr std::array<char16_t, 32> kHighControlRange = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
// A byte minus kRangeStart indexes the table, from 0 to 31.
constexpr unsigned char kRangeStart = 0x80;
constexpr unsigned char kRangeEnd = 0x9F;
constexpr char kReplacement = '?';

} // namespace

QString Windows1252::decode(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes outside the range have the same value as their Unicode code point, so QChar(byte)
        // is enough for them.
        if (byte >= kRangeStart && byte <= kRangeEnd)
            text.append(QChar(kHighControlRange[byte - kRangeStart]));
        else
            text.append(QChar(byte));
    }
    return text;
}

QByteArray Windows1252::encode(QStringView text, bool *lossless)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    bool kept = true;
    for (const QChar ch : text) {
        const char16_t unit = ch.unicode();
        // Units below 0x80 or from 0xA0 to 0xFF pass through as the same byte. Everything else,
        // including units above 0xFF, is looked up in the 32-entry table.
        if (unit < kRangeStart || (unit > kRangeEnd && unit <= 0xFF)) {
            bytes.append(static_cast<char>(unit));
            continue;
        }
        char out = kReplacement;
        for (std::size_t i = 0; i < kHighControlRange.size(); ++i) {
            if (kHighControlRange[i] == unit) {
                out = static_cast<char>(kRangeStart + i);
                break;
            }
        }
        // A '?' in the text is below 0x80 and never reaches this point, so out equal to
        // kReplacement can only mean the table had no match.
        if (out == kReplacement)
            kept = false;
        bytes.append(out);
    }
    // An empty text leaves kept true.
    if (lossless)
        *lossless = kept;
    return bytes;
}
