#pragma once
// What a load run measured, per terminal and overall, as a table and as JSON.
#include "LatencyStats.h"

#include <QJsonObject>

#include <cstdint>
#include <string>
#include <vector>

namespace kvsim {

struct TerminalLoad
{
    int terminal = 0; // 0: all terminals
    std::uint64_t scans = 0;
    std::uint64_t answers = 0;
    LatencyStats firstByteMs;
    LatencyStats lastPacketMs;

    QJsonObject toJson() const;
};

struct LoadReport
{
    std::vector<TerminalLoad> terminals;
    TerminalLoad overall;
    int identified = 0;
    double wallSeconds = 0;
    double ioCpuSeconds = 0; // the simulator's I/O thread during the run

    double cpuMsPer1000Scans() const;
    QJsonObject toJson() const;
    std::string table() const;
};

} // namespace kvsim
