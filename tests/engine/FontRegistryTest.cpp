// The Fonts folder's list of fonts sent: recording into a missing, repeated, case-differing or
// unterminated list, two threads recording at once, the names a font may have, and the folder's
// *.ttf files in order.
#include "content/FontRegistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

namespace {

// An absent file reads as the marker <missing>, so a missing list and an empty one compare
// differently.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// One recording scenario: before is the list's starting bytes, records the names recorded in
// order, after the exact bytes expected and sent the names read back.
struct RecordCase
{
    const char *name;
    std::optional<QByteArray> before; // none: no Fonts_Sent.txt (nor Fonts folder)
    QStringList records;
    QByteArray after;
    QStringList sent;
};

// Labels a failing case by its name; the names have spaces, so they are not used as test suffixes.
void PrintTo(const RecordCase &c, std::ostream *os) { *os << c.name; }

class FontRecords : public ::testing::TestWithParam<RecordCase>
{};

// Each case runs in a fresh folder. The Fonts folder and list are made only when before is set, so
// the first case also checks that record creates both.
TEST_P(FontRecords, AppendEachNameOnceOnItsOwnLine)
{
    const RecordCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const FontRegistry registry(dir.path());
    if (c.before) {
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Fonts")));
        QFile file(registry.sentFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*c.before);
    }
    for (const QString &name : c.records) {
        QString error;
        // Every record must succeed, including repeats, which write nothing.
        EXPECT_TRUE(registry.record(name, &error)) << qPrintable(error);
    }
    EXPECT_EQ(readAll(registry.sentFilePath()), c.after);
    EXPECT_EQ(registry.sent(), c.sent);
}

INSTANTIATE_TEST_SUITE_P(Cases, FontRecords,
                         ::testing::Values(RecordCase{"missing file: created by the first record",
                                                      std::nullopt,
                                                      {"swz721m.ttf"},
                                                      "swz721m.ttf\r\n",
                                                      {"swz721m.ttf"}},
                                           RecordCase{"repeated name: one line",
                                                      "a.ttf\r\n",
                                                      {"b.ttf", "a.ttf", "b.ttf"},
                                                      "a.ttf\r\nb.ttf\r\n",
                                                      {"a.ttf", "b.ttf"}},
                                           RecordCase{"names differing in case: two lines",
                                                      QByteArray(),
                                                      {"Arial.ttf", "arial.ttf", "Arial.ttf"},
                                                      "Arial.ttf\r\narial.ttf\r\n",
                                                      {"Arial.ttf", "arial.ttf"}},
                                           RecordCase{"no final CR LF: the record starts a new line",
                                                      "a.ttf\r\nb.ttf",
                                                      {"c.ttf"},
                                                      "a.ttf\r\nb.ttf\r\nc.ttf\r\n",
                                                      {"a.ttf", "b.ttf", "c.ttf"}},
                                           RecordCase{"last line without its end, recorded again: nothing written",
                                                      "a.ttf\r\nb.ttf",
                                                      {"b.ttf"},
                                                      "a.ttf\r\nb.ttf",
                                                      {"a.ttf", "b.ttf"}},
                                           RecordCase{"accented name: Windows-1252 bytes",
                                                      QByteArray(),
                                                      {QStringLiteral("Ação.ttf")},
                                                      "A\xe7\xe3o.ttf\r\n",
                                                      {QStringLiteral("Ação.ttf")}}));

TEST(FontRegistry, MissingListReadsEmpty)
{
    QTemporaryDir dir;
    // A folder without a Fonts_Sent.txt gives an empty list.
    EXPECT_TRUE(FontRegistry(dir.path()).sent().isEmpty());
}

TEST(FontRegistry, TwoThreadsRecordingAtOnceWriteEveryNameOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each thread has its own registry, as the window and the jobs do.
    constexpr int kNames = 40;
    // Two threads, each with its own FontRegistry on the same folder, record font0 to font39; the
    // list must end with 40 lines, each name once.
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([path = dir.path()] {
            const FontRegistry registry(path);
            for (int i = 0; i < kNames; ++i)
                registry.record(QStringLiteral("font%1.ttf").arg(i));
        });
    for (std::thread &thread : threads)
        thread.join();
    const FontRegistry registry(dir.path());
    const QStringList sent = registry.sent();
    EXPECT_EQ(sent.size(), kNames);
    for (int i = 0; i < kNames; ++i)
        EXPECT_EQ(sent.count(QStringLiteral("font%1.ttf").arg(i)), 1) << i;
    // Exactly 40 CR LF pairs: no line lost or run together.
    EXPECT_EQ(readAll(registry.sentFilePath()).count("\r\n"), kNames);
}

TEST(FontRegistry, NamesThatCannotBeSentOrRecorded)
{
    // "FONTS_DIR/" is 10 bytes: a name of 117 bytes fills the 127 the terminal takes.
    const QString longest = QString(113, QLatin1Char('x')) + QStringLiteral(".ttf");
    // 112 x plus "é.ttf" is also 117 characters, and é is one byte, so 117 bytes; longest plus one
    // x is 118 bytes, and 10 + 118 = 128, one over the limit.
    const QString accentedLongest = QString(112, QLatin1Char('x')) + QStringLiteral("é.ttf");
    struct Case
    {
        QString name;
        const char *problem; // a word of the reason; empty: accepted
    };
    const std::vector<Case> cases{
        {QStringLiteral("swz721m.ttf"), ""},
        {longest, ""},
        {accentedLongest, ""}, // é is one byte in Windows-1252
        {longest + QLatin1Char('x'), "more than 127"},
        {QString(), "bare"},
        {QStringLiteral("../a.ttf"), "bare"},
        {QStringLiteral("sub\\a.ttf"), "bare"},
        {QStringLiteral(".."), "bare"},
        {QStringLiteral("a\nb.ttf"), "control"},
        {QStringLiteral("a\rb.ttf"), "control"},
        {QStringLiteral("中文.ttf"), "Windows-1252"},
        {QStringLiteral("PREIMG1.ttf"), "PREIMG"},
        {QStringLiteral("myimages.ttf"), "images"},
    };
    QTemporaryDir dir;
    const FontRegistry registry(dir.path());
    for (const Case &c : cases) {
        // nameProblem returns an empty string for an accepted name, otherwise a reason that must
        // contain the case's word.
        const QString problem = FontRegistry::nameProblem(c.name);
        if (*c.problem == '\0') {
            EXPECT_TRUE(problem.isEmpty()) << qPrintable(c.name) << ": " << qPrintable(problem);
        } else {
            EXPECT_TRUE(problem.contains(QLatin1String(c.problem)))
                << qPrintable(c.name) << ": " << qPrintable(problem);
            // A refused name also makes record fail.
            EXPECT_FALSE(registry.record(c.name)) << qPrintable(c.name);
        }
    }
    // A refused name never reaches the list.
    EXPECT_EQ(registry.sent(), QStringList());
}

TEST(FontRegistry, FolderListsTrueTypeFilesOfAnyCaseSortedByName)
{
    QTemporaryDir dir;
    const FontRegistry registry(dir.path());
    // mkpath makes Fonts and, inside it, a directory named folder.ttf, which must not be listed
    // even though its name ends in .ttf.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Fonts/folder.ttf")));
    for (const char *name :
         {"zeta.ttf", "Beta.TTF", "alpha.Ttf", "notes.txt", "font.otf", "beta.ttf", "Fonts_Sent.txt"}) {
        QFile file(registry.folder() + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The extension is matched in any case; .otf, .txt and the list file are left out, and
    // Beta.TTF sorts before beta.ttf.
    EXPECT_EQ(registry.folderFonts(), (QStringList{"alpha.Ttf", "Beta.TTF", "beta.ttf", "zeta.ttf"}));
}

TEST(FontRegistry, CopyReplacesAFontOfTheSameNameAndFolderTestFollowsLinks)
{
    QTemporaryDir dir;
    const FontRegistry registry(dir.path());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Fonts")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("elsewhere")));
    const QString source = dir.filePath(QStringLiteral("elsewhere/a.ttf"));
    // The source outside Fonts holds "new font"; Fonts already has an a.ttf holding "old".
    for (const auto &[path, bytes] : {std::pair{source, QByteArray("new font")},
                                      std::pair{registry.filePath(QStringLiteral("a.ttf")), QByteArray("old")}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    EXPECT_FALSE(registry.isInFolder(source));
    QString error;
    // copyIn must overwrite the existing a.ttf and leave the source in place.
    ASSERT_TRUE(registry.copyIn(source, &error)) << qPrintable(error);
    EXPECT_EQ(readAll(registry.filePath(QStringLiteral("a.ttf"))), QByteArray("new font"));
    EXPECT_EQ(readAll(source), QByteArray("new font")); // the original stays
    // Hidden files are listed too, so any leftover file from the copy would show; only a.ttf may
    // be there.
    EXPECT_EQ(QDir(registry.folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.ttf"});

    // The same folder reached through a link and a "." part is the Fonts folder.
    ASSERT_TRUE(QFile::link(registry.folder(), dir.filePath(QStringLiteral("linked"))));
    // "linked" is a symbolic link to Fonts; a path through it with a "." part must still count as
    // inside the folder.
    EXPECT_TRUE(registry.isInFolder(dir.filePath(QStringLiteral("linked/./a.ttf"))));
    EXPECT_TRUE(registry.isInFolder(registry.filePath(QStringLiteral("a.ttf"))));
}

} // namespace
