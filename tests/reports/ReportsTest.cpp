// The reports of the log table on real databases (an SQLite file, the throwaway PostgreSQL
// cluster), and the export files read back.
#include "reports/Reports.h"
#include "queries/DataSourceRegistry.h"
#include "reports/LogReader.h"
#include "reports/LogTime.h"
#include "reports/ReportExport.h"

#include "OdbcDrivers.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <minizip/unzip.h>

#include <set>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Fails the calling test through ASSERT_TRUE when the file cannot be created; a fatal assertion in
// a void helper returns only from this helper, so the caller goes on running after the failure is
// recorded.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// One member of a zip file (an xlsx), empty when missing.
QByteArray zipMember(const QString &path, const char *name)
{
    // unzOpen takes a local 8-bit path, hence encodeName; a null handle means the file is missing
    // or is not a zip, and the member is then reported as empty.
    unzFile zip = unzOpen(QFile::encodeName(path).constData());
    if (!zip)
        return {};
    QByteArray bytes;
    // The third argument 1 asks for a case-sensitive name match; a member that cannot be located
    // or opened leaves the result empty, which the tests treat the same as a missing member.
    if (unzLocateFile(zip, name, 1) == UNZ_OK && unzOpenCurrentFile(zip) == UNZ_OK) {
        char buffer[65536];
        int got = 0;
        // Reads 64 KiB at a time until unzReadCurrentFile returns 0 at the end or a negative error
        // code; on an error the bytes read so far are kept.
        while ((got = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, got);
        unzCloseCurrentFile(zip);
    }
    unzClose(zip);
    return bytes;
}

// In the grouped reports only rows whose kind is exactly this text count as barcode reads, so the
// card and key rows below never show up there.
const QString kBcr = QStringLiteral("Bar Code Read");

// One log row as inserted; ids run 0 to 10 in insertion order, and the general report pages by
// them.
struct Row
{
    int id;
    const char *time;
    const char *ip;
    QString kind;
    const char *value;
    const char *product;
};

// Day 1 (2026-12-13): A three times and B once, in four ways of writing the time, plus a card and
// a key; day 2: A again (two-digit year), a barcode nobody knows (once unreadable), an injection
// attempt, and a barcode the product source knows.
const std::vector<Row> &logRows()
{
    // A function-local static, built once and returned by reference to every test.
    static const std::vector<Row> rows = {
        {0, "13 Dec 2026 03:46:58", "10.0.0.1", kBcr, "A", "Apple"},
        {1, "12/13/26 9:05:07 AM", "10.0.0.2", kBcr, "A", "Apple"},
        {2, "13/12/2026 10:15:00", "10.0.0.1", kBcr, "A", "Apple"},
        {3, "2026-12-13T10:20:00", "10.0.0.1", kBcr, "B", "Bread"},
        {4, "13 Dec 2026 11:00:00", "10.0.0.1", QStringLiteral("Read Card"), "999", ""},
        {5, "13 Dec 2026 11:01:00", "10.0.0.1", QStringLiteral("Key Pressed"), "F1", ""},
        {6, "14/12/26 9:30:00", "10.0.0.2", kBcr, "A", "Apple"},
        {7, "garbage 12:00:00", "10.0.0.3", kBcr, "Z", ""},
        {8, "2026-12-14T09:45:00", "10.0.0.3", kBcr, "Z", ""},
        {9, "2026-12-14T09:50:00", "10.0.0.2", kBcr, "' OR '1'='1", ""},
        {10, "2026-12-14T10:00:00", "10.0.0.1", kBcr, "Q", ""},
    };
    return rows;
}

// The backend each parameterized run uses; SetUp adds an alias section for Postgres, or writes
// ODBC ini files for Odbc.
enum class Db { Sqlite, Postgres, Odbc };

// Creates the same eleven-row log table on the chosen backend before each test and drops it
// afterwards, then builds reports through a LogReader on it.
class ReportsOnDatabase : public ::testing::TestWithParam<Db>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The SQLite section is always written, and log.db is always created; m_alias decides
        // which section the tests open.
        QByteArray aliases = "[LocalDB]\r\ndriver=QSQLITE\r\ndatabase=log.db\r\n";
        m_alias = QStringLiteral("LocalDB");
        if (GetParam() == Db::Postgres) {
            const QString host = qEnvironmentVariable("VARNEL_PG_HOST");
            // The PostgreSQL host, port, database, user and password all come from VARNEL_PG_*
            // variables, so the Postgres run fails at once when they are absent.
            ASSERT_FALSE(host.isEmpty()) << "VARNEL_PG_* are not set: run through /tmp/runctest.sh or scripts/test";
            aliases += "[PgDB]\r\ndriver=QPSQL\r\nhost=" + host.toUtf8() + "\r\nport=" + qgetenv("VARNEL_PG_PORT")
                       + "\r\ndatabase=" + qgetenv("VARNEL_PG_DATABASE") + "\r\n";
            m_alias = QStringLiteral("PgDB");
            m_user = qEnvironmentVariable("VARNEL_PG_USER");
            m_password = qEnvironmentVariable("VARNEL_PG_PASSWORD");
        }
        if (GetParam() == Db::Odbc) {
            // The SQLite ODBC driver as the machine registers it, in this process's private ODBC folder.
            const QByteArray library = testsupport::odbcDriverLibrary(QStringLiteral("SQLite3")).toLocal8Bit();
            ASSERT_FALSE(library.isEmpty()) << "no ODBC driver named SQLite3: libsqliteodbc is missing";
            const QString odbcDir = qEnvironmentVariable("ODBCSYSINI");
            ASSERT_FALSE(odbcDir.isEmpty());
            // Writes a driver entry and a ShopLog data source into the folder named by ODBCSYSINI;
            // the data source points at an SQLite file inside this test's temporary directory, so
            // each run starts from a new database.
            writeFile(odbcDir + QStringLiteral("/odbcinst.ini"), "[SQLite3]\nDriver=" + library + "\n");
            writeFile(odbcDir + QStringLiteral("/odbc.ini"),
                      "[ShopLog]\nDriver=SQLite3\nDatabase=" + m_dir.filePath(QStringLiteral("odbc.db")).toLocal8Bit()
                          + "\n");
            m_alias = QStringLiteral("ShopLog");
        }
        writeFile(m_dir.filePath(QStringLiteral("aliases.ini")), aliases);
        writeFile(m_dir.filePath(QStringLiteral("log.db")), {}); // an SQLite alias names an existing file
        // The registry is made only after aliases.ini and log.db exist in the folder it is given.
        m_registry = std::make_unique<DataSourceRegistry>(m_dir.path());
        // Names that need quoting: blanks, a quote, a keyword.
        m_table = QStringLiteral("Log \"T\" %1").arg(QCoreApplication::applicationPid());
        QString error;
        QSqlDatabase db = m_registry->open(m_alias, m_user, m_password, QStringLiteral("setup"), &error);
        ASSERT_TRUE(db.isOpen()) << qPrintable(error);
        QSqlDriver *driver = db.driver();
        // Each column name is quoted by the backend driver itself, so every backend gets its own
        // quoting for a blank, the keyword select and the quote in Kind's.
        auto quote = [&](const QString &name) { return driver->escapeIdentifier(name, QSqlDriver::FieldName); };
        const QString table = driver->escapeIdentifier(m_table, QSqlDriver::TableName);
        QSqlQuery query(db);
        // The result is not checked: the table usually does not exist yet, and this only clears
        // one left over.
        query.exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(table));
        ASSERT_TRUE(
            query.exec(QStringLiteral("CREATE TABLE %1 (%2 INTEGER, %3 VARCHAR(40), %4 VARCHAR(20), %5 VARCHAR(30), "
                                      "%6 VARCHAR(40), %7 VARCHAR(40))")
                           .arg(table, quote(QStringLiteral("Row No")), quote(QStringLiteral("When")),
                                quote(QStringLiteral("select")), quote(QStringLiteral("Kind's")),
                                quote(QStringLiteral("Value")), quote(QStringLiteral("Prod Desc")))));
        // Values are bound by position rather than pasted into the SQL, so the injection text in
        // row 9 is stored as ordinary data.
        ASSERT_TRUE(query.prepare(QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?, ?, ?, ?)").arg(table)));
        for (const Row &row : logRows()) {
            query.addBindValue(row.id);
            query.addBindValue(QString::fromUtf8(row.time));
            query.addBindValue(QString::fromUtf8(row.ip));
            query.addBindValue(row.kind);
            query.addBindValue(QString::fromUtf8(row.value));
            query.addBindValue(QString::fromUtf8(row.product));
            ASSERT_TRUE(query.exec());
        }
        // TearDown drops the table by this already quoted name.
        m_quotedTable = table;
    }
    void TearDown() override
    {
        // Nothing was opened when SetUp stopped before the registry existed.
        if (!m_registry)
            return;
        {
            // The inner scope ends this handle before the connections of this thread are closed
            // below.
            QSqlDatabase db = m_registry->open(m_alias, m_user, m_password, QStringLiteral("setup"));
            QSqlQuery(db).exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(m_quotedTable));
        }
        m_registry->closeThreadConnections();
    }

    // Carries the unquoted m_table, not m_quotedTable.
    LogSource source() const { return LogSource{m_alias, m_user, m_password, m_table}; }

    // Starts from the empty layout for the report kind and lets Reports::build fill it; a failed
    // build is only an EXPECT, so the test goes on and compares whatever rows came back.
    ReportTable build(ReportQuery query)
    {
        LogReader reader(*m_registry, source());
        ReportTable table = Reports::layout(query.kind);
        QString error;
        // Answers true only for barcode "Q" and false for every other, never an empty optional.
        const BarcodeKnown known = [](const QString &barcode) -> std::optional<bool> { return barcode == "Q"; };
        EXPECT_TRUE(Reports::build(reader, query, known, &table, &error)) << qPrintable(error);
        return table;
    }

    // Turns every cell into its display text with Reports::dataText, so the tests compare plain
    // strings.
    static std::vector<QStringList> texts(const ReportTable &table)
    {
        std::vector<QStringList> rows;
        for (const QVariantList &row : table.rows) {
            QStringList cells;
            for (const QVariant &value : row)
                cells << Reports::dataText(value);
            rows.push_back(cells);
        }
        return rows;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<DataSourceRegistry> m_registry;
    QString m_alias, m_user, m_password, m_table, m_quotedTable;
};

using Cells = std::vector<QStringList>;

TEST_P(ReportsOnDatabase, GroupedReportsCountBarcodeReadsOnlyWhateverTheTimeFormat)
{
    // Day, product, barcode and count of barcode reads; rows 0, 1 and 2 use three different time
    // forms yet all land on 2026-12-13 as A with 3, and row 7, whose time cannot be read, groups
    // under the day text "garbage"; within a day the rows follow the barcode order.
    const Cells busiest = {
        {"2026-12-13", "Apple", "A", "3"}, {"2026-12-13", "Bread", "B", "1"}, {"2026-12-14", "", "' OR '1'='1", "1"},
        {"2026-12-14", "Apple", "A", "1"}, {"2026-12-14", "", "Q", "1"},      {"2026-12-14", "", "Z", "1"},
        {"garbage", "", "Z", "1"}};
    ReportTable table = build({ReportKind::MostSearched});
    EXPECT_EQ(texts(table), busiest);
    // Only row 7 has a time that cannot be read.
    EXPECT_EQ(table.unreadable, 1);

    ReportQuery top{ReportKind::MostSearched};
    // One row per day: the first row of each day group, busiest[0], busiest[2] and busiest[6]; on
    // day 2 every count is 1 and the injection text row comes first.
    top.top = 1;
    EXPECT_EQ(texts(build(top)), (Cells{busiest[0], busiest[2], busiest[6]}));

    // A range leaves the unreadable row out (it still counts as unreadable).
    ReportQuery day2{ReportKind::MostSearched};
    // The range spans all of day 2 to the last millisecond.
    day2.from = LogTime::at(QDate(2026, 12, 14), QTime(0, 0));
    day2.to = LogTime::at(QDate(2026, 12, 14), QTime(23, 59, 59, 999));
    table = build(day2);
    // All four day-2 groups stay, row 7 drops out because its time cannot be placed in the range,
    // and it is still counted as unreadable.
    EXPECT_EQ(texts(table), (Cells{busiest[2], busiest[3], busiest[4], busiest[5]}));
    EXPECT_EQ(table.unreadable, 1);

    // Not found: empty product, not known to the product source ("Q" is); the injection text is
    // just a barcode. Scans, then the last scan, first.
    EXPECT_EQ(texts(build({ReportKind::NotFound})),
              (Cells{{"Z", "2", "1", "2026-12-14T09:45:00", "2026-12-14T09:45:00"},
                     {"' OR '1'='1", "1", "1", "2026-12-14T09:50:00", "2026-12-14T09:50:00"}}));

    EXPECT_EQ(texts(build({ReportKind::ScansPerHour})), (Cells{{"2026-12-13T03:00", "10.0.0.1", "1"},
                                                               {"2026-12-13T09:00", "10.0.0.2", "1"},
                                                               {"2026-12-13T10:00", "10.0.0.1", "2"},
                                                               {"2026-12-14T09:00", "10.0.0.2", "2"},
                                                               {"2026-12-14T09:00", "10.0.0.3", "1"},
                                                               {"2026-12-14T10:00", "10.0.0.1", "1"},
                                                               {"garbage", "10.0.0.3", "1"}}));

    // The table is still whole: the injection text changed nothing.
    LogReader reader(*m_registry, source());
    qint64 rows = 0;
    QString error;
    // An empty query counts every row of every kind, so eleven rows mean nothing was deleted or
    // added.
    ASSERT_TRUE(reader.count({}, &rows, &error)) << qPrintable(error);
    EXPECT_EQ(rows, static_cast<qint64>(logRows().size()));
}

TEST_P(ReportsOnDatabase, GeneralReportPagesByRowNumberAndKeepsTheStoredTime)
{
    ReportQuery page{ReportKind::General};
    // A limit of four returns ids 0 to 3; the second row keeps its stored time text exactly as
    // written, and next holds the last id returned, 3.
    page.limit = 4;
    ReportTable table = build(page);
    ASSERT_EQ(table.rows.size(), 4u);
    EXPECT_EQ(texts(table)[1], (QStringList{"1", "12/13/26 9:05:07 AM", "10.0.0.2", "Bar Code Read", "A", "Apple"}));
    EXPECT_EQ(table.next.toLongLong(), 3);

    page.hasAfter = true;
    // After id 8 only ids 9 and 10 remain, fewer than the limit of four, and next is null.
    page.after = 8;
    table = build(page);
    EXPECT_EQ(texts(table).size(), 2u);
    EXPECT_TRUE(table.next.isNull());

    ReportQuery day1{ReportKind::General};
    // Day 1 holds ids 0 to 5, card and key rows included, since the general report does not filter
    // by kind; rows 1 and 2, written in other time forms, are still inside the range.
    day1.from = LogTime::at(QDate(2026, 12, 13), QTime(0, 0));
    day1.to = LogTime::at(QDate(2026, 12, 13), QTime(23, 59, 59));
    table = build(day1);
    ASSERT_EQ(table.rows.size(), 6u);
    EXPECT_EQ(table.rows.back().front().toLongLong(), 5);
}

// The generator turns each parameter into a readable test name suffix instead of a numeric index.
INSTANTIATE_TEST_SUITE_P(Databases, ReportsOnDatabase, ::testing::Values(Db::Sqlite, Db::Postgres, Db::Odbc),
                         [](const auto &info) {
                             return info.param == Db::Sqlite     ? "Sqlite"
                                    : info.param == Db::Postgres ? "Postgres"
                                                                 : "Odbc";
                         });

TEST(LogTime, ReadsEveryLocalesFormAndNeverCutsAtTheFirstBlank)
{
    struct Case
    {
        const char *text;
        QDateTime expected;
    };
    // Each text with the parsed time it must give, or an invalid QDateTime when it must not parse;
    // the two-digit years 26 are read as 2026, and 9:05:07 PM as 21:05:07.
    const std::vector<Case> cases = {
        {"13 Dec 2026 03:46:58", LogTime::at(QDate(2026, 12, 13), QTime(3, 46, 58))}, // C
        {"12/13/26 9:05:07 AM", LogTime::at(QDate(2026, 12, 13), QTime(9, 5, 7))},    // en_US
        {"12/13/26 9:05:07 PM", LogTime::at(QDate(2026, 12, 13), QTime(21, 5, 7))},
        {"13/12/2026 10:15:00", LogTime::at(QDate(2026, 12, 13), QTime(10, 15))}, // pt_BR
        {"14/12/26 9:30:00", LogTime::at(QDate(2026, 12, 14), QTime(9, 30))},     // es_ES, 2000s
        {"2026-12-14T09:45:00", LogTime::at(QDate(2026, 12, 14), QTime(9, 45))},  // ISO
        {"2026-12-14 09:45:00", LogTime::at(QDate(2026, 12, 14), QTime(9, 45))},
        {"garbage 12:00:00", QDateTime()},
        {"", QDateTime()},
    };
    for (const Case &c : cases) {
        const std::optional<QDateTime> read = LogTime::parse(QString::fromUtf8(c.text));
        // An invalid expected time marks a case where parse must return an empty optional.
        if (c.expected.isValid()) {
            ASSERT_TRUE(read.has_value()) << c.text;
            EXPECT_EQ(*read, c.expected) << c.text;
        } else {
            EXPECT_FALSE(read.has_value()) << c.text;
        }
    }
    // The trailing clock is dropped from the text, giving "garbage"; "no clock" has a blank but no
    // clock, and it is kept whole.
    EXPECT_EQ(LogTime::dayOfUnreadable(QStringLiteral("garbage 12:00:00")), QStringLiteral("garbage"));
    EXPECT_EQ(LogTime::dayOfUnreadable(QStringLiteral("no clock")), QStringLiteral("no clock"));
}

// ---- exports ------------------------------------------------------------------------------------

class ExportTest : public ::testing::Test
{
protected:
    // Exports use only SQLite, with a plain table named log and rows added by each test; m_out is
    // a separate folder, so a test can check that it is left empty.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        writeFile(m_dir.filePath(QStringLiteral("aliases.ini")), "[LocalDB]\r\ndriver=QSQLITE\r\ndatabase=log.db\r\n");
        writeFile(m_dir.filePath(QStringLiteral("log.db")), {});
        m_registry = std::make_unique<DataSourceRegistry>(m_dir.path());
        QSqlDatabase db = m_registry->open(QStringLiteral("LocalDB"), {}, {}, QStringLiteral("setup"));
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(QStringLiteral(
            "CREATE TABLE log (ID INTEGER, Time TEXT, IP TEXT, Function TEXT, Result TEXT, Product TEXT)")));
        m_out = m_dir.filePath(QStringLiteral("out"));
        QDir().mkpath(m_out);
    }
    void TearDown() override
    {
        m_registry->closeThreadConnections();
        // Puts the sheet row limit back to 0 after each test, so a limit set by one test does not
        // reach the next.
        ReportWriter::setSheetDataRowsForTest(0);
    }

    // Appends count rows in one transaction, all with the same time, IP and kind; ids continue
    // from m_next across calls, so m_next is also the total row count.
    void addRows(int count, const QString &product = QStringLiteral("Apple"),
                 const QString &barcode = QStringLiteral("A"))
    {
        QSqlDatabase db = m_registry->open(QStringLiteral("LocalDB"), {}, {}, QStringLiteral("setup"));
        db.transaction();
        QSqlQuery query(db);
        query.prepare(
            QStringLiteral("INSERT INTO log VALUES (?, '2026-12-13T10:00:00', '10.0.0.1', 'Bar Code Read', ?, ?)"));
        for (int i = 0; i < count; ++i) {
            query.addBindValue(m_next++);
            query.addBindValue(barcode);
            query.addBindValue(product);
            ASSERT_TRUE(query.exec());
        }
        db.commit();
    }

    ReportExport::Result run(ReportKind kind, ReportFormat format, const QString &path,
                             std::function<bool()> isCancelled = {})
    {
        ReportExport::Request request;
        request.source = LogSource{QStringLiteral("LocalDB"), {}, {}, QStringLiteral("log")};
        request.query.kind = kind;
        request.format = format;
        request.path = path;
        // The Progress gets an empty first callback and the given cancel check, which is also
        // empty unless a test passes one.
        return ReportExport::run(*m_registry, request, ReportExport::Progress{{}, std::move(isCancelled)});
    }

    QString out(const QString &name) const { return QDir(m_out).filePath(name); }

    QTemporaryDir m_dir;
    std::unique_ptr<DataSourceRegistry> m_registry;
    QString m_out;
    int m_next = 0;
};

TEST_F(ExportTest, CsvQuotesWhatNeedsItAndHtmlEscapesEveryValue)
{
    // The product holds a comma, double quotes and a newline; the barcode holds HTML markup
    // characters.
    addRows(1, QStringLiteral("Tea, \"green\"\nloose"), QStringLiteral("<b>&x"));
    ASSERT_EQ(run(ReportKind::General, ReportFormat::Csv, out("r.csv")).state, ReportExport::Result::State::Done);
    // Each record ends in CRLF while the newline inside the quoted product stays a bare LF; inner
    // quotes are doubled, and the markup barcode needs no CSV quoting.
    EXPECT_EQ(readFile(out("r.csv")),
              "id,time,ip,function,result,product\r\n"
              "0,2026-12-13T10:00:00,10.0.0.1,Bar Code Read,<b>&x,\"Tea, \"\"green\"\"\nloose\"\r\n");

    ASSERT_EQ(run(ReportKind::MostSearched, ReportFormat::Html, out("r.html")).state,
              ReportExport::Result::State::Done);
    const QByteArray html = readFile(out("r.html"));
    EXPECT_TRUE(html.contains("<meta charset=\"utf-8\">"));
    // In HTML the day of the most searched report is shown as "13/12/26", and the markup barcode
    // appears only escaped.
    EXPECT_TRUE(html.contains("<td>13/12/26</td>"));
    EXPECT_TRUE(html.contains("<td>&lt;b&gt;&amp;x</td>"));
    EXPECT_FALSE(html.contains("<b>&x"));
}

TEST(CsvCell, WhatASpreadsheetWouldTakeForAFormulaStaysText)
{
    // A leading =, @, +, -, tab or CR gets an apostrophe in front and the cell is quoted, with
    // inner quotes doubled; "-12" and "-3.5" stay bare, as does a long digit barcode or an = after
    // the first character; an empty string gives an empty cell.
    const struct
    {
        QString text;
        QByteArray cell;
    } cases[] = {
        {QStringLiteral("=1+1"), "\"'=1+1\""},
        {QStringLiteral("@SUM(A1:A9)"), "\"'@SUM(A1:A9)\""},
        {QStringLiteral("+1-1"), "\"'+1-1\""},
        {QStringLiteral("-1+1"), "\"'-1+1\""},
        {QStringLiteral("\t=1"), "\"'\t=1\""},
        {QStringLiteral("\r=1"), "\"'\r=1\""},
        {QStringLiteral("=HYPERLINK(\"x\",\"y\")"), "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
        {QStringLiteral("-12"), "-12"},
        {QStringLiteral("-3.5"), "-3.5"},
        {QStringLiteral("7891234567890"), "7891234567890"},
        {QStringLiteral("a=1"), "a=1"},
        {QStringLiteral("Tea, green"), "\"Tea, green\""},
        {QString(), ""},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(csvCell(row.text), row.cell);
    }
}

TEST_F(ExportTest, ScannedFormulasReachTheCsvFileAsText)
{
    // The same rule applied on a real export: a scanned barcode and product that start like
    // formulas reach the file quoted with an apostrophe.
    addRows(1, QStringLiteral("@SUM(1)"), QStringLiteral("=1+1"));
    ASSERT_EQ(run(ReportKind::General, ReportFormat::Csv, out("r.csv")).state, ReportExport::Result::State::Done);
    EXPECT_EQ(readFile(out("r.csv")), "id,time,ip,function,result,product\r\n"
                                      "0,2026-12-13T10:00:00,10.0.0.1,Bar Code Read,\"'=1+1\",\"'@SUM(1)\"\r\n");
}

TEST_F(ExportTest, SheetKeepsTheLayoutWritesTextAsStringsAndSplitsAtTheRowLimit)
{
    // Three rows: barcode "+1" once and barcode "B" twice, so the most searched report has two
    // rows, with the B group counted 2.
    addRows(1, QStringLiteral("=1+1"), QStringLiteral("+1"));
    addRows(1, QStringLiteral("@x"), QStringLiteral("B"));
    addRows(1, QStringLiteral("@x"), QStringLiteral("B"));
    // Two data rows per sheet, so both report rows still fit on sheet 1.
    ReportWriter::setSheetDataRowsForTest(2);
    const ReportExport::Result result = run(ReportKind::MostSearched, ReportFormat::Xlsx, out("p.xlsx"));
    ASSERT_EQ(result.state, ReportExport::Result::State::Done) << qPrintable(result.error);
    EXPECT_EQ(result.rows, 2);
    const QByteArray strings = zipMember(out("p.xlsx"), "xl/sharedStrings.xml");
    const QByteArray sheet1 = zipMember(out("p.xlsx"), "xl/worksheets/sheet1.xml");
    EXPECT_FALSE(sheet1.isEmpty());
    // Constant-memory sheets write strings inline: no shared strings, no formulas.
    const QByteArray all = strings + sheet1;
    EXPECT_TRUE(all.contains(">Product Report<"));
    for (const char *text :
         {">Data_<", ">Product<", ">Result<", ">contarderesult<", ">=1+1<", ">+1<", ">@x<", ">13/12/26<"})
        EXPECT_TRUE(all.contains(text)) << text;
    EXPECT_FALSE(sheet1.contains("<f>"));
    EXPECT_TRUE(sheet1.contains("<c r=\"A1\""));
    // Cell A1 and cell A3 are both present, and the count of the second report row sits in D4,
    // written as the number 2.
    EXPECT_TRUE(sheet1.contains("<c r=\"A3\""));
    EXPECT_TRUE(sheet1.contains("<c r=\"D4\"")); // the count
    EXPECT_TRUE(sheet1.contains("<v>2</v>"));    // ... as a number

    // Three general rows at two per sheet: a second sheet with the same rows 1 and 3.
    ASSERT_EQ(run(ReportKind::General, ReportFormat::Xlsx, out("g.xlsx")).state, ReportExport::Result::State::Done);
    // With three general rows and two per sheet, the third row goes to sheet 2, which repeats the
    // title, so nothing is written past row 4.
    const QByteArray sheet2 = zipMember(out("g.xlsx"), "xl/worksheets/sheet2.xml");
    EXPECT_TRUE(sheet2.contains(">Servidor Report<"));
    EXPECT_TRUE(sheet2.contains("<c r=\"A4\""));
    EXPECT_FALSE(sheet2.contains("<c r=\"A5\""));
}

TEST_F(ExportTest, PdfHasOnePageEvenEmptyAndANewPageForTheRowThatDoesNotFit)
{
    // Counts page objects in each spacing the PDF writer may use; "/Type /Pages" matches none of
    // the four forms, because each needs a newline, a blank or a slash right after "Page".
    auto pages = [&](const QString &path) {
        const QByteArray pdf = readFile(path);
        return pdf.count("/Type /Page\n") + pdf.count("/Type /Page ") + pdf.count("/Type /Page/")
               + pdf.count("/Type/Page\n");
    };
    // The number of rows the first page holds.
    const int firstPage = ReportPainter::rowsOnPage(0);
    struct Case
    {
        int rows;
        int pages;
    };
    // Rows add up across cases: 0 rows give one page, filling the first page exactly still gives
    // one, and one row more gives two; each file is named after the running total.
    for (const Case c : {Case{0, 1}, Case{firstPage, 1}, Case{1, 2}}) { // rows added to what is there
        addRows(c.rows);
        const QString path = out(QStringLiteral("r%1.pdf").arg(m_next));
        ASSERT_EQ(run(ReportKind::General, ReportFormat::Pdf, path).state, ReportExport::Result::State::Done);
        EXPECT_EQ(ReportPainter::pagesFor(m_next), c.pages);
        EXPECT_EQ(pages(path), c.pages) << m_next << " rows";
    }
}

TEST_F(ExportTest, CancelHalfWayAndAnUnwritableFolderLeaveNoFile)
{
    // Three batches of rows make sure the cancel check is asked more than once; it answers true on
    // its second call.
    addRows(3 * ReportExport::kBatchRows);
    int asked = 0;
    const ReportExport::Result cancelled = run(ReportKind::General, ReportFormat::Xlsx, out("c.xlsx"),
                                               [&] { return ++asked >= 2; });
    EXPECT_EQ(cancelled.state, ReportExport::Result::State::Cancelled);
    // Hidden files count too, so a cancelled export leaves no visible or hidden file behind.
    EXPECT_EQ(QDir(m_out).entryList(QDir::Files | QDir::Hidden), QStringList());

    // A folder that cannot be made (a file stands in its place), whoever runs the test.
    writeFile(m_dir.filePath(QStringLiteral("blocked")), "a file");
    const QString locked = m_dir.filePath(QStringLiteral("blocked/folder"));
    for (ReportFormat format : {ReportFormat::Csv, ReportFormat::Xlsx, ReportFormat::Html, ReportFormat::Pdf}) {
        const ReportExport::Result failed = run(ReportKind::General, format,
                                                QDir(locked).filePath(QStringLiteral("r.") + formatName(format)));
        EXPECT_EQ(failed.state, ReportExport::Result::State::Failed) << qPrintable(formatName(format));
        EXPECT_FALSE(failed.error.isEmpty());
    }
    QStringList left;
    // Searches the whole temporary folder, subfolders too, for any r.* file or hidden .r.* file
    // left by the four failed exports.
    for (QDirIterator it(m_dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        if (const QString name = it.nextFileInfo().fileName(); name.startsWith("r.") || name.startsWith(".r."))
            left << name;
    EXPECT_EQ(left, QStringList());
}

} // namespace
