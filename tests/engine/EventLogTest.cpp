/*
 * Checks logging to the memo and to a log table. A parameterized table compares each line built by
 * EventLog and Printable with its exact expected text: timestamps in three locales, quoting of
 * driver barcodes and escaping of control characters. One test drives the memo buffer across its
 * trim points. LogTableTest opens a SQLite alias through DataSourceRegistry, creates a table whose
 * name has a space, and feeds a LogRowWriter from one or many threads. It then reads back row
 * numbers, columns, diagnostics and OperationsMetrics counters, calling flush before every read.
 */
#include "core/EventLog.h"
#include "core/OperationsMetrics.h"
#include "core/Printable.h"
#include "engine/LogRowWriter.h"
#include "queries/DataSourceRegistry.h"

#include <QDir>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Kind = EventLog::EventKind;

// One expected memo line: name labels the case, line is what the code built, expected is the exact
// text it must equal.
struct LineCase
{
    const char *name;
    QString line;
    QString expected;
};

// gtest prints a failing parameter through PrintTo; only the case name is shown.
void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

class MemoLineFormat : public ::testing::TestWithParam<LineCase>
{};

TEST_P(MemoLineFormat, MatchesTheOperatorsLog) { EXPECT_EQ(GetParam().line, GetParam().expected); }

// The expected pt_BR timestamp, also fed into every line builder, so the lines can be compared
// whole.
const QString kD = QStringLiteral("13/12/2026 09:05:07");
const QString kIp = QStringLiteral("192.168.0.40");

// The last argument makes each case's name the test suffix, so names must stay letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, MemoLineFormat,
    ::testing::Values(
        LineCase{"ks740_barcode", EventLog::barcodeLine(kD, kIp, "7891000100103", false),
                 "13/12/2026 09:05:07 - 192.168.0.40 - Bar Code Read: 7891000100103"},
        LineCase{"driver_barcode_quoted", EventLog::barcodeLine(kD, kIp, "7891000100103", true),
                 "13/12/2026 09:05:07 - 192.168.0.40 - Bar Code Read: \"7891000100103\""},
        LineCase{"card", EventLog::cardLine(kD, kIp, "00123"), "13/12/2026 09:05:07 - 192.168.0.40 - Read Card :00123"},
        LineCase{"key", EventLog::keyLine(kD, kIp, "F1"), "13/12/2026 09:05:07 - 192.168.0.40 - Key Pressed: F1"},
        LineCase{"operator_send", EventLog::terminalLine(kD, kIp, EventLog::kindText(Kind::TextSent)),
                 "13/12/2026 09:05:07 - 192.168.0.40 - Text Sent"},
        LineCase{"status", EventLog::statusLine(kD, "Server started successfully."),
                 "13/12/2026 09:05:07 - Server started successfully."},
        // The log shows the clock time without a time zone, in the locale's order.
        LineCase{"timestamp_pt_BR",
                 EventLog::timestamp(QDateTime(QDate(2026, 12, 13), QTime(9, 5, 7)), QLocale("pt_BR")), kD},
        LineCase{"timestamp_en_US",
                 EventLog::timestamp(QDateTime(QDate(2026, 12, 13), QTime(9, 5, 7)), QLocale("en_US")),
                 "12/13/26 9:05:07 AM"},
        LineCase{"timestamp_es_ES",
                 EventLog::timestamp(QDateTime(QDate(2026, 12, 13), QTime(19, 5, 7)), QLocale("es_ES")),
                 "13/12/26 19:05:07"},
        // What a terminal sends cannot drive the console: control characters are shown escaped.
        LineCase{"barcode_with_escape_sequences",
                 EventLog::barcodeLine(kD, kIp, QStringLiteral("\x1b]0;owned\x07\x1b[2J789"), false),
                 "13/12/2026 09:05:07 - 192.168.0.40 - Bar Code Read: \\x1b]0;owned\\x07\\x1b[2J789"},
        LineCase{"driver_barcode_cannot_start_a_line",
                 EventLog::barcodeLine(kD, kIp, QStringLiteral("1\r\n13/12/2026 - forged"), true),
                 "13/12/2026 09:05:07 - 192.168.0.40 - Bar Code Read: \"1\\x0d\\x0a13/12/2026 - forged\""},
        LineCase{"card_with_a_nul", EventLog::cardLine(kD, kIp, QString::fromUtf16(u"12\0" "34", 5)),
                 "13/12/2026 09:05:07 - 192.168.0.40 - Read Card :12\\x0034"},
        LineCase{"key_del_and_c1", EventLog::keyLine(kD, kIp, QString::fromUtf16(u"\x7f\x9b", 2)),
                 "13/12/2026 09:05:07 - 192.168.0.40 - Key Pressed: \\x7f\\x9b"},
        LineCase{"printable_text_unchanged", Printable::escaped(QStringLiteral("Pão \\x1b 7891 € ™")),
                 QStringLiteral("Pão \\x1b 7891 € ™")},
        LineCase{"line_breaks_kept_when_asked",
                 Printable::escaped(QStringLiteral("one\r\ntwo\tthree"), Printable::LineBreaks::Keep),
                 "one\r\ntwo\\x09three"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MemoBuffer, TrimsFiveHundredOldestLinesWhenTheThousandAndFirstArrives)
{
    EventLog log;
    int appended = 0;
    // appended holds the number of the last line added; each call appends numbered lines until
    // that number reaches count.
    auto appendUpTo = [&](int count) {
        while (appended < count)
            log.appendMemoLine(QStringLiteral("line %1").arg(++appended));
    };

    appendUpTo(1000);
    EXPECT_EQ(log.memoLines().size(), 1000) << "the 1000th line deletes nothing";

    appendUpTo(1001);
    QStringList lines = log.memoLines();
    ASSERT_EQ(lines.size(), 501);
    EXPECT_EQ(lines.first(), QStringLiteral("line 501"));
    EXPECT_EQ(lines.last(), QStringLiteral("line 1001"));

    appendUpTo(1500);
    EXPECT_EQ(log.memoLines().size(), 1000) << "the next trim comes 500 appends later";
    appendUpTo(1501);
    EXPECT_EQ(log.memoLines().size(), 501);

    // A text with a line break is two lines of the memo.
    log.appendMemoLine(QStringLiteral("The action cannot be carried through.\nIt configures..."));
    // The 501 lines plus the two halves of the split text give 503.
    lines = log.memoLines();
    EXPECT_EQ(lines.size(), 503);
    EXPECT_EQ(lines.last(), QStringLiteral("It configures..."));

    // Any other control character in a line is shown escaped, and the lines come back as shown.
    EXPECT_EQ(log.appendMemoLine(QStringLiteral("a\x1b[2Jb\nc\x00" "d")),
              QStringList({QStringLiteral("a\\x1b[2Jb"), QStringLiteral("c\\x00d")}));
    // The memo keeps the escaped form that appendMemoLine returned. In the literal above, "\x00"
    // "d" is split because a hex escape would otherwise take in the d.
    EXPECT_EQ(log.memoLines().last(), QStringLiteral("c\\x00d"));
}

class LogTableTest : public ::testing::Test
{
protected:
    // The table name holds a space and is quoted in SQL; rows written through the settings must
    // land in it.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("BD")));
        m_registry = std::make_unique<DataSourceRegistry>(m_dir.path());
        QString error;
        m_db = m_registry->open(QStringLiteral("VarnelDB"), QString(), QString(), "test", &error);
        ASSERT_TRUE(m_db.isOpen()) << qPrintable(error);
        ASSERT_TRUE(QSqlQuery(m_db).exec(QStringLiteral(
            "CREATE TABLE \"Log Table\" (ID INTEGER, Time TEXT, IP TEXT, Function TEXT, Result TEXT, Product TEXT)")));
        m_settings.ckHabLog = true;
        m_settings.Alias = QStringLiteral("VarnelDB");
        m_settings.TbLog = QStringLiteral("Log Table");
        // The writer may report from whichever thread writes, so diagnostics are appended under a
        // mutex.
        m_writer = std::make_unique<LogRowWriter>(*m_registry, [this](const QString &line) {
            const std::lock_guard lock(m_diagnosticsMutex);
            m_diagnostics << line;
        });
    }

    void TearDown() override
    {
        // The writer goes first, then this test's handle, then the registry's connections on this
        // thread.
        m_writer.reset();
        m_db = QSqlDatabase();
        if (m_registry)
            m_registry->closeThreadConnections();
    }

    static LogRow barcodeRow(const QString &barcode)
    {
        // Fields in column order: time, IP, function, result (the barcode), product.
        return {kD, kIp, EventLog::kindText(Kind::BarCodeRead), barcode, QStringLiteral("Café 500 g")};
    }

    // Ids in ascending order; rows with a NULL id are left out.
    std::vector<qint64> numbers()
    {
        std::vector<qint64> result;
        QSqlQuery query(m_db);
        EXPECT_TRUE(query.exec(QStringLiteral("SELECT ID FROM \"Log Table\" WHERE ID IS NOT NULL ORDER BY ID")));
        while (query.next())
            result.push_back(query.value(0).toLongLong());
        return result;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<DataSourceRegistry> m_registry;
    QSqlDatabase m_db;
    Settings m_settings;
    std::unique_ptr<LogRowWriter> m_writer;
    std::mutex m_diagnosticsMutex;
    QStringList m_diagnostics;
};

TEST_F(LogTableTest, RowsFromManyThreadsAreNumberedWithoutGapsOrDuplicates)
{
    // 8 lanes of 40 rows give 320 rows, which must be numbered 0 to 319 with each number used
    // once.
    constexpr int kThreads = 8;
    constexpr int kRowsEach = 40;
    std::vector<std::unique_ptr<QThread>> lanes;
    for (int lane = 0; lane < kThreads; ++lane) {
        lanes.emplace_back(QThread::create([this, lane] {
            for (int i = 0; i < kRowsEach; ++i)
                m_writer->write(m_settings, barcodeRow(QStringLiteral("%1-%2").arg(lane).arg(i)));
        }));
        lanes.back()->start();
    }
    // The written-rows counter is compared as a difference, since other tests in the process also
    // add to it.
    const std::uint64_t writtenBefore = OperationsMetrics::instance().logRowsWrittenTotal();
    for (auto &lane : lanes)
        ASSERT_TRUE(lane->wait());
    m_writer->flush();
    EXPECT_EQ(OperationsMetrics::instance().logRowsWrittenTotal() - writtenBefore, kThreads * kRowsEach);
    EXPECT_EQ(OperationsMetrics::instance().sourceUp(OperationsMetrics::SourceRole::Log, "VarnelDB"), 1);

    std::vector<qint64> expected(kThreads * kRowsEach);
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<qint64>(i);
    EXPECT_EQ(numbers(), expected);
    EXPECT_TRUE(m_diagnostics.isEmpty()) << qPrintable(m_diagnostics.join(u'\n'));

    // Result "3-7" is lane 3's row with i = 7; its other columns must match barcodeRow.
    QSqlQuery query(m_db);
    ASSERT_TRUE(query.exec(QStringLiteral("SELECT Time, IP, Function, Result, Product FROM \"Log Table\" "
                                          "WHERE Result = '3-7'")));
    ASSERT_TRUE(query.next());
    EXPECT_EQ(query.value(0).toString(), kD);
    EXPECT_EQ(query.value(1).toString(), kIp);
    EXPECT_EQ(query.value(2).toString(), QStringLiteral("Bar Code Read"));
    EXPECT_EQ(query.value(4).toString(), QStringLiteral("Café 500 g"));
}

TEST_F(LogTableTest, NumbersContinueFromTheHighestRowEvenAfterAnEmptyNumber)
{
    m_writer->write(m_settings, barcodeRow("first"));
    m_writer->flush();
    EXPECT_EQ(numbers(), std::vector<qint64>({0}));

    // Rows numbered 41 and NULL are inserted behind the writer; the next row gets 42, one above
    // the highest, and the NULL row is ignored.
    ASSERT_TRUE(QSqlQuery(m_db).exec(QStringLiteral(
        "INSERT INTO \"Log Table\" VALUES (41, '', '', 'Text Sent', '', ''), (NULL, '', '', 'Text Sent', '', '')")));
    m_writer->write(m_settings, barcodeRow("next"));
    m_writer->flush();
    EXPECT_EQ(numbers(), std::vector<qint64>({0, 41, 42}));
}

TEST_F(LogTableTest, LoggingOffWritesNoRows)
{
    // With logging off, neither a row nor a diagnostic is produced.
    m_settings.ckHabLog = false;
    m_writer->write(m_settings, barcodeRow("ignored"));
    m_writer->flush();
    EXPECT_TRUE(numbers().empty());
    EXPECT_TRUE(m_diagnostics.isEmpty());
}

TEST_F(LogTableTest, MissingTableDropsTheRowsAndSaysSoOnce)
{
    const OperationsMetrics &metrics = OperationsMetrics::instance();
    const std::uint64_t lostBefore = metrics.logRowsLostTotal();
    const std::uint64_t writtenBefore = metrics.logRowsWrittenTotal();
    // No table named nolog exists, so both writes fail.
    m_settings.TbLog = QStringLiteral("nolog");
    m_writer->write(m_settings, barcodeRow("a"));
    m_writer->write(m_settings, barcodeRow("b"));
    m_writer->flush();
    EXPECT_TRUE(numbers().empty());
    // Two failed rows give a single diagnostic, which names the table and the alias in quotes.
    ASSERT_EQ(m_diagnostics.size(), 1) << qPrintable(m_diagnostics.join(u'\n'));
    EXPECT_TRUE(m_diagnostics.first().contains(QLatin1String("\"nolog\"")));
    EXPECT_TRUE(m_diagnostics.first().contains(QLatin1String("\"VarnelDB\"")));
    // What an alert reads: the rows counted lost, the source down until a write succeeds again.
    EXPECT_EQ(metrics.logRowsLostTotal() - lostBefore, 2u);
    EXPECT_EQ(metrics.logRowsWrittenTotal(), writtenBefore);
    EXPECT_EQ(metrics.sourceUp(OperationsMetrics::SourceRole::Log, "VarnelDB"), 0);
    // Back on the real table, one written row counts as written and sets the source up again.
    m_settings.TbLog = QStringLiteral("Log Table");
    m_writer->write(m_settings, barcodeRow("c"));
    m_writer->flush();
    EXPECT_EQ(metrics.logRowsWrittenTotal() - writtenBefore, 1u);
    EXPECT_EQ(metrics.sourceUp(OperationsMetrics::SourceRole::Log, "VarnelDB"), 1);
}

} // namespace
