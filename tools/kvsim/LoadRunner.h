#pragma once
// Load mode: every terminal scans R times a second for S seconds; per terminal and overall it counts
// scans and answers and measures from each scan to the first answer byte and to the last answer
// packet. An answer is every packet that arrives before the terminal's next scan: on KS740 terminals
// every one but keep-alives, on the models of port 16511 product texts, messages and pictures.
#include "LoadReport.h"
#include "TerminalModel.h"
#include "TrafficObserver.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace kvsim {

class Simulator;

struct LoadOptions
{
    double rate = 1; // scans per second per terminal
    double durationSeconds = 10;
    std::vector<std::string> barcodes = {"7891000100103"};
    int settleMs = 1000;           // after the last scan, how long late answers still count
    int identifyTimeoutMs = 15000; // how long to wait for every terminal's handshake
};

class LoadRunner : public TrafficObserver
{
public:
    explicit LoadRunner(LoadOptions options);

    // Call before the simulator starts; runs the load on the calling thread. stop ends it early.
    void attach(Simulator &simulator);
    LoadReport run(Simulator &simulator, const std::atomic<bool> &stop);

    void onBytesIn(int terminal, TimePoint when) override;
    void onPacketIn(int terminal, std::uint16_t command, TimePoint when) override;
    void onPacketOut(int terminal, std::uint16_t command, TimePoint when) override;

private:
    struct Window
    {
        bool open = false;
        bool firstSeen = false;
        bool answered = false;
        TimePoint sent{};
        TimePoint lastPacket{};
    };
    void closeWindow(std::size_t index);
    bool isScan(std::size_t index, std::uint16_t command) const;
    bool isAnswer(std::size_t index, std::uint16_t command) const;

    LoadOptions m_options;
    std::mutex m_mutex; // I/O thread writes, run() reads at the end
    std::vector<Window> m_windows;
    std::vector<TerminalLoad> m_loads;
    std::vector<Protocol> m_protocols; // per terminal, fixed once attached
};

} // namespace kvsim
