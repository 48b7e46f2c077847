/*
 * Checks the language files shipped in the demo folder and how LanguageTable reads hand-written
 * ones. Each shipped file must hold every key that messageKeys() and captionKeys() list, be
 * Windows-1252 with CRLF line ends, and replace the English texts once loaded. LoadMessages fills
 * the message slots and ApplyLanguage the captions. Both return an empty string when the file
 * loads cleanly, and a line naming the file when it does not. A missing or binary file, a file
 * with one key, and keys with odd case or blanks show how unknown or absent keys fall back to the
 * English defaults.
 */
#include "core/LanguageTable.h"
#include "core/IniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Slot = LanguageTable::MessageSlot;

// A macro the build defines: the folder that holds the shipped language files.
const QString kDemoDir = QStringLiteral(VARNEL_DEMO_DIR);

// A file that cannot be opened reads as empty, so the callers' emptiness check catches a missing
// file as well as an empty one.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ShippedLanguageFile : public ::testing::TestWithParam<const char *>
{
protected:
    QString path() const { return QDir(kDemoDir).filePath(QLatin1String(GetParam())); }
};

// Collects every missing key as "section/key" and reports them together instead of stopping at the
// first.
TEST_P(ShippedLanguageFile, HoldsEveryKeyTheProgramReads)
{
    IniFile ini;
    ASSERT_TRUE(ini.load(path()));
    // load() succeeding is not taken as proof the file was there; existed() is asserted on its
    // own.
    ASSERT_TRUE(ini.existed()) << qPrintable(path());
    QStringList missing;
    for (const auto &entry : LanguageTable::messageKeys())
        if (!ini.contains(entry.section, entry.key))
            missing << entry.section + u'/' + entry.key;
    for (const auto &entry : LanguageTable::captionKeys())
        if (!ini.contains(entry.section, entry.key))
            missing << entry.section + u'/' + entry.key;
    EXPECT_TRUE(missing.isEmpty()) << qPrintable(missing.join(u' '));
}

TEST_P(ShippedLanguageFile, IsWindows1252WithCrLfLineEnds)
{
    const QByteArray bytes = readBytes(path());
    ASSERT_FALSE(bytes.isEmpty());
    // Every LF must be preceded by CR: a file of 10 lines has 10 of each, and a single bare LF
    // makes the first count larger.
    EXPECT_EQ(bytes.count('\n'), bytes.count("\r\n"));
    // The last line must end with CRLF too, which the count check cannot show.
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    // UTF-8 would show up as a lead byte of accented Latin letters followed
    // by a continuation byte.
    EXPECT_FALSE(bytes.contains("\xc3\xa7") || bytes.contains("\xc3\xa3") || bytes.contains("\xc3\xa9"));
}

// Test names come from the file name up to its first dot, e.g. "lg_eng.ini" becomes "lg_eng".
INSTANTIATE_TEST_SUITE_P(Files, ShippedLanguageFile, ::testing::Values("lg_eng.ini", "lg_port.ini", "lg_esp.ini"),
                         [](const auto &info) {
                             return QString::fromLatin1(info.param).section(u'.', 0, 0).toStdString();
                         });

struct LanguageCase
{
    const char *file;
    QString serverStarted;
    QString productPage;
    QString positionXOfPrice;
};

void PrintTo(const LanguageCase &c, std::ostream *os) { *os << c.file; }

class ShippedLanguageTexts : public ::testing::TestWithParam<LanguageCase>
{};

TEST_P(ShippedLanguageTexts, ReplaceTheEnglishTexts)
{
    LanguageTable table;
    const QString path = QDir(kDemoDir).filePath(QLatin1String(GetParam().file));
    // An empty return means the file loaded without anything to report; messages and captions are
    // loaded by separate calls.
    EXPECT_TRUE(table.LoadMessages(path).isEmpty());
    EXPECT_TRUE(table.ApplyLanguage(path).isEmpty());
    EXPECT_EQ(table.message(Slot::serverstartok), GetParam().serverStarted);
    EXPECT_EQ(table.captionFor(QStringLiteral("btOpProd")), GetParam().productPage);
    // The key itself holds a non-ASCII letter.
    EXPECT_EQ(table.captionFor(QStringLiteral("lbPosXPreco")), GetParam().positionXOfPrice);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ShippedLanguageTexts,
    ::testing::Values(LanguageCase{"lg_eng.ini", "Server started successfully.", "Products", "Position X of the Price"},
                      LanguageCase{"lg_port.ini", "Servidor iniciado com sucesso.", "Produtos",
                                   QStringLiteral("Posição X do Preço")},
                      LanguageCase{"lg_esp.ini", QStringLiteral("Servidor iniciado con éxito."), "Productos",
                                   QStringLiteral("Posición X del Precio")}),
    [](const auto &info) { return QString::fromLatin1(info.param.file).section(u'.', 0, 0).toStdString(); });

class LanguageFileTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Always the same file name, opened with Truncate, so a second write in one test replaces the
    // first; CampoSetsBothSelectBuilderHints relies on that.
    QString write(const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("lg_test.ini"));
        QFile file(path);
        // EXPECT rather than ASSERT because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    QTemporaryDir m_dir;
};

TEST_F(LanguageFileTest, MissingOrBinaryFileGivesEnglishEverywhereAndALineNamingIt)
{
    const QString missing = m_dir.filePath(QStringLiteral("lg_none.ini"));
    // A binary file whose bytes would otherwise read as a key.
    const QString binary = write(QByteArray("[ALERT]\r\nserverstartok=") + QByteArray(2, '\0') + "zz\r\n");
    // A missing file and a binary file must give the same fallback, and the line must name the
    // file and say English is used.
    for (const QString &path : {missing, binary}) {
        LanguageTable table;
        const QString loaded = table.LoadMessages(path);
        EXPECT_TRUE(loaded.contains(path) && loaded.contains(QStringLiteral("English"))) << qPrintable(loaded);
        // Captions report the same line as messages for the same file.
        EXPECT_EQ(table.ApplyLanguage(path), loaded);
        EXPECT_EQ(table.message(Slot::serverstartok), QStringLiteral("Server started successfully."));
    }

    LanguageTable table;
    table.LoadMessages(missing);
    table.ApplyLanguage(missing);
    // After a missing file every message slot holds the English default its key entry lists.
    for (const auto &entry : LanguageTable::messageKeys())
        EXPECT_EQ(table.message(entry.slot), entry.englishDefault) << qPrintable(entry.key);
    EXPECT_EQ(table.captionFor(QStringLiteral("Close1")), QStringLiteral("Minimize"));
    EXPECT_EQ(table.captionFor(QStringLiteral("btOpProd")), QStringLiteral("Products"));
    // One key, two controls, two English texts.
    EXPECT_EQ(table.captionFor(QStringLiteral("btOpGen")), QStringLiteral("KV740 Extra"));
    EXPECT_EQ(table.captionFor(QStringLiteral("General1")), QStringLiteral("General"));
    EXPECT_EQ(table.message(Slot::acao),
              QStringLiteral("The action cannot be carried through.\n"
                             "It configures the Data base in the bay Database Configuration."));
    EXPECT_TRUE(table.message(7).isEmpty());
}

TEST_F(LanguageFileTest, FileWithOneKeyChangesOnlyThatText)
{
    // Only serverstartok is set; the other message and the captions must keep their English texts.
    const QString path = write("[ALERT]\r\nserverstartok=Pronto!\r\n");
    LanguageTable table;
    table.LoadMessages(path);
    table.ApplyLanguage(path);
    EXPECT_EQ(table.message(Slot::serverstartok), QStringLiteral("Pronto!"));
    EXPECT_EQ(table.message(Slot::serverstarfail), QStringLiteral("Fail starting server."));
    EXPECT_EQ(table.captionFor(QStringLiteral("Close1")), QStringLiteral("Minimize"));
}

TEST_F(LanguageFileTest, KeysMatchWithoutRegardToCaseAndBlanks)
{
    // A section with blanks and lowercase, a key in capitals with blanks around '=', a key and
    // value holding the Windows-1252 bytes for Ç and ó, and a key that sets the Close1 caption.
    const QString path = write("[ alert ]\r\n"
                               "  SERVERSTARTOK  = Listo\r\n"
                               "[Default]\r\n"
                               "posxpre\xc7o=Posici\xf3n X\r\n"
                               "PDRMINIMIZE=Minimizar\r\n");
    LanguageTable table;
    table.LoadMessages(path);
    table.ApplyLanguage(path);
    EXPECT_EQ(table.message(Slot::serverstartok), QStringLiteral("Listo"));
    EXPECT_EQ(table.captionFor(QStringLiteral("lbPosXPreco")), QStringLiteral("Posición X"));
    EXPECT_EQ(table.captionFor(QStringLiteral("Close1")), QStringLiteral("Minimizar"));
}

TEST_F(LanguageFileTest, CampoSetsBothSelectBuilderHints)
{
    LanguageTable table;
    // The single Campo key fills both the Campo and the CampoRun slots.
    table.LoadMessages(write("[MOUSE]\r\nCampo=Campo usado\r\n"));
    EXPECT_EQ(table.message(Slot::Campo), QStringLiteral("Campo usado"));
    EXPECT_EQ(table.message(Slot::CampoRun), QStringLiteral("Campo usado"));

    // A second file without Campo resets both slots to their own English texts, which differ from
    // each other, so loading does not keep the previous file's text.
    table.LoadMessages(write("[MOUSE]\r\nGeraSelect=x\r\n"));
    EXPECT_EQ(table.message(Slot::Campo), QStringLiteral(" Field Table that will be used"));
    EXPECT_EQ(table.message(Slot::CampoRun), QStringLiteral("Validate Select"));
}

// Only the three shipped names in lowercase check a menu entry; the same name in capitals or any
// other name gives nullopt.
TEST(LanguageMenu, OnlyTheThreeExactNamesCheckAnEntry)
{
    using Entry = LanguageTable::MenuEntry;
    EXPECT_EQ(LanguageTable::menuEntryFor(QStringLiteral("lg_port.ini")), Entry::Portuguese1);
    EXPECT_EQ(LanguageTable::menuEntryFor(QStringLiteral("lg_eng.ini")), Entry::English1);
    EXPECT_EQ(LanguageTable::menuEntryFor(QStringLiteral("lg_esp.ini")), Entry::Spanish1);
    EXPECT_EQ(LanguageTable::menuEntryFor(QStringLiteral("LG_PORT.INI")), std::nullopt);
    EXPECT_EQ(LanguageTable::menuEntryFor(QStringLiteral("lg_custom.ini")), std::nullopt);
}

} // namespace
