// Scan to answer: 100 kvsim KV740 terminals scanning products against the engine, with the products
// in SQLite and then in PostgreSQL (when VARNEL_PG_* name a server). Prints scan -> first answer byte
// and scan -> last text packet, p50 and p99. Terminal 1 scans a product with an advert image, whose
// answer waits 2.2 s before the image: the other terminals' figures show whether that delays them.
#include "core/Ks740Library.h"
#include "engine/Engine.h"
#include "queries/DataSourceRegistry.h"

#include "LatencyStats.h"
#include "LoadRunner.h"
#include "Simulator.h"

#include "FreeTcpPort.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <thread>

namespace {

constexpr int kTerminals = 100;
constexpr int kProducts = 10000;
// Each terminal runs one answer at a time, so over kDurationSeconds the load asks each terminal
// for about 0.25 x 20 = 5 scans, about 500 across the 100 terminals.
constexpr double kRate = 0.25; // scans per second per terminal: one answer (about 1 s) at a time
constexpr double kDurationSeconds = 20;
// Passed to the engine as its lane count, equal to the terminal count, so no terminal's answer has
// to wait for a free lane.
constexpr int kLanes = kTerminals; // every terminal's 0.8 s answer on a lane of its own
constexpr std::uint16_t kScanCommand = 83;
constexpr std::uint16_t kTextCommand = 35;

// "789" followed by n zero-padded to ten digits: barcodeOf(37) is "7890000000037", 13 characters,
// which fits the varchar(20) BarCode column.
QString barcodeOf(int n) { return QStringLiteral("789%1").arg(n, 10, 10, QLatin1Char('0')); }

// Forwards to the load runner and times each scan's last text packet.
class TextTimes final : public kvsim::TrafficObserver
{
public:
    // Both vectors get kTerminals + 1 slots so they can be indexed directly by terminal id
    // 1..kTerminals; slot 0 is never used.
    explicit TextTimes(kvsim::LoadRunner &runner)
        : m_runner(runner), m_scans(kTerminals + 1), m_lastText(kTerminals + 1)
    {}
    // Bytes only go to the runner, which keeps the first-byte figures; this class times only text
    // packets.
    void onBytesIn(int terminal, TimePoint when) override { m_runner.onBytesIn(terminal, when); }
    void onPacketIn(int terminal, std::uint16_t command, TimePoint when) override
    {
        m_runner.onPacketIn(terminal, command, when);
        // Each text packet overwrites the slot, so once an answer is over the slot holds the time
        // of its last text packet.
        if (command == kTextCommand) {
            const std::lock_guard lock(m_mutex);
            m_lastText[terminal] = when;
        }
    }
    // A new scan first closes the previous interval of that terminal, recording it if text came
    // after it, and then opens a new one with the last-text time cleared, so text from the earlier
    // answer cannot count against the new scan.
    void onPacketOut(int terminal, std::uint16_t command, TimePoint when) override
    {
        m_runner.onPacketOut(terminal, command, when);
        // Every outgoing packet reaches the runner; only scans open an interval here.
        if (command != kScanCommand)
            return;
        const std::lock_guard lock(m_mutex);
        close(terminal);
        m_scans[terminal] = when;
        m_lastText[terminal] = TimePoint{};
    }
    // Closes the interval still open on every terminal, so each terminal's last scan is counted
    // too. Closing clears the scan time, so a second call adds nothing more. It returns terminal
    // 1's figures or those of all other terminals.
    kvsim::LatencyStats result(bool terminalOne)
    {
        const std::lock_guard lock(m_mutex);
        for (int terminal = 1; terminal <= kTerminals; ++terminal)
            close(terminal);
        return terminalOne ? m_one : m_others;
    }

private:
    // Records an interval only when a scan is open and a text packet came after it; a scan that
    // got no text is dropped. The scan time is then cleared so the same interval is never added
    // twice.
    void close(int terminal)
    {
        if (m_scans[terminal] != TimePoint{} && m_lastText[terminal] > m_scans[terminal])
            (terminal == 1 ? m_one : m_others)
                .add(std::chrono::duration<double, std::milli>(m_lastText[terminal] - m_scans[terminal]).count());
        m_scans[terminal] = TimePoint{};
    }

    kvsim::LoadRunner &m_runner;
    // Guards both vectors and both stats, which the packet callbacks and result() share.
    std::mutex m_mutex;
    std::vector<TimePoint> m_scans;
    std::vector<TimePoint> m_lastText;
    kvsim::LatencyStats m_one, m_others;
};

// Drops and recreates the table, then inserts kProducts rows. Only product 0 gets an Image2 value
// ("promo.png"), which makes it the one advert product the run scans on terminal 1.
void fillProducts(QSqlDatabase db, const QString &table)
{
    QSqlQuery query(db);
    // Statement results go unchecked; DROP TABLE IF EXISTS lets a repeated run start from an empty
    // table.
    query.exec(QStringLiteral("DROP TABLE IF EXISTS ") + table);
    query.exec(
        QStringLiteral("CREATE TABLE %1 (BarCode varchar(20) PRIMARY KEY, Product varchar(60), Price varchar(20), "
                       "XProd integer, YProd integer, ColorProd varchar(20), XPrice integer, YPrice integer, "
                       "ColorPrice varchar(20), Font varchar(40), FontSize integer, Background varchar(20), "
                       "Image1 varchar(60), Image2 varchar(60), PreImg varchar(10), LocalMidia varchar(60))")
            .arg(table));
    // A single transaction around all 10000 inserts, committed after the loop.
    db.transaction();
    query.prepare(
        QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?, 10, 60, 'BLUE', 10, 170, 'RED', NULL, 30, 'WHITE', NULL, ?, "
                       "NULL, NULL)")
            .arg(table));
    for (int n = 0; n < kProducts; ++n) {
        query.bindValue(0, barcodeOf(n));
        query.bindValue(1, QStringLiteral("Product number %1").arg(n));
        // The price repeats every 1000 products: n = 1234 gives "234.99".
        query.bindValue(2, QStringLiteral("%1.99").arg(n % 1000));
        // A QVariant built from the QString type alone carries no value, so every product other
        // than 0 is bound a null for Image2.
        query.bindValue(3, n == 0 ? QVariant(QStringLiteral("promo.png")) : QVariant(QMetaType(QMetaType::QString)));
        query.exec();
    }
    db.commit();
}

// Starts an engine on a free port, applies the data source the caller chooses, runs the load from
// the simulator and prints the figures. On an engine start failure it returns without figures, and
// main still goes on to the next source.
void run(const char *label, const QString &dataDir, const std::function<void(Settings &)> &source)
{
    const std::uint16_t port = testsupport::freeTcpPort();
    // The port goes into KS740_PORT before Ks740Library and the engine are constructed, and the
    // same port is given to the simulator below.
    qputenv("KS740_PORT", QByteArray::number(port));
    Ks740Library ks740;
    Engine engine(Engine::Options{dataDir, kLanes}, ks740, nullptr);
    QString error;
    if (!engine.start(&error)) {
        std::fprintf(stderr, "scan_answer_bench: %s\n", qPrintable(error));
        return;
    }
    // Order matters: the source's settings are written first, then the data sources are connected,
    // then the settings are published.
    source(engine.settings());
    engine.connectDataSources();
    engine.publishSettings();

    kvsim::SimulatorOptions options;
    options.port = port;
    options.terminals = kTerminals;
    options.drawScreens = false;
    options.keepEventsInMemory = false;
    kvsim::Simulator simulator(options);
    kvsim::LoadOptions load;
    load.rate = kRate;
    load.durationSeconds = kDurationSeconds;
    load.settleMs = 4000;
    // Terminal 1 always scans the product with the advert image (the runner spreads the list
    // over the terminals; a list of one for terminal 1 is not available, so all scan the list).
    for (int n = 1; n <= 200; ++n)
        load.barcodes.push_back(barcodeOf(n * 37 % kProducts).toStdString());
    // After the erase the list holds 199 barcodes, starting at barcodeOf(74).
    load.barcodes.erase(load.barcodes.begin()); // the runner's default barcode
    kvsim::LoadRunner runner(load);
    runner.attach(simulator);
    TextTimes texts(runner);
    // The observer sits between simulator and runner: every event still reaches the runner, and
    // text packets are also timed here.
    simulator.setObserver(&texts);
    std::string simError;
    if (!simulator.start(&simError)) {
        std::fprintf(stderr, "scan_answer_bench: %s\n", simError.c_str());
        return;
    }
    // Terminal 1 scans the advert product now and then beside the load.
    std::atomic<bool> stop{false};
    // Waits up to 15 s for terminal 1 to be identified, then scans the advert product at most 4
    // times, 4 s apart (about 16 s of the 20 s load), and stops early once the load thread sets
    // stop.
    std::thread advert([&] {
        simulator.waitIdentified(1, std::chrono::seconds(15));
        for (int i = 0; i < 4 && !stop; ++i) {
            simulator.scan(1, barcodeOf(0).toStdString());
            std::this_thread::sleep_for(std::chrono::seconds(4));
        }
    });
    kvsim::LoadReport report;
    std::thread loadThread([&] {
        // The report is written on this thread and read only after loadThread.join().
        report = runner.run(simulator, stop);
        stop = true;
        // The quit is queued to the application object so that the event loop in the main thread
        // ends.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    // The main thread runs the Qt event loop for as long as the load lasts, and returns once the
    // queued quit arrives.
    QCoreApplication::exec();
    loadThread.join();
    advert.join();
    // Teardown order: the simulator stops first, then the engine, then kv_finishserver.
    simulator.stop();
    engine.stop();
    kv_finishserver();

    kvsim::LatencyStats firstByte;
    // Terminal 1 is left out, so the first-byte figures show only the terminals that never scan
    // the advert product.
    for (const kvsim::TerminalLoad &terminal : report.terminals)
        if (terminal.terminal != 1)
            firstByte.merge(terminal.firstByteMs);
    // false selects the figures of every terminal except terminal 1.
    kvsim::LatencyStats lastText = texts.result(false);
    std::printf("%s: %d terminals x %.2f scans/s for %.0f s, %d lanes, %llu scans, %llu answered\n"
                "  scan -> first answer byte: p50 %.2f ms  p99 %.2f ms  max %.2f ms\n"
                "  scan -> last text packet:  p50 %.2f ms  p99 %.2f ms  (the answer then keeps its lane 800 ms)\n",
                label, kTerminals, kRate, kDurationSeconds, kLanes,
                static_cast<unsigned long long>(report.overall.scans),
                static_cast<unsigned long long>(report.overall.answers), firstByte.percentile(50),
                firstByte.percentile(99), firstByte.max(), lastText.percentile(50), lastText.percentile(99));
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("BD"));
    QDir(dir.path()).mkpath(QStringLiteral("Images"));
    QFile::copy(QStringLiteral(VARNEL_DEMO_DIR "/Images/promo.png"), dir.filePath(QStringLiteral("Images/promo.png")));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(dir.filePath(QStringLiteral("BD/varnel.db")));
        db.open();
        fillProducts(db, QStringLiteral("products"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    run("SQLite", dir.path(), [](Settings &settings) {
        settings.DataBaseProdType = 0;
        settings.AliasProd = QStringLiteral("VarnelDB");
        settings.TbProd = QStringLiteral("products");
    });

    const QString host = qEnvironmentVariable("VARNEL_PG_HOST");
    if (host.isEmpty()) {
        std::printf("PostgreSQL: skipped (VARNEL_PG_HOST etc. not set)\n");
        return 0;
    }
    QFile aliases(dir.filePath(QStringLiteral("aliases.ini")));
    aliases.open(QIODevice::WriteOnly);
    aliases.write("[VarnelDB]\r\ndriver=QSQLITE\r\ndatabase=BD/varnel.db\r\n[PgBench]\r\ndriver=QPSQL\r\nhost="
                  + host.toUtf8() + "\r\nport=" + qgetenv("VARNEL_PG_PORT")
                  + "\r\ndatabase=" + qgetenv("VARNEL_PG_DATABASE") + "\r\n");
    aliases.close();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("fill"));
        db.setHostName(host);
        db.setPort(qEnvironmentVariableIntValue("VARNEL_PG_PORT"));
        db.setDatabaseName(qEnvironmentVariable("VARNEL_PG_DATABASE"));
        db.setUserName(qEnvironmentVariable("VARNEL_PG_USER"));
        db.setPassword(qEnvironmentVariable("VARNEL_PG_PASSWORD"));
        if (!db.open())
            return 1;
        fillProducts(db, QStringLiteral("scan_bench_products"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    run("PostgreSQL", dir.path(), [](Settings &settings) {
        settings.DataBaseProdType = 0;
        settings.AliasProd = QStringLiteral("PgBench");
        settings.UserProd = qEnvironmentVariable("VARNEL_PG_USER");
        settings.PasswordProd = qEnvironmentVariable("VARNEL_PG_PASSWORD");
        settings.TbProd = QStringLiteral("scan_bench_products");
    });
    return 0;
}
