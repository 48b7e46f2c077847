/*
 * Scans for the first character to escape and returns the input as is when there is none;
 * otherwise copies the clean prefix and writes each later control character as \x and two hex
 * digits.
 */
#include "core/Printable.h"

namespace {

// C0, DEL and C1: C1 codes (CSI is 0x9B) drive terminals as their escape-sequence forms do.
bool isControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

} // namespace

QString Printable::escaped(const QString &text, LineBreaks lineBreaks)
{
    qsizetype first = 0;
    for (; first < text.size(); ++first) {
        const char16_t c = text.at(first).unicode();
        if (isControl(c) && !(lineBreaks == LineBreaks::Keep && (c == u'\r' || c == u'\n')))
            break;
    }
    if (first == text.size())
        return text;

    static const char kHex[] = "0123456789abcdef";
    QString out = text.left(first);
    out.reserve(text.size() + 8);
    for (qsizetype i = first; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (!isControl(c) || (lineBreaks == LineBreaks::Keep && (c == u'\r' || c == u'\n'))) {
            out += text.at(i);
            continue;
        }
        out += QLatin1String("\\x");
        // Control characters are at most 0x9F, so two digits suffice: ESC (0x1B) becomes \x1b.
        out += QLatin1Char(kHex[(c >> 4) & 0xF]);
        out += QLatin1Char(kHex[c & 0xF]);
    }
    return out;
}
