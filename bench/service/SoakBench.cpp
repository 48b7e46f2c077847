// A soak of the service on the demo defaults: kvsim terminals scanning the demo barcodes, the API
// polled every second (terminals, log, metrics in turn), a CSV export every minute, and in one minute
// of every ten (the middle one of a shorter run) the attack floods: idle connections from eight
// loopback addresses, and 50 clients each sending a 1.06 MB body but its last byte (half of them
// with the token). Each minute the terminals connect afresh, so its figures are its own: scans sent
// and answered, scan -> first answer byte p99, the API's p99 and failures, the process's resident
// memory and open descriptors. The products are on a PostgreSQL cluster of its own (scripts/pg-cluster),
// halted and started again in one minute of every five; without PostgreSQL installed they stay on
// the demo's SQLite and nothing restarts.
// Usage: soak_bench [minutes, default 30] [scans/s per terminal, default 1] [terminals, default 254]
//                   [seconds per minute, default 60] [trim]
// "trim" gives the memory freed back to the system after each minute's figures (malloc_trim) and
// prints the resident memory after it: what the allocator keeps apart from what is still in use.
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
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The idle part of a flood: 8 source addresses × 40 connections = 320 connections that never send.
constexpr int kFloodAddresses = 8;
constexpr int kFloodConnectionsPerAddress = 40;
// The body part: 50 clients each announce 1060000 bytes and send all but the last one, so none of
// these requests ever completes.
constexpr int kFloodBodies = 50;
constexpr qint64 kFloodBodyBytes = 1060000;

// A blocking TCP connection to the API on loopback, from `from` (127.0.0.N) when given.
int connectTo(quint16 port, quint32 from = 0, int sendTimeoutMs = 2000)
{
    // SOCK_CLOEXEC keeps the descriptor out of the child processes the bench starts, the cluster
    // script and the shell.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The milliseconds split into seconds and microseconds: 2500 gives {2, 500000}. With both
    // timeouts set, a stalled API makes send or recv fail after that long, so get returns 0
    // instead of blocking a helper for good.
    const timeval timeout{sendTimeoutMs / 1000, (sendTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Binding first to 127.0.0.N makes the API see the connection come from that address; the
    // bind's outcome is not looked at.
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
    // On a failed connect the socket is closed here, and -1 tells every caller there is no
    // connection.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One keep-alive GET; the status, 0 when it failed. The body goes to `body` when given, else it is
// read and dropped (an export's file: the bench keeps none of it); its length to `length`.
int get(int fd, const QByteArray &token, const QByteArray &path, QByteArray *body = nullptr, qint64 *length = nullptr)
{
    const QByteArray request =
        "GET " + path + " HTTP/1.1\r\nHost: soak\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    // A descriptor of -1 is accepted and answered 0, so callers pass a failed connectTo straight
    // on without checking it.
    if (fd < 0 || ::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL) != request.size())
        return 0;
    QByteArray head;
    char chunk[65536];
    qsizetype end = -1;
    // Reads until the blank line that ends the headers; the last read can also carry the start of
    // the body.
    while (end < 0) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return 0;
        head.append(chunk, static_cast<qsizetype>(got));
        end = head.indexOf("\r\n\r\n");
    }
    const qsizetype at = head.indexOf("Content-Length: ");
    // 16 is the length of "Content-Length: "; a header found past the blank line, or none, means
    // no body.
    const qint64 size = at >= 0 && at < end ? head.mid(at + 16, head.indexOf("\r\n", at) - at - 16).toLongLong() : 0;
    if (body)
        *body = head.mid(end + 4);
    // left counts the body bytes not yet read: Content-Length 1000 with 300 bytes already after
    // the headers leaves 700. Each read asks for at most left, so bytes of a later response are
    // never taken.
    for (qint64 left = size - (head.size() - end - 4); left > 0;) {
        const ssize_t got = ::recv(fd, chunk, static_cast<size_t>(std::min<qint64>(left, sizeof chunk)), 0);
        if (got <= 0)
            return 0;
        if (body)
            body->append(chunk, static_cast<qsizetype>(got));
        left -= got;
    }
    // length is set only once the whole body has been read.
    if (length)
        *length = size;
    // The status is characters 9 to 11, the three after "HTTP/1.1 ".
    return head.mid(9, 3).toInt();
}

// Floored rank: with 3 values p50 is 0.5 × 2 = index 1, the middle one; with none, 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1))];
}

// Reads the VmRSS line of this process's status: "VmRSS:   123456 kB" gives 123456 once the label
// is cut, the rest trimmed and split at the space; 0 when the file or the line is missing.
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

// Each open descriptor is a link in /proc/self/fd; QDir::System is needed to list links to sockets
// and pipes, which are not files.
int openDescriptors() { return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size()); }

// A sample's value in the metrics text, summed over its labels ("name{" or "name ").
double metric(const QByteArray &text, const QByteArray &series)
{
    // The series ends with "{" or a space, so "x_total{" matches x_total's labelled lines but not
    // a longer name such as x_total_extra. Each line's value is the text after its last space:
    // lines ending in 12 and 3 sum to 15.
    double sum = 0;
    for (const QByteArray &line : text.split('\n'))
        if (line.startsWith(series))
            sum += line.mid(line.lastIndexOf(' ') + 1).toDouble();
    return sum;
}

// The product source's PostgreSQL cluster, made by scripts/pg-cluster in a folder of its own.
class ProductServer
{
public:
    explicit ProductServer(QString dir) : m_dir(std::move(dir)) {}
    // Stops the cluster only when start() got as far as a successful script run.
    ~ProductServer()
    {
        if (m_isStarted)
            QProcess::execute(QStringLiteral(VARNEL_PG_CLUSTER), {QStringLiteral("stop"), m_dir});
    }

    bool start()
    {
        QProcess script;
        script.start(QStringLiteral(VARNEL_PG_CLUSTER), {QStringLiteral("start"), m_dir});
        // The start script gets two minutes; a timeout or a nonzero exit leaves m_isStarted false.
        if (!script.waitForFinished(120000) || script.exitCode() != 0)
            return false;
        // Set before the output is parsed, so the destructor stops the cluster even when start()
        // then returns false.
        m_isStarted = true;
        // "export VARNEL_PG_HOST=... VARNEL_PG_PORT=..."
        for (const QString &pair : QString::fromUtf8(script.readAllStandardOutput()).simplified().split(u' ')) {
            const qsizetype at = pair.indexOf(u'=');
            if (at > 0)
                m_settings.insert(pair.left(at), pair.mid(at + 1));
        }
        // Only the host and port are required; a missing user, password or database reads as
        // empty.
        return !value("HOST").isEmpty() && !value("PORT").isEmpty();
    }
    // A short key gains the prefix: value("PORT") reads VARNEL_PG_PORT.
    QString value(const char *key) const { return m_settings.value(QStringLiteral("VARNEL_PG_") + QLatin1String(key)); }

    // Halts the server and starts it again; the seconds it was down.
    double restart()
    {
        const auto begin = Clock::now();
        // Halt and resume run through the shell one after the other, their outcomes unchecked; the
        // seconds returned span both.
        std::system(qPrintable(QStringLiteral("cd / && '%1' halt '%2'").arg(QStringLiteral(VARNEL_PG_CLUSTER), m_dir)));
        std::system(qPrintable(QStringLiteral("cd / && '%1' resume '%2'").arg(QStringLiteral(VARNEL_PG_CLUSTER), m_dir)));
        return std::chrono::duration<double>(Clock::now() - begin).count();
    }

    // The connection is registered under `connection` and returned whether or not it opened, so
    // callers check isOpen(); every copy must be gone before it is removed.
    QSqlDatabase open(const QString &connection) const
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(value("HOST"));
        db.setPort(value("PORT").toInt());
        db.setUserName(value("USER"));
        db.setPassword(value("PASSWORD"));
        db.setDatabaseName(value("DATABASE"));
        db.open();
        return db;
    }

private:
    QString m_dir;
    QHash<QString, QString> m_settings;
    bool m_isStarted = false;
};

// The demo's product table copied to the cluster, and BD.ini's product side pointed at it.
bool moveProductsTo(const ProductServer &server, const QString &data)
{
    {
        // The handles live in this inner scope so they are destroyed before removeDatabase below,
        // as Qt requires.
        QSqlDatabase lite = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lite"));
        lite.setDatabaseName(QDir(data).filePath(QStringLiteral("BD/varnel.db")));
        QSqlDatabase pg = server.open(QStringLiteral("pg"));
        if (!lite.open() || !pg.isOpen())
            return false;
        QSqlQuery columns(lite);
        // LIMIT 0 returns no rows but still gives the record with the column names.
        columns.exec(QStringLiteral("SELECT * FROM products LIMIT 0"));
        const QSqlRecord record = columns.record();
        QStringList definitions, marks;
        for (int i = 0; i < record.count(); ++i) {
            // Every column becomes TEXT, its name lowercased and quoted, so the copy keeps the
            // names but not the SQLite types.
            definitions << QLatin1Char('"') + record.fieldName(i).toLower() + QStringLiteral("\" TEXT");
            marks << QStringLiteral("?");
        }
        // Fails, and so does the whole move, when the cluster already has a products table.
        if (!QSqlQuery(pg).exec(QStringLiteral("CREATE TABLE products (%1)").arg(definitions.join(u','))))
            return false;
        QSqlQuery rows(lite);
        rows.exec(QStringLiteral("SELECT * FROM products"));
        // All rows go in one transaction, committed once after the loop.
        pg.transaction();
        while (rows.next()) {
            QSqlQuery insert(pg);
            insert.prepare(QStringLiteral("INSERT INTO products VALUES (%1)").arg(marks.join(u',')));
            for (int i = 0; i < record.count(); ++i)
                insert.addBindValue(rows.value(i).isNull() ? QVariant() : QVariant(rows.value(i).toString()));
            insert.exec();
        }
        pg.commit();
        // An index on the first column; its outcome is not checked.
        QSqlQuery(pg).exec(QStringLiteral("CREATE INDEX ON products (\"%1\")").arg(record.fieldName(0).toLower()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("lite"));
    QSqlDatabase::removeDatabase(QStringLiteral("pg"));
    // A VarnelProd section with the cluster's host, port and database is appended to aliases.ini,
    // with CRLF line ends.
    QFile aliases(QDir(data).filePath(QStringLiteral("aliases.ini")));
    if (!aliases.open(QIODevice::Append))
        return false;
    aliases.write(QStringLiteral("\r\n[VarnelProd]\r\ndriver=QPSQL\r\nhost=%1\r\nport=%2\r\ndatabase=%3\r\n")
                      .arg(server.value("HOST"), server.value("PORT"), server.value("DATABASE"))
                      .toUtf8());
    aliases.close();
    QFile ini(QDir(data).filePath(QStringLiteral("BD.ini")));
    if (!ini.open(QIODevice::ReadOnly))
        return false;
    QString text = QString::fromUtf8(ini.readAll());
    ini.close();
    const std::pair<const char *, QString> keys[] = {{"AliasProd", QStringLiteral("VarnelProd")},
                                                     {"UserProd", server.value("USER")},
                                                     {"PasswordProd", server.value("PASSWORD")}};
    // (?m) lets ^ match at each line's start and [^\r\n]* takes the rest of that line, so
    // "UserProd=old" becomes "UserProd=" plus the cluster's user; a key absent from the file is
    // not added.
    for (const auto &[key, value] : keys)
        text.replace(QRegularExpression(QStringLiteral("(?m)^%1=[^\r\n]*").arg(QLatin1String(key))),
                     QLatin1String(key) + u'=' + value);
    // The file is rewritten whole; success needs it opened and at least one byte written.
    return ini.open(QIODevice::WriteOnly | QIODevice::Truncate) && ini.write(text.toUtf8()) > 0;
}

// One minute's figures, one printed row: the deltas come from the metrics text, the rest from the
// load report, the helpers and /proc.
struct Minute
{
    bool isFlood = false;
    bool isRestart = false;
    std::uint64_t scans = 0;
    std::uint64_t answers = 0;
    double superseded = 0;     // varnel's count: a newer scan of the terminal came first
    double sourceFailures = 0; // answered with the database failure screen
    double answerP99 = 0;
    double apiP99 = 0;
    int apiFailed = 0;
    double exportSeconds = -1; // from the request to the file fetched; -1: not within the minute
    qint64 exportBytes = 0;
    double downSeconds = 0;    // the PostgreSQL restart's halt and start
    long rssKb = 0;
    long trimmedRssKb = 0; // after malloc_trim, with "trim"
    int descriptors = 0;
};

// The minute's export: asked for, then its file fetched once its job is done.
double exportOnce(int fd, const QByteArray &token, const std::atomic<bool> &isLoadDone, qint64 *bytes)
{
    // Timed from before the request, so the figure covers the job's whole run and the file's
    // transfer.
    const auto begin = Clock::now();
    QByteArray body;
    // The report is accepted as a job (202); its number is read from the body's "job" field.
    if (get(fd, token, "/api/v1/reports/general?format=csv", &body) != 202)
        return -1;
    const QByteArray file =
        "/api/v1/jobs/" + QByteArray::number(QJsonDocument::fromJson(body).object().value("job").toInteger()) + "/file";
    // Asks for the file every 500 ms until it comes back 200 and non-empty; if the load ends
    // first, the minute has no export, -1.
    while (!isLoadDone.load()) {
        // bytes is dereferenced here, so a caller must always pass it.
        if (get(fd, token, file, nullptr, bytes) == 200 && *bytes > 0)
            return std::chrono::duration<double>(Clock::now() - begin).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return -1;
}

// The floods of one minute: they hold their connections until `stop`.
void flood(quint16 port, const QByteArray &token, const std::atomic<bool> &stop)
{
    std::vector<int> idle;
    for (int a = 0; a < kFloodAddresses; ++a)
        for (int i = 0; i < kFloodConnectionsPerAddress; ++i)
            if (const int fd = connectTo(port, 0x7f000002u + static_cast<quint32>(a)); fd >= 0)
                idle.push_back(fd);
    // One filler for every client: the bench's own memory stays out of the service's figures.
    const QByteArray filler(kFloodBodyBytes - 1, '{');
    std::vector<std::thread> bodies;
    for (int i = 0; i < kFloodBodies; ++i)
        bodies.emplace_back([&, i] {
            const int fd = connectTo(port);
            const QByteArray head = "POST /api/v1/terminals/ks740/1/screen HTTP/1.1\r\nHost: soak\r\n"
                                    + (i % 2 == 0 ? "Authorization: Bearer " + token + "\r\n" : QByteArray())
                                    + "Content-Length: " + QByteArray::number(kFloodBodyBytes) + "\r\n\r\n";
            // A send that writes less than the head counts as not sent, and no filler follows.
            bool isSent = fd >= 0 && ::send(fd, head.constData(), static_cast<size_t>(head.size()), MSG_NOSIGNAL) == head.size();
            // The filler goes in as many sends as it takes; the loop ends when all is sent, when
            // stop is set, or when a send fails, which the 2 s send timeout from connectTo bounds.
            for (qsizetype sent = 0; isSent && !stop.load() && sent < filler.size();) {
                const ssize_t n =
                    ::send(fd, filler.constData() + sent, static_cast<size_t>(filler.size() - sent), MSG_NOSIGNAL);
                isSent = n > 0; // else refused and closed, or no longer read
                sent += std::max<ssize_t>(n, 0);
            }
            // The connection stays open, its last byte unsent, until stop.
            while (!stop.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (fd >= 0)
                ::close(fd);
        });
    // The flood thread itself waits for stop, then for its clients, and closes the idle
    // connections last.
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
    // The arguments are clamped: at least 1 minute, 0.01 scans/s, 1 terminal and 5 s per minute.
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const double rate = argc > 2 ? std::max(0.01, std::atof(argv[2])) : 1.0;
    const int terminals = argc > 3 ? std::max(1, std::atoi(argv[3])) : 254;
    const double minuteSeconds = argc > 4 ? std::max(5.0, std::atof(argv[4])) : 60.0;
    const bool isTrimming = argc > 5 && std::string(argv[5]) == "trim";
    // With 10 or more minutes the flood is index 9, the tenth of each ten; with fewer it is the
    // middle one, index 3 of 6, and since m % 10 is then m there is only one.
    const int floodMinute = minutes >= 10 ? 9 : minutes / 2;                         // of every ten
    // With 5 or more minutes the restart is index 2 of each five; with fewer it follows the flood:
    // 3 minutes give flood 1 and restart 2, and 1 minute puts both in index 0, which prints and
    // counts as a flood.
    const int restartMinute = minutes >= 5 ? 2 : (floodMinute + 1) % minutes;        // of every five

    QTemporaryDir dir;
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-R"), QStringLiteral(VARNEL_DEMO_DIR "/."), dir.path()});
    QProcess sqlite;
    sqlite.setStandardInputFile(QDir(dir.path()).filePath(QStringLiteral("BD/varnel.sql")));
    sqlite.start(QStringLiteral("sqlite3"), {QDir(dir.path()).filePath(QStringLiteral("BD/varnel.db"))});
    sqlite.waitForFinished();
    // Read once and given to every minute's load; left empty when the file is missing.
    std::vector<std::string> barcodes;
    QFile list(QDir(dir.path()).filePath(QStringLiteral("barcodes.txt")));
    if (list.open(QIODevice::ReadOnly))
        for (const QByteArray &line : list.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                barcodes.push_back(line.trimmed().toStdString());
    // Counts the rows of the demo database's log table, -1 when it can't; the inner scope drops
    // the handle before removeDatabase.
    const auto logRows = [&dir] {
        qint64 rows = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("soak"));
            db.setDatabaseName(QDir(dir.path()).filePath(QStringLiteral("BD/varnel.db")));
            QSqlQuery query(db);
            if (db.open() && query.exec(QStringLiteral("SELECT COUNT(*) FROM log")) && query.next())
                rows = query.value(0).toLongLong();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("soak"));
        return rows;
    };
    // Taken before the engine starts, so the final count less this is what the soak wrote.
    const qint64 seedRows = logRows();

    // Not in a private temporary folder: the cluster runs as the postgres user when started by root.
    ProductServer products(QDir::temp().filePath(QStringLiteral("soak-pg-%1").arg(::getpid())));
    // The products move only if the cluster started; when the move fails the cluster still runs,
    // and the destructor stops it.
    const bool isOnPg = products.start() && moveProductsTo(products, dir.path());
    if (!isOnPg)
        std::printf("PostgreSQL could not be started (scripts/pg-cluster): the products stay on SQLite, no restarts\n");

    const std::uint16_t port = testsupport::freeTcpPort();
    qputenv("KS740_PORT", QByteArray::number(port));
    qputenv("KS710MGR_PORT", QByteArray::number(testsupport::freeTcpPort()));
    Ks740Library ks740;
    // Built only after BD.ini and aliases.ini have been pointed at the cluster.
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

    std::printf("%d kvsim terminals (KV740) at %.2f scans/s each, %d minutes of %.0f s, products on %s; floods in "
                "minute %d of every ten",
                terminals, rate, minutes, minuteSeconds, isOnPg ? "PostgreSQL" : "SQLite", floodMinute + 1);
    if (isOnPg)
        std::printf(", PostgreSQL restarted in minute %d of every five", restartMinute + 1);
    std::printf("\n%6s %5s %8s %8s %6s %6s %8s %8s %7s %7s %6s %6s %7s %5s\n", "minute", "kind", "scans", "answers",
                "super", "dbfail", "ans p99", "api p99", "api err", "export", "CSV MB", "down", "RSS MB", "fds");
    std::vector<Minute> results;
    // The baseline for the first minute's deltas; each minute then moves it to its own end.
    QByteArray metricsBefore = serviceMetricsText(engine);
    for (int m = 0; m < minutes; ++m) {
        Minute minute;
        // m % 10 repeats the choice in every ten minutes; without the cluster no minute restarts.
        minute.isFlood = m % 10 == floodMinute;
        minute.isRestart = isOnPg && m % 5 == restartMinute;
        kvsim::SimulatorOptions options;
        options.port = port;
        options.terminals = terminals;
        options.drawScreens = false;
        options.keepEventsInMemory = false;
        // A new simulator each minute: its terminals connect afresh, and its report covers this
        // minute only.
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
        std::vector<std::thread> helpers;
        // Counts the helpers still running; the event loop below runs until it reaches zero.
        std::atomic<int> running{0};
        const auto spawn = [&](std::function<void()> body) {
            ++running;
            // The body moves into the thread, and running drops when it returns, whatever it did.
            helpers.emplace_back([&running, body = std::move(body)] {
                body();
                --running;
            });
        };
        spawn([&] {
            report = runner.run(simulator, stop);
            isLoadDone = true;
        });
        std::vector<double> apiMs;
        // One poll a second, the paths in turn, on a connection with 10 s timeouts; it ends with
        // the load, at most a second's sleep later.
        spawn([&] {
            const int fd = connectTo(api.port(), 0, 10000);
            const char *paths[] = {"/api/v1/terminals", "/api/v1/log?after=0", "/metrics"};
            auto next = Clock::now();
            for (int i = 0; !isLoadDone.load(); ++i) {
                const auto before = Clock::now();
                if (get(fd, token, paths[i % 3]) != 200)
                    ++minute.apiFailed;
                apiMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
                // The schedule steps from the start, so a slow request shortens the next sleep
                // instead of shifting every later poll.
                next += std::chrono::seconds(1);
                std::this_thread::sleep_until(next);
            }
            if (fd >= 0)
                ::close(fd);
        });
        spawn([&] {
            // The export's connection waits up to 30 s on any send or read.
            const int fd = connectTo(api.port(), 0, 30000);
            minute.exportSeconds = exportOnce(fd, token, isLoadDone, &minute.exportBytes);
            if (fd >= 0)
                ::close(fd);
        });
        std::atomic<bool> floodStop{false};
        // The flood helper ends only through floodStop, which the loop below sets once the load is
        // done.
        if (minute.isFlood)
            spawn([&] { flood(api.port(), token, floodStop); });
        if (minute.isRestart)
            spawn([&] {
                // A third into the minute, so the terminals scan before, during and after it.
                const auto at = Clock::now() + std::chrono::milliseconds(static_cast<int>(minuteSeconds * 1000 / 3));
                while (!isLoadDone.load() && Clock::now() < at)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                // Runs even when the load ended before the third, the wait loop then leaving
                // early.
                minute.downSeconds = products.restart();
            });
        // The engine and its API live on this thread: it runs their events until every helper ends.
        while (running.load() > 0) {
            // Without this the flood helper would never end and the loop would never leave.
            if (isLoadDone.load())
                floodStop = true;
            // The engine and the API answer only while this thread runs their events, at most 10
            // ms per call.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        // Every helper has returned by now, running being zero, so these joins don't wait.
        for (std::thread &helper : helpers)
            helper.join();
        simulator.stop();
        // The engine sees the terminals go before the next minute's connect.
        for (const auto end = Clock::now() + std::chrono::seconds(2); Clock::now() < end;)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const QByteArray metricsNow = serviceMetricsText(engine);
        const auto delta = [&](const QByteArray &series) {
            return metric(metricsNow, series) - metric(metricsBefore, series);
        };
        // Summed over all of its labels.
        minute.superseded = delta("varnel_scans_superseded_total{");
        // The labels are closed in the series, so only the source_failure lines match.
        minute.sourceFailures = delta("varnel_answers_total{outcome=\"source_failure\"}");
        metricsBefore = metricsNow;
        minute.scans = report.overall.scans;
        minute.answers = report.overall.answers;
        minute.answerP99 = report.overall.firstByteMs.percentile(99);
        minute.apiP99 = percentile(apiMs, 99);
        minute.rssKb = residentKb();
        // malloc_trim(0) hands free heap memory back to the system; the resident size after it,
        // set against the one before, shows what the allocator was holding.
        if (isTrimming) {
            ::malloc_trim(0);
            minute.trimmedRssKb = residentKb();
        }
        minute.descriptors = openDescriptors();
        results.push_back(minute);
        // A minute that both floods and restarts prints as flood.
        std::printf("%6d %5s %8llu %8llu %6.0f %6.0f %8.1f %8.1f %7d %7.1f %6.1f %6.1f %7.1f %5d\n", m + 1,
                    minute.isFlood ? "flood" : minute.isRestart ? "pg" : "", static_cast<unsigned long long>(minute.scans),
                    static_cast<unsigned long long>(minute.answers), minute.superseded, minute.sourceFailures,
                    minute.answerP99, minute.apiP99, minute.apiFailed, minute.exportSeconds, minute.exportBytes / 1e6, minute.downSeconds,
                    minute.rssKb / 1024.0, minute.descriptors);
        if (isTrimming)
            std::printf("       resident after malloc_trim: %.1f MB\n", minute.trimmedRssKb / 1024.0);
        std::fflush(stdout);
    }
    // The log rows are counted only after the engine has stopped.
    engine.stop();
    const qint64 rowsAtEnd = logRows();
    kv_finishserver();
    std::fclose(memo);

    std::uint64_t scans = 0, answers = 0;
    double superseded = 0;
    int exportsMissed = 0, apiFailed = 0;
    std::vector<double> quietP99, floodP99, restartP99;
    for (const Minute &minute : results) {
        scans += minute.scans;
        answers += minute.answers;
        superseded += minute.superseded;
        exportsMissed += minute.exportSeconds < 0 ? 1 : 0;
        apiFailed += minute.apiFailed;
        (minute.isFlood ? floodP99 : minute.isRestart ? restartP99 : quietP99).push_back(minute.answerP99);
    }
    // results holds one entry per minute and minutes is at least 1, so front and back exist.
    const Minute &first = results.front();
    const Minute &last = results.back();
    // "neither" is the remainder, scans less answers less superseded, computed signed so it can go
    // below zero.
    std::printf("terminals' scans answered: %llu of %llu (%.0f superseded by a newer scan of their terminal, %lld "
                "neither)\n",
                static_cast<unsigned long long>(answers), static_cast<unsigned long long>(scans), superseded,
                static_cast<long long>(scans) - static_cast<long long>(answers) - static_cast<long long>(superseded));
    std::printf("log rows written: %lld of %llu scans; exports fetched: %d of %zu; API polls failed: %d\n",
                static_cast<long long>(rowsAtEnd - seedRows), static_cast<unsigned long long>(scans),
                static_cast<int>(results.size()) - exportsMissed, results.size(), apiFailed);
    // Growth from the first minute's figures to the last, each divisor held at 1 or more.
    std::printf("after minute 1 -> at the end: RSS %.1f -> %.1f MB (%+.1f %%), descriptors %d -> %d (%+.1f %%)\n",
                first.rssKb / 1024.0, last.rssKb / 1024.0, 100.0 * (last.rssKb - first.rssKb) / std::max(1L, first.rssKb),
                first.descriptors, last.descriptors,
                100.0 * (last.descriptors - first.descriptors) / std::max(1, first.descriptors));
    if (!quietP99.empty()) {
        // The quiet minutes' median p99, at least 0.001 ms, is the yardstick: a flood minute worst
        // at 120 ms against a quiet 40 ms prints 3.00x.
        const double quiet = std::max(0.001, percentile(quietP99, 50));
        std::printf("answer p99: quiet minutes' median %.1f ms", quiet);
        for (const auto &[label, values] : {std::pair{"flood", floodP99}, std::pair{"restart", restartP99}})
            if (!values.empty()) {
                const double worst = *std::max_element(values.begin(), values.end());
                std::printf("; %s minutes' worst %.1f ms (%.2fx)", label, worst, worst / quiet);
            }
    }
    std::printf("\n");
    return 0;
}
