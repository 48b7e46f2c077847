#include "core/ColourCodes.h"

#include <array>
#include <utility>

namespace ColourCodes {

int colourCode(const QString &name)
{
    static const std::array<std::pair<const char *, int>, 16> table{{
        {"Black", 256}, {"Maroon", 257}, {"Olive", 259}, {"Navy", 260}, {"Purple", 261}, {"Teal", 262},
        {"Gray", 263}, {"Silver", 264}, {"Red", 265}, {"Green", 266}, {"Yellow", 267}, {"Blue", 268},
        {"magenta", 269}, {"cyan", 270}, {"white", 271}, {"Transp", kTransparent},
    }};
    for (const auto &[colourName, code] : table)
        if (name.compare(QLatin1String(colourName), Qt::CaseInsensitive) == 0)
            return code;
    bool isNumber = false;
    const int number = name.toInt(&isNumber);
    return isNumber ? number : 0;
}

} // namespace ColourCodes
