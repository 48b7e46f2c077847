#include "LoadRunner.h"

#include "Ks740Protocol.h"
#include "Simulator.h"

#include <QJsonArray>

#include <cmath>
#include <cstdio>
#include <thread>

namespace kvsim {

namespace {
double msBetween(TrafficObserver::TimePoint from, TrafficObserver::TimePoint to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}
}  // namespace

QJsonObject TerminalLoad::toJson() const
{
    QJsonObject o{{"scans", static_cast<qint64>(scans)}, {"answers", static_cast<qint64>(answers)},
        {"first_byte_ms", firstByteMs.toJson()}, {"last_packet_ms", lastPacketMs.toJson()}};
    if (terminal > 0)
        o["terminal"] = terminal;
    return o;
}

double LoadReport::cpuMsPer1000Scans() const
{
    return overall.scans == 0 ? 0 : ioCpuSeconds * 1000.0 * 1000.0 / static_cast<double>(overall.scans);
}

QJsonObject LoadReport::toJson() const
{
    QJsonObject o = overall.toJson();
    QJsonArray list;
    for (const TerminalLoad& t : terminals)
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
    char line[256];
    std::snprintf(line, sizeof line, "%-9s %8s %8s | %-31s | %-31s\n", "terminal", "scans", "answers",
        "first byte ms p50/p90/p99/max", "last packet ms p50/p90/p99/max");
    out += line;
    auto row = [&](const std::string& name, const TerminalLoad& t) {
        std::snprintf(line, sizeof line, "%-9s %8llu %8llu | %7.2f %7.2f %7.2f %7.2f | %7.2f %7.2f %7.2f %7.2f\n",
            name.c_str(), static_cast<unsigned long long>(t.scans), static_cast<unsigned long long>(t.answers),
            t.firstByteMs.percentile(50), t.firstByteMs.percentile(90), t.firstByteMs.percentile(99),
            t.firstByteMs.max(), t.lastPacketMs.percentile(50), t.lastPacketMs.percentile(90),
            t.lastPacketMs.percentile(99), t.lastPacketMs.max());
        out += line;
    };
    for (const TerminalLoad& t : terminals)
        row(std::to_string(t.terminal), t);
    row("all", overall);
    std::snprintf(line, sizeof line,
        "%d terminals identified; %.2f s; kvsim I/O thread CPU %.3f s = %.2f ms per 1000 scans\n", identified,
        wallSeconds, ioCpuSeconds, cpuMsPer1000Scans());
    out += line;
    return out;
}

LoadRunner::LoadRunner(LoadOptions options) : m_options(std::move(options))
{
    if (m_options.barcodes.empty())
        m_options.barcodes = LoadOptions{}.barcodes;
}

void LoadRunner::attach(Simulator& simulator)
{
    std::lock_guard lock(m_mutex);
    m_windows.assign(static_cast<std::size_t>(simulator.terminalCount()), Window{});
    m_loads.assign(static_cast<std::size_t>(simulator.terminalCount()), TerminalLoad{});
    for (std::size_t i = 0; i < m_loads.size(); ++i)
        m_loads[i].terminal = static_cast<int>(i + 1);
    simulator.setObserver(this);
}

void LoadRunner::closeWindow(std::size_t i)
{
    Window& w = m_windows[i];
    if (!w.open)
        return;
    if (w.answered) {
        ++m_loads[i].answers;
        m_loads[i].lastPacketMs.add(msBetween(w.sent, w.lastPacket));
    }
    w = Window{};
}

void LoadRunner::onBytesIn(int terminal, TimePoint when)
{
    std::lock_guard lock(m_mutex);
    Window& w = m_windows.at(static_cast<std::size_t>(terminal - 1));
    if (w.open && !w.firstSeen) {
        w.firstSeen = true;
        m_loads[static_cast<std::size_t>(terminal - 1)].firstByteMs.add(msBetween(w.sent, when));
    }
}

void LoadRunner::onPacketIn(int terminal, std::uint16_t command, TimePoint when)
{
    if (command == ks740::cmdKeepAlive)
        return;
    std::lock_guard lock(m_mutex);
    Window& w = m_windows.at(static_cast<std::size_t>(terminal - 1));
    if (w.open) {
        w.answered = true;
        w.lastPacket = when;
    }
}

void LoadRunner::onPacketOut(int terminal, std::uint16_t command, TimePoint when)
{
    if (command != ks740::cmdScan && command != ks740::cmdScanSecondReader)
        return;
    std::lock_guard lock(m_mutex);
    const auto i = static_cast<std::size_t>(terminal - 1);
    closeWindow(i);
    ++m_loads[i].scans;
    m_windows[i].open = true;
    m_windows[i].sent = when;
}

LoadReport LoadRunner::run(Simulator& simulator, const std::atomic<bool>& stop)
{
    using Clock = std::chrono::steady_clock;
    LoadReport report;
    const int count = simulator.terminalCount();
    simulator.waitAllIdentified(std::chrono::milliseconds(m_options.identifyTimeoutMs));
    for (int n = 1; n <= count; ++n)
        report.identified += simulator.terminal(n).isIdentified() ? 1 : 0;

    const double cpuBefore = simulator.ioCpuSeconds();
    const auto begin = Clock::now();
    const auto end = begin + std::chrono::microseconds(static_cast<long long>(m_options.durationSeconds * 1e6));
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / m_options.rate));
    // Terminals are spread over one period so the host sees an even stream, not bursts.
    std::vector<Clock::time_point> due(static_cast<std::size_t>(count));
    std::vector<std::size_t> nextCode(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        due[i] = begin + period * i / count;
        nextCode[i] = static_cast<std::size_t>(i) % m_options.barcodes.size();
    }
    std::vector<std::pair<int, std::string>> batch;
    while (!stop.load()) {
        const auto now = Clock::now();
        if (now >= end)
            break;
        batch.clear();
        auto earliest = end;
        for (int i = 0; i < count; ++i) {
            if (due[i] <= now) {
                batch.emplace_back(i + 1, m_options.barcodes[nextCode[i]]);
                nextCode[i] = (nextCode[i] + 1) % m_options.barcodes.size();
                due[i] += period;
                if (due[i] < now)  // fell behind: skip missed slots rather than burst
                    due[i] = now + period;
            }
            earliest = std::min(earliest, due[i]);
        }
        if (!batch.empty()) {
            simulator.post([&simulator, batch] {
                // A terminal the host has not accepted (yet, or any more) skips its turn: queued
                // scans would leave in a burst once it is, and distort the latencies.
                for (const auto& [number, code] : batch)
                    if (simulator.terminal(number).isIdentified())
                        simulator.terminal(number).scan(code, 1);
            });
        }
        std::this_thread::sleep_until(earliest);
    }
    const auto settleEnd = Clock::now() + std::chrono::milliseconds(m_options.settleMs);
    while (!stop.load() && Clock::now() < settleEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    report.wallSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
    report.ioCpuSeconds = simulator.ioCpuSeconds() - cpuBefore;

    simulator.runOnIoThread([this] {
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < m_windows.size(); ++i)
            closeWindow(i);
    });
    std::lock_guard lock(m_mutex);
    report.terminals = m_loads;
    for (const TerminalLoad& t : m_loads) {
        report.overall.scans += t.scans;
        report.overall.answers += t.answers;
        report.overall.firstByteMs.merge(t.firstByteMs);
        report.overall.lastPacketMs.merge(t.lastPacketMs);
    }
    return report;
}

}  // namespace kvsim
