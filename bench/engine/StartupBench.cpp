// The headless service's start-up (process start to KS740 port accepting) and its resident memory
// idle and with 250 simulated terminals connected. Runs the built varnel and kvsim programs.
//   startup_bench VARNEL KVSIM DEMO_DIR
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
constexpr int kTerminals = 250;

bool accepts(std::uint16_t port) { return testsupport::isListening(port); }

long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

pid_t spawn(const std::vector<std::string> &arguments)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        if (!std::getenv("BENCH_VERBOSE")) {
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
        }
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: startup_bench VARNEL KVSIM DEMO_DIR\n");
        return 2;
    }
    const std::string varnel = argv[1], kvsim = argv[2];
    const std::filesystem::path data = std::filesystem::temp_directory_path()
                                       / ("varnel-startup-" + std::to_string(::getpid()));
    std::filesystem::copy(argv[3], data, std::filesystem::copy_options::recursive);
    if (std::filesystem::exists(data / "BD" / "varnel.sql") && !std::filesystem::exists(data / "BD" / "varnel.db"))
        std::system(
            ("sqlite3 '" + (data / "BD" / "varnel.db").string() + "' < '" + (data / "BD" / "varnel.sql").string() + "'")
                .c_str());

    const std::uint16_t port = testsupport::freeTcpPort(), driverPort = testsupport::freeTcpPort();
    ::setenv("KS740_PORT", std::to_string(port).c_str(), 1);
    ::setenv("KS710MGR_PORT", std::to_string(driverPort).c_str(), 1);
    const auto start = Clock::now();
    const pid_t service = spawn({varnel, "--headless", "--data-dir", data.string()});
    while (!accepts(port)) {
        if (Clock::now() - start > std::chrono::seconds(30)) {
            std::fprintf(stderr, "startup_bench: varnel never listened on port %u\n", port);
            ::kill(service, SIGKILL);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double startupMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long idleKiB = residentKiB(service);

    const std::filesystem::path script = data / "hold.script";
    std::ofstream(script) << "wait 12\nquit\n";
    const pid_t terminals = spawn({kvsim, "--port", std::to_string(port), "--terminals", std::to_string(kTerminals),
                                   "--no-screen", "--script", script.string()});
    std::this_thread::sleep_for(std::chrono::seconds(8)); // every terminal identified and listed
    const long loadedKiB = residentKiB(service);
    ::waitpid(terminals, nullptr, 0);
    ::kill(service, SIGTERM);
    int status = 0;
    ::waitpid(service, &status, 0);
    std::filesystem::remove_all(data);

    std::printf("headless start-up to listening: %.1f ms\n", startupMs);
    std::printf("resident memory: idle %ld KiB, with %d terminals %ld KiB (%.1f KiB per terminal)\n", idleKiB,
                kTerminals, loadedKiB, static_cast<double>(loadedKiB - idleKiB) / kTerminals);
    std::printf("SIGTERM: exit status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
