// Link library figures: resident memory per connected terminal, scan-to-poll latency for a host
// that sleeps 10 ms between polls and one that waits on kv_waitevent, the CPU an idle server
// with 254 terminals uses, and how evenly GetSerial serves 254 streaming terminals (per-id p50/p99,
// and with id 1 left free). Prints figures; never fails on them.
//   link_bench [latency|memory|fairness]
#include "ks740.h"

#include "Library.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// --- a bare terminal: connect, identify, scan ------------------------------------------------------

bool readExact(int fd, void *buffer, std::size_t count)
{
    // Loops because recv may return fewer bytes than asked; a closed peer (0) or an error
    // (negative) returns false, so a partial packet counts as a failure.
    auto *out = static_cast<unsigned char *>(buffer);
    std::size_t have = 0;
    while (have < count) {
        const ssize_t n = ::recv(fd, out + have, count - have, 0);
        if (n <= 0)
            return false;
        have += static_cast<std::size_t>(n);
    }
    return true;
}

// The header is 7 bytes: a lead byte, the command as little-endian 16 bits in bytes 1 and 2, then
// the payload length in bytes 3 to 6. Only the command is returned; the payload is read and
// dropped.
bool readPacket(int fd, std::uint16_t *command)
{
    unsigned char header[7];
    if (!readExact(fd, header, 7))
        return false;
    *command = static_cast<std::uint16_t>(header[1] | (header[2] << 8));
    // The length is copied in host byte order, the same way writePacket stores it.
    std::uint32_t length;
    std::memcpy(&length, header + 3, 4);
    // The payload goes into a scratch vector only to take it off the stream, so the next read
    // starts at a header.
    std::vector<unsigned char> payload(length);
    return length == 0 || readExact(fd, payload.data(), length);
}

// Builds the same 7-byte header with lead byte 0x02 and appends the payload, so header and payload
// leave in one send. A send error is printed and otherwise ignored.
void writePacket(int fd, std::uint16_t command, const void *payload, std::uint32_t length)
{
    unsigned char buffer[512];
    buffer[0] = 0x02;
    buffer[1] = static_cast<unsigned char>(command);
    buffer[2] = static_cast<unsigned char>(command >> 8);
    std::memcpy(buffer + 3, &length, 4);
    std::memcpy(buffer + 7, payload, length);
    // MSG_NOSIGNAL keeps a write to a socket the server has closed from raising SIGPIPE, which
    // would end the benchmark.
    if (::send(fd, buffer, 7 + length, MSG_NOSIGNAL) < 0)
        std::perror("send");
}

// Handshake: wait for the server's command 19, answer with command 20 and a 4-byte identity, then
// expect command 21. Any failed step returns -1 instead of a socket.
int connectTerminal(std::uint16_t port, int model)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Retries the connect every 20 ms. It gives up once attempt passes 50, which is 52 tries and
    // about 1 s of sleeping.
    for (int attempt = 0; ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0; ++attempt) {
        if (attempt > 50)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // TCP_NODELAY sends each small scan packet at once instead of holding it back under Nagle's
    // algorithm, which would add to the measured latency.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::uint16_t command = 0;
    if (!readPacket(fd, &command) || command != 19)
        return -1;
    // Identity word: low byte 32, then model / 256, then model % 256. For model 740 that is 32 | 2
    // << 8 | 228 << 16.
    const std::uint32_t ident = 32u | (static_cast<std::uint32_t>(model / 256) << 8)
                                | (static_cast<std::uint32_t>(model % 256) << 16);
    writePacket(fd, 20, &ident, 4);
    if (!readPacket(fd, &command) || command != 21)
        return -1;
    return fd;
}

// A scan payload is a 2-byte length followed by the code's bytes, sent as command 83.
void sendScan(int fd, const char *code)
{
    unsigned char payload[64];
    const std::uint16_t length = static_cast<std::uint16_t>(std::strlen(code));
    std::memcpy(payload, &length, 2);
    std::memcpy(payload + 2, code, length);
    writePacket(fd, 83, payload, 2u + length);
}

// Terminals played by a child process, so their memory is not counted as the library's.
pid_t startTerminalsProcess(std::uint16_t port, int count)
{
    // The pipe lets the parent block until the child has finished connecting every terminal.
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    // The child connects count terminals, with model 760 at even indexes and 740 at odd ones. It
    // then signals the parent and loops forever, so it ends only when the parent kills it.
    if (child == 0) {
        ::close(ready[0]);
        std::vector<int> fds;
        for (int i = 0; i < count; ++i)
            fds.push_back(connectTerminal(port, i % 2 ? 740 : 760));
        const char done = 1;
        if (::write(ready[1], &done, 1) != 1)
            _exit(1);
        for (;;) {
            // Answer nothing, but speak before the server's second silent interval ends.
            ::sleep(8);
            for (int fd : fds)
                writePacket(fd, 36, nullptr, 0);
        }
    }
    ::close(ready[1]);
    // Blocks until the child writes its byte. If the child dies first, read returns 0 and the
    // failure is printed, but the pid is still returned.
    char done = 0;
    if (::read(ready[0], &done, 1) != 1)
        std::fprintf(stderr, "terminal process failed\n");
    ::close(ready[0]);
    return child;
}

// Scans /proc/self/status for the VmRSS line. Returns 0 if the file cannot be opened or has no
// such line.
long residentKiB()
{
    FILE *status = std::fopen("/proc/self/status", "r");
    char line[256];
    long kib = 0;
    while (status && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
            break;
    if (status)
        std::fclose(status);
    return kib;
}

// User plus system CPU time of the whole process, all threads included, in seconds.
double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Polls the library's table of connected terminals every 10 ms for up to 2000 passes (about 20 s).
// The test is >=, so it waits for at least count terminals, and on timeout it returns the last
// count seen.
int waitForTerminals(int count)
{
    KVTermTable table;
    for (int i = 0; i < 2000; ++i) {
        kv_gettermconectados(&table);
        if (table.count >= count)
            return table.count;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return table.count;
}

void memoryAndIdle(std::uint16_t port)
{
    constexpr int kTerminals = 250;
    // Baseline taken before any terminal exists. The terminals live in the child process, so the
    // growth measured here is the server side only.
    const long idleKiB = residentKiB();
    const pid_t child = startTerminalsProcess(port, kTerminals);
    const int connected = waitForTerminals(kTerminals);
    const long loadedKiB = residentKiB();
    // Size of one terminal's stores record; the printed goal allows 64 KiB per terminal above it.
    const std::size_t storesBytes = sizeof(ks740::TTerminal);
    // Per-terminal figure is (loaded - idle) / connected. For example, 250 terminals adding 20000
    // KiB print 80.0 KiB each.
    std::printf("memory: %d terminals: resident %ld KiB idle, %ld KiB connected -> %.1f KiB per terminal "
                "(stores %.1f KiB; goal <= stores + 64 KiB = %.1f KiB)\n",
                connected, idleKiB, loadedKiB, static_cast<double>(loadedKiB - idleKiB) / connected,
                storesBytes / 1024.0, storesBytes / 1024.0 + 64);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    waitForTerminals(0);

    constexpr int kIdleTerminals = 254;
    const pid_t idleChild = startTerminalsProcess(port, kIdleTerminals);
    const int idleConnected = waitForTerminals(kIdleTerminals);
    // The half-second pause keeps the work of the connect burst out of the idle CPU window.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    constexpr double kWindowSeconds = 20.0; // two silence intervals: keep-alives included
    const double cpuBefore = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(kWindowSeconds));
    // CPU used over the window, printed as a share of one core: 0.1 s over 20 s prints 0.500%.
    const double cpuUsed = cpuSeconds() - cpuBefore;
    std::printf("idle: %d silent terminals for %.0f s: %.3f s CPU = %.3f%% of one core (goal < 1%%)\n", idleConnected,
                kWindowSeconds, cpuUsed, 100.0 * cpuUsed / kWindowSeconds);
    ::kill(idleChild, SIGKILL);
    ::waitpid(idleChild, nullptr, 0);
    waitForTerminals(0);
}

struct Percentiles
{
    double p50, p99, max;
};

// Takes the samples by value, so sorting leaves the caller's vector alone. The index is floor(q ×
// (n - 1)): with 2000 samples, p50 is index 999 and p99 is index 1979.
Percentiles percentiles(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
    return {at(0.50), at(0.99), samples.back()};
}

// Scans from `terminals` connections (every terminal scans in turn); the host pops with GetSerial
// either after a 10 ms sleep or after kv_waitevent. Latency: scan written -> barcode popped.
void latency(std::uint16_t port, int terminals, bool waitsOnEvents)
{
    constexpr int kScans = 2000;
    std::vector<int> fds;
    for (int i = 0; i < terminals; ++i)
        fds.push_back(connectTerminal(port, 740));
    waitForTerminals(terminals);

    // Each scan's code is its own number, so the host can parse the barcode back into an index
    // here and find when that scan was sent.
    std::vector<Clock::time_point> sentAt(kScans);
    std::vector<double> latencies;
    latencies.reserve(kScans);
    std::atomic<bool> done{false};
    // Host thread: each pass waits up to 10 ms, on kv_waitevent or a plain sleep, and then drains
    // every barcode GetSerial holds.
    std::thread host([&] {
        int id = 0, source = 0, length = 0;
        unsigned char buffer[257];
        while (!done.load()) {
            if (waitsOnEvents)
                kv_waitevent(10);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            while (GetSerial(&id, &source, buffer, &length)) {
                const auto now = Clock::now();
                // Terminates the popped bytes so atoi can parse the scan number.
                buffer[length] = '\0';
                const int index = std::atoi(reinterpret_cast<char *>(buffer));
                latencies.push_back(
                    std::chrono::duration<double, std::milli>(now - sentAt[static_cast<std::size_t>(index)]).count());
            }
        }
    });
    char code[16];
    for (int i = 0; i < kScans; ++i) {
        std::snprintf(code, sizeof code, "%d", i);
        sentAt[static_cast<std::size_t>(i)] = Clock::now();
        // Scans go round-robin: scan i goes to terminal i % terminals.
        sendScan(fds[static_cast<std::size_t>(i % terminals)], code);
        // Paced so that scans do not queue behind each other: a shop, not a flood.
        std::this_thread::sleep_for(std::chrono::microseconds(terminals == 1 ? 2000 : 500));
    }
    // The 100 ms grace lets the host drain the last scans before it is told to stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done = true;
    host.join();
    for (int fd : fds)
        ::close(fd);
    waitForTerminals(0);
    const Percentiles p = percentiles(latencies);
    std::printf("latency: %3d terminal(s), host %-22s %4zu scans: p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", terminals,
                waitsOnEvents ? "waiting on kv_waitevent" : "sleeping 10 ms", latencies.size(), p.p50, p.p99, p.max);
}

// --- fairness: many terminals streaming scans at a host that pops one barcode per pass ------------

// The host's time per answered scan (looking the product up, queueing the answer). Slept rather
// than spun, so the host's pace does not depend on how busy the machine's other cores are.
constexpr auto kAnswerWork = std::chrono::microseconds(200);

// Scans go to terminals picked at random at `scansPerSecond` (a quarter, then two thirds, of what
// the host can answer), so queues form and the poll order decides who waits. With `leaveIdOneFree`
// the terminal holding id 1 leaves before the scans start.
void fairness(std::uint16_t port, int terminals, double scansPerSecond, double seconds, bool leaveIdOneFree)
{
    std::vector<int> fds;
    std::vector<int> ids;
    for (int i = 0; i < terminals; ++i) {
        fds.push_back(connectTerminal(port, 740));
        ids.push_back(i + 1); // ids are given lowest first
    }
    waitForTerminals(terminals);
    if (leaveIdOneFree) {
        ::close(fds[0]);
        fds.erase(fds.begin());
        ids.erase(ids.begin());
        waitForTerminals(terminals - 1);
        KVTermTable table;
        // waitForTerminals only checks for at least terminals - 1. This loop polls up to 500 × 10
        // ms until exactly that many remain, so the closed terminal is really gone.
        for (int i = 0; i < 500 && kv_gettermconectados(&table)->count != terminals - 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // For example, 1000 scans/s for 10 s gives 10000 scans.
    const std::size_t total = static_cast<std::size_t>(scansPerSecond * seconds);
    std::vector<Clock::time_point> sentAt(total);
    std::vector<int> sentTo(total);
    // 255 slots, so ids 1 to 254 index directly; slot 0 stays empty.
    std::vector<std::vector<double>> byId(255);
    std::atomic<bool> done{false};
    std::atomic<std::size_t> answered{0};
    std::thread host([&] {
        int id = 0, source = 0, length = 0;
        unsigned char buffer[257];
        while (!done.load()) {
            // One barcode per pass. With none waiting, the host waits up to 10 ms for an event;
            // otherwise it records the scan and sleeps kAnswerWork. The host therefore answers at
            // most one scan per 200 µs plus the cost of GetSerial.
            if (!GetSerial(&id, &source, buffer, &length)) {
                kv_waitevent(10);
                continue;
            }
            const auto now = Clock::now();
            buffer[length] = '\0';
            const auto index = static_cast<std::size_t>(std::atol(reinterpret_cast<char *>(buffer)));
            // A sample counts only if its code parses to a scan of this run and its id is between
            // 1 and 254; anything else is popped and dropped.
            if (index < total && id >= 1 && id <= 254) {
                byId[static_cast<std::size_t>(id)].push_back(
                    std::chrono::duration<double, std::milli>(now - sentAt[index]).count());
                ++answered;
            }
            std::this_thread::sleep_for(kAnswerWork);
        }
    });
    // The fixed seed makes every run pick the same sequence of terminals.
    std::mt19937 random(12345);
    std::uniform_int_distribution<std::size_t> pick(0, fds.size() - 1);
    const auto start = Clock::now();
    char code[24];
    for (std::size_t i = 0; i < total; ++i) {
        // Sleeping until a fixed offset from start keeps the schedule from drifting: scan i is due
        // i / rate seconds after start, so at 1000/s scan 2500 goes at 2.5 s.
        std::this_thread::sleep_until(start + std::chrono::duration<double>(static_cast<double>(i) / scansPerSecond));
        const std::size_t terminal = pick(random);
        std::snprintf(code, sizeof code, "%zu", i);
        sentTo[i] = ids[terminal];
        sentAt[i] = Clock::now();
        sendScan(fds[terminal], code);
    }
    // 500 ms lets the queues drain before the host stops; scans still queued after that are
    // reported as unanswered.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    done = true;
    host.join();
    for (int fd : fds)
        ::close(fd);
    waitForTerminals(0);

    std::printf("fairness: %d terminals%s, %.0f scans/s at random terminals for %.0f s, host answers one per pass "
                "(%lld us each): %zu of %zu scans answered\n",
                terminals, leaveIdOneFree ? " (id 1 left free)" : "", scansPerSecond, seconds,
                static_cast<long long>(kAnswerWork.count()), answered.load(), total);
    if (answered.load() == 0)
        return;
    std::printf("  %-12s %7s %9s %9s\n", "ids", "scans", "p50 ms", "p99 ms");
    // Merges the samples of ids first to last and prints their count and percentiles, or dashes
    // when no scan from those ids was answered.
    auto row = [&](int first, int last) {
        std::vector<double> samples;
        for (int id = first; id <= last; ++id)
            samples.insert(samples.end(), byId[static_cast<std::size_t>(id)].begin(),
                           byId[static_cast<std::size_t>(id)].end());
        char label[16];
        std::snprintf(label, sizeof label, first == last ? "%d" : "%d-%d", first, last);
        if (samples.empty()) {
            std::printf("  %-12s %7d %9s %9s\n", label, 0, "-", "-");
            return;
        }
        const Percentiles p = percentiles(samples);
        std::printf("  %-12s %7zu %9.2f %9.2f\n", label, samples.size(), p.p50, p.p99);
    };
    // Single rows for ids at the bottom, middle and top of the range, printed only when that many
    // terminals took part.
    for (const int id : {1, 2, 3, 127, 128, 252, 253, 254})
        if (id <= terminals)
            row(id, id);
    // Bands of 32 ids: 1-32, 33-64, and so on up to 225-254 for 254 terminals.
    for (int first = 1; first <= terminals; first += 32)
        row(first, std::min(terminals, first + 31));
}

} // namespace

int main(int argc, char **argv)
{
    // With no argument all three parts run; otherwise only the part named.
    const std::string only = argc > 1 ? argv[1] : "";
    ::setenv("KS740_PORT", "0", 1);
    if (!StartServerKV740()) {
        std::fprintf(stderr, "link_bench: cannot start the server\n");
        return 1;
    }
    // The port is read back from the library after start-up rather than fixed, because KS740_PORT
    // is set to 0 above.
    const std::uint16_t port = ks740::Library::instance().serverPort();
    if (only.empty() || only == "latency") {
        for (const int terminals : {1, 250})
            for (const bool waits : {false, true})
                latency(port, terminals, waits);
    }
    if (only.empty() || only == "memory")
        memoryAndIdle(port);
    if (only.empty() || only == "fairness") {
        for (const double rate : {1000.0, 2500.0})
            fairness(port, 254, rate, 10, false);
        fairness(port, 254, 1000, 5, true);
    }
    kv_finishserver();
    return 0;
}
