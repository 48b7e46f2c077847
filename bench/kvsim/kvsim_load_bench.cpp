// Load benchmark of the simulator itself: N terminals scanning R times a second against a host
// that answers every scan at once (a fill and a text) on the same machine. Prints the load table
// and the CPU the simulator's I/O thread used per 1000 scans.
//   kvsim_load_bench [terminals=250] [rate=10] [seconds=10] [draw=1]
// draw=0 runs the terminals without drawing their screens, the way kvsim --load --no-screen does.
#include "AnsweringHost.h"
#include "LoadRunner.h"
#include "Simulator.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    const int terminals = argc > 1 ? std::atoi(argv[1]) : 250;
    const double rate = argc > 2 ? std::atof(argv[2]) : 10;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 10;
    const bool draw = argc > 4 ? std::atoi(argv[4]) != 0 : true;

    kvsimtest::AnsweringHost host;
    kvsim::SimulatorOptions options;
    options.port = host.port();
    options.terminals = terminals;
    options.keepEventsInMemory = false;
    options.drawScreens = draw;
    kvsim::Simulator sim(options);
    kvsim::LoadOptions load;
    load.rate = rate;
    load.durationSeconds = seconds;
    load.barcodes = {"7891000100103", "7891000053508", "7896004000855", "7891910000197"};
    kvsim::LoadRunner runner(load);
    runner.attach(sim);
    std::string error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "kvsim_load_bench: %s\n", error.c_str());
        return 1;
    }
    std::atomic<bool> stop{false};
    const kvsim::LoadReport report = runner.run(sim, stop);
    const double expected = terminals * rate * seconds;
    std::printf("kvsim_load_bench: %d terminals x %.1f scans/s x %.1f s (%.0f scans due), screens %s\n", terminals,
                rate, seconds, expected, draw ? "drawn" : "not drawn");
    const std::string table = report.table();
    // The per-terminal rows are many; the last two lines hold the overall figures.
    const auto header = table.substr(0, table.find('\n') + 1);
    auto tail = table.rfind('\n', table.size() - 2);
    tail = table.rfind('\n', tail - 1);
    std::fputs(header.c_str(), stdout);
    std::fputs(table.substr(tail + 1).c_str(), stdout);
    std::printf("scans sent %llu (%.1f%% of due), answered %llu, host saw %llu\n",
                static_cast<unsigned long long>(report.overall.scans), 100.0 * report.overall.scans / expected,
                static_cast<unsigned long long>(report.overall.answers),
                static_cast<unsigned long long>(host.scansReceived()));
    std::printf("kvsim I/O thread CPU per 1000 scans: %.2f ms (%.1f%% of one core)\n", report.cpuMsPer1000Scans(),
                100.0 * report.ioCpuSeconds / report.wallSeconds);
    return 0;
}
