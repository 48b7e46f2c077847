#pragma once
// Little-endian field access for wire payloads, independent of the host's layout.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvsim {

using Bytes = std::vector<std::uint8_t>;

inline void putU16(Bytes &out, std::size_t at, std::uint16_t v)
{
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void putU32(Bytes &out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint16_t getU16(const Bytes &in, std::size_t at)
{
    if (at + 2 > in.size())
        return 0;
    return static_cast<std::uint16_t>(in[at] | (in[at + 1] << 8));
}

inline std::uint32_t getU32(const Bytes &in, std::size_t at)
{
    if (at + 4 > in.size())
        return 0;
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | in[at + i];
    return v;
}

// Copies text into a fixed field, always leaving room for the terminating NUL.
inline void putText(Bytes &out, std::size_t at, std::size_t fieldBytes, const std::string &text)
{
    const std::size_t n = text.size() < fieldBytes ? text.size() : fieldBytes - 1;
    for (std::size_t i = 0; i < n; ++i)
        out[at + i] = static_cast<std::uint8_t>(text[i]);
    for (std::size_t i = n; i < fieldBytes; ++i)
        out[at + i] = 0;
}

// Reads a NUL-terminated text from a fixed field; a field without NUL ends at its size.
inline std::string getText(const Bytes &in, std::size_t at, std::size_t fieldBytes)
{
    std::string text;
    for (std::size_t i = 0; i < fieldBytes && at + i < in.size() && in[at + i] != 0; ++i)
        text.push_back(static_cast<char>(in[at + i]));
    return text;
}

} // namespace kvsim
