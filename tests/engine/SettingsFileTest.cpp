/*
 * Exercises SettingsFile, which reads and writes one settings file in three slices (general,
 * general database, product database) into a Settings value, and SettingsStore, which hands out
 * shared snapshots of published Settings. Each fixture test gets a fresh temporary directory. It
 * seeds the file with raw bytes through writeBytes, runs loads or saves, then checks Settings
 * fields, the ok(), error and notices of a SettingsOutcome, or the bytes read back. loadAll runs
 * the three loads in order on one Settings, so a row checking one field covers keys from every
 * section.
 */
#include "core/SettingsFile.h"
#include "core/IniFile.h"
#include "core/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Gives an empty array when the file cannot be opened, so a missing file and an empty one read the
// same; tests that must tell them apart ask QFile::exists instead.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncate makes the file hold exactly these bytes even where an earlier step left a longer file,
// and a failed open names the path.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    file.write(bytes);
}

class SettingsFileTest : public ::testing::Test
{
protected:
    // m_dir is created when the fixture is built; stopping here when that failed keeps every
    // path() inside a directory that exists and is removed after the test.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Joins the class's own kFileName to the temporary directory, so tests and SettingsFile agree
    // on which file is meant.
    QString path() const { return m_dir.filePath(QLatin1String(SettingsFile::kFileName)); }

    // Takes the starting Settings by value so a test can seed fields and see which ones the loads
    // overwrite; EXPECT rather than ASSERT still returns what the other loads produced when one
    // fails.
    Settings loadAll(Settings settings = {}) const
    {
        // A new SettingsFile per call, built only from the path, so each loadAll reads the file as
        // it is on disk at that moment.
        const SettingsFile file(path());
        // General, general database and product database loads run in this order on the same
        // Settings.
        EXPECT_TRUE(file.LoadGeneralSettings(settings).ok());
        EXPECT_TRUE(file.LoadGeneralDatabaseSettings(settings).ok());
        EXPECT_TRUE(file.LoadProductDatabaseSettings(settings).ok());
        return settings;
    }

    QTemporaryDir m_dir;
};

// With no file at all the three loads succeed and give the installation defaults checked below.
TEST_F(SettingsFileTest, StartingWithoutFileGivesTheInstallationDefaults)
{
    const Settings s = loadAll();
    EXPECT_EQ(s.currency, QStringLiteral("R$"));
    EXPECT_EQ(s.language, QStringLiteral("lg_eng.ini"));
    EXPECT_EQ(s.line1, QStringLiteral("Promoção"));
    EXPECT_EQ(s.line2, QStringLiteral("Não Perca!"));
    EXPECT_EQ(s.edMsgTimeExib, QStringLiteral("4"));
    // Joining the three fields with commas puts all of them in a failure message; the defaults are
    // X 10, Y 10, colour RED.
    EXPECT_EQ(s.PosXProd + u',' + s.PosYProd + u',' + s.CorProd, QStringLiteral("10,10,RED"));
    EXPECT_EQ(s.PosXPreco + u',' + s.PosYPreco + u',' + s.CorPreco, QStringLiteral("100,150,BLACK"));
    EXPECT_EQ(s.CorBG, QStringLiteral("WHITE"));
    // Font holds "DejaVuSans-" and FontSize "30", so their concatenation compares as one string.
    EXPECT_EQ(s.Font + s.FontSize, QStringLiteral("DejaVuSans-30"));
    EXPECT_TRUE(s.Alias.isEmpty());
    EXPECT_TRUE(s.AliasProd.isEmpty());
    // With AliasProd empty the product source kind stays 0 and the product page stays disabled.
    EXPECT_EQ(s.DataBaseProdType, 0);
    EXPECT_FALSE(s.btOpProdEnabled);
    EXPECT_FALSE(QFile::exists(path())) << "loading must not create the file";
}

// One hand-edited file per row, and the field it must give after all three loads.
struct HandEditedCase
{
    // Row name, used as the generated test name and by PrintTo, so it must be unique and hold only
    // letters, digits and underscores.
    const char *name;
    // Raw bytes written as the whole file, line endings and encoding included.
    QByteArray file;
    // Picks the field under test from the loaded Settings as text, so boolean, integer and string
    // fields share one comparison.
    std::function<QString(const Settings &)> field;
    QString expected;
};

// Lets gtest print a row by its name instead of dumping its bytes and its std::function.
void PrintTo(const HandEditedCase &c, std::ostream *os) { *os << c.name; }

class HandEditedFile : public SettingsFileTest, public ::testing::WithParamInterface<HandEditedCase>
{};

TEST_P(HandEditedFile, LoadsAsTheProfileRulesSay)
{
    // The file is in place before loadAll, which starts from default Settings.
    writeBytes(path(), GetParam().file);
    EXPECT_EQ(GetParam().field(loadAll()), GetParam().expected);
}

// Renders booleans as words so boolean rows compare through the same QString as text rows.
QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Worked rows: txtCenter=2 loads as true, so any nonzero number reads as set; DfFormat=yes is no
// number and leaves false; timeexib=abc gives 4 and DataBaseProdType=txt gives 0; section and key
// names match in any case and with blanks trimmed; the first of two currency keys wins; ckHabAdv=1
// counts only when TbAdv is not empty; a SELECT key fills both SELECT and productViewSelect; a
// configM line does not stop language loading. The last lambda names each generated test after its
// row.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandEditedFile,
    ::testing::Values(HandEditedCase{"two_reads_true", "[GENERAL]\r\ntxtCenter=2\r\n",
                                     [](const Settings &s) { return flag(s.txtCenter); }, "true"},
                      HandEditedCase{"unreadable_boolean_keeps_default", "[CONFPROD]\r\nDfFormat=yes\r\n",
                                     [](const Settings &s) { return flag(s.DfFormat); }, "false"},
                      HandEditedCase{"unreadable_time_gives_four", "[MESSAGE]\r\ntimeexib=abc\r\n",
                                     [](const Settings &s) { return s.edMsgTimeExib; }, "4"},
                      HandEditedCase{"unreadable_source_kind_gives_zero", "[ODBC]\r\nDataBaseProdType=txt\r\n",
                                     [](const Settings &s) { return QString::number(s.DataBaseProdType); }, "0"},
                      HandEditedCase{"other_case_of_section_and_key", "[general]\r\nCURRENCY=US$\r\n",
                                     [](const Settings &s) { return s.currency; }, "US$"},
                      HandEditedCase{"blanks_around_key_and_value", "[ GENERAL ]\r\n  currency =  EUR  \r\n",
                                     [](const Settings &s) { return s.currency; }, "EUR"},
                      HandEditedCase{"windows_1252_bytes", "[MESSAGE]\nline1=Promo\xe7\xe3o \x80 5\n",
                                     [](const Settings &s) { return s.line1; }, QStringLiteral("Promoção € 5")},
                      HandEditedCase{"first_of_duplicate_keys_wins", "[GENERAL]\r\ncurrency=A\r\ncurrency=B\r\n",
                                     [](const Settings &s) { return s.currency; }, "A"},
                      HandEditedCase{"empty_advert_table_leaves_check_box", "[ODBC]\r\nTbAdv=\r\nckHabAdv=1\r\n",
                                     [](const Settings &s) { return flag(s.ckHabAdv); }, "false"},
                      HandEditedCase{"advert_table_set_reads_check_box", "[ODBC]\r\nTbAdv=adverts\r\nckHabAdv=1\r\n",
                                     [](const Settings &s) { return flag(s.ckHabAdv); }, "true"},
                      HandEditedCase{"product_alias_enables_product_page", "[ODBC]\r\nAliasProd=VarnelDB\r\n",
                                     [](const Settings &s) { return flag(s.btOpProdEnabled); }, "true"},
                      HandEditedCase{"select_reaches_both_statements", "[ODBC]\r\nSELECT=SELECT a FROM b\r\n",
                                     [](const Settings &s) { return s.SELECT + u'|' + s.productViewSelect; },
                                     "SELECT a FROM b|SELECT a FROM b"},
                      HandEditedCase{"configM_is_never_loaded", "[GENERAL]\r\nconfigM=x\r\nlanguage=lg_custom.ini\r\n",
                                     [](const Settings &s) { return s.language; }, "lg_custom.ini"}),
    [](const ::testing::TestParamInfo<HandEditedCase> &info) { return std::string(info.param.name); });

// With TbCard and TbPre empty, the ckHabCard=0 and ckHabPre=0 lines are ignored, so the seeded
// true values survive all three loads.
TEST_F(SettingsFileTest, EmptyTableNameKeepsTheCheckBoxStateItHad)
{
    writeBytes(path(), "[ODBC]\r\nTbCard=\r\nckHabCard=0\r\nTbPre=\r\nckHabPre=0\r\n");
    Settings before;
    before.ckHabCard = true;
    before.ckHabPre = true;
    const Settings after = loadAll(before);
    EXPECT_TRUE(after.ckHabCard);
    EXPECT_TRUE(after.ckHabPre);
}

// Sets each saved field away from its default, so a key that is not written or not read back shows
// as a mismatch; several values carry non-ASCII characters to exercise the file encoding.
Settings everyFieldChanged()
{
    Settings s;
    s.currency = QStringLiteral("€");
    s.txtCenter = true;
    s.language = QStringLiteral("lg_esp.ini");
    s.line1 = QStringLiteral("Promoción");
    s.line2 = QStringLiteral("¡Última!");
    s.edMsgTimeExib = QStringLiteral("12");
    // The chained assignment sets all eight CONFPROD flags to true.
    s.DfConfImg = s.Adv750 = s.NotDesc = s.NotPrice = s.NotBG = s.NotAdv740 = s.DfFormat = s.TrueODBC = true;
    s.PosXProd = QStringLiteral("11");
    s.PosYProd = QStringLiteral("12");
    s.CorProd = QStringLiteral("BLUE");
    s.PosXPreco = QStringLiteral("101");
    s.PosYPreco = QStringLiteral("151");
    s.CorPreco = QStringLiteral("GREEN");
    s.CorBG = QStringLiteral("YELLOW");
    s.FontSize = QStringLiteral("44");
    s.Font = QStringLiteral("swz721m.ttf");
    s.PreImg = QStringLiteral("3");
    s.DfTpExib = QStringLiteral("9");
    s.DfImg740 = QStringLiteral("q.bmp");
    s.DfFail740 = QStringLiteral("f740.bmp");
    s.DfAdv740 = QStringLiteral("a740.bmp");
    s.DfAdv750 = QStringLiteral("a750.bmp");
    s.DfFail750 = QStringLiteral("f750.bmp");
    s.Alias = QStringLiteral("VarnelDB");
    // An '=' and a ';' inside the value must come back unchanged after a save and a load.
    s.Password = QStringLiteral("p=w;d");
    s.User = QStringLiteral("shop");
    s.TbLog = QStringLiteral("log");
    s.ckHabLog = true;
    s.TbAdv = QStringLiteral("adv");
    s.ckHabAdv = s.ckTxtAdv = true;
    s.TbCard = QStringLiteral("card");
    s.ckHabCard = s.ckTxtCard = true;
    s.TbPre = QStringLiteral("pre");
    s.ckHabPre = s.ckTxtPre = true;
    s.DataBaseProdType = 3;
    s.AliasProd = QStringLiteral("Products");
    s.TbProd = QStringLiteral("produtos");
    s.UserProd = QStringLiteral("reader");
    s.PasswordProd = QStringLiteral("sécret");
    return s;
}

// Saves the three slices through one object, then loads through new ones; strings are compared as
// two lists in the same order so one EXPECT reports every mismatch.
TEST_F(SettingsFileTest, EveryKeySurvivesSaveAndLoad)
{
    const Settings saved = everyFieldChanged();
    const SettingsFile file(path());
    ASSERT_TRUE(file.SaveGeneralSettings(saved).ok());
    ASSERT_TRUE(file.SaveGeneralDatabaseSettings(saved).ok());
    ASSERT_TRUE(file.SaveProductDatabaseSettings(saved).ok());
    const Settings s = loadAll();

    const QStringList expected = {
        saved.currency, saved.language,    saved.line1,     saved.line2,     saved.edMsgTimeExib, saved.PosXProd,
        saved.PosYProd, saved.CorProd,     saved.PosXPreco, saved.PosYPreco, saved.CorPreco,      saved.CorBG,
        saved.FontSize, saved.Font,        saved.PreImg,    saved.DfTpExib,  saved.DfImg740,      saved.DfFail740,
        saved.DfAdv740, saved.DfAdv750,    saved.DfFail750, saved.Alias,     saved.Password,      saved.User,
        saved.TbLog,    saved.TbAdv,       saved.TbCard,    saved.TbPre,     saved.AliasProd,     saved.TbProd,
        saved.UserProd, saved.PasswordProd};
    const QStringList loaded = {
        s.currency,  s.language,  s.line1,    s.line2,    s.edMsgTimeExib, s.PosXProd, s.PosYProd, s.CorProd,
        s.PosXPreco, s.PosYPreco, s.CorPreco, s.CorBG,    s.FontSize,      s.Font,     s.PreImg,   s.DfTpExib,
        s.DfImg740,  s.DfFail740, s.DfAdv740, s.DfAdv750, s.DfFail750,     s.Alias,    s.Password, s.User,
        s.TbLog,     s.TbAdv,     s.TbCard,   s.TbPre,    s.AliasProd,     s.TbProd,   s.UserProd, s.PasswordProd};
    EXPECT_EQ(loaded, expected);
    const std::vector<bool> flags = {s.txtCenter, s.DfConfImg, s.Adv750,   s.NotDesc,  s.NotPrice, s.NotBG,
                                     s.NotAdv740, s.DfFormat,  s.TrueODBC, s.ckHabLog, s.ckHabAdv, s.ckTxtAdv,
                                     s.ckHabCard, s.ckTxtCard, s.ckHabPre, s.ckTxtPre};
    // All sixteen flags were set true, so the vector must hold only true.
    EXPECT_EQ(flags, std::vector<bool>(flags.size(), true));
    EXPECT_EQ(s.DataBaseProdType, 3);
    // currentProductTable is not set in everyFieldChanged; it must come out of the loads equal to
    // the saved TbProd.
    EXPECT_EQ(s.currentProductTable, saved.TbProd);
}

// Only GENERAL keys are written by this save; the rest of the file is there to show what a save
// leaves alone.
TEST_F(SettingsFileTest, SaveKeepsUnknownLinesAndReplacesKeysInPlace)
{
    writeBytes(path(), "; written by hand\r\n"
                       "[Extra]\r\n"
                       "foo=bar\r\n"
                       "\r\n"
                       "[general]\r\n"
                       "Currency=X\r\n"
                       "mystery=1\r\n"
                       "\r\n"
                       "[ODBC]\r\n"
                       "Alias=Old\r\n");
    Settings s;
    s.currency = QStringLiteral("US$");
    const SettingsFile file(path());
    ASSERT_TRUE(file.SaveGeneralSettings(s).ok());

    const QByteArray bytes = readBytes(path());
    // The comment line, the unknown section and the blank line stay; the lowercase header and the
    // Currency key keep their spelling with the new value; mystery stays; and txtCenter, absent
    // before, is inserted after the section's last key, ahead of the blank line.
    EXPECT_TRUE(bytes.startsWith("; written by hand\r\n[Extra]\r\nfoo=bar\r\n\r\n[general]\r\nCurrency=US$\r\n"
                                 "mystery=1\r\ntxtCenter=0\r\n"))
        << bytes.constData();
    // The ODBC section, which this save does not write, keeps the blank line before it and its old
    // Alias.
    EXPECT_TRUE(bytes.contains("\r\n\r\n[ODBC]\r\nAlias=Old\r\n")) << bytes.constData();
    // Exactly one currency key in any case, so the existing line was replaced rather than a second
    // one added.
    EXPECT_EQ(bytes.count("urrency="), 1);
    // MESSAGE did not exist before; the save creates it once.
    EXPECT_EQ(bytes.count("[MESSAGE]"), 1);
}

TEST_F(SettingsFileTest, NewFileHoldsKeysInSaveOrderAsWindows1252WithCrLf)
{
    Settings s;
    s.line1 = QStringLiteral("Promoção €");
    const SettingsFile file(path());
    ASSERT_TRUE(file.SaveGeneralSettings(s).ok());

    const QByteArray bytes = readBytes(path());
    // line1 is stored as single-byte Windows-1252 bytes, not UTF-8, and ends in CR LF.
    EXPECT_TRUE(bytes.contains("line1=Promo\xe7\xe3o \x80\r\n")) << bytes.constData();
    // The counts match only when every LF follows a CR, so no bare LF line ending was written.
    EXPECT_EQ(bytes.count('\n'), bytes.count("\r\n"));

    const IniFile ini = IniFile::fromBytes(bytes);
    EXPECT_EQ(ini.sectionNames(), QStringList({"GENERAL", "MESSAGE", "CONFPROD"}));
    // configM is written even though no load reads it.
    EXPECT_EQ(ini.keys("GENERAL"), QStringList({"currency", "txtCenter", "language", "configM"}));
    EXPECT_EQ(ini.keys("MESSAGE"), QStringList({"line1", "line2", "timeexib"}));
    EXPECT_EQ(ini.keys("CONFPROD"),
              QStringList({"DfConfImg", "Adv750",   "NotDesc",   "NotPrice", "NotBG",    "NotAdv740",
                           "DfFormat",  "TrueODBC", "PosXProd",  "PosYProd", "CorProd",  "PosXPreco",
                           "PosYPreco", "CorPreco", "Font",      "FontSize", "CorBG",    "PreImg",
                           "DfTpExib",  "DfImg740", "DfFail740", "DfAdv740", "DfAdv750", "DfFail750"}));

    // After both database saves ODBC holds the general database keys first and the product ones
    // from DataBaseProdType on; SELECT is absent, so no save writes it.
    ASSERT_TRUE(file.SaveGeneralDatabaseSettings(s).ok());
    ASSERT_TRUE(file.SaveProductDatabaseSettings(s).ok());
    EXPECT_EQ(IniFile::fromBytes(readBytes(path())).keys("ODBC"),
              QStringList({"Alias", "Password", "User", "TbLog", "ckHabLog", "TbAdv", "ckHabAdv", "ckTxtAdv", "TbCard",
                           "ckHabCard", "ckTxtCard", "TbPre", "ckHabPre", "ckTxtPre", "DataBaseProdType", "AliasProd",
                           "TbProd", "UserProd", "PasswordProd"}));
}

TEST_F(SettingsFileTest, BadDisplayTimeKeepsItsOldValueAndEverythingElseIsSaved)
{
    // The file starts with timeexib=7 and NotBG=0 so a kept value and a replaced one can be told
    // apart.
    writeBytes(path(), "[MESSAGE]\r\ntimeexib=7\r\n[CONFPROD]\r\nNotBG=0\r\n");
    Settings s;
    s.edMsgTimeExib = QStringLiteral("abc");
    s.line2 = QStringLiteral("changed");
    s.NotBG = true;
    s.DfFail750 = QStringLiteral("last.bmp");
    const SettingsFile file(path());

    const SettingsOutcome outcome = file.SaveGeneralSettings(s);

    // An unusable display time does not fail the save: it becomes one notice and the rest is
    // written.
    ASSERT_TRUE(outcome.ok()) << qPrintable(outcome.error);
    ASSERT_EQ(outcome.notices.size(), 1);
    // The notice quotes the rejected value and the line that stays in the file.
    EXPECT_TRUE(outcome.notices.first().contains(QLatin1String("\"abc\"")));
    EXPECT_TRUE(outcome.notices.first().contains(QLatin1String("timeexib=7")));
    const Settings loaded = loadAll();
    // The old 7 stays on disk while line2, NotBG and DfFail750, the last CONFPROD key, were
    // written.
    EXPECT_EQ(loaded.edMsgTimeExib, QStringLiteral("7"));
    EXPECT_EQ(loaded.line2, QStringLiteral("changed"));
    EXPECT_TRUE(loaded.NotBG);
    EXPECT_EQ(loaded.DfFail750, QStringLiteral("last.bmp"));
}

TEST_F(SettingsFileTest, SavedFileIsOwnerOnlyEvenWhenItWasWorldReadable)
{
    writeBytes(path(), "[ODBC]\r\nPassword=old\r\n");
    // The file starts readable by group and others.
    ASSERT_TRUE(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                  | QFileDevice::ReadOther));
    Settings s;
    s.Password = QStringLiteral("new");
    ASSERT_TRUE(SettingsFile(path()).SaveGeneralDatabaseSettings(s).ok());

    const auto permissions = QFile::permissions(path());
    // After the save no group or other bit, read or write, is left, while the owner can still
    // read.
    EXPECT_FALSE(
        permissions
        & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther));
    EXPECT_TRUE(permissions & QFileDevice::ReadOwner);
}

TEST_F(SettingsFileTest, UnreadableFileIsReportedAndNothingIsChanged)
{
    // A directory under the file's name exists but cannot be read as a file, so both a load and a
    // save must fail.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QLatin1String(SettingsFile::kFileName)));
    Settings s;
    s.Password = QStringLiteral("hunter22");
    s.currency = QStringLiteral("before");
    const SettingsFile file(path());

    const SettingsOutcome load = file.LoadGeneralSettings(s);
    const SettingsOutcome save = file.SaveGeneralDatabaseSettings(s);

    EXPECT_FALSE(load.ok());
    // The load error names the path, and the failed load leaves the seeded currency as it was.
    EXPECT_TRUE(load.error.contains(path())) << qPrintable(load.error);
    EXPECT_EQ(s.currency, QStringLiteral("before"));
    EXPECT_FALSE(save.ok());
    // The save error must not carry the password value held in the Settings being saved.
    EXPECT_FALSE(save.error.contains(QLatin1String("hunter22"))) << qPrintable(save.error);
}

TEST_F(SettingsFileTest, LineBreakInAValueCannotAddKeysToTheFile)
{
    Settings s;
    // A value holding CR LF pairs, a fake [ODBC] header and a SELECT line.
    s.line1 = QStringLiteral("Sale\r\n[ODBC]\r\nSELECT=DELETE FROM produtos");
    ASSERT_TRUE(SettingsFile(path()).SaveGeneralSettings(s).ok());

    const Settings loaded = loadAll();
    // SELECT is empty after loading, so the value opened no new section or key.
    EXPECT_TRUE(loaded.SELECT.isEmpty()) << qPrintable(loaded.SELECT);
    // Each CR LF pair became one space: "Sale\r\n[ODBC]\r\nSELECT=..." reads back as "Sale [ODBC]
    // SELECT=...".
    EXPECT_EQ(loaded.line1, QStringLiteral("Sale [ODBC] SELECT=DELETE FROM produtos"));
}

// pass holds a shared pointer to the first published Settings; publishing again changes what
// current() returns but not that snapshot, although the local settings it came from was changed
// afterwards.
TEST(SettingsStore, ReaderKeepsItsSnapshotWhileNewSettingsArePublished)
{
    SettingsStore store;
    Settings settings;
    settings.currency = QStringLiteral("first");
    store.publish(settings);
    const std::shared_ptr<const Settings> pass = store.current();

    settings.currency = QStringLiteral("second");
    store.publish(settings);

    EXPECT_EQ(pass->currency, QStringLiteral("first"));
    EXPECT_EQ(store.current()->currency, QStringLiteral("second"));
}

// A save killed at any moment leaves either the old or the new file, whole.
TEST_F(SettingsFileTest, KillDuringSaveLeavesOldOrNewFile)
{
    // Eight runs of the helper, each killed after a different number of saves.
    constexpr int kKills = 8;
    constexpr int kWaitMs = 10000; // generous bound for a loaded machine; normally a few ms
    for (int kill = 0; kill < kKills; ++kill) {
        QProcess saver;
        // VARNEL_SAVE_LOOP names a helper program given the settings path; each '.' on its
        // standard output is counted as one finished save.
        saver.start(QStringLiteral(VARNEL_SAVE_LOOP), {path()});
        ASSERT_TRUE(saver.waitForStarted(kWaitMs));
        // Let it complete a varying number of saves, then kill it mid-way
        // through whichever save it is in.
        qint64 saves = 0;
        // Waits for 1, 4, 7 and on up to 22 saves in runs 0 to 7; output may arrive in pieces, so
        // dots are summed across reads.
        while (saves < 1 + kill * 3) {
            // On a timeout the helper's standard error is shown in the failure.
            ASSERT_TRUE(saver.waitForReadyRead(kWaitMs)) << qPrintable(saver.readAllStandardError());
            saves += saver.readAllStandardOutput().count('.');
        }
        saver.kill();
        ASSERT_TRUE(saver.waitForFinished(kWaitMs));

        IniFile ini;
        // After any kill the file must exist and parse.
        ASSERT_TRUE(ini.load(path()));
        const QString currency = ini.value("GENERAL", "currency", QString());
        const QString last = ini.value("CONFPROD", "DfFail750", QString());
        // currency sits in GENERAL and DfFail750 is the last CONFPROD key a general save writes,
        // so only FIRST with first.bmp or SECOND with second.bmp, both from one save, shows the
        // file was replaced whole.
        EXPECT_TRUE((currency == "FIRST" && last == "first.bmp") || (currency == "SECOND" && last == "second.bmp"))
            << "after kill " << kill << ": currency=" << qPrintable(currency) << " DfFail750=" << qPrintable(last);
    }
}

} // namespace
