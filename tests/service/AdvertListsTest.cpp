// The advert and pre-image list rules on their own: what a list may hold before it is sent, the
// list files' bytes, and pre-image lists read back from a terminal.
#include "content/AdvertLists.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Creates Images holding promo.png and second.png, one byte each, enough for the existence checks.
class AdvertListRules : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath(QStringLiteral("Images"));
        for (const char *name : {"promo.png", "second.png"}) {
            QFile file(QDir(m_dir.path()).filePath(QStringLiteral("Images/") + QLatin1String(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
    }
    QTemporaryDir m_dir;
};

// Builds a row with pause, loop and location empty unless given.
AdvertRow row(const QString &file, const QString &pause = {}, const QString &loop = {}, const QString &location = {})
{
    return AdvertRow{file, pause, loop, location};
}

} // namespace

TEST_F(AdvertListRules, ARefusalNamesTheFirstBadRowAndField)
{
    using Kind = AdvertLists::Kind;
    const ImagesFolder images(m_dir.path());
    QList<AdvertRow> manyRows;
    // 255 equal rows: refused as a whole (row 0, field "rows") for Kv750, accepted for Kv740.
    for (int i = 0; i < 255; ++i)
        manyRows.append(row(QStringLiteral("promo.png")));
    struct Case
    {
        const char *name;
        Kind kind;
        QList<AdvertRow> rows;
        // Rows here are counted from 1, so the second row of "missing file" is row 2, unlike the
        // zero-based rows[1] of the API.
        int row; // 0: the list; -1: accepted
        const char *field;
    };
    const std::vector<Case> cases{
        {"two good rows", Kind::Kv740, {row("promo.png", "5", "3"), row("second.png")}, -1, ""},
        {"missing file", Kind::Kv740, {row("promo.png"), row("gone.png")}, 2, "file"},
        {"folder escape", Kind::Kv740, {row("../x")}, 1, "file"},
        {"Windows folder", Kind::Kv750, {row("a\\promo.png")}, 1, "file"},
        {"bar in a name", Kind::Kv740, {row("a|b")}, 1, "file"},
        {"control character", Kind::Kv740, {row(QStringLiteral("a\tb.png"))}, 1, "file"},
        {"outside Windows-1252", Kind::Kv740, {row(QStringLiteral("\u4e2d.png"))}, 1, "file"},
        {"300-character name", Kind::Kv740, {row(QString(300, QLatin1Char('a')))}, 1, "file"},
        {"empty name mid-list", Kind::Kv740, {row("promo.png"), row(""), row("second.png")}, 2, "file"},
        {"pause 5x", Kind::Kv740, {row("promo.png", "5x")}, 1, "pause"},
        {"loop over 65535", Kind::Kv750, {row("promo.png", "1", "65536")}, 1, "loop"},
        {"negative pause", Kind::Kv750, {row("promo.png", "-1")}, 1, "pause"},
        {"255 ks710mgr rows", Kind::Kv750, manyRows, 0, "rows"},
        {"255 KV740 rows", Kind::Kv740, manyRows, -1, ""},
        {"no rows", Kind::Kv740, {}, 0, "rows"},
        {"card 0", Kind::Kv760M, {row("promo.png", {}, {}, "SDCARD0")}, 1, "location"},
        {"card 100", Kind::Kv760M, {row("promo.png", {}, {}, "SDCARD100")}, 1, "location"},
        {"lower-case memory", Kind::Kv760M, {row("promo.png", {}, {}, "int_mem")}, 1, "location"},
        {"card 12 and memory",
         Kind::Kv760M,
         {row("promo.png", {}, {}, "SDCARD12"), row("second.png", {}, {}, "INT_MEM")},
         -1,
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty optional means the list is accepted; otherwise it holds the row, field and
        // error text.
        const std::optional<ListRefusal> refusal = AdvertLists::checkAdverts(c.kind, c.rows, images);
        if (c.row < 0) {
            EXPECT_FALSE(refusal) << qPrintable(refusal->error);
            continue;
        }
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->row, c.row) << qPrintable(refusal->error);
        EXPECT_EQ(refusal->field, QLatin1String(c.field)) << qPrintable(refusal->error);
    }
}

TEST_F(AdvertListRules, ListLinesFitTheTerminalsBuffer)
{
    const ImagesFolder images(m_dir.path());
    // A name that fits the remote folder's 127 bytes but whose list line, with five-digit pause
    // and loop, is longer than 253 characters cannot exist; a long name alone is what is refused.
    const QString longest = QString(127 - 8, QLatin1Char('a')); // "\Images\" + name = 127 bytes
    // An empty file with the longest name, created so the existence check passes and only the
    // length decides.
    QFile file(images.filePath(longest));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // 119 characters with five-digit pause and loop is accepted; one more character is refused
    // even with empty cells.
    EXPECT_FALSE(AdvertLists::checkAdverts(AdvertLists::Kind::Kv740, {row(longest, "65535", "65535")}, images));
    EXPECT_TRUE(AdvertLists::checkAdverts(AdvertLists::Kind::Kv740, {row(longest + QLatin1Char('b'))}, images));
}

TEST(AdvertListFiles, AreWindows1252WithCrLfAndCellsAsTheyStand)
{
    // é becomes the single byte 0xE9. Each row is written as "|file|pause|loop|" with empty cells
    // kept empty, between "<" and ">" lines ending in CR LF.
    EXPECT_EQ(AdvertLists::imagesCfg({row(QStringLiteral("café.png"), "5", "3"), row("b.png")}),
              QByteArray("<\r\n|caf\xe9.png|5|3|\r\n|b.png|||\r\n>\r\n"));
    EXPECT_EQ(AdvertLists::preImageCfg({"a.bmp", "b.jpg"}), QByteArray("<\r\na.bmp\r\nb.jpg\r\n>\r\n"));
    // An empty list still has its opening and closing lines.
    EXPECT_EQ(AdvertLists::preImageCfg({}), QByteArray("<\r\n>\r\n"));
}

TEST(AdvertListFiles, CellNumbersAreEmptyOrDigitsUpTo65535)
{
    // An empty cell reads as 0 and leading zeros are allowed ("007" is 7). Spaces, signs,
    // exponents and values above 65535 give no number.
    const std::vector<std::pair<QString, std::optional<int>>> cases{{"", 0},
                                                                    {"0", 0},
                                                                    {"007", 7},
                                                                    {"65535", 65535},
                                                                    {"65536", std::nullopt},
                                                                    {"5x", std::nullopt},
                                                                    {" 5", std::nullopt},
                                                                    {"-1", std::nullopt},
                                                                    {"1e3", std::nullopt},
                                                                    {"999999", std::nullopt}};
    for (const auto &[cell, expected] : cases)
        EXPECT_EQ(AdvertLists::cellNumber(cell), expected) << qPrintable(cell);
}

TEST(MediaLocation, TheCardBoxKeepsDigitsOneToNineOfItsFirstTwoCharacters)
{
    // Only the first two characters count, and zeros and letters in them are dropped: "345" keeps
    // "34", "a7" and "07" keep "7", and a non-ASCII digit gives nothing.
    const std::vector<std::pair<QString, QString>> cards{
        {"0", ""}, {"12a", "12"}, {"345", "34"}, {"1", "1"}, {"a7", "7"}, {"07", "7"}, {"", ""}, {"٢", ""}};
    for (const auto &[typed, kept] : cards)
        EXPECT_EQ(AdvertLists::cardNumberText(typed), kept) << qPrintable(typed);
    // OK: the internal memory, or the card (the first one when the box is empty); every result is a
    // location the send accepts.
    const std::vector<std::tuple<bool, QString, QString>> locations{{false, "12", "INT_MEM"},
                                                                    {true, "", "SDCARD1"},
                                                                    {true, "0", "SDCARD1"},
                                                                    {true, "2", "SDCARD2"},
                                                                    {true, "99", "SDCARD99"}};
    for (const auto &[onCard, card, location] : locations)
        EXPECT_EQ(AdvertLists::mediaLocation(onCard, card), location) << qPrintable(card);
}

TEST(ReceivedPreImageList, GivesTheNamesInOrderOrWhyNot)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QStringList names;
        bool isError;
    };
    // Names are read only between the first "<" line and the next ">" line, skipping empty lines
    // and the "<x" line. Any error gives no names at all.
    const std::vector<Case> cases{
        {"CR LF", "<\r\na.bmp\r\nb.jpg\r\n>\r\n", {"a.bmp", "b.jpg"}, false},
        {"LF only", "<\na.bmp\nb.jpg\n>\n", {"a.bmp", "b.jpg"}, false},
        {"any extension", "<\r\nphoto.jpeg\r\nb.png\r\n>\r\n", {"photo.jpeg", "b.png"}, false},
        {"no closing line", "<\r\na.bmp\r\nb.jpg", {"a.bmp", "b.jpg"}, false},
        {"empty lines and a second opening", "<\r\n\r\n<x\r\na.bmp\r\n\r\n>\r\nafter.bmp\r\n", {"a.bmp"}, false},
        {"empty list", "<\r\n>\r\n", {}, false},
        {"Windows-1252 name", "<\r\ncaf\xe9.png\r\n>\r\n", {QStringLiteral("café.png")}, false},
        {"leaves the folder", "<\r\na.bmp\r\n../x\r\n>\r\n", {}, true},
        {"a bar", "<\r\na|b.bmp\r\n>\r\n", {}, true},
        {"over 10 000 bytes", "<\r\n" + QByteArray(10000, 'x') + "\r\n>\r\n", {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AdvertLists::ReceivedList list = AdvertLists::parsePreImageList(c.bytes);
        EXPECT_EQ(!list.error.isEmpty(), c.isError) << qPrintable(list.error);
        EXPECT_EQ(list.names, c.names);
    }
}
