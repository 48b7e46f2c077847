// Honest terminals' scan -> first answer while hostile peers attack, beside the same load in quiet:
// `varnel --headless` on the demo installation as shipped (its SQLite products, advert image on, no
// tuning option), a kvsim --load process as the honest KV740 terminals, and this program playing
// each attack of the hostile-peers table on raw sockets from 127.0.1.x. Every run starts a fresh
// varnel; the attack is under way before the honest terminals connect, so they identify during it.
//   hostile_bench VARNEL KVSIM DEMO_DIR [SECONDS]   (SECONDS of scanning per run, default 12)
#include "BenchProcesses.h"
#include "FreeTcpPort.h"
#include "HostileCrowd.h"
#include "WaitUntil.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTerminals = 20;
constexpr double kRate = 1.0; // scans per second per terminal

int entriesIn(const std::string &folder)
{
    std::error_code error;
    int count = 0;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

// User + system CPU time of a process, in seconds.
double cpuSeconds(const std::string &pid)
{
    std::FILE *stat = std::fopen(("/proc/" + pid + "/stat").c_str(), "r");
    if (!stat)
        return 0;
    char text[1024] = {};
    const std::size_t length = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    const std::string line(text, length);
    unsigned long utime = 0, stime = 0;
    // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    std::sscanf(line.c_str() + line.rfind(')') + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                &stime);
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Result
{
    std::string label;
    long long scans = 0, answers = 0;
    double p50 = 0, p99 = 0;
    int descriptors = 0, threads = 0;    // varnel's, in the middle of the run
    int opened = 0;                      // attacker connections opened
    double varnelCpu = 0, attackCpu = 0; // seconds while the terminals scanned
};

Result runOnce(const std::string &varnel, const std::string &kvsim, const fs::path &demo, int seconds,
               const testsupport::AttackRow *row)
{
    Result result{row ? row->name : "quiet"};
    const fs::path data = bench::copyDemo(demo, "varnel-hostile");
    const std::uint16_t port = testsupport::freeTcpPort(), driverPort = testsupport::freeTcpPort();
    ::setenv("KS740_PORT", std::to_string(port).c_str(), 1);
    ::setenv("KS710MGR_PORT", std::to_string(driverPort).c_str(), 1);
    const pid_t service = bench::spawn({varnel, "--headless", "--data-dir", data.string()});
    bench::waitForPorts({port, driverPort}, std::chrono::seconds(30));
    std::this_thread::sleep_for(std::chrono::seconds(1));

    std::optional<testsupport::HostileCrowd> crowd;
    if (row) {
        crowd.emplace(*row, port, driverPort);
        crowd->start();
        if (!testsupport::waitUntil(
                [&] {
                    return crowd->opened() >= row->connections
                           && crowd->identified() >= testsupport::identifyingConnections(*row);
                },
                15000))
            std::fprintf(stderr, "hostile_bench: %s: the attack was not under way after 15 s\n", row->name);
    }
    const double varnelCpuBefore = cpuSeconds(std::to_string(service)), attackCpuBefore = cpuSeconds("self");
    const fs::path report = data / "load.json";
    const pid_t terminals = bench::spawn({kvsim, "--load", "--port", std::to_string(port), "--model", "740", "--terminals",
                                   std::to_string(kTerminals), "--rate", std::to_string(kRate), "--duration",
                                   std::to_string(seconds), "--no-screen", "--barcodes",
                                   (data / "barcodes.txt").string(), "--json", report.string()});
    std::this_thread::sleep_for(std::chrono::seconds(seconds / 2));
    const std::string proc = "/proc/" + std::to_string(service);
    result.descriptors = entriesIn(proc + "/fd");
    result.threads = entriesIn(proc + "/task");
    ::waitpid(terminals, nullptr, 0);
    result.varnelCpu = cpuSeconds(std::to_string(service)) - varnelCpuBefore;
    result.attackCpu = cpuSeconds("self") - attackCpuBefore; // this program is the crowd's thread
    if (crowd) {
        result.opened = crowd->opened();
        crowd->stop();
    }
    ::kill(service, SIGTERM);
    ::waitpid(service, nullptr, 0);

    QFile file(QString::fromStdString(report.string()));
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
        result.scans = json.value(QStringLiteral("scans")).toInteger();
        result.answers = json.value(QStringLiteral("answers")).toInteger();
        const QJsonObject firstByte = json.value(QStringLiteral("first_byte_ms")).toObject();
        result.p50 = firstByte.value(QStringLiteral("p50")).toDouble();
        result.p99 = firstByte.value(QStringLiteral("p99")).toDouble();
    }
    fs::remove_all(data);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: hostile_bench VARNEL KVSIM DEMO_DIR [SECONDS]\n");
        return 2;
    }
    const std::string varnel = argv[1], kvsim = argv[2];
    const fs::path demo = argv[3];
    const int seconds = argc > 4 ? std::max(6, std::atoi(argv[4])) : 12;
    std::printf("varnel --headless on the demo data as shipped, %d kvsim KV740 x %.0f scan/s for %d s per run; "
                "each attack from 127.0.1.x is under way before the terminals connect\n\n",
                kTerminals, kRate, seconds);
    std::printf("| attack | connections | opened | scans | answered | first byte p50 | first byte p99 | p99 / quiet "
                "| varnel fds | varnel threads | varnel CPU | attackers' CPU "
                "|\n|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    const Result quiet = runOnce(varnel, kvsim, demo, seconds, nullptr);
    auto print = [&](const Result &result, int connections) {
        std::printf("| %s | %d | %d | %lld | %lld | %.2f ms | %.2f ms | %.2fx | %d | %d | %.1f s | %.1f s |\n",
                    result.label.c_str(), connections, result.opened, result.scans, result.answers, result.p50,
                    result.p99, quiet.p99 > 0 ? result.p99 / quiet.p99 : 0.0, result.descriptors, result.threads,
                    result.varnelCpu, result.attackCpu);
        std::fflush(stdout);
    };
    print(quiet, 0);
    for (const testsupport::AttackRow &row : testsupport::attackTable())
        print(runOnce(varnel, kvsim, demo, seconds, &row), row.connections);
    return 0;
}
