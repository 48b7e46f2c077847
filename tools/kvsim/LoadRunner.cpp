/*
 * Measures scan-to-answer latency per terminal by watching traffic. The simulator's I/O thread
 * calls the observer methods: an outgoing scan closes the previous window and opens a new one, and
 * incoming bytes and answer packets inside it record first-byte and last-packet times. run posts
 * scans at the set rate, spread across terminals, then waits a settle time and closes open
 * windows. It then sums the per-terminal loads into the overall figures, with all shared state
 * under m_mutex.
 */
#include "LoadRunner.h"

#include "Ks710Terminal.h"
#include "Ks740Protocol.h"
#include "Simulator.h"

#include <thread>

namespace kvsim {

namespace {
double msBetween(TrafficObserver::TimePoint from, TrafficObserver::TimePoint to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}
} // namespace

LoadRunner::LoadRunner(LoadOptions options) : m_options(std::move(options))
{
    // An empty barcode list falls back to the default single code, so run's modulo by
    // barcodes.size() never divides by zero.
    if (m_options.barcodes.empty())
        m_options.barcodes = LoadOptions{}.barcodes;
}

void LoadRunner::attach(Simulator &simulator)
{
    std::lock_guard lock(m_mutex);
    // Terminal numbers start at 1; index i holds terminal i+1 in every per-terminal vector.
    m_windows.assign(static_cast<std::size_t>(simulator.terminalCount()), Window{});
    m_loads.assign(static_cast<std::size_t>(simulator.terminalCount()), TerminalLoad{});
    m_protocols.clear();
    for (std::size_t i = 0; i < m_loads.size(); ++i) {
        m_loads[i].terminal = static_cast<int>(i + 1);
        m_protocols.push_back(simulator.terminalConfig(static_cast<int>(i + 1)).model.protocol);
    }
    simulator.setObserver(this);
}

void LoadRunner::closeWindow(std::size_t i)
{
    Window &w = m_windows[i];
    if (!w.open)
        return;
    // A window without any answer packet counts as a scan with no answer and adds no last-packet
    // sample.
    if (w.answered) {
        ++m_loads[i].answers;
        m_loads[i].lastPacketMs.add(msBetween(w.sent, w.lastPacket));
    }
    // Resetting marks the window closed, so a second close, as at the end of run, counts nothing.
    w = Window{};
}

bool LoadRunner::isScan(std::size_t i, std::uint16_t command) const
{
    if (m_protocols.at(i) == Protocol::Ks710)
        return command == Ks710Terminal::kScan;
    return command == ks740::cmdScan || command == ks740::cmdScanSecondReader;
}

bool LoadRunner::isAnswer(std::size_t i, std::uint16_t command) const
{
    if (m_protocols.at(i) == Protocol::Ks710)
        return command == Ks710Terminal::kProduct || command == Ks710Terminal::kMessage
               || command == Ks710Terminal::kImage;
    return command != ks740::cmdKeepAlive;
}

void LoadRunner::onBytesIn(int terminal, TimePoint when)
{
    std::lock_guard lock(m_mutex);
    const auto i = static_cast<std::size_t>(terminal - 1);
    // The host's live frames on port 16511 are no answer: there the first answer frame counts.
    if (m_protocols.at(i) == Protocol::Ks710)
        return;
    Window &w = m_windows.at(i);
    // Only the first bytes of an open window count; later bytes before the next scan add nothing.
    if (w.open && !w.firstSeen) {
        w.firstSeen = true;
        m_loads[i].firstByteMs.add(msBetween(w.sent, when));
    }
}

void LoadRunner::onPacketIn(int terminal, std::uint16_t command, TimePoint when)
{
    std::lock_guard lock(m_mutex);
    const auto i = static_cast<std::size_t>(terminal - 1);
    if (!isAnswer(i, command))
        return;
    Window &w = m_windows.at(i);
    if (!w.open)
        return;
    if (!w.firstSeen) {
        w.firstSeen = true;
        // KS740 terminals already took their first-byte sample in onBytesIn; KS710 terminals take
        // it here, at the first answer packet.
        if (m_protocols[i] == Protocol::Ks710)
            m_loads[i].firstByteMs.add(msBetween(w.sent, when));
    }
    w.answered = true;
    w.lastPacket = when;
}

void LoadRunner::onPacketOut(int terminal, std::uint16_t command, TimePoint when)
{
    std::lock_guard lock(m_mutex);
    const auto i = static_cast<std::size_t>(terminal - 1);
    if (!isScan(i, command))
        return;
    // The new scan ends the previous window, so answers to the earlier scan arriving after this
    // are not counted.
    closeWindow(i);
    ++m_loads[i].scans;
    m_windows[i].open = true;
    m_windows[i].sent = when;
}

LoadReport LoadRunner::run(Simulator &simulator, const std::atomic<bool> &stop)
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
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / m_options.rate));
    // Terminals are spread over one period so the host sees an even stream, not bursts.
    std::vector<Clock::time_point> due(static_cast<std::size_t>(count));
    std::vector<std::size_t> nextCode(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // With 4 terminals and a 1 s period, terminals start at 0, 250, 500 and 750 ms; nextCode
        // also staggers which barcode each terminal starts with.
        due[i] = begin + period * i / count;
        nextCode[i] = static_cast<std::size_t>(i) % m_options.barcodes.size();
    }
    std::vector<std::pair<int, std::string>> batch;
    while (!stop.load()) {
        const auto now = Clock::now();
        if (now >= end)
            break;
        batch.clear();
        // earliest becomes the nearest due time over all terminals, capped at end, so the loop
        // sleeps exactly until the next scan is owed.
        auto earliest = end;
        for (int i = 0; i < count; ++i) {
            if (due[i] <= now) {
                batch.emplace_back(i + 1, m_options.barcodes[nextCode[i]]);
                nextCode[i] = (nextCode[i] + 1) % m_options.barcodes.size();
                due[i] += period;
                if (due[i] < now) // fell behind: skip missed slots rather than burst
                    due[i] = now + period;
            }
            earliest = std::min(earliest, due[i]);
        }
        if (!batch.empty()) {
            // batch is captured by copy because the loop clears and refills it before the posted
            // task may run.
            simulator.post([&simulator, batch] {
                // A terminal the host has not accepted (yet, or any more) skips its turn: queued
                // scans would leave in a burst once it is, and distort the latencies.
                for (const auto &[number, code] : batch)
                    if (simulator.terminal(number).isIdentified())
                        simulator.terminal(number).scan(code, 1);
            });
        }
        std::this_thread::sleep_until(earliest);
    }
    // The settle wait polls every 10 ms so that stop can still end it early.
    const auto settleEnd = Clock::now() + std::chrono::milliseconds(m_options.settleMs);
    while (!stop.load() && Clock::now() < settleEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    report.wallSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
    report.ioCpuSeconds = simulator.ioCpuSeconds() - cpuBefore;

    // Windows still open are closed here, so answers that arrived during the settle time are
    // counted.
    simulator.runOnIoThread([this] {
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < m_windows.size(); ++i)
            closeWindow(i);
    });
    std::lock_guard lock(m_mutex);
    report.terminals = m_loads;
    // Overall percentiles come from all samples merged, not from averaging per-terminal
    // percentiles.
    for (const TerminalLoad &t : m_loads) {
        report.overall.scans += t.scans;
        report.overall.answers += t.answers;
        report.overall.firstByteMs.merge(t.firstByteMs);
        report.overall.lastPacketMs.merge(t.lastPacketMs);
    }
    return report;
}

} // namespace kvsim
