/*
 * Renders load results. Each TerminalLoad turns its counts and latency percentiles into JSON.
 * LoadReport adds the per-terminal list, the identified count, wall time and I/O CPU. It gives
 * these either as JSON or as a fixed-width text table: one row per terminal, then an "all" row and
 * a summary line.
 */
#include "LoadReport.h"

#include <QJsonArray>

#include <cmath>
#include <cstdio>

namespace kvsim {

QJsonObject TerminalLoad::toJson() const
{
    QJsonObject o{{"scans", static_cast<qint64>(scans)},
                  {"answers", static_cast<qint64>(answers)},
                  {"first_byte_ms", firstByteMs.toJson()},
                  {"last_packet_ms", lastPacketMs.toJson()}};
    // The overall entry keeps terminal 0, so it carries no terminal key.
    if (terminal > 0)
        o["terminal"] = terminal;
    return o;
}

double LoadReport::cpuMsPer1000Scans() const
{
    // Seconds times 1000 gives ms, and times 1000 again scales to 1000 scans: 0.5 s of CPU over
    // 2000 scans gives 250 ms; with no scans the result is 0 rather than a division by zero.
    return overall.scans == 0 ? 0 : ioCpuSeconds * 1000.0 * 1000.0 / static_cast<double>(overall.scans);
}

QJsonObject LoadReport::toJson() const
{
    QJsonObject o = overall.toJson();
    QJsonArray list;
    for (const TerminalLoad &t : terminals)
        list.append(t.toJson());
    o["terminals"] = list;
    o["identified"] = identified;
    o["wall_s"] = std::round(wallSeconds * 1000.0) / 1000.0;
    o["kvsim_cpu_s"] = std::round(ioCpuSeconds * 1000.0) / 1000.0;
    o["kvsim_cpu_ms_per_1000_scans"] = std::round(cpuMsPer1000Scans() * 1000.0) / 1000.0;
    return o;
}

std::string LoadReport::table() const
{
    std::string out;
    // Each header, row and summary is formatted into this buffer and then appended; snprintf
    // truncates anything past 255 characters.
    char line[256];
    std::snprintf(line, sizeof line, "%-9s %8s %8s | %-31s | %-31s\n", "terminal", "scans", "answers",
                  "first byte ms p50/p90/p99/max", "last packet ms p50/p90/p99/max");
    out += line;
    auto row = [&](const std::string &name, const TerminalLoad &t) {
        std::snprintf(line, sizeof line, "%-9s %8llu %8llu | %7.2f %7.2f %7.2f %7.2f | %7.2f %7.2f %7.2f %7.2f\n",
                      name.c_str(), static_cast<unsigned long long>(t.scans),
                      static_cast<unsigned long long>(t.answers), t.firstByteMs.percentile(50),
                      t.firstByteMs.percentile(90), t.firstByteMs.percentile(99), t.firstByteMs.max(),
                      t.lastPacketMs.percentile(50), t.lastPacketMs.percentile(90), t.lastPacketMs.percentile(99),
                      t.lastPacketMs.max());
        out += line;
    };
    for (const TerminalLoad &t : terminals)
        row(std::to_string(t.terminal), t);
    row("all", overall);
    std::snprintf(line, sizeof line,
                  "%d terminals identified; %.2f s; kvsim I/O thread CPU %.3f s = %.2f ms per 1000 scans\n", identified,
                  wallSeconds, ioCpuSeconds, cpuMsPer1000Scans());
    out += line;
    return out;
}

} // namespace kvsim
