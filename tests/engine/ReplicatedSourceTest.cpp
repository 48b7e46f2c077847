// A store on a chain's replicated database: the products live on a central PostgreSQL primary and
// the store's Varnel reads a hot standby of it (PostgreSQL's own streaming replication). A price
// changed centrally reaches the terminals once the standby has it; with the primary stopped (the WAN
// cut) every scan is still answered from the standby; with the primary back the next change reaches
// the terminals again. Prints the replication lag and the answer times it measured.
#include "engine/Engine.h"
#include "queries/DataSourceRegistry.h"

#include "EngineWithTerminals.h"
#include "FreeTcpPort.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

const char kBarcode[] = "7891000100103";
const QString kDescription = QStringLiteral("Arroz integral");
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// A central primary and a store's standby of it, both started by scripts/pg-cluster.
class ClusterPair
{
public:
    ~ClusterPair()
    {
        for (const QString &connection : {m_primaryName, m_standbyName})
            if (QSqlDatabase::contains(connection)) {
                QSqlDatabase::database(connection, false).close();
                QSqlDatabase::removeDatabase(connection);
            }
        for (const QString &dir : {m_standbyDir, m_primaryDir})
            if (!dir.isEmpty())
                script({QStringLiteral("stop"), dir});
    }

    bool start(QString *error)
    {
        // Beside the temporary folders, not in one: the clusters' owner (postgres, when run as root)
        // cannot enter a folder only its creator may.
        const QString base = QDir::temp().filePath(
            QStringLiteral("varnel-chain-pg-%1").arg(QCoreApplication::applicationPid()));
        m_primaryDir = base + QStringLiteral("-primary");
        m_standbyDir = base + QStringLiteral("-standby");
        QString out;
        if (!script({QStringLiteral("start"), m_primaryDir, QString::number(testsupport::freeTcpPort())}, &out,
                    error))
            return false;
        m_values = exports(out);
        if (!script({QStringLiteral("standby"), m_primaryDir, m_standbyDir,
                     QString::number(testsupport::freeTcpPort())},
                    &out, error))
            return false;
        m_values.insert(exports(out));
        return open(m_primaryName, value("PORT"), error) && open(m_standbyName, value("STANDBY_PORT"), error);
    }

    QString value(const char *name) const { return m_values.value(QStringLiteral("VARNEL_PG_") + QLatin1String(name)); }

    bool haltPrimary() { return script({QStringLiteral("halt"), m_primaryDir}); }
    bool resumePrimary() { return script({QStringLiteral("resume"), m_primaryDir}); }

    // A statement on the primary; the connection a halt broke is opened again for a second try.
    bool onPrimary(const QString &statement, QString *error)
    {
        QSqlDatabase db = QSqlDatabase::database(m_primaryName, false);
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!db.isOpen() && !db.open()) {
                *error = db.lastError().text();
                return false;
            }
            QSqlQuery query(db);
            if (query.exec(statement))
                return true;
            *error = query.lastError().text();
            query.finish();
            db.close();
        }
        return false;
    }

    // The price the standby holds now.
    QString standbyPrice()
    {
        QSqlQuery query(QSqlDatabase::database(m_standbyName));
        if (!query.exec(QStringLiteral("SELECT \"Price\" FROM products WHERE \"BarCode\" = '%1'").arg(kBarcode))
            || !query.next())
            return QString();
        return query.value(0).toString();
    }

    QByteArray aliasFile() const
    {
        return "[Central]\r\ndriver=QPSQL\r\nhost=127.0.0.1\r\nport=" + value("STANDBY_PORT").toLatin1()
               + "\r\ndatabase=" + value("DATABASE").toLatin1() + "\r\n";
    }

private:
    static QHash<QString, QString> exports(const QString &text)
    {
        QHash<QString, QString> values;
        static const QRegularExpression assignment(QStringLiteral("(VARNEL_PG_[A-Z_]+)=(\\S+)"));
        for (auto match = assignment.globalMatch(text); match.hasNext();) {
            const auto found = match.next();
            values.insert(found.captured(1), found.captured(2));
        }
        return values;
    }

    static bool script(const QStringList &arguments, QString *out = nullptr, QString *error = nullptr)
    {
        QProcess process;
        process.setWorkingDirectory(QStringLiteral("/")); // the clusters' owner may enter no other
        process.start(QStringLiteral(VARNEL_SOURCE_DIR "/scripts/pg-cluster"), arguments);
        const bool isDone = process.waitForFinished(60000) && process.exitCode() == 0;
        if (out)
            *out = QString::fromLocal8Bit(process.readAllStandardOutput());
        if (!isDone && error)
            *error = QStringLiteral("scripts/pg-cluster %1 failed: %2")
                         .arg(arguments.first(), QString::fromLocal8Bit(process.readAllStandardError()));
        return isDone;
    }

    bool open(const QString &name, const QString &port, QString *error)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(port.toInt());
        db.setDatabaseName(value("DATABASE"));
        db.setUserName(value("USER"));
        db.setPassword(value("PASSWORD"));
        db.setConnectOptions(QStringLiteral("connect_timeout=2"));
        if (db.open())
            return true;
        *error = db.lastError().text();
        return false;
    }

    QString m_primaryDir;
    QString m_standbyDir;
    QHash<QString, QString> m_values;
    const QString m_primaryName = QStringLiteral("chain-primary");
    const QString m_standbyName = QStringLiteral("chain-standby");
};

class ReplicatedSource : public ::testing::Test, protected testsupport::EngineWithTerminals
{
protected:
    void TearDown() override { stopAll(); }

    // Scans until the terminal shows `price` (each scan waits a moment for its answer); the time
    // from `since` to that answer, or a negative number when it never came.
    double scanUntilPrice(const QString &price, Clock::time_point since, std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            const std::size_t from = m_sim->events().eventCount();
            m_sim->scan(1, kBarcode);
            const auto answer = m_sim->events().waitFor(
                [](const kvsim::PacketEvent &event) {
                    return event.dir == kvsim::Direction::In && event.command == 35
                           && event.fields.value(QStringLiteral("text")).toString() != kDescription;
                },
                1s, from);
            if (answer && answer->fields.value(QStringLiteral("text")).toString().endsWith(price))
                return msSince(since);
        }
        return -1;
    }

    // Texts the terminal was sent that are neither the product's description nor a price.
    std::vector<QString> failureTexts(const QString &failureText)
    {
        std::vector<QString> failures;
        for (const kvsim::PacketEvent &event : m_sim->events().events())
            if (event.dir == kvsim::Direction::In && event.command == 35
                && event.fields.value(QStringLiteral("text")).toString() == failureText)
                failures.push_back(failureText);
        return failures;
    }
};

TEST_F(ReplicatedSource, CentralPricesReachTheStoreThroughItsStandbyWhichAnswersWhileThePrimaryIsDown)
{
    ClusterPair pair;
    QString error;
    ASSERT_TRUE(pair.start(&error)) << qPrintable(error);
    ASSERT_TRUE(pair.onPrimary(QStringLiteral("CREATE TABLE products (\"BarCode\" TEXT PRIMARY KEY, \"Product\" TEXT, "
                                              "\"Price\" TEXT)"),
                               &error))
        << qPrintable(error);
    ASSERT_TRUE(pair.onPrimary(
        QStringLiteral("INSERT INTO products VALUES ('%1', '%2', '9.00')").arg(QLatin1String(kBarcode), kDescription),
        &error))
        << qPrintable(error);
    const auto created = Clock::now();
    while (pair.standbyPrice() != QLatin1String("9.00")) {
        ASSERT_LT(msSince(created), 10000) << "the standby never received the table";
        std::this_thread::sleep_for(1ms);
    }

    ASSERT_TRUE(createEngine(2, false, &error)) << qPrintable(error);
    {
        QFile aliases(QDir(m_dir.path()).filePath(QStringLiteral("aliases.ini")));
        ASSERT_TRUE(aliases.open(QIODevice::WriteOnly));
        aliases.write(pair.aliasFile());
    }
    ASSERT_TRUE(m_engine->start(&error)) << qPrintable(error);
    Settings &settings = m_engine->settings();
    settings.DataBaseProdType = 0;
    settings.AliasProd = QStringLiteral("Central");
    settings.UserProd = pair.value("USER");
    settings.PasswordProd = pair.value("PASSWORD");
    settings.TbProd = QStringLiteral("products");
    m_engine->applyDatabaseSettings(settings, Engine::DatabaseSide::Product);
    std::string simError;
    ASSERT_TRUE(startSimulator(1, 760, &simError)) << simError;
    const QString failureText = m_engine->language().message(LanguageTable::MessageSlot::FAILA1);
    ASSERT_GE(scanUntilPrice(QStringLiteral("9.00"), Clock::now(), 10s), 0) << "the standby's price answered";

    // Central changes: the lag until the standby has each, and until a terminal shows it.
    constexpr int kChanges = 10;
    std::vector<double> lagMs;
    std::vector<double> toTerminalMs;
    for (int i = 1; i <= kChanges; ++i) {
        const QString price = QStringLiteral("9.%1").arg(i, 2, 10, QLatin1Char('0'));
        const auto changed = Clock::now();
        ASSERT_TRUE(pair.onPrimary(QStringLiteral("UPDATE products SET \"Price\" = '%1'").arg(price), &error))
            << qPrintable(error);
        while (pair.standbyPrice() != price) {
            ASSERT_LT(msSince(changed), 10000) << "the standby never received " << qPrintable(price);
            std::this_thread::sleep_for(1ms);
        }
        lagMs.push_back(msSince(changed));
        const double shown = scanUntilPrice(price, changed, 5s);
        ASSERT_GE(shown, 0) << "price " << qPrintable(price) << " never reached the terminal";
        toTerminalMs.push_back(shown);
    }

    // Answers from the standby: scan to the price on the terminal.
    constexpr int kScans = 100;
    std::vector<double> answerMs;
    for (int i = 0; i < kScans; ++i) {
        const double shown = scanUntilPrice(QStringLiteral("9.10"), Clock::now(), 5s);
        ASSERT_GE(shown, 0);
        answerMs.push_back(shown);
    }

    // The WAN cut: the primary is gone, every scan is still answered from the standby.
    ASSERT_TRUE(pair.haltPrimary());
    constexpr int kScansWhileCut = 20;
    for (int i = 0; i < kScansWhileCut; ++i)
        ASSERT_GE(scanUntilPrice(QStringLiteral("9.10"), Clock::now(), 5s), 0) << "scan " << i << " with the primary down";
    EXPECT_TRUE(failureTexts(failureText).empty()) << "no failure screen at any time";

    // The primary back: the standby connects to it again by itself, and the next change arrives.
    ASSERT_TRUE(pair.resumePrimary());
    const auto resumed = Clock::now();
    ASSERT_TRUE(pair.onPrimary(QStringLiteral("UPDATE products SET \"Price\" = '8.88'"), &error)) << qPrintable(error);
    const double afterReturn = scanUntilPrice(QStringLiteral("8.88"), resumed, 30s);
    ASSERT_GE(afterReturn, 0) << "the change after the primary's return never reached the terminal";
    EXPECT_TRUE(failureTexts(failureText).empty()) << "no failure screen at any time";

    std::printf("replication lag (primary commit to standby) over %d changes: median %.1f ms, max %.1f ms\n", kChanges,
                percentile(lagMs, 0.5), percentile(lagMs, 1.0));
    std::printf("central change to terminal screen: median %.1f ms, max %.1f ms\n", percentile(toTerminalMs, 0.5),
                percentile(toTerminalMs, 1.0));
    std::printf("scan to price on the terminal from the standby over %d scans: median %.1f ms, p99 %.1f ms\n", kScans,
                percentile(answerMs, 0.5), percentile(answerMs, 0.99));
    std::printf("primary back to the next change on the terminal: %.0f ms\n", afterReturn);
}

} // namespace
