/*
 * Turns colour names or numbers from tables and settings into terminal colour codes. Both entry
 * points try the shared name table first. colourCode() then reads the text as an integer and falls
 * back to 0. knownCode() accepts only a trimmed decimal from 0 to 65535 and otherwise returns
 * nullopt, so a caller can tell an unknown entry from a real 0.
 */
#include "core/ColourCodes.h"

#include <array>
#include <utility>

namespace ColourCodes {

namespace {

std::optional<int> namedCode(const QString &name)
{
    static const std::array<std::pair<const char *, int>, 16> table{{
        {"Black", kBlack},
        {"Maroon", kMaroon},
        {"Olive", kOlive},
        {"Navy", kNavy},
        {"Purple", kPurple},
        {"Teal", kTeal},
        {"Gray", kGray},
        {"Silver", kSilver},
        {"Red", kRed},
        {"Green", kGreen},
        {"Yellow", kYellow},
        {"Blue", kBlue},
        {"magenta", kMagenta},
        {"cyan", kCyan},
        {"white", kWhite},
        {"Transp", kTransparent},
    }};
    // The name comparison ignores letter case, so "RED", "red" and "Red" all give kRed, and the
    // lower-case entries match capitalised names too.
    for (const auto &[colourName, code] : table)
        if (name.compare(QLatin1String(colourName), Qt::CaseInsensitive) == 0)
            return code;
    return std::nullopt;
}

} // namespace

int colourCode(const QString &name)
{
    if (const std::optional<int> code = namedCode(name))
        return *code;
    bool isNumber = false;
    const int number = name.toInt(&isNumber);
    // No range check here: "300" gives 300, a negative number passes through unchanged, and "dark"
    // gives 0.
    return isNumber ? number : 0;
}

std::optional<int> knownCode(const QString &name)
{
    if (const std::optional<int> code = namedCode(name))
        return code;
    bool isNumber = false;
    const int number = name.trimmed().toInt(&isNumber, 10);
    // The range matches the 16-bit codes of the constants; 65535 is kTransparent.
    if (isNumber && number >= 0 && number <= 65535)
        return number;
    return std::nullopt;
}

} // namespace ColourCodes
