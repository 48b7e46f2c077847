// A soak of the service on the demo defaults: kvsim terminals scanning the demo barcodes, the API
// polled every second (terminals, log, metrics in turn), a CSV export every minute, and in one minute
// of every ten (the middle one of a shorter run) the attack floods: idle connections from eight
// loopback addresses, and 50 clients each sending a 1.06 MB body but its last byte (half of them
// with the token). Each minute the terminals connect afresh, so its figures are its own: scans sent
// and answered, scan -> first answer byte p99, the API's p99 and failures, the process's resident
// memory and open descriptors.
// Usage: soak_bench [minutes, default 30] [scans/s per terminal, default 1] [terminals, default 254]
//                   [seconds per minute, default 60]
#include "core/Ks740Library.h"
#include "engine/Engine.h"
#include "engine/HeadlessService.h"
#include "engine/ServiceApi.h"
#include "engine/ServiceMetrics.h"

#include "LoadRunner.h"
#include "Simulator.h"

#include "FreeTcpPort.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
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

using Clock = std::chrono::steady_clock;

constexpr int kFloodAddresses = 8;
constexpr int kFloodConnectionsPerAddress = 40;
constexpr int kFloodBodies = 50;
constexpr qint64 kFloodBodyBytes = 1060000;

// A blocking TCP connection to the API on loopback, from `from` (127.0.0.N) when given.
int connectTo(quint16 port, quint32 from = 0, int sendTimeoutMs = 2000)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const timeval timeout{sendTimeoutMs / 1000, (sendTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (from != 0) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(from);
        ::bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One keep-alive GET; the status, 0 when it failed.
int get(int fd, const QByteArray &token, const char *path)
{
    const QByteArray request =
        QByteArray("GET ") + path + " HTTP/1.1\r\nHost: soak\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    if (fd < 0 || ::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL) != request.size())
        return 0;
    QByteArray buffer;
    char chunk[65536];
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end >= 0) {
            const qsizetype at = buffer.indexOf("Content-Length: ");
            const qsizetype length =
                at >= 0 && at < end ? buffer.mid(at + 16, buffer.indexOf("\r\n", at) - at - 16).toLongLong() : 0;
            if (buffer.size() >= end + 4 + length)
                return buffer.mid(9, 3).toInt();
        }
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return 0;
        buffer.append(chunk, static_cast<qsizetype>(got));
    }
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1))];
}

long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

int openDescriptors() { return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size()); }

struct Minute
{
    bool isFlood = false;
    std::uint64_t scans = 0;
    std::uint64_t answers = 0;
    double answerP99 = 0;
    double apiP99 = 0;
    int apiFailed = 0;
    int exportStatus = 0;
    long rssKb = 0;
    int descriptors = 0;
};

// The floods of one minute: they hold their connections until `stop`.
void flood(quint16 port, const QByteArray &token, const std::atomic<bool> &stop)
{
    std::vector<int> idle;
    for (int a = 0; a < kFloodAddresses; ++a)
        for (int i = 0; i < kFloodConnectionsPerAddress; ++i)
            if (const int fd = connectTo(port, 0x7f000002u + static_cast<quint32>(a)); fd >= 0)
                idle.push_back(fd);
    std::vector<std::thread> bodies;
    for (int i = 0; i < kFloodBodies; ++i)
        bodies.emplace_back([&, i] {
            const int fd = connectTo(port);
            const QByteArray head = "POST /api/v1/terminals/ks740/1/screen HTTP/1.1\r\nHost: soak\r\n"
                                    + (i % 2 == 0 ? "Authorization: Bearer " + token + "\r\n" : QByteArray())
                                    + "Content-Length: " + QByteArray::number(kFloodBodyBytes) + "\r\n\r\n";
            QByteArray body = head + QByteArray(kFloodBodyBytes - 1, '{');
            qsizetype sent = 0;
            while (fd >= 0 && !stop.load() && sent < body.size()) {
                const ssize_t n = ::send(fd, body.constData() + sent, static_cast<size_t>(body.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break; // refused and closed, or no longer read
                sent += n;
            }
            while (!stop.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (fd >= 0)
                ::close(fd);
        });
    while (!stop.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (std::thread &body : bodies)
        body.join();
    for (int fd : idle)
        ::close(fd);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const double rate = argc > 2 ? std::max(0.01, std::atof(argv[2])) : 1.0;
    const int terminals = argc > 3 ? std::max(1, std::atoi(argv[3])) : 254;
    const double minuteSeconds = argc > 4 ? std::max(5.0, std::atof(argv[4])) : 60.0;
    const int floodMinute = minutes >= 10 ? 9 : minutes / 2; // of every ten

    QTemporaryDir dir;
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-R"), QStringLiteral(VARNEL_DEMO_DIR "/."), dir.path()});
    QProcess sqlite;
    sqlite.setStandardInputFile(QDir(dir.path()).filePath(QStringLiteral("BD/varnel.sql")));
    sqlite.start(QStringLiteral("sqlite3"), {QDir(dir.path()).filePath(QStringLiteral("BD/varnel.db"))});
    sqlite.waitForFinished();
    std::vector<std::string> barcodes;
    QFile list(QDir(dir.path()).filePath(QStringLiteral("barcodes.txt")));
    if (list.open(QIODevice::ReadOnly))
        for (const QByteArray &line : list.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                barcodes.push_back(line.trimmed().toStdString());

    const std::uint16_t port = testsupport::freeTcpPort();
    qputenv("KS740_PORT", QByteArray::number(port));
    qputenv("KS710MGR_PORT", QByteArray::number(testsupport::freeTcpPort()));
    Ks740Library ks740;
    Engine engine(Engine::Options{dir.path()}, ks740, nullptr);
    std::FILE *memo = std::fopen("/dev/null", "w");
    HeadlessService service(engine, memo, memo);
    QString error;
    if (!engine.start(&error)) {
        std::fprintf(stderr, "soak_bench: %s\n", qPrintable(error));
        return 1;
    }
    ServiceApi api(engine, engine.jobActions());
    api.setMetrics([&engine] { return serviceMetricsText(engine); });
    if (!api.start(QHostAddress::LocalHost, 0, &error)) {
        std::fprintf(stderr, "soak_bench: %s\n", qPrintable(error));
        return 1;
    }
    const QByteArray token = ServiceApi::loadOrCreateToken(dir.path(), &error);

    std::printf("%d kvsim terminals (KV740) at %.2f scans/s each, %d minutes of %.0f s, floods in minute %d of "
                "every ten\n",
                terminals, rate, minutes, minuteSeconds, floodMinute + 1);
    std::printf("%6s %6s %8s %8s %9s %9s %7s %6s %8s %5s\n", "minute", "flood", "scans", "answers", "ans p99",
                "api p99", "api err", "export", "RSS MB", "fds");
    std::vector<Minute> results;
    std::uint64_t allAnswers = 0;
    for (int m = 0; m < minutes; ++m) {
        Minute minute;
        minute.isFlood = m % 10 == floodMinute;
        kvsim::SimulatorOptions options;
        options.port = port;
        options.terminals = terminals;
        options.drawScreens = false;
        options.keepEventsInMemory = false;
        kvsim::Simulator simulator(options);
        kvsim::LoadOptions load;
        load.rate = rate;
        load.durationSeconds = minuteSeconds;
        load.settleMs = 3500;
        if (!barcodes.empty())
            load.barcodes = barcodes;
        kvsim::LoadRunner runner(load);
        runner.attach(simulator);
        std::string simError;
        if (!simulator.start(&simError)) {
            std::fprintf(stderr, "soak_bench: %s\n", simError.c_str());
            return 1;
        }
        simulator.waitAllIdentified(std::chrono::seconds(15));
        std::atomic<bool> stop{false};
        std::atomic<bool> isLoadDone{false};
        kvsim::LoadReport report;
        std::thread loadThread([&] {
            report = runner.run(simulator, stop);
            isLoadDone = true;
        });
        std::vector<double> apiMs;
        std::atomic<bool> isPollDone{false};
        std::thread pollThread([&] {
            const int fd = connectTo(api.port(), 0, 10000);
            minute.exportStatus = get(fd, token, "/api/v1/reports/general?format=csv");
            const char *paths[] = {"/api/v1/terminals", "/api/v1/log?after=0", "/metrics"};
            auto next = Clock::now();
            for (int i = 0; !isLoadDone.load(); ++i) {
                const auto before = Clock::now();
                if (get(fd, token, paths[i % 3]) != 200)
                    ++minute.apiFailed;
                apiMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
                next += std::chrono::seconds(1);
                std::this_thread::sleep_until(next);
            }
            if (fd >= 0)
                ::close(fd);
            isPollDone = true;
        });
        std::atomic<bool> floodStop{false};
        std::atomic<bool> isFloodDone{false};
        std::thread floodThread([&] {
            if (minute.isFlood)
                flood(api.port(), token, floodStop);
            isFloodDone = true;
        });
        while (!isLoadDone.load())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        floodStop = true;
        // The poll's last request is answered on this thread.
        while (!isPollDone.load() || !isFloodDone.load())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        pollThread.join();
        floodThread.join();
        loadThread.join();
        simulator.stop();
        // The engine sees the terminals go before the next minute's connect.
        for (const auto end = Clock::now() + std::chrono::seconds(2); Clock::now() < end;)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        minute.scans = report.overall.scans;
        minute.answers = report.overall.answers;
        minute.answerP99 = report.overall.firstByteMs.percentile(99);
        minute.apiP99 = percentile(apiMs, 99);
        minute.rssKb = residentKb();
        minute.descriptors = openDescriptors();
        allAnswers += minute.answers;
        results.push_back(minute);
        std::printf("%6d %6s %8llu %8llu %9.1f %9.1f %7d %6d %8.1f %5d\n", m + 1, minute.isFlood ? "yes" : "",
                    static_cast<unsigned long long>(minute.scans), static_cast<unsigned long long>(minute.answers),
                    minute.answerP99, minute.apiP99, minute.apiFailed, minute.exportStatus, minute.rssKb / 1024.0,
                    minute.descriptors);
        std::fflush(stdout);
    }
    engine.stop();

    // Log rows the engine wrote against the answers the terminals had.
    qint64 logRows = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("soak"));
        db.setDatabaseName(QDir(dir.path()).filePath(QStringLiteral("BD/varnel.db")));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT COUNT(*) FROM log")) && query.next())
                logRows = query.value(0).toLongLong();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("soak"));
    kv_finishserver();
    std::fclose(memo);

    std::uint64_t scans = 0;
    std::vector<double> quietP99, floodP99;
    for (const Minute &minute : results) {
        scans += minute.scans;
        (minute.isFlood ? floodP99 : quietP99).push_back(minute.answerP99);
    }
    const Minute &first = results.front();
    const Minute &last = results.back();
    std::printf("scans answered: %llu of %llu; log rows: %lld (the demo seed's rows included)\n",
                static_cast<unsigned long long>(allAnswers), static_cast<unsigned long long>(scans),
                static_cast<long long>(logRows));
    std::printf("after minute 1 -> at the end: RSS %.1f -> %.1f MB (%+.1f %%), descriptors %d -> %d (%+.1f %%)\n",
                first.rssKb / 1024.0, last.rssKb / 1024.0, 100.0 * (last.rssKb - first.rssKb) / std::max(1L, first.rssKb),
                first.descriptors, last.descriptors,
                100.0 * (last.descriptors - first.descriptors) / std::max(1, first.descriptors));
    if (!floodP99.empty())
        std::printf("answer p99: quiet minutes' median %.1f ms, flood minutes' worst %.1f ms (%.2fx)\n",
                    percentile(quietP99, 50), *std::max_element(floodP99.begin(), floodP99.end()),
                    *std::max_element(floodP99.begin(), floodP99.end()) / std::max(0.001, percentile(quietP99, 50)));
    return 0;
}
