// The TXT tables: the file format both ways, the size limit, atomic saves, and the barcode index
// through edits.
#include "queries/TxtTable.h"
#include "core/Windows1252.h"

#include "QueriesTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace queriestest;

namespace {

// One line and the cells splitLine must give for it with five columns.
struct LineCase
{
    const char *name;
    QByteArray line;
    QStringList cells;
};

class TxtLineTest : public ::testing::TestWithParam<LineCase>
{};

// With five columns, each field must end with a bar: text after the last bar, a trailing CR
// included, is dropped, as are fields past the fifth, and bytes read as Windows-1252 (\xe3 gives
// ã, \x80 gives €).
TEST_P(TxtLineTest, ReadsTheFieldsEachFollowedByABar)
{
    const LineCase &c = GetParam();
    EXPECT_EQ(TxtTable::splitLine(c.line.constData(), c.line.size(), 5), c.cells);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TxtLineTest,
    ::testing::Values(LineCase{"ThreeFields", "a|b|c|", {"a", "b", "c"}},
                      LineCase{"NoTrailingBarLosesTheLastField", "a|b|c", {"a", "b"}},
                      LineCase{"TextAfterTheLastBarAndCrAreIgnored", "a|b|\r", {"a", "b"}},
                      LineCase{"EmptyFieldsKeepTheirPlace", "|x||", {"", "x", ""}},
                      LineCase{"EmptyLineWritesNoCell", "", {}},
                      LineCase{"FieldsBeyondTheColumnsAreDropped", "1|2|3|4|5|6|7|", {"1", "2", "3", "4", "5"}},
                      LineCase{"Windows1252", "P\xe3o|\x80 1|", {QStringLiteral("Pão"), QStringLiteral("€ 1")}}),
    [](const auto &info) { return std::string(info.param.name); });

// Each test gets its own temporary folder; path() names a file in it, by default the product file.
class TxtTableFile : public ::testing::Test
{
protected:
    QString path(const char *name = TxtTable::kProductFile) const { return m_dir.filePath(QLatin1String(name)); }

    // Writes the bytes to the product file and requires a full load, printing the loader's error
    // otherwise.
    void load(TxtTable &table, const QByteArray &bytes)
    {
        writeFile(path(), bytes);
        QString error;
        ASSERT_EQ(table.load(path(), &error), TxtTable::LoadStatus::Loaded) << qPrintable(error);
    }

    QTemporaryDir m_dir;
};

// With four columns, "1|Café|5|" fills three cells, "2|x|" two and the empty line none; save pads
// every row to four fields, so row 0 becomes "1|Caf\xe9|5||" and the empty row "||||", each ending
// in CRLF and still in Windows-1252.
TEST_F(TxtTableFile, SavesEveryColumnOfEveryRowAndReadsItBack)
{
    TxtTable table(4);
    load(table, "1|Caf\xe9|5|\r\n2|x|\r\n\r\n");
    ASSERT_EQ(table.dataRowCount(), 3);
    EXPECT_EQ(table.rowCells(0), QStringList({"1", QStringLiteral("Café"), "5"}));
    EXPECT_EQ(table.rowCells(2), QStringList()) << "an empty line is an empty row";
    QString error;
    ASSERT_TRUE(table.save(path(), &error)) << qPrintable(error);
    EXPECT_EQ(readFile(path()), QByteArray("1|Caf\xe9|5||\r\n2|x|||\r\n||||\r\n"));

    // Reading the saved file back gives row 0 all four cells, the padded empty one included.
    TxtTable again(4);
    ASSERT_EQ(again.load(path(), &error), TxtTable::LoadStatus::Loaded);
    EXPECT_EQ(again.rowCells(0), QStringList({"1", QStringLiteral("Café"), "5", ""}));
}

// Both counts are 1, so the one blank row of an empty file is the whole model, with no further row
// added.
TEST_F(TxtTableFile, EmptyFileGivesOneBlankRow)
{
    TxtTable table(13);
    load(table, "");
    EXPECT_EQ(table.dataRowCount(), 1);
    EXPECT_EQ(table.rowCount(), 1);
}

// A load that fails leaves the rows loaded before untouched, and its error names the file.
TEST_F(TxtTableFile, MissingOrOversizedFilesLeaveTheTableAsItWas)
{
    TxtTable table(2);
    load(table, "1|one|\r\n");
    QString error;
    EXPECT_EQ(table.load(path("BD/missing.txt"), &error), TxtTable::LoadStatus::Unreadable);
    EXPECT_TRUE(error.contains(QStringLiteral("missing.txt"))) << qPrintable(error);

    // One block over the limit is refused; exactly at the limit is read.
    const qint64 limit = 4 * TxtTable::kBlockBytes;
    // The limit is four blocks: a file of five blocks is refused, while one byte less, still above
    // the limit, loads.
    writeFile(path("BD/big.txt"), QByteArray(limit + TxtTable::kBlockBytes, 'x'));
    EXPECT_EQ(table.load(path("BD/big.txt"), &error, limit), TxtTable::LoadStatus::TooLarge);
    EXPECT_EQ(table.rowCells(0), QStringList({"1", "one"}));
    writeFile(path("BD/big.txt"), QByteArray(limit + TxtTable::kBlockBytes - 1, 'x'));
    EXPECT_EQ(table.load(path("BD/big.txt"), &error, limit), TxtTable::LoadStatus::Loaded);
}

// An edit through setData followed by save rewrites the file whole; the folder listing afterwards
// holds only pricetab.txt, the product file.
TEST_F(TxtTableFile, SaveReplacesTheFileWhole)
{
    TxtTable table(2);
    load(table, "1|one|\r\n");
    ASSERT_TRUE(table.setData(table.index(0, 1), QStringLiteral("uno")));
    QString error;
    ASSERT_TRUE(table.save(path(), &error));
    EXPECT_EQ(readFile(path()), QByteArray("1|uno|\r\n"));
    EXPECT_EQ(QDir(QFileInfo(path()).absolutePath()).entryList(QDir::Files), QStringList({"pricetab.txt"}))
        << "no temporary file is left behind";
}

// A bar or a line break inside a cell would shift or split the row on save, so setData refuses
// each and the row stays as loaded.
TEST_F(TxtTableFile, CellsThatWouldSplitTheRowAreRefused)
{
    TxtTable table(2);
    load(table, "1|one|\r\n");
    for (const QString &text : {QStringLiteral("a|b"), QStringLiteral("a\r\nb"), QStringLiteral("a\nb")})
        EXPECT_FALSE(table.setData(table.index(0, 1), text)) << qPrintable(text);
    EXPECT_EQ(table.rowCells(0), QStringList({"1", "one"}));
}

// Rows 0 and 2 share barcode A; the first answers, and a lower-case a finds nothing.
TEST_F(TxtTableFile, IndexAnswersTheFirstMatchThroughEdits)
{
    TxtTable table(2);
    load(table, "A|first|\r\nB|second|\r\nA|duplicate|\r\n");
    EXPECT_EQ(table.findFirst(QStringLiteral("A"))->at(1), QStringLiteral("first"));
    EXPECT_FALSE(table.findFirst(QStringLiteral("a"))) << "barcodes compare case-sensitively";

    // Renaming the first A hands A over to the later duplicate.
    ASSERT_TRUE(table.setData(table.index(0, 0), QStringLiteral("C")));
    EXPECT_EQ(table.findFirst(QStringLiteral("A"))->at(1), QStringLiteral("duplicate"));
    EXPECT_EQ(table.findFirst(QStringLiteral("C"))->at(1), QStringLiteral("first"));

    // A new row above takes precedence once it holds the barcode.
    ASSERT_TRUE(table.insertRows(0, 1));
    ASSERT_TRUE(table.setData(table.index(0, 0), QStringLiteral("A")));
    ASSERT_TRUE(table.setData(table.index(0, 1), QStringLiteral("new")));
    EXPECT_EQ(table.findFirst(QStringLiteral("A"))->at(1), QStringLiteral("new"));

    // After the insert the rows are new A, C, B and duplicate A; removing the first two leaves B
    // and the duplicate, which answers for A again.
    ASSERT_TRUE(table.removeRows(0, 2));
    EXPECT_EQ(table.findFirst(QStringLiteral("A"))->at(1), QStringLiteral("duplicate"));
    EXPECT_FALSE(table.findFirst(QStringLiteral("C")));
    EXPECT_EQ(table.findFirst(QStringLiteral("B"))->at(1), QStringLiteral("second"));
}

// The index is sized from the first lines' length: files whose first lines are long (fewer rows
// guessed than there are) or short (more) index every row, the first of duplicates answering.
TEST_F(TxtTableFile, IndexHoldsEveryRowWhateverTheFirstLinesSuggest)
{
    // Each case sets how many leading lines are padded and how many numbered rows follow, before a
    // last row that repeats barcode 7.
    struct Case
    {
        const char *name;
        int longLines; // leading lines padded to ~70 000 bytes, over the length sample
        int rows;
    };
    // Three leading lines of about 70 000 bytes, all lines short, and a file of one numbered row
    // plus the duplicate.
    for (const Case &c :
         {Case{"long first lines", 3, 50000}, Case{"short first lines", 0, 50000}, Case{"a single line", 0, 1}}) {
        SCOPED_TRACE(c.name);
        QByteArray bytes;
        for (int row = 0; row < c.rows; ++row) {
            bytes += QByteArray::number(row) + "|item " + QByteArray::number(row) + "|";
            if (row < c.longLines)
                bytes += QByteArray(70000, 'x') + "|";
            bytes += "\r\n";
        }
        bytes += "7|duplicate|\r\n";
        TxtTable table(2);
        writeFile(path(), bytes);
        QString error;
        // The size limit is one byte over the file, so only the index is under test.
        ASSERT_EQ(table.load(path(), &error, bytes.size() + 1), TxtTable::LoadStatus::Loaded) << qPrintable(error);
        int missing = 0;
        for (int row = 0; row < c.rows; ++row)
            missing += table.findFirstRow(QString::number(row)) == row ? 0 : 1;
        EXPECT_EQ(missing, 0);
        // Only files with a row 7 have a first 7 to compare with the appended duplicate.
        if (c.rows > 7) {
            EXPECT_EQ(table.findFirst(QStringLiteral("7"))->at(1), QStringLiteral("item 7"));
        }
        // "duplicate" sits in the second column, not the barcode one, so it is not indexed.
        EXPECT_EQ(table.findFirstRow(QStringLiteral("duplicate")), -1);
        // c.rows is one past the last barcode written, so no row holds it.
        EXPECT_EQ(table.findFirstRow(QString::number(c.rows)), -1);
    }
}

} // namespace
