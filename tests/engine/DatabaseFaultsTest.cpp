// A product database that stops, restarts or hangs while kvsim terminals scan: the engine with its
// real answers against a PostgreSQL cluster of this test's own (the shared one must keep serving
// the other tests), and the varnel program stopped with SIGTERM while its server hangs.
#include "engine/AdvertActions.h"
#include "engine/Engine.h"
#include "engine/JobRunner.h"
#include "queries/DataSourceRegistry.h"

#include "EngineWithTerminals.h"
#include "FreeTcpPort.h"
#include "PumpUntil.h"
#include "Simulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The single product row that createProducts inserts. A product screen is recognised by this
// description text.
const char kBarcode[] = "7891000100103";
const QString kDescription = QStringLiteral("Arroz integral");

// A throwaway cluster started by scripts/pg-cluster, which this test may stop, restart and freeze.
class PrivateCluster
{
public:
    // Runs scripts/pg-cluster start with a free port and a folder named after the process id and a
    // counter. It collects each VARNEL_PG_NAME=value pair the script prints. It succeeds only when
    // the script exits with 0 within a minute and a PORT value was printed.
    bool start(QString *error)
    {
        // Beside the temporary folders, not in one: the cluster's owner (postgres, when run as root)
        // cannot enter a folder only its creator may.
        static std::atomic<int> s_count{0};
        m_clusterDir = QDir::temp().filePath(
            QStringLiteral("varnel-faults-pg-%1-%2").arg(QCoreApplication::applicationPid()).arg(++s_count));
        m_isStarted = true; // stopped and removed even when starting fails half way
        QProcess script;
        script.setWorkingDirectory(QStringLiteral("/")); // the cluster's owner may enter no other
        script.start(QStringLiteral(VARNEL_SOURCE_DIR "/scripts/pg-cluster"),
                     {QStringLiteral("start"), m_clusterDir, QString::number(testsupport::freeTcpPort())});
        // A timeout counts as a failure too, and the script's stderr becomes the message.
        if (!script.waitForFinished(60000) || script.exitCode() != 0) {
            *error = QStringLiteral("scripts/pg-cluster start failed: ")
                     + QString::fromLocal8Bit(script.readAllStandardError());
            return false;
        }
        const QString exports = QString::fromLocal8Bit(script.readAllStandardOutput());
        // For example, VARNEL_PG_PORT=54321 stores the key VARNEL_PG_PORT with the value 54321,
        // and value("PORT") later reads it back.
        static const QRegularExpression assignment(QStringLiteral("(VARNEL_PG_[A-Z]+)=(\\S+)"));
        for (auto match = assignment.globalMatch(exports); match.hasNext();) {
            const auto found = match.next();
            m_values.insert(found.captured(1), found.captured(2));
        }
        m_isStarted = true;
        return !value("PORT").isEmpty();
    }

    // Thaws first so the stopped server processes can act on the stop request. Stop is given 30 s
    // and its result is not checked.
    ~PrivateCluster()
    {
        if (!m_isStarted)
            return;
        thaw();
        QProcess script;
        script.setWorkingDirectory(QStringLiteral("/"));
        script.start(QStringLiteral(VARNEL_SOURCE_DIR "/scripts/pg-cluster"), {QStringLiteral("stop"), m_clusterDir});
        script.waitForFinished(30000);
    }

    // Prepends VARNEL_PG_ to the name. An unknown name gives an empty string.
    QString value(const char *name) const { return m_values.value(QStringLiteral("VARNEL_PG_") + QLatin1String(name)); }

    // A single ShopPg section pointing QPSQL at this cluster. User and password are not in it;
    // each test sets them.
    QByteArray aliasFile() const
    {
        return "[ShopPg]\r\ndriver=QPSQL\r\nhost=" + value("HOST").toLatin1() + "\r\nport=" + value("PORT").toLatin1()
               + "\r\ndatabase=" + value("DATABASE").toLatin1() + "\r\n";
    }

    // pg_ctl as the cluster's owner: stop / start / restart, waiting for the server.
    bool control(const QString &action)
    {
        // As root, runuser -u postgres -- runs pg_ctl as the cluster's owner. Otherwise pg_ctl is
        // taken off the front of the list and started directly.
        QStringList arguments;
        if (::getuid() == 0)
            arguments << QStringLiteral("-u") << QStringLiteral("postgres") << QStringLiteral("--");
        arguments << pgCtl() << QStringLiteral("-D") << m_clusterDir + QStringLiteral("/data") << QStringLiteral("-w")
                  << QStringLiteral("-m") << QStringLiteral("fast") << QStringLiteral("-l")
                  << m_clusterDir + QStringLiteral("/server.log") << action;
        // Start repeats the server options of the first start: the same port, the socket in the
        // cluster folder, loopback only and fsync off.
        if (action == QLatin1String("start")) // as scripts/pg-cluster first started it
            arguments << QStringLiteral("-o")
                      << QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off")
                             .arg(value("PORT"), m_clusterDir);
        QProcess process;
        process.setWorkingDirectory(QStringLiteral("/"));
        process.start(::getuid() == 0 ? QStringLiteral("runuser") : arguments.takeFirst(), arguments);
        // Success needs exit code 0 within 30 s. With -w, pg_ctl itself waits until the server is
        // up or down.
        return process.waitForFinished(30000) && process.exitCode() == 0;
    }

    // SIGSTOP of the server and every process of it: the kernel still takes connections and
    // acknowledges packets, nothing answers.
    void freeze() { signalAll(SIGSTOP); }
    void thaw() { signalAll(SIGCONT); }

private:
    // Picks the highest numeric version folder: of 9 and 16 it returns the path under 16. A plain
    // string sort would have put 9 last.
    static QString pgCtl()
    {
        QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        std::sort(versions.begin(), versions.end(),
                  [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
        return QStringLiteral("/usr/lib/postgresql/%1/bin/pg_ctl").arg(versions.value(versions.size() - 1));
    }

    QList<pid_t> serverProcesses() const
    {
        QList<pid_t> pids;
        QFile pidFile(m_clusterDir + QStringLiteral("/data/postmaster.pid"));
        if (!pidFile.open(QIODevice::ReadOnly))
            return pids;
        const pid_t postmaster = pidFile.readLine().trimmed().toInt();
        if (postmaster <= 0)
            return pids;
        pids << postmaster;
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool isPid = false;
            const pid_t pid = entry.toInt(&isPid);
            if (!isPid)
                continue;
            QFile status(QStringLiteral("/proc/%1/status").arg(pid));
            if (!status.open(QIODevice::ReadOnly))
                continue;
            // Reads until end of file, where readLine returns an empty array.
            for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
                if (line.startsWith("PPid:") && line.mid(5).trimmed().toInt() == postmaster)
                    pids << pid;
        }
        return pids;
    }

    // Signals the postmaster and its direct children. kill results are ignored, for example for a
    // child that exited meanwhile.
    void signalAll(int signal)
    {
        for (const pid_t pid : serverProcesses())
            ::kill(pid, signal);
    }

    QString m_clusterDir;
    QHash<QString, QString> m_values;
    // Tells the destructor whether there is a cluster to thaw and stop.
    bool m_isStarted = false;
};

// Creates the product table on the cluster.
bool createProducts(const PrivateCluster &cluster, QString *error)
{
    // Uses a named connection of its own. The inner block drops the QSqlDatabase handle before
    // removeDatabase, so no handle is still in use when the name is removed.
    const QString name = QStringLiteral("faults-setup");
    bool isCreated = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(cluster.value("HOST"));
        db.setPort(cluster.value("PORT").toInt());
        db.setDatabaseName(cluster.value("DATABASE"));
        db.setUserName(cluster.value("USER"));
        db.setPassword(cluster.value("PASSWORD"));
        if (db.open()) {
            QSqlQuery query(db);
            // The quoted column names keep their mixed case in PostgreSQL.
            isCreated = query.exec(QStringLiteral("CREATE TABLE products (\"BarCode\" TEXT, \"Product\" TEXT, "
                                                  "\"Price\" TEXT)"))
                        && query.exec(QStringLiteral("INSERT INTO products VALUES ('%1', '%2', '4.99')")
                                          .arg(QLatin1String(kBarcode), kDescription));
            // If either statement fails, the query's error text is reported.
            if (!isCreated)
                *error = query.lastError().text();
        } else {
            *error = db.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return isCreated;
}

// Stopped is down for 1.5 s and then started again. Restarted is a single pg_ctl restart. Frozen
// holds every server process with SIGSTOP for 3 s.
enum class Fault { Stopped, Restarted, Frozen };

struct FaultCase
{
    const char *name;
    Fault fault;
};

// Gives each case an engine and kvsim terminals. TearDown stops both.
class DatabaseFaults : public ::testing::TestWithParam<FaultCase>, protected testsupport::EngineWithTerminals
{
protected:
    void TearDown() override { stopAll(); }
};

// Times (kvsim's clock) of the texts each answer painted.
struct Screens
{
    std::vector<double> failures;
    std::vector<double> products;
};

// Walks the recorded events, keeping packets of direction In with command 35. Each time is filed
// by its text field: the failure message or the product description. Any other text is ignored.
Screens screensOf(kvsim::Simulator &sim, const QString &failureText)
{
    Screens screens;
    for (const kvsim::PacketEvent &event : sim.events().events()) {
        if (event.dir != kvsim::Direction::In || event.command != 35)
            continue;
        const QString text = event.fields.value(QStringLiteral("text")).toString();
        if (text == failureText)
            screens.failures.push_back(event.t);
        else if (text == kDescription)
            screens.products.push_back(event.t);
    }
    return screens;
}

TEST_P(DatabaseFaults, FailureScreensOnlyWhileTheServerIsDownAndAnswersAtOnceWhenItIsBack)
{
    const FaultCase &fault = GetParam();
    PrivateCluster cluster;
    QString error;
    ASSERT_TRUE(cluster.start(&error)) << qPrintable(error);
    ASSERT_TRUE(createProducts(cluster, &error)) << qPrintable(error);

    // Also the upper bound on failure screens allowed after the server is back.
    constexpr int kWorkers = 2;
    ASSERT_TRUE(createEngine(kWorkers, false, &error)) << qPrintable(error);
    {
        // Written between createEngine and start, so the ShopPg alias exists when the engine
        // starts.
        QFile aliases(QDir(m_dir.path()).filePath(QStringLiteral("aliases.ini")));
        ASSERT_TRUE(aliases.open(QIODevice::WriteOnly));
        aliases.write(cluster.aliasFile());
    }
    ASSERT_TRUE(m_engine->start(&error)) << qPrintable(error);
    // Short timeouts keep the test quick; libpq's connect timeout takes no less than 2 s.
    m_engine->dataSources().setTimeout(1000ms);
    Settings &settings = m_engine->settings();
    settings.DataBaseProdType = 0;
    settings.AliasProd = QStringLiteral("ShopPg");
    settings.UserProd = cluster.value("USER");
    settings.PasswordProd = cluster.value("PASSWORD");
    settings.TbProd = QStringLiteral("products");
    // The engine takes up the product-side alias, user, password and table set just above.
    m_engine->applyDatabaseSettings(settings, Engine::DatabaseSide::Product);

    std::string simError;
    ASSERT_TRUE(startSimulator(2, 760, &simError)) << simError; // KV760-M answers keep no hold
    // The text terminals show for a failed lookup. Screens are sorted by comparing against it.
    const QString failureText = m_engine->language().message(LanguageTable::MessageSlot::FAILA1);

    std::atomic<bool> isScanning{true};
    std::mutex scanMutex;
    std::vector<double> scannedAt; // kvsim's clock
    // Scans on both terminals about every 150 ms for the whole run. kvsim's time of each scan is
    // recorded under the mutex, so scans after the return can be counted.
    std::thread scanner([&] {
        while (isScanning) {
            for (int terminal = 1; terminal <= 2; ++terminal) {
                m_sim->scan(terminal, kBarcode);
                const std::lock_guard lock(scanMutex);
                scannedAt.push_back(m_sim->events().secondsSinceStart());
            }
            std::this_thread::sleep_for(150ms);
        }
    });
    // Stops and joins the scanner if an ASSERT leaves early, because a std::thread destroyed while
    // joinable ends the program. It is dismissed below after a normal join.
    auto finish = qScopeGuard([&] {
        isScanning = false;
        scanner.join();
    });
    // Four product screens before the fault show the whole lookup path works.
    ASSERT_TRUE(m_sim->events().waitUntil([&] { return screensOf(*m_sim, failureText).products.size() >= 4; }, 10s))
        << "answered before the fault";

    // downAt and backAt mark the fault on kvsim's clock, the same clock as the screen and scan
    // times.
    const double downAt = m_sim->events().secondsSinceStart();
    switch (fault.fault) {
    case Fault::Stopped:
        ASSERT_TRUE(cluster.control(QStringLiteral("stop")));
        // Down for 1.5 s, longer than the 1000 ms data-source timeout set above.
        std::this_thread::sleep_for(1500ms);
        ASSERT_TRUE(cluster.control(QStringLiteral("start")));
        break;
    case Fault::Restarted: ASSERT_TRUE(cluster.control(QStringLiteral("restart"))); break;
    case Fault::Frozen:
        cluster.freeze();
        // Three times the data-source timeout, so lookups end only through the timeout.
        std::this_thread::sleep_for(3000ms);
        cluster.thaw();
        break;
    }
    const double backAt = m_sim->events().secondsSinceStart();
    // Keeps scanning for 2.5 s after the return, leaving room for the first answer and the
    // stale-scan count.
    std::this_thread::sleep_for(2500ms);
    finish.dismiss();
    isScanning = false;
    scanner.join();

    // Scan lines are removed so the remaining lines can be matched against the ShopPg away and
    // back lines.
    QStringList lines = m_engine->queues().takeLogLines();
    lines.removeIf([](const QString &line) { return line.contains(QLatin1String("Bar Code Read")); });
    const Screens screens = screensOf(*m_sim, failureText);
    // The window is half-open, [from, to): a screen at exactly backAt counts as after the return,
    // not during the fault.
    const auto count = [](const std::vector<double> &times, double from, double to) {
        return std::count_if(times.begin(), times.end(), [&](double t) { return t >= from && t < to; });
    };
    EXPECT_EQ(count(screens.failures, 0, downAt), 0) << "no failure screen before the fault";
    const auto failuresAfter = count(screens.failures, backAt, 1e9);
    EXPECT_LE(failuresAfter, kWorkers) << "failure screens after the server was back";
    const auto firstAnswer = std::find_if(screens.products.begin(), screens.products.end(),
                                          [&](double t) { return t >= backAt; });
    ASSERT_NE(firstAnswer, screens.products.end()) << "no product answered after the server was back";
    EXPECT_LT(*firstAnswer - backAt, 2.0) << "first good answer after the server was back";
    // Scans that waited while the server was down are not answered in bulk once it is back: per
    // terminal, the newest waiting one replaces the others. After the return come the answers to
    // new scans, plus per terminal the one running and the newest waiting.
    const auto answersAfter = count(screens.failures, backAt, 1e9) + count(screens.products, backAt, 1e9);
    // For example, if 30 scans came after backAt, at most 34 screens may follow: the new scans
    // plus two per terminal for the two terminals.
    EXPECT_LE(answersAfter, count(scannedAt, backAt, 1e9) + 2 * 2) << "stale scans answered after the return";
    // A restart can be quick enough that no lookup meets the server down, so no failure screen is
    // required then. The 0.5 s margin admits a screen painted just after backAt for a lookup that
    // failed during the fault.
    if (fault.fault != Fault::Restarted) {
        EXPECT_GE(count(screens.failures, downAt, backAt + 0.5), 1) << "the failure screen while it is down";
    }
    // Prints the measured timings only; nothing is checked here.
    std::printf("%s: %zu failure screens while down (%.1f s), %ld after; first answer %.0f ms after its return\n",
                fault.name, static_cast<std::size_t>(count(screens.failures, downAt, backAt)), backAt - downAt,
                static_cast<long>(failuresAfter), (*firstAnswer - backAt) * 1000);

    // One line when the source goes away and one when it is back, with the failed lookups between.
    const QStringList away = lines.filter(QStringLiteral("\"ShopPg\" went away"));
    const QStringList back = lines.filter(QStringLiteral("\"ShopPg\" is back"));
    // A restart may go unseen or be seen once, but its away and back lines must pair up.
    if (fault.fault == Fault::Restarted) {
        EXPECT_EQ(away.size(), back.size()) << qPrintable(lines.join('\n'));
        EXPECT_LE(away.size(), 1) << qPrintable(lines.join('\n'));
    } else {
        ASSERT_EQ(away.size(), 1) << qPrintable(lines.join('\n'));
        ASSERT_EQ(back.size(), 1) << qPrintable(lines.join('\n'));
        // Every failure screen is a failed lookup; so is the log-row lookup of a scan a newer one
        // replaced, which shows no screen.
        static const QRegularExpression failedCount(QStringLiteral("; (\\d+) lookup\\(s\\) failed"));
        // Reads N from "; N lookup(s) failed" in the back line. N must be at least the number of
        // failure screens.
        const QRegularExpressionMatch counted = failedCount.match(back.first());
        ASSERT_TRUE(counted.hasMatch()) << qPrintable(back.first());
        EXPECT_GE(counted.captured(1).toLongLong(), static_cast<qint64>(screens.failures.size()))
            << qPrintable(back.first()) << " / " << screens.failures.size() << " failure screens";
    }
    EXPECT_TRUE(lines.filter(QStringLiteral("Product lookup on alias")).isEmpty())
        << "each failed scan repeats nothing: " << qPrintable(lines.join('\n'));
    // After the scan lines are removed, every line naming ShopPg must be an away or back line.
    EXPECT_TRUE(lines.filter(QStringLiteral("ShopPg")).size() == away.size() + back.size())
        << qPrintable(lines.join('\n'));
}

INSTANTIATE_TEST_SUITE_P(Faults, DatabaseFaults,
                         ::testing::Values(FaultCase{"stopped", Fault::Stopped},
                                           FaultCase{"restarted", Fault::Restarted},
                                           FaultCase{"frozen", Fault::Frozen}),
                         [](const auto &info) { return std::string(info.param.name); });

class AdvertsOnAFrozenServer : public ::testing::Test, protected testsupport::EngineWithTerminals
{
protected:
    void TearDown() override { stopAll(); }
};

// The stored advert and pre-image rows are read by the job, under the statement deadline: asking for
// a send while the database hangs frees the engine's thread (where the window and the API run) at
// once, and the job ends on its own.
TEST_F(AdvertsOnAFrozenServer, AskingForASendNeverWaitsForTheDatabase)
{
    PrivateCluster cluster;
    QString error;
    ASSERT_TRUE(cluster.start(&error)) << qPrintable(error);
    ASSERT_TRUE(createEngine(2, false, &error)) << qPrintable(error);
    {
        QFile aliases(QDir(m_dir.path()).filePath(QStringLiteral("aliases.ini")));
        ASSERT_TRUE(aliases.open(QIODevice::WriteOnly));
        aliases.write(cluster.aliasFile());
    }
    ASSERT_TRUE(m_engine->start(&error)) << qPrintable(error);
    m_engine->dataSources().setTimeout(1000ms);
    Settings &settings = m_engine->settings();
    // Adverts and pre-images are enabled on the main side with ShopPg. No tables are created, so
    // the reads meet only the frozen server.
    settings.Alias = QStringLiteral("ShopPg");
    settings.User = cluster.value("USER");
    settings.Password = cluster.value("PASSWORD");
    settings.ckHabAdv = true;
    settings.TbAdv = QStringLiteral("adverts");
    settings.ckHabPre = true;
    settings.TbPre = QStringLiteral("preimages");
    std::string simError;
    ASSERT_TRUE(startSimulator(1, 740, &simError)) << simError;

    // Frozen before asking, so any read done on the engine's thread would show in the time
    // measured below.
    cluster.freeze();
    // Thaws even when an ASSERT leaves early, so the cluster's destructor can stop the server.
    auto thaw = qScopeGuard([&] { cluster.thaw(); });
    const JobTerminal terminal{JobTerminal::Library::Ks740, 1};
    QElapsedTimer asked;
    asked.start();
    const AdvertActions::Submission adverts = m_engine->adverts().sendAdverts(terminal, std::nullopt);
    const AdvertActions::Submission preImages = m_engine->adverts().sendPreImages(terminal, std::nullopt);
    // askedMs covers both requests and is only printed. The check is that the job still runs when
    // the requests return.
    const qint64 askedMs = asked.elapsed();
    ASSERT_TRUE(adverts.isAccepted()) << qPrintable(adverts.error);
    ASSERT_TRUE(preImages.isAccepted()) << qPrintable(preImages.error);
    EXPECT_FALSE(m_engine->jobs().snapshot(adverts.job)->isFinished())
        << "the job reads the rows; the database still hangs when the request has its answer";
    std::printf("both sends asked for in %lld ms while the database hangs\n", static_cast<long long>(askedMs));

    // The deadline ends the reads; the jobs fail naming the table, and nothing was sent.
    for (const qint64 job : {adverts.job, preImages.job}) {
        // Waits up to 20 s for each job to end.
        ASSERT_TRUE(testsupport::pumpUntil([&] { return m_engine->jobs().snapshot(job)->isFinished(); }, 20000));
        const JobSnapshot done = *m_engine->jobs().snapshot(job);
        // Failed with zero items done: the deadline ended the read before anything was sent.
        EXPECT_EQ(done.state, JobState::Failed) << qPrintable(done.error);
        EXPECT_EQ(done.done, 0);
    }
}

// Runs the built program headless, with products and the log table both on the cluster. It freezes
// the server while scans are pending, then sends SIGTERM. The program must exit normally with code
// 0 in under 10 s.
TEST(VarnelProgramWithDatabase, SigtermDuringAServerFreezeEndsWithinTenSeconds)
{
    PrivateCluster cluster;
    QString error;
    ASSERT_TRUE(cluster.start(&error)) << qPrintable(error);
    ASSERT_TRUE(createProducts(cluster, &error)) << qPrintable(error);

    QTemporaryDir data;
    QDir(data.path()).mkpath(QStringLiteral("BD"));
    {
        QFile aliases(data.filePath(QStringLiteral("aliases.ini")));
        ASSERT_TRUE(aliases.open(QIODevice::WriteOnly));
        aliases.write(cluster.aliasFile());
        // The [ODBC] section leaves the password out; the program's libpq takes it from PGPASSWORD
        // instead.
        QFile ini(data.filePath(QStringLiteral("BD.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // Products and the log table on the server that will hang; the shipped timeouts.
        ini.write("[ODBC]\r\nDataBaseProdType=0\r\nAliasProd=ShopPg\r\nTbProd=products\r\nUserProd="
                  + cluster.value("USER").toLatin1() + "\r\nAlias=ShopPg\r\nUser=" + cluster.value("USER").toLatin1()
                  + "\r\nTbLog=log\r\nckHabLog=1\r\n");
    }
    {
        // Creates the log table the program is set to write to, on a connection that is closed and
        // removed right after.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("faults-log"));
        db.setHostName(cluster.value("HOST"));
        db.setPort(cluster.value("PORT").toInt());
        db.setDatabaseName(cluster.value("DATABASE"));
        db.setUserName(cluster.value("USER"));
        db.setPassword(cluster.value("PASSWORD"));
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral(
            "CREATE TABLE log (id INTEGER, time TEXT, ip TEXT, function TEXT, result TEXT, product TEXT)")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("faults-log"));

    // The port the simulator's terminals connect to. KS710MGR_PORT gets a second free port of its
    // own.
    const std::uint16_t port = testsupport::freeTcpPort();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KS740_PORT"), QString::number(port));
    environment.insert(QStringLiteral("KS710MGR_PORT"), QString::number(testsupport::freeTcpPort()));
    environment.insert(QStringLiteral("PGPASSWORD"), cluster.value("PASSWORD")); // libpq reads it
    environment.remove(QStringLiteral("DISPLAY"));
    QProcess service;
    service.setProcessEnvironment(environment);
    service.start(QStringLiteral(VARNEL_PROGRAM),
                  {QStringLiteral("--headless"), QStringLiteral("--data-dir"), data.path()});
    ASSERT_TRUE(service.waitForStarted());
    // The program's first output is taken as a sign it is up. On timeout, its stderr becomes the
    // message.
    ASSERT_TRUE(service.waitForReadyRead(20000)) << qPrintable(QString::fromLocal8Bit(service.readAllStandardError()));

    kvsim::SimulatorOptions options;
    options.port = port;
    options.terminals = 2;
    options.model = 740;
    kvsim::Simulator sim(options);
    std::string simError;
    ASSERT_TRUE(sim.start(&simError)) << simError;
    // Both terminals must be identified before the first scan.
    ASSERT_TRUE(sim.waitAllIdentified(10s));
    sim.scan(1, kBarcode);
    // A product screen shows the program answers while the server is healthy.
    ASSERT_TRUE(sim.events().waitFor(
        [](const kvsim::PacketEvent &event) {
            return event.command == 35 && event.fields.value(QStringLiteral("text")).toString() == kDescription;
        },
        10s))
        << "answered before the freeze";

    cluster.freeze();
    for (int terminal = 1; terminal <= 2; ++terminal)
        sim.scan(terminal, kBarcode); // lookups and log rows wait for the server
    // Gives the lookups and log rows one second to reach the frozen server before the signal.
    std::this_thread::sleep_for(1000ms);
    QElapsedTimer stopping;
    stopping.start();
    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    // Waits up to 15 s so a late exit is measured rather than abandoned. The limit checked below
    // is 10 s.
    const bool hasEnded = service.waitForFinished(15000);
    const qint64 elapsedMs = stopping.elapsed();
    // Thawed before any ASSERT can leave the test, so the cluster can still be stopped.
    cluster.thaw();
    sim.stop();
    ASSERT_TRUE(hasEnded) << "still running 15 s after SIGTERM";
    std::printf("varnel ended %lld ms after SIGTERM during the freeze\n", static_cast<long long>(elapsedMs));
    EXPECT_LT(elapsedMs, 10000);
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0);
}

} // namespace
