// One SQLite file shared by many connections: every connection the registry opens runs in WAL mode
// with a busy timeout (QSQLITE and SQLite through ODBC), a read left open does not stop the log
// writer, a locked file delays log rows without losing them, and rows are given up only when the
// database refuses them, with one line saying how many.
#include "OdbcDrivers.h"
#include "core/EventLog.h"
#include "engine/LogRowWriter.h"
#include "queries/DataSourceRegistry.h"

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace {

const QString kTime = QStringLiteral("13/12/2026 09:05:07");

void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    file.write(text);
}

// A connection of the test's own, outside the registry, as another program would hold one.
class RawConnection
{
public:
    explicit RawConnection(const QString &path) : m_name(QStringLiteral("raw%1:%2").arg(++s_count).arg(path))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        db.open();
    }
    ~RawConnection() { QSqlDatabase::removeDatabase(m_name); }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name); }
    QString value(const QString &statement) const
    {
        QSqlQuery query(db());
        return query.exec(statement) && query.next() ? query.value(0).toString() : query.lastError().text();
    }

private:
    static inline int s_count = 0;
    QString m_name;
};

class SharedSqliteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("BD")));
        // A short busy timeout: a test waits for the retry, not for the default five seconds.
        writeText(m_dir.filePath(QStringLiteral("aliases.ini")),
                  "[Shop]\r\ndriver=QSQLITE\r\ndatabase=BD/shop.db\r\noptions=QSQLITE_BUSY_TIMEOUT=50\r\n"
                  "[Plain]\r\ndriver=QSQLITE\r\ndatabase=BD/plain.db\r\n");
        // Empty database files of the shop's own: only the embedded database is ever created.
        writeText(m_dir.filePath(QStringLiteral("BD/shop.db")), {});
        writeText(m_dir.filePath(QStringLiteral("BD/plain.db")), {});
        m_registry = std::make_unique<DataSourceRegistry>(m_dir.path(), [this](const QString &line) {
            const std::lock_guard lock(m_mutex);
            m_diagnostics << line;
        });
        QString error;
        m_db = m_registry->open(QStringLiteral("Shop"), QString(), QString(), "test", &error);
        ASSERT_TRUE(m_db.isOpen()) << qPrintable(error);
        QSqlQuery query(m_db);
        ASSERT_TRUE(query.exec(QStringLiteral(
            "CREATE TABLE log (ID INTEGER, Time TEXT, IP TEXT, Function TEXT, Result TEXT, Product TEXT)")));
        // Refuses barcode rows for good: a statement the live database will never take.
        ASSERT_TRUE(query.exec(
            QStringLiteral("CREATE TABLE strict (ID INTEGER, Time TEXT, IP TEXT, "
                           "Function TEXT CHECK (Function <> 'Bar Code Read'), Result TEXT, Product TEXT)")));
        ASSERT_TRUE(query.exec(QStringLiteral("CREATE TABLE products (BarCode TEXT)")));
        ASSERT_TRUE(
            query.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299) "
                                      "INSERT INTO products SELECT i FROM n")));
        m_settings.ckHabLog = true;
        m_settings.Alias = QStringLiteral("Shop");
        m_settings.TbLog = QStringLiteral("log");
        m_writer = std::make_unique<LogRowWriter>(*m_registry, [this](const QString &line) {
            const std::lock_guard lock(m_mutex);
            m_diagnostics << line;
        });
    }

    void TearDown() override
    {
        m_writer.reset();
        m_db = QSqlDatabase();
        if (m_registry)
            m_registry->closeThreadConnections();
    }

    void write(const QString &value)
    {
        m_writer->write(m_settings, {kTime, QStringLiteral("192.168.0.40"),
                                     EventLog::kindText(EventLog::EventKind::BarCodeRead), value, QString()});
    }

    QStringList logged(const QString &table = QStringLiteral("log"))
    {
        QStringList values;
        QSqlQuery query(m_db);
        EXPECT_TRUE(query.exec(QStringLiteral("SELECT ID, Result FROM %1 ORDER BY ID").arg(table)));
        while (query.next())
            values << query.value(0).toString() + QLatin1Char(':') + query.value(1).toString();
        return values;
    }

    QStringList diagnostics()
    {
        const std::lock_guard lock(m_mutex);
        return m_diagnostics;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<DataSourceRegistry> m_registry;
    QSqlDatabase m_db;
    Settings m_settings;
    std::unique_ptr<LogRowWriter> m_writer;
    std::mutex m_mutex;
    QStringList m_diagnostics;
};

TEST_F(SharedSqliteTest, EverySqliteConnectionRunsInWalModeWithABusyTimeout)
{
    QString error;
    QSqlDatabase plain = m_registry->open(QStringLiteral("Plain"), QString(), QString(), "general", &error);
    ASSERT_TRUE(plain.isOpen()) << qPrintable(error);
    EXPECT_TRUE(plain.connectOptions().contains(QLatin1String("QSQLITE_BUSY_TIMEOUT=5000")));
    EXPECT_EQ(m_db.connectOptions(), QStringLiteral("QSQLITE_BUSY_TIMEOUT=50")) << "the alias's own timeout stays";

    // SQLite behind the ODBC driver manager gets the same.
    const QString odbcDir = QString::fromLocal8Bit(qgetenv("ODBCSYSINI"));
    ASSERT_FALSE(odbcDir.isEmpty());
    const QString odbcFile = m_dir.filePath(QStringLiteral("odbc.db"));
    const QByteArray driverLibrary = testsupport::odbcDriverLibrary(QStringLiteral("SQLite3")).toLocal8Bit();
    ASSERT_FALSE(driverLibrary.isEmpty()) << "no ODBC driver named SQLite3 (odbcinst -q -d): libsqliteodbc is missing";
    writeText(odbcDir + QStringLiteral("/odbcinst.ini"),
              "[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=" + driverLibrary + "\n");
    writeText(odbcDir + QStringLiteral("/odbc.ini"),
              "[ShopOdbc]\nDriver=SQLite3\nDatabase=" + odbcFile.toLocal8Bit() + "\n");
    m_registry->reload();
    QSqlDatabase odbc = m_registry->open(QStringLiteral("ShopOdbc"), QString(), QString(), "product", &error);
    ASSERT_TRUE(odbc.isOpen()) << qPrintable(error);
    EXPECT_EQ(QSqlQuery(QStringLiteral("PRAGMA busy_timeout"), odbc).next(), true);

    for (const QString &file :
         {QStringLiteral("BD/shop.db"), QStringLiteral("BD/plain.db"), QStringLiteral("odbc.db")}) {
        const RawConnection raw(m_dir.filePath(file));
        EXPECT_EQ(raw.value(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal")) << qPrintable(file);
    }
    QSqlQuery timeout(QStringLiteral("PRAGMA busy_timeout"), odbc);
    ASSERT_TRUE(timeout.next());
    EXPECT_EQ(timeout.value(0).toInt(), DataSourceRegistry::kSqliteBusyTimeoutMs);
    EXPECT_TRUE(diagnostics().isEmpty()) << qPrintable(diagnostics().join(u'\n'));
}

TEST_F(SharedSqliteTest, AReadLeftOpenDoesNotStopTheLogWriter)
{
    // What a lazily read grid did: a statement stopped in the middle of its rows.
    QSqlQuery reader(m_db);
    ASSERT_TRUE(reader.exec(QStringLiteral("SELECT BarCode FROM products")));
    ASSERT_TRUE(reader.next());

    for (const char *value : {"a", "b", "c"})
        write(QString::fromLatin1(value));
    auto flushed = std::async(std::launch::async, [this] { m_writer->flush(); });
    const bool isWritten = flushed.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    if (!isWritten)
        reader.finish(); // lets the writer through, so the test ends
    flushed.wait();
    EXPECT_TRUE(isWritten) << "the log writer waited for the reader";
    if (isWritten) {
        EXPECT_TRUE(reader.next()) << "the reader goes on undisturbed";
    }
    reader.finish(); // its connection's snapshot predates the rows
    EXPECT_EQ(logged(), (QStringList{"0:a", "1:b", "2:c"}));
    EXPECT_TRUE(diagnostics().isEmpty()) << qPrintable(diagnostics().join(u'\n'));
}

TEST_F(SharedSqliteTest, RowsWaitForALockedFileAndArriveInOrder)
{
    const RawConnection other(m_dir.filePath(QStringLiteral("BD/shop.db")));
    QSqlQuery hold(other.db());
    ASSERT_TRUE(hold.exec(QStringLiteral("BEGIN IMMEDIATE"))); // another writer holds the file
    for (const char *value : {"first", "second", "third"})
        write(QString::fromLatin1(value));
    // Well past the busy timeout: the writer has failed, rolled back, and is trying again.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * LogRowWriter::kRetryDelayMs));
    write(QStringLiteral("fourth"));
    EXPECT_EQ(
        RawConnection(m_dir.filePath(QStringLiteral("BD/shop.db"))).value(QStringLiteral("SELECT count(*) FROM log")),
        QStringLiteral("0"))
        << "nothing half-written";
    ASSERT_TRUE(hold.exec(QStringLiteral("COMMIT")));

    m_writer->flush();
    EXPECT_EQ(logged(), (QStringList{"0:first", "1:second", "2:third", "3:fourth"}));
    const QStringList lines = diagnostics();
    ASSERT_EQ(lines.size(), 1) << qPrintable(lines.join(u'\n'));
    EXPECT_TRUE(lines.first().contains(QLatin1String("trying again"))) << qPrintable(lines.first());
    EXPECT_TRUE(lines.first().contains(QLatin1String("locked"))) << qPrintable(lines.first());
}

TEST_F(SharedSqliteTest, RowsTheDatabaseRefusesAreLostWithOneLineSayingHowMany)
{
    m_settings.TbLog = QStringLiteral("strict");
    m_writer->stop(); // queue both rows before the writer runs, so they go in one transaction
    m_writer = std::make_unique<LogRowWriter>(*m_registry, [this](const QString &line) {
        const std::lock_guard lock(m_mutex);
        m_diagnostics << line;
    });
    write(QStringLiteral("a"));
    write(QStringLiteral("b"));
    m_writer->flush();
    EXPECT_TRUE(logged(QStringLiteral("strict")).isEmpty());
    const QStringList lines = diagnostics();
    ASSERT_FALSE(lines.isEmpty());
    int lost = 0;
    for (const QString &line : lines) {
        ASSERT_TRUE(line.contains(QLatin1String("log row(s) lost"))) << qPrintable(line);
        EXPECT_TRUE(line.contains(QLatin1String("\"strict\""))) << qPrintable(line);
        lost += line.section(QLatin1Char(' '), 0, 0).toInt();
    }
    EXPECT_EQ(lost, 2);

    // The next rows for a good table are written as usual.
    m_settings.TbLog = QStringLiteral("log");
    write(QStringLiteral("c"));
    m_writer->flush();
    EXPECT_EQ(logged(), QStringList{"0:c"});
}

} // namespace
