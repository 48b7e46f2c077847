/*
 * Starts the processes the benchmarks drive and prepares their data. spawn forks and execs a
 * program with its output silenced, waitForPorts polls loopback ports until all listen or a
 * deadline passes, and copyDemo gives each run its own copy of the demo data.
 */
#include "BenchProcesses.h"

#include "FreeTcpPort.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace bench {

pid_t spawn(const std::vector<std::string> &arguments)
{
    std::fflush(stdout); // the child must not print our buffered lines again
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        std::freopen("/dev/null", "w", stdout);
        if (!std::getenv("BENCH_VERBOSE"))
            std::freopen("/dev/null", "w", stderr);
        ::execv(argv[0], argv.data());
        // Reached only when execv fails; _exit keeps the child from running the parent's exit
        // handlers, and 127 marks the failed start.
        _exit(127);
    }
    return pid;
}

bool waitForPorts(std::initializer_list<std::uint16_t> ports, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool isListening = true;
        for (const std::uint16_t port : ports)
            isListening = isListening && testsupport::isListening(port);
        if (isListening)
            return true;
        // Checked after probing, so even a zero limit gets one probe.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Fine-grained: the start-up bench times the first listen.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

std::filesystem::path copyDemo(const std::filesystem::path &demo, const std::string &name)
{
    namespace fs = std::filesystem;
    const fs::path data = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    // Clears a leftover folder from an earlier process with the same PID, since fs::copy fails
    // when files already exist.
    fs::remove_all(data);
    fs::copy(demo, data, fs::copy_options::recursive);
    // Builds the database only when the SQL script exists and the copy has no database yet.
    if (fs::exists(data / "BD" / "varnel.sql") && !fs::exists(data / "BD" / "varnel.db"))
        std::system(
            ("sqlite3 '" + (data / "BD" / "varnel.db").string() + "' < '" + (data / "BD" / "varnel.sql").string() + "'")
                .c_str());
    return data;
}

} // namespace bench
