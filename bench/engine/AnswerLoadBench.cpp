// Terminals scanning against `varnel --headless` on the demo installation as shipped (its SQLite
// products, advert image on, no tuning option): kvsim load processes of every model measure scan ->
// first answer byte (on a KV750: its first answer frame); this program samples varnel's threads,
// resident memory and CPU time, and reads varnel's metrics for the scans a newer scan of the same
// terminal replaced (newest scan wins): those are superseded, and only what is neither answered nor
// superseded is lost.
//   answer_load_bench VARNEL KVSIM DEMO_DIR [SECONDS] [mixed|console]
// SECONDS of scanning per run, default 25; "mixed" runs only the mixed store and its two halves;
// "console" runs 254 KV740s without and then with one browser's event stream reading every event.
// Set VARNEL_PG_HOST/PORT/USER/PASSWORD/DATABASE (scripts/pg-cluster start) to add the run with the
// products on PostgreSQL; it also counts the server connections varnel holds.
#include "BenchProcesses.h"
#include "FreeTcpPort.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long statusField(pid_t pid, const char *field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return 0;
}

// User + system CPU time of the process, in milliseconds.
double cpuMs(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string value;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> value; ++i) {
        if (i == 14)
            utime = std::stol(value);
        if (i == 15)
            stime = std::stol(value);
    }
    return (utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Load
{
    std::string label;
    int model;
    int terminals;
    double rate;
};

bool isDriverModel(int model) { return model != 740 && model != 760; }

// The metrics page of varnel's API (open on loopback): the value of each sample line asked for.
std::vector<double> readMetrics(std::uint16_t port, const std::vector<std::string> &series)
{
    std::vector<double> values(series.size(), -1);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return values;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string text;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        const std::string request = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    for (std::size_t i = 0; i < series.size(); ++i) {
        const std::size_t at = text.find("\n" + series[i] + " ");
        if (at != std::string::npos)
            values[i] = std::strtod(text.c_str() + at + series[i].size() + 2, nullptr);
    }
    return values;
}

struct LoadResult
{
    Load load;
    qint64 scans = 0, answers = 0;
    qint64 superseded = -1; // varnel's count for the load's library; -1 when unread
    double p50 = 0, p99 = 0;
};

struct Run
{
    std::vector<LoadResult> loads;
    long threads = 0, residentKiB = 0;
    double cpuSecondsPer1000Answers = 0; // varnel's CPU seconds per 1 000 answered scans
    int serverConnections = -1;
    long long streamedScans = -1; // scan events the subscriber read, when there was one
};

// A console's event stream read to its end by a thread, as a browser would: the scan events counted.
class EventSubscriber
{
public:
    EventSubscriber(std::uint16_t apiPort, const std::string &token)
    {
        m_thread = std::thread([this, apiPort, token] { read(apiPort, token); });
    }
    ~EventSubscriber()
    {
        m_isStopping = true;
        m_thread.join();
    }
    long long scans() const { return m_scans; }

private:
    void read(std::uint16_t apiPort, const std::string &token)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(apiPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval wait{0, 200000}; // looks at the stop flag this often
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            return;
        }
        const std::string request = "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token
                                    + "\r\nAccept: text/event-stream\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string tail;
        char buffer[65536];
        while (!m_isStopping) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got == 0)
                break;
            if (got < 0)
                continue;
            tail.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t at = tail.find("event: scan\n"); at != std::string::npos; at = tail.find("event: scan\n", at + 1))
                ++m_scans;
            const std::size_t keep = tail.rfind('\n');
            tail.erase(0, keep == std::string::npos ? 0 : keep + 1);
        }
        ::close(fd);
    }

    std::thread m_thread;
    std::atomic<bool> m_isStopping{false};
    std::atomic<long long> m_scans{0};
};

struct Pg
{
    QString host, port, user, password, database;
    bool isSet() const { return !host.isEmpty() && !port.isEmpty(); }
};

int pgConnections(const Pg &pg)
{
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("count"));
        db.setHostName(pg.host);
        db.setPort(pg.port.toInt());
        db.setUserName(pg.user);
        db.setPassword(pg.password);
        db.setDatabaseName(pg.database);
        if (db.open()) {
            QSqlQuery query(db);
            // Every other client of this database: varnel's connections.
            if (query.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                          "AND pid <> pg_backend_pid()"))
                && query.next())
                count = query.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("count"));
    return count;
}

// The demo's product table moved to PostgreSQL: the same rows, the alias VarnelProd on the cluster.
bool moveProductsToPg(const fs::path &data, const Pg &pg)
{
    const std::string table = "products_bench_" + std::to_string(::getpid());
    {
        QSqlDatabase lite = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lite"));
        lite.setDatabaseName(QString::fromStdString((data / "BD" / "varnel.db").string()));
        QSqlDatabase server = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("server"));
        server.setHostName(pg.host);
        server.setPort(pg.port.toInt());
        server.setUserName(pg.user);
        server.setPassword(pg.password);
        server.setDatabaseName(pg.database);
        if (!lite.open() || !server.open())
            return false;
        const QString name = QString::fromStdString(table);
        QSqlQuery(server).exec(QStringLiteral("DROP TABLE IF EXISTS ") + name);
        QSqlQuery columns(lite);
        columns.exec(QStringLiteral("SELECT * FROM products LIMIT 0"));
        QStringList definitions;
        for (int i = 0; i < columns.record().count(); ++i)
            definitions << QLatin1Char('"') + columns.record().fieldName(i).toLower() + QStringLiteral("\" TEXT");
        if (!QSqlQuery(server).exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(name, definitions.join(u','))))
            return false;
        QSqlQuery rows(lite);
        rows.exec(QStringLiteral("SELECT * FROM products"));
        server.transaction();
        while (rows.next()) {
            QSqlQuery insert(server);
            QStringList marks;
            for (int i = 0; i < rows.record().count(); ++i)
                marks << QStringLiteral("?");
            insert.prepare(QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(name, marks.join(u',')));
            for (int i = 0; i < rows.record().count(); ++i)
                insert.addBindValue(rows.value(i).isNull() ? QVariant() : QVariant(rows.value(i).toString()));
            insert.exec();
        }
        server.commit();
        QSqlQuery(server).exec(
            QStringLiteral("CREATE INDEX ON %1 (\"%2\")").arg(name, columns.record().fieldName(0).toLower()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("lite"));
    QSqlDatabase::removeDatabase(QStringLiteral("server"));
    std::ofstream aliases(data / "aliases.ini", std::ios::app);
    aliases << "\r\n[VarnelProd]\r\ndriver=QPSQL\r\nhost=" << pg.host.toStdString()
            << "\r\nport=" << pg.port.toStdString() << "\r\ndatabase=" << pg.database.toStdString() << "\r\n";
    // The product side of BD.ini: alias, user, password and table.
    std::ifstream in(data / "BD.ini");
    std::stringstream text;
    text << in.rdbuf();
    std::string ini = text.str();
    auto set = [&ini](const std::string &key, const std::string &value) {
        const std::size_t at = ini.find("\n" + key + "=");
        if (at == std::string::npos) { // a key the demo leaves out goes beside the product alias
            const std::size_t alias = ini.find("\nAliasProd=");
            if (alias != std::string::npos)
                ini.insert(alias + 1, key + "=" + value + "\r\n");
            return;
        }
        const std::size_t end = ini.find_first_of("\r\n", at + 1);
        ini.replace(at + 1, end - at - 1, key + "=" + value);
    };
    set("AliasProd", "VarnelProd");
    set("UserProd", pg.user.toStdString());
    set("PasswordProd", pg.password.toStdString());
    set("TbProd", table);
    std::ofstream(data / "BD.ini", std::ios::trunc) << ini;
    return true;
}

Run runLoads(const std::string &varnel, const std::string &kvsim, const fs::path &demo, const std::vector<Load> &loads,
             int seconds, const Pg *pg, bool isLogOff = false, bool isStreamed = false)
{
    Run run;
    const fs::path data = bench::copyDemo(demo, "varnel-load");
    if (isLogOff) {
        std::ifstream in(data / "BD.ini");
        std::stringstream text;
        text << in.rdbuf();
        std::string ini = text.str();
        const std::size_t at = ini.find("ckHabLog=1");
        if (at != std::string::npos)
            ini.replace(at, 10, "ckHabLog=0");
        std::ofstream(data / "BD.ini", std::ios::trunc) << ini;
    }
    if (pg && !moveProductsToPg(data, *pg)) {
        std::fprintf(stderr, "answer_load_bench: the products could not be copied to PostgreSQL\n");
        return run;
    }
    const std::uint16_t port = testsupport::freeTcpPort(), driverPort = testsupport::freeTcpPort(),
                        apiPort = testsupport::freeTcpPort();
    ::setenv("KS740_PORT", std::to_string(port).c_str(), 1);
    ::setenv("KS710MGR_PORT", std::to_string(driverPort).c_str(), 1);
    const pid_t service =
        bench::spawn({varnel, "--headless", "--data-dir", data.string(), "--api", "127.0.0.1:" + std::to_string(apiPort)});
    bench::waitForPorts({port}, std::chrono::seconds(30));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::unique_ptr<EventSubscriber> subscriber;
    if (isStreamed) {
        std::ifstream tokenFile(data / "api-token");
        std::string token;
        std::getline(tokenFile, token);
        subscriber = std::make_unique<EventSubscriber>(apiPort, token);
    }

    std::vector<pid_t> terminals;
    std::vector<fs::path> reports;
    for (const Load &load : loads) {
        reports.push_back(data / ("load-" + std::to_string(reports.size()) + ".json"));
        terminals.push_back(bench::spawn({kvsim, "--load", "--port", std::to_string(isDriverModel(load.model) ? driverPort : port),
                                   "--model", std::to_string(load.model), "--terminals", std::to_string(load.terminals),
                                   "--rate", std::to_string(load.rate), "--duration", std::to_string(seconds),
                                   "--no-screen", "--barcodes", (data / "barcodes.txt").string(), "--json",
                                   reports.back().string()}));
    }
    // Identification takes a few seconds for 254 terminals; CPU is counted from the first scans on.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const double cpuStart = cpuMs(service);
    std::this_thread::sleep_for(std::chrono::seconds(std::max(1, seconds / 2 - 4)));
    run.threads = statusField(service, "Threads");
    run.residentKiB = statusField(service, "VmRSS");
    if (pg)
        run.serverConnections = pgConnections(*pg);
    for (const pid_t terminal : terminals)
        ::waitpid(terminal, nullptr, 0);
    const double cpuUsed = cpuMs(service) - cpuStart;
    const std::vector<double> superseded = readMetrics(
        apiPort, {R"(varnel_scans_superseded_total{library="ks740"})", R"(varnel_scans_superseded_total{library="ks710mgr"})"});
    if (subscriber) {
        run.streamedScans = subscriber->scans();
        subscriber.reset();
    }
    ::kill(service, SIGTERM);
    ::waitpid(service, nullptr, 0);

    qint64 allAnswers = 0;
    for (std::size_t i = 0; i < loads.size(); ++i) {
        LoadResult result{loads[i]};
        QFile file(QString::fromStdString(reports[i].string()));
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
            result.scans = report.value(QStringLiteral("scans")).toInteger();
            result.answers = report.value(QStringLiteral("answers")).toInteger();
            const QJsonObject firstByte = report.value(QStringLiteral("first_byte_ms")).toObject();
            result.p50 = firstByte.value(QStringLiteral("p50")).toDouble();
            result.p99 = firstByte.value(QStringLiteral("p99")).toDouble();
        }
        // One load per library in every run here, so the library's count is the load's.
        const double count = superseded[isDriverModel(loads[i].model) ? 1 : 0];
        result.superseded = count < 0 ? -1 : static_cast<qint64>(count);
        allAnswers += result.answers;
        run.loads.push_back(result);
    }
    // Answers of the first seconds are outside the CPU window: count the window's share only.
    const double window = std::max(1.0, seconds - 4.0);
    run.cpuSecondsPer1000Answers = allAnswers > 0 ? cpuUsed / (allAnswers * window / seconds) : 0;
    fs::remove_all(data);
    return run;
}

void print(const char *title, const Run &run)
{
    std::printf("\n%s\n", title);
    std::printf("| terminals | scans | answered | superseded | lost | first byte p50 | first byte p99 "
                "| varnel CPU per 1 000 answered |\n|---|---|---|---|---|---|---|---|\n");
    for (const LoadResult &result : run.loads) {
        // kvsim counts an answer for the scan it came after: a late answer counts for the next scan,
        // which was then superseded, so the sum can pass the scans by a few.
        const qint64 lost = result.superseded < 0 ? -1
                                                  : std::max<qint64>(0, result.scans - result.answers - result.superseded);
        std::printf("| %s | %lld | %lld | %lld | %lld | %.2f ms | %.2f ms | %.2f s |\n", result.load.label.c_str(),
                    static_cast<long long>(result.scans), static_cast<long long>(result.answers),
                    static_cast<long long>(result.superseded), static_cast<long long>(lost), result.p50, result.p99,
                    run.cpuSecondsPer1000Answers);
    }
    std::printf("varnel: %ld threads, %ld KiB resident, %.2f s CPU per 1 000 answered scans (all loads of the run)",
                run.threads, run.residentKiB, run.cpuSecondsPer1000Answers);
    if (run.serverConnections >= 0)
        std::printf(", %d PostgreSQL server connections", run.serverConnections);
    if (run.streamedScans >= 0)
        std::printf(", %lld scan events streamed to the console", run.streamedScans);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: answer_load_bench VARNEL KVSIM DEMO_DIR [SECONDS]\n");
        return 2;
    }
    QCoreApplication application(argc, argv); // Qt SQL for the PostgreSQL run
    const std::string varnel = argv[1], kvsim = argv[2];
    const fs::path demo = argv[3];
    const int seconds = argc > 4 ? std::max(8, std::atoi(argv[4])) : 25;
    const bool isMixedOnly = argc > 5 && std::string(argv[5]) == "mixed";
    const bool isConsoleOnly = argc > 5 && std::string(argv[5]) == "console";
    std::printf("varnel --headless on the demo data as shipped (SQLite products, advert image on), %d s of scanning "
                "per run, kvsim --load as the terminals\n",
                seconds);

    if (isConsoleOnly) {
        // One after the other in one run of the bench, so both see the same machine.
        const Load kv740 = {"254 KV740 x 1 scan/s", 740, 254, 1.0};
        print("254 KV740 terminals x 1 scan/s, no console open", runLoads(varnel, kvsim, demo, {kv740}, seconds, nullptr));
        print("the same with one console subscribed to the event stream",
              runLoads(varnel, kvsim, demo, {kv740}, seconds, nullptr, false, true));
        // Once more without: on a busy machine the spread between runs shows beside the difference.
        print("the same again with no console open", runLoads(varnel, kvsim, demo, {kv740}, seconds, nullptr));
        return 0;
    }
    if (!isMixedOnly) {
        const Load kv740 = {"254 KV740 x 1 scan/s", 740, 254, 1.0};
        print("254 KV740 terminals x 1 scan/s, SQLite", runLoads(varnel, kvsim, demo, {kv740}, seconds, nullptr));
        // Beside it, not instead: the same with the log table off. The log rows go to the same SQLite
        // file as the products, and each commit holds the file's lock while the lookups wait for it.
        print("the same with log rows off (tuned: shows what the shared SQLite lock costs)",
              runLoads(varnel, kvsim, demo, {kv740}, seconds, nullptr, true));
        Pg pg{qEnvironmentVariable("VARNEL_PG_HOST"), qEnvironmentVariable("VARNEL_PG_PORT"),
              qEnvironmentVariable("VARNEL_PG_USER"), qEnvironmentVariable("VARNEL_PG_PASSWORD"),
              qEnvironmentVariable("VARNEL_PG_DATABASE")};
        if (pg.isSet())
            print("254 KV740 terminals x 1 scan/s, products on PostgreSQL",
                  runLoads(varnel, kvsim, demo, {kv740}, seconds, &pg));
        else
            std::printf("\n(no VARNEL_PG_* variables: the PostgreSQL run is left out)\n");
        print("20 KV740 terminals, one scan each per 1.5 s (the next scan lands in the advert wait)",
              runLoads(varnel, kvsim, demo, {{"20 KV740 x 1 scan/1.5 s", 740, 20, 1.0 / 1.5}}, seconds, nullptr));
    }
    // A mixed store beside each of its halves alone: the KV740s' figures must hold beside the KV750s,
    // and each half gives its model's CPU per 1 000 scans.
    const Load kv740s = {"100 KV740 x 1 scan/s", 740, 100, 1.0};
    const Load kv750s = {"100 KV750 x 1 scan/s", 750, 100, 1.0};
    print("100 KV740 (libks740) alone", runLoads(varnel, kvsim, demo, {kv740s}, seconds, nullptr));
    print("100 KV750 (ks710mgr stand-in) alone", runLoads(varnel, kvsim, demo, {kv750s}, seconds, nullptr));
    print("100 KV740 (libks740) + 100 KV750 (ks710mgr stand-in) x 1 scan/s",
          runLoads(varnel, kvsim, demo, {kv740s, kv750s}, seconds, nullptr));
    return 0;
}
