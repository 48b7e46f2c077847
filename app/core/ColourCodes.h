#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// Terminal colours: 256 + index in the 16-colour VGA palette, 65535 transparent. Colour names from
// tables and settings go through colourCode(); the answers' own fixed colours are the constants.
namespace ColourCodes {

constexpr std::uint16_t kBlack = 256;
constexpr std::uint16_t kMaroon = 257;
constexpr std::uint16_t kOlive = 259;
constexpr std::uint16_t kNavy = 260;
constexpr std::uint16_t kPurple = 261;
constexpr std::uint16_t kTeal = 262;
constexpr std::uint16_t kGray = 263;
constexpr std::uint16_t kSilver = 264;
constexpr std::uint16_t kRed = 265;
constexpr std::uint16_t kGreen = 266;
constexpr std::uint16_t kYellow = 267;
constexpr std::uint16_t kBlue = 268;
constexpr std::uint16_t kMagenta = 269;
constexpr std::uint16_t kCyan = 270;
constexpr std::uint16_t kWhite = 271;
constexpr std::uint16_t kTransparent = 65535;

// The code of a colour name (any letter case); a name not in the table is read as a decimal number
// when the whole text is one, else 0.
int colourCode(const QString &name);

// The code of a name the table knows (any letter case) or of a whole number from 0 to 65535;
// nullopt for anything else, which colourCode() would turn into 0.
std::optional<int> knownCode(const QString &name);

} // namespace ColourCodes
