// The headless service's start-up (process start to KS740 port accepting) and its resident memory
// idle and with 250 simulated terminals connected. Runs the built varnel and kvsim programs.
//   startup_bench VARNEL KVSIM DEMO_DIR
#include "BenchProcesses.h"
#include "FreeTcpPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Used both as kvsim's --terminals argument and as the divisor for the per-terminal memory figure.
constexpr int kTerminals = 250;

// Reads the VmRSS line, in kB, from /proc/<pid>/status. Returns 0 if the file cannot be read or
// has no such line.
long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: startup_bench VARNEL KVSIM DEMO_DIR\n");
        return 2;
    }
    const std::string varnel = argv[1], kvsim = argv[2];
    const std::filesystem::path data = bench::copyDemo(argv[3], "varnel-startup");

    // Two free ports are set in this process's environment before the service is spawned.
    const std::uint16_t port = testsupport::freeTcpPort(), driverPort = testsupport::freeTcpPort();
    ::setenv("KS740_PORT", std::to_string(port).c_str(), 1);
    ::setenv("KS710MGR_PORT", std::to_string(driverPort).c_str(), 1);
    // The clock starts before spawn, so start-up time includes creating the process.
    const auto start = Clock::now();
    const pid_t service = bench::spawn({varnel, "--headless", "--data-dir", data.string()});
    // Waits at most 30 s. On failure the service is killed so it does not outlive the bench.
    if (!bench::waitForPorts({port}, std::chrono::seconds(30))) {
        std::fprintf(stderr, "startup_bench: varnel never listened on port %u\n", port);
        ::kill(service, SIGKILL);
        return 1;
    }
    const double startupMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // A 2 s settle before the idle reading.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long idleKiB = residentKiB(service);

    const std::filesystem::path script = data / "hold.script";
    // The script keeps the kvsim terminals connected for 12 s and then quits. The reading 8 s
    // after spawn falls inside that window.
    std::ofstream(script) << "wait 12\nquit\n";
    const pid_t terminals = bench::spawn({kvsim, "--port", std::to_string(port), "--terminals", std::to_string(kTerminals),
                                   "--no-screen", "--script", script.string()});
    std::this_thread::sleep_for(std::chrono::seconds(8)); // every terminal identified and listed
    const long loadedKiB = residentKiB(service);
    ::waitpid(terminals, nullptr, 0);
    ::kill(service, SIGTERM);
    int status = 0;
    ::waitpid(service, &status, 0);
    std::filesystem::remove_all(data);

    std::printf("headless start-up to listening: %.1f ms\n", startupMs);
    // Per-terminal memory is (loaded - idle) / 250: idle 40000 KiB and loaded 45000 KiB give 20.0
    // KiB.
    std::printf("resident memory: idle %ld KiB, with %d terminals %ld KiB (%.1f KiB per terminal)\n", idleKiB,
                kTerminals, loadedKiB, static_cast<double>(loadedKiB - idleKiB) / kTerminals);
    std::printf("SIGTERM: exit status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
