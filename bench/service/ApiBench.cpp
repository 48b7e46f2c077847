// The service API while 250 kvsim terminals scan the demo barcodes, on the shipped defaults: the demo
// installation (its SQLite database built from BD/varnel.sql as scripts/run builds it), the real
// product answers with their waits, 32 answer lanes, the API on the engine's thread.
//   1. GET /api/v1/terminals as fast as one keep-alive client can: requests per second and p99.
//   2. The terminals' answer times (scan -> first answer byte, p50/p99) with the API polled 50 times a
//      second (terminals, log and metrics in turn) against not polled at all.
// Usage: api_bench [seconds per run, default 10]
#include "core/Ks740Library.h"
#include "engine/Engine.h"
#include "engine/HeadlessService.h"
#include "engine/ServiceApi.h"
#include "engine/ServiceMetrics.h"

#include "LatencyStats.h"
#include "LoadRunner.h"
#include "Simulator.h"

#include "FreeTcpPort.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Each run waits for this many terminals to identify, and prints a note when the load report
// counts fewer; the first run's printout also gives it as the number of terminals listed.
constexpr int kTerminals = 250;
constexpr double kScanRate = 0.2; // a scan every 5 s per terminal (a KV740 answer lasts 3 s): 50 scans/s
// The answer comparison runs at a load the answer lanes carry (32 lanes, each KV740 answer holding
// its lane about 3 s: some 10 answers a second), so the API's share shows rather than the queue's.
constexpr double kCarriedScanRate = 0.03;
// Sets the Fixed50 pacing: 1000000 / 50 gives 20000 µs between the starts of successive polls.
constexpr int kPollsPerSecond = 50;

using Clock = std::chrono::steady_clock;

// A keep-alive HTTP/1.1 client on a blocking socket.
class HttpClient
{
public:
    // The connection is made here, once; a failed connect is kept in m_isConnected, so every later
    // get() returns 0 at once without sending.
    HttpClient(quint16 port, QByteArray token) : m_token(std::move(token))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_isConnected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~HttpClient() { ::close(m_fd); }

    // The status of one GET, 0 when the connection failed.
    int get(const char *path)
    {
        if (!m_isConnected)
            return 0;
        const QByteArray request = QByteArray("GET ") + path + " HTTP/1.1\r\nHost: bench\r\nAuthorization: Bearer "
                                   + m_token + "\r\n\r\n";
        // send returns the bytes written; a short write counts as a failure, since the request is
        // never completed or resent.
        if (::send(m_fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL) != request.size())
            return 0;
        // Only one request is in flight at a time, so the buffer holds just this response;
        // clearing it keeps the previous reply out of the header search.
        m_buffer.clear();
        char chunk[65536];
        for (;;) {
            // Each pass first checks whether the headers are complete and the whole body has
            // arrived; only then does it read more.
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end >= 0) {
                const qsizetype lengthAt = m_buffer.indexOf("Content-Length: ");
                // 16 is the length of "Content-Length: ", so for "Content-Length: 42\r\n" the
                // slice up to the next CRLF is "42". A header found past the blank line, or none
                // at all, means a body of 0.
                const qsizetype length =
                    lengthAt >= 0 && lengthAt < end
                        ? m_buffer.mid(lengthAt + 16, m_buffer.indexOf("\r\n", lengthAt) - lengthAt - 16).toLongLong()
                        : 0;
                // The response is whole once the buffer holds the headers, the 4-byte blank line
                // and the body; the status is the three characters after "HTTP/1.1 ", so "HTTP/1.1
                // 200 OK" gives 200.
                if (m_buffer.size() >= end + 4 + length)
                    return m_buffer.mid(9, 3).toInt();
            }
            // Blocks until bytes come; a closed connection (0) or an error (-1) ends the request
            // with status 0.
            const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return 0;
            m_buffer.append(chunk, static_cast<qsizetype>(got));
        }
    }

private:
    int m_fd = -1;
    bool m_isConnected = false;
    QByteArray m_token;
    QByteArray m_buffer;
};

// Takes the values by copy, so sorting leaves the caller's vector as it was. The rank is floored:
// with 200 values p99 gives 0.99 × 199 = 197.01, index 197; an empty vector gives 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1));
    return values[index];
}

// None starts no client; Fixed50 rotates the terminal list, the log and the metrics at
// kPollsPerSecond; AsFastAsPossible asks for the terminal list back to back.
enum class Poll { None, Fixed50, AsFastAsPossible };

// The request fields are written by the poll thread only and read after it is joined; firstByte
// and scans are copied from the load report at the end.
struct RunResult
{
    kvsim::LatencyStats firstByte;
    std::uint64_t scans = 0;
    std::vector<double> requestMs;
    double requestSeconds = 0;
    int failedRequests = 0;
};

// Builds the whole service afresh on the data folder, attaches the simulated terminals, runs the
// load and the polling together, then tears everything down; a failed start returns the empty
// result, whose percentiles print as 0.
RunResult run(const QString &dataDir, Poll poll, double seconds, double scanRate)
{
    RunResult result;
    // The simulator below is given this same port, so the terminals connect where KS740_PORT
    // points; both variables are set before the library and the engine are built.
    const std::uint16_t port = testsupport::freeTcpPort();
    qputenv("KS740_PORT", QByteArray::number(port));
    qputenv("KS710MGR_PORT", QByteArray::number(testsupport::freeTcpPort()));
    Ks740Library ks740;
    Engine engine(Engine::Options{dataDir}, ks740, nullptr); // the shipped lane count
    // Both of the service's output streams go to /dev/null, so its messages stay out of the
    // bench's printout.
    std::FILE *memo = std::fopen("/dev/null", "w");
    HeadlessService service(engine, memo, memo);
    QString error;
    if (!engine.start(&error)) {
        std::fprintf(stderr, "api_bench: %s\n", qPrintable(error));
        return result;
    }
    ServiceApi api(engine, engine.jobActions());
    api.setMetrics([&engine] { return serviceMetricsText(engine); });
    // Port 0 leaves the choice to the system; the poll thread reads it back through api.port().
    if (!api.start(QHostAddress::LocalHost, 0, &error)) {
        std::fprintf(stderr, "api_bench: %s\n", qPrintable(error));
        return result;
    }
    const QByteArray token = ServiceApi::loadOrCreateToken(dataDir, &error);

    kvsim::SimulatorOptions options;
    options.port = port;
    options.terminals = kTerminals;
    options.drawScreens = false;
    options.keepEventsInMemory = false;
    kvsim::Simulator simulator(options);
    kvsim::LoadOptions load;
    load.rate = scanRate;
    load.durationSeconds = seconds;
    load.settleMs = 3500; // a KV740 answer ends with the advert image 2.2 s after the scan
    // The file's lines replace the load's barcodes only when it opens; blank lines are skipped,
    // and without the file the LoadOptions defaults stay.
    QFile barcodes(QDir(dataDir).filePath(QStringLiteral("barcodes.txt")));
    if (barcodes.open(QIODevice::ReadOnly)) {
        load.barcodes.clear();
        for (const QByteArray &line : barcodes.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                load.barcodes.push_back(line.trimmed().toStdString());
    }
    kvsim::LoadRunner runner(load);
    runner.attach(simulator);
    std::string simError;
    if (!simulator.start(&simError)) {
        std::fprintf(stderr, "api_bench: %s\n", simError.c_str());
        return result;
    }
    // Waits at most 15 s; terminals still unidentified then are not waited for, and the shortfall
    // is printed after the run.
    simulator.waitAllIdentified(std::chrono::seconds(15));
    engine.refreshTerminalList(); // the list the API serves holds all 250 from the start

    // Nothing here sets stop; isLoadDone, set once runner.run returns, ends both the polling and
    // the event loop below.
    std::atomic<bool> stop{false};
    std::atomic<bool> isLoadDone{false};
    kvsim::LoadReport report;
    // report is written on this thread and read only after the join.
    std::thread loadThread([&] {
        report = runner.run(simulator, stop);
        isLoadDone = true;
    });
    std::thread pollThread([&] {
        if (poll == Poll::None)
            return;
        HttpClient client(api.port(), token);
        const char *paths[] = {"/api/v1/terminals", "/api/v1/log?after=0", "/metrics"};
        const auto started = Clock::now();
        auto next = started;
        // Ends when the load is done or the run's seconds have passed, whichever comes first.
        for (int i = 0; !isLoadDone.load() && Clock::now() - started < std::chrono::duration<double>(seconds); ++i) {
            const char *path = poll == Poll::AsFastAsPossible ? paths[0] : paths[i % 3];
            const auto before = Clock::now();
            if (client.get(path) != 200)
                ++result.failedRequests;
            // A failed request is still timed, so failures weigh in the percentiles too.
            result.requestMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
            if (poll == Poll::Fixed50) {
                // The schedule steps from the start, not from the request's end: after a request
                // slower than 20 ms the target is already past, sleep_until returns at once and
                // the loop catches up.
                next += std::chrono::microseconds(1000000 / kPollsPerSecond);
                std::this_thread::sleep_until(next);
            }
        }
        result.requestSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    });
    // The engine and the API run on this thread, so it runs their events, at most 10 ms per call,
    // until the load thread is done; without this no scan or request would be answered.
    while (!isLoadDone.load())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    pollThread.join();
    loadThread.join();
    simulator.stop();
    engine.stop();
    kv_finishserver();
    std::fclose(memo);
    result.firstByte = report.overall.firstByteMs;
    result.scans = report.overall.scans;
    if (report.identified != kTerminals)
        std::printf("(only %d of %d terminals identified)\n", report.identified, kTerminals);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    // At least 2 s per run; an argument atof can't read gives 0, and so 2.
    const double seconds = argc > 1 ? std::max(2.0, std::atof(argv[1])) : 10.0;

    // The demo installation, its database built as scripts/run builds it.
    QTemporaryDir dir;
    // Copying "dir/." copies the folder's contents, hidden files included; all three runs then
    // share this one copy.
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-R"), QStringLiteral(VARNEL_DEMO_DIR "/."), dir.path()});
    QProcess sqlite;
    sqlite.setStandardInputFile(QDir(dir.path()).filePath(QStringLiteral("BD/varnel.sql")));
    sqlite.start(QStringLiteral("sqlite3"), {QDir(dir.path()).filePath(QStringLiteral("BD/varnel.db"))});
    // sqlite3 reads the SQL script on its standard input and writes the database beside it;
    // waitForFinished keeps its default time limit.
    sqlite.waitForFinished();

    std::printf("%d kvsim terminals (KV740) scanning the demo barcodes at %.1f scans/s each, %.0f s per run\n",
                kTerminals, kScanRate, seconds);
    // The first run loads the terminals at kScanRate, 250 × 0.2 = 50 scans/s, while the terminal
    // list is asked for without pause.
    const RunResult fast = run(dir.path(), Poll::AsFastAsPossible, seconds, kScanRate);
    // The divisor is held at 0.001 s or more, so a run whose poll thread never ran prints 0 rather
    // than dividing by zero.
    std::printf("GET /api/v1/terminals (%d terminals listed), one keep-alive client as fast as answered:\n"
                "  %.0f requests/s  p50 %.2f ms  p99 %.2f ms  (%zu requests, %d failed)\n",
                kTerminals, static_cast<double>(fast.requestMs.size()) / std::max(0.001, fast.requestSeconds),
                percentile(fast.requestMs, 50), percentile(fast.requestMs, 99), fast.requestMs.size(),
                fast.failedRequests);
    std::printf("  meanwhile, scan -> first answer byte: p50 %.2f ms  p99 %.2f ms  (%llu answers of %llu scans)\n",
                fast.firstByte.percentile(50), fast.firstByte.percentile(99),
                static_cast<unsigned long long>(fast.firstByte.count()), static_cast<unsigned long long>(fast.scans));

    // Both comparison runs last twice the given time at 250 × 0.03 = 7.5 scans/s; they differ only
    // in the polling, so the gap between their answer times is the API's share.
    const RunResult polled = run(dir.path(), Poll::Fixed50, 2 * seconds, kCarriedScanRate);
    const RunResult quiet = run(dir.path(), Poll::None, 2 * seconds, kCarriedScanRate);
    std::printf("%d terminals at %.2f scans/s each (%.1f scans/s, what the lanes carry), %.0f s per run\n", kTerminals,
                kCarriedScanRate, kTerminals * kCarriedScanRate, 2 * seconds);
    std::printf("scan -> first answer byte with the API polled %d/s (terminals, log, metrics in turn):\n"
                "  p50 %.2f ms  p99 %.2f ms  (%llu answers of %llu scans; requests p99 %.2f ms, %d failed)\n",
                kPollsPerSecond, polled.firstByte.percentile(50), polled.firstByte.percentile(99),
                static_cast<unsigned long long>(polled.firstByte.count()),
                static_cast<unsigned long long>(polled.scans), percentile(polled.requestMs, 99), polled.failedRequests);
    std::printf("scan -> first answer byte without the API polled:\n"
                "  p50 %.2f ms  p99 %.2f ms  (%llu answers of %llu scans)\n",
                quiet.firstByte.percentile(50), quiet.firstByte.percentile(99),
                static_cast<unsigned long long>(quiet.firstByte.count()), static_cast<unsigned long long>(quiet.scans));
    return 0;
}
