#pragma once

#include <QString>

#include <cstdint>

// Terminal colours: 256 + index in the 16-colour VGA palette, 65535 transparent. Every answer and
// screen that sends a colour by name goes through colourCode().
namespace ColourCodes {

constexpr std::uint16_t kTransparent = 65535;

// The code of a colour name (any letter case); a name not in the table is read as a decimal number
// when the whole text is one, else 0.
int colourCode(const QString &name);

} // namespace ColourCodes
