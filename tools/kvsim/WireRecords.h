#pragma once
// Fixed payload records of the terminal protocol and the decoded view of any packet.
#include "ByteOrder.h"

#include <QJsonObject>

#include <cstdint>
#include <string>

namespace kvsim {

enum class Direction { In, Out }; // In: host -> terminal, Out: terminal -> host

struct TextRecord
{
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::string text; // 8-bit text as on the wire
    std::string font; // font file name on the terminal
    std::uint16_t size = 1;
    std::uint16_t fg = 0;
    std::uint16_t bg = 0;

    static TextRecord decode(const Bytes &payload);
    Bytes encode() const;
};

// Dotted text of a 4-byte address stored in network byte order at offset at.
std::string ipv4Text(const Bytes &payload, std::size_t at);
// 8-bit wire text to a QString (single-byte code page; Latin-1 is close enough for display).
QString wireText(const std::string &bytes);

// The decoded fields of a known command for the event log; empty for unknown ones.
QJsonObject describePacket(Direction dir, std::uint16_t command, const Bytes &payload);

} // namespace kvsim
