/*
 * Exercises SettingsRepository, which loads and saves the file kFileName inside a given directory
 * in three slices, checks each value against a per-key rule found through SettingsKeys, and
 * reports trouble with the file as a whole through problem(). DatabaseSecrets' warning for
 * passwords others may read and SettingsStore snapshots are covered too. Tests seed a fresh
 * temporary directory with raw bytes, run loads or saves through repositories built from that
 * directory, then check Settings fields, each SettingsOutcome's notices and error, or the bytes on
 * disk. A helper program and a demo directory come from the VARNEL_SAVE_LOOP and VARNEL_DEMO_DIR
 * macros.
 */
#include "core/SettingsRepository.h"
#include "core/DatabaseSecrets.h"
#include "core/IniFile.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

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

class SettingsRepositoryTest : public ::testing::Test
{
protected:
    // m_dir is created when the fixture is built; stopping here when that failed keeps every
    // path() inside a directory that exists.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // The repository is given the directory, not the file; joining its kFileName here keeps tests
    // pointed at the file it reads and writes.
    QString path() const { return m_dir.filePath(QLatin1String(SettingsRepository::kFileName)); }

    // Takes the starting Settings by value so a test can seed fields and see which ones the loads
    // overwrite; EXPECT rather than ASSERT still returns what the other loads produced when one
    // fails.
    Settings loadAll(Settings settings = {}) const
    {
        // A new repository per call, built only from the directory, so each loadAll sees the file
        // as it is on disk then.
        const SettingsRepository file(m_dir.path());
        // Loads run general, general database, product database, in this order, on the same
        // Settings.
        EXPECT_TRUE(file.LoadGeneralSettings(settings).ok());
        EXPECT_TRUE(file.LoadGeneralDatabaseSettings(settings).ok());
        EXPECT_TRUE(file.LoadProductDatabaseSettings(settings).ok());
        return settings;
    }

    QTemporaryDir m_dir;
};

// With no file the three loads succeed and give the installation defaults, and none of them
// creates the file.
TEST_F(SettingsRepositoryTest, StartingWithoutFileGivesTheInstallationDefaults)
{
    const Settings s = loadAll();
    EXPECT_EQ(s.currency, QStringLiteral("R$"));
    EXPECT_EQ(s.language, QStringLiteral("lg_eng.ini"));
    EXPECT_EQ(s.line1, QStringLiteral("Promoção"));
    EXPECT_EQ(s.line2, QStringLiteral("Não Perca!"));
    EXPECT_EQ(s.edMsgTimeExib, QStringLiteral("4"));
    // Joined with commas so a failure shows all three values; the defaults are 10, 10, RED for the
    // product and 100, 150, BLACK for the price.
    EXPECT_EQ(s.PosXProd + u',' + s.PosYProd + u',' + s.CorProd, QStringLiteral("10,10,RED"));
    EXPECT_EQ(s.PosXPreco + u',' + s.PosYPreco + u',' + s.CorPreco, QStringLiteral("100,150,BLACK"));
    EXPECT_EQ(s.CorBG, QStringLiteral("WHITE"));
    // Font "DejaVuSans-" followed by FontSize "30".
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
    // Raw bytes of the whole file, line endings and encoding included.
    QByteArray file;
    // Picks one field from the loaded Settings as text, so boolean, integer and string fields
    // share one comparison.
    std::function<QString(const Settings &)> field;
    QString expected;
};

// Prints a row by its name rather than dumping its bytes and std::function.
void PrintTo(const HandEditedCase &c, std::ostream *os) { *os << c.name; }

class HandEditedFile : public SettingsRepositoryTest, public ::testing::WithParamInterface<HandEditedCase>
{};

TEST_P(HandEditedFile, LoadsAsTheProfileRulesSay)
{
    // The file is in place before loadAll, which starts from default Settings.
    writeBytes(path(), GetParam().file);
    EXPECT_EQ(GetParam().field(loadAll()), GetParam().expected);
}

// Renders booleans as words so boolean rows compare through the same QString as text rows.
QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Worked rows: txtCenter=2 loads as true; DfFormat=yes leaves false; timeexib=abc gives 4 and
// DataBaseProdType=txt gives 0; section and key names match in any case and with blanks trimmed;
// the first of two currency keys wins; ckHabAdv=1 counts only when TbAdv is not empty; SELECT
// fills both SELECT and productViewSelect; a configM line does not stop language loading. The last
// lambda names each generated test after its row.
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

// One value outside its key's range per row: the setting keeps its default, and exactly one notice
// names the file, the section, the key and the value as written (control bytes escaped).
struct OutOfRangeCase
{
    // Row name, used as the generated test name and by PrintTo.
    const char *name;
    // Whole file, holding exactly one refused value.
    QByteArray file;
    // Field checked after all three loads, rendered as text.
    std::function<QString(const Settings &)> field;
    // What the field must hold after loading: its default, since the value is refused.
    QString kept;
    QString named; // "[SECTION] Key=value" as the notice shows it
};

// Prints a row by its name rather than its bytes.
void PrintTo(const OutOfRangeCase &c, std::ostream *os) { *os << c.name; }

class OutOfRangeValue : public SettingsRepositoryTest, public ::testing::WithParamInterface<OutOfRangeCase>
{};

TEST_P(OutOfRangeValue, KeepsTheDefaultAndNamesFileSectionKeyAndValue)
{
    // The loads run by hand here, not through loadAll, so their notices can be gathered.
    writeBytes(path(), GetParam().file);
    Settings s;
    QStringList notices;
    const SettingsRepository file(m_dir.path());
    // All three loads run on one Settings and one repository. Each must succeed, since a refused
    // value is a notice, not an error, and their notices are pooled so exactly one can be demanded
    // across the slices.
    for (const SettingsOutcome &outcome :
         {file.LoadGeneralSettings(s), file.LoadGeneralDatabaseSettings(s), file.LoadProductDatabaseSettings(s)}) {
        EXPECT_TRUE(outcome.ok()) << qPrintable(outcome.error);
        notices << outcome.notices;
    }
    EXPECT_EQ(GetParam().field(s), GetParam().kept);
    ASSERT_EQ(notices.size(), 1) << qPrintable(notices.join('\n'));
    // The notice must begin with the path, ": ", the section and the key as the rules spell them,
    // the value, then a space. The space ends the value, so "[ODBC] DataBaseProdType=7" cannot
    // match a notice about 70. The posyprod row shows the key named PosYProd, not as written in
    // the file.
    EXPECT_TRUE(notices.first().startsWith(path() + QStringLiteral(": ") + GetParam().named + QLatin1Char(' ')))
        << qPrintable(notices.first());
    // No character below 0x20 may reach the notice, so control bytes in a value must come out
    // escaped, as the \x1a and \x09 rows expect.
    for (const QChar c : notices.first())
        EXPECT_GE(c.unicode(), 0x20) << "a control character reached the line";
}

// Renders an integer field as text for the same comparison as string fields.
QString number(int value) { return QString::number(value); }

INSTANTIATE_TEST_SUITE_P(
    Keys, OutOfRangeValue,
    ::testing::Values(
        OutOfRangeCase{"source_kind_above", "[ODBC]\r\nDataBaseProdType=7\r\n",
                       [](const Settings &s) { return number(s.DataBaseProdType); }, "0", "[ODBC] DataBaseProdType=7"},
        OutOfRangeCase{"source_kind_below", "[ODBC]\r\nDataBaseProdType=-1\r\n",
                       [](const Settings &s) { return number(s.DataBaseProdType); }, "0", "[ODBC] DataBaseProdType=-1"},
        OutOfRangeCase{"source_kind_word", "[ODBC]\r\nDataBaseProdType=txt\r\n",
                       [](const Settings &s) { return number(s.DataBaseProdType); }, "0",
                       "[ODBC] DataBaseProdType=txt"},
        OutOfRangeCase{"position_negative_would_wrap", "[CONFPROD]\r\nPosXProd=-50\r\n",
                       [](const Settings &s) { return s.PosXProd; }, "10", "[CONFPROD] PosXProd=-50"},
        OutOfRangeCase{"position_past_16_bits", "[CONFPROD]\r\nposyprod=70000\r\n",
                       [](const Settings &s) { return s.PosYProd; }, "10", "[CONFPROD] PosYProd=70000"},
        OutOfRangeCase{"position_word", "[CONFPROD]\r\nPosXPreco=left\r\n",
                       [](const Settings &s) { return s.PosXPreco; }, "100", "[CONFPROD] PosXPreco=left"},
        OutOfRangeCase{"price_y_negative", "[CONFPROD]\r\nPosYPreco=-1\r\n",
                       [](const Settings &s) { return s.PosYPreco; }, "150", "[CONFPROD] PosYPreco=-1"},
        OutOfRangeCase{"font_size_zero", "[CONFPROD]\r\nFontSize=0\r\n", [](const Settings &s) { return s.FontSize; },
                       "30", "[CONFPROD] FontSize=0"},
        OutOfRangeCase{"pre_image_past_the_list", "[CONFPROD]\r\nPreImg=100\r\n",
                       [](const Settings &s) { return s.PreImg; }, "", "[CONFPROD] PreImg=100"},
        OutOfRangeCase{"query_time_negative", "[CONFPROD]\r\nDfTpExib=-1\r\n",
                       [](const Settings &s) { return s.DfTpExib; }, "", "[CONFPROD] DfTpExib=-1"},
        OutOfRangeCase{"colour_unknown", "[CONFPROD]\r\nCorProd=PINK\r\n", [](const Settings &s) { return s.CorProd; },
                       "RED", "[CONFPROD] CorProd=PINK"},
        OutOfRangeCase{"colour_code_past_16_bits", "[CONFPROD]\r\nCorBG=70000\r\n",
                       [](const Settings &s) { return s.CorBG; }, "WHITE", "[CONFPROD] CorBG=70000"},
        OutOfRangeCase{"price_colour_word", "[CONFPROD]\r\nCorPreco=dark\r\n",
                       [](const Settings &s) { return s.CorPreco; }, "BLACK", "[CONFPROD] CorPreco=dark"},
        OutOfRangeCase{"font_in_a_folder", "[CONFPROD]\r\nFont=../x.ttf\r\n", [](const Settings &s) { return s.Font; },
                       "DejaVuSans-", "[CONFPROD] Font=../x.ttf"},
        OutOfRangeCase{"font_name_past_its_field", "[CONFPROD]\r\nFont=" + QByteArray(32, 'f') + "\r\n",
                       [](const Settings &s) { return s.Font; }, "DejaVuSans-",
                       "[CONFPROD] Font=" + QString(32, QLatin1Char('f'))},
        OutOfRangeCase{"image_outside_its_folder", "[CONFPROD]\r\nDfImg740=../BD.ini\r\n",
                       [](const Settings &s) { return s.DfImg740; }, "", "[CONFPROD] DfImg740=../BD.ini"},
        OutOfRangeCase{"image_absolute", "[CONFPROD]\r\nDfFail750=/etc/passwd\r\n",
                       [](const Settings &s) { return s.DfFail750; }, "", "[CONFPROD] DfFail750=/etc/passwd"},
        OutOfRangeCase{"language_in_another_folder", "[GENERAL]\r\nlanguage=..\\lg_port.ini\r\n",
                       [](const Settings &s) { return s.language; }, "lg_eng.ini",
                       "[GENERAL] language=..\\lg_port.ini"},
        OutOfRangeCase{"boolean_word", "[CONFPROD]\r\nDfFormat=yes\r\n",
                       [](const Settings &s) { return QString::number(s.DfFormat); }, "0", "[CONFPROD] DfFormat=yes"},
        OutOfRangeCase{"log_switch_word", "[ODBC]\r\nckHabLog=on\r\n",
                       [](const Settings &s) { return QString::number(s.ckHabLog); }, "0", "[ODBC] ckHabLog=on"},
        OutOfRangeCase{"instant_time_negative", "[MESSAGE]\r\ntimeexib=-5\r\n",
                       [](const Settings &s) { return s.edMsgTimeExib; }, "4", "[MESSAGE] timeexib=-5"},
        OutOfRangeCase{"instant_time_word", "[MESSAGE]\r\ntimeexib=abc\r\n",
                       [](const Settings &s) { return s.edMsgTimeExib; }, "4", "[MESSAGE] timeexib=abc"},
        // Other control bytes make the whole file binary; these two a text file may hold.
        OutOfRangeCase{"currency_with_a_control_byte", "[GENERAL]\r\ncurrency=R\x1a$\r\n",
                       [](const Settings &s) { return s.currency; }, "R$", "[GENERAL] currency=R\\x1a$"},
        OutOfRangeCase{"table_name_with_a_tab", "[ODBC]\r\nTbProd=prod\tx\r\n",
                       [](const Settings &s) { return s.TbProd; }, "", "[ODBC] TbProd=prod\\x09x"}),
    [](const ::testing::TestParamInfo<OutOfRangeCase> &info) { return std::string(info.param.name); });

// Gathers every key the loads read that SettingsKeys::find does not know, so one failure lists all
// of them as section/key.
TEST_F(SettingsRepositoryTest, EveryKeyTheLoadsReadHasItsRule)
{
    // The loads assert on a key without a rule; this names the keys the table must hold.
    QStringList missing;
    // SELECT is listed for ODBC because the loads read it, although no save writes it.
    for (const auto &[section, keys] :
         std::vector<std::pair<QString, QStringList>>{
             {"GENERAL", {"currency", "txtCenter", "language"}},
             {"MESSAGE", {"line1", "line2", "timeexib"}},
             {"CONFPROD", {"DfConfImg", "Adv750",   "NotDesc",   "NotPrice", "NotBG",     "NotAdv740", "DfFormat",
                           "TrueODBC",  "PosXProd", "PosYProd",  "CorProd",  "PosXPreco", "PosYPreco", "CorPreco",
                           "CorBG",     "FontSize", "Font",      "PreImg",   "DfTpExib",  "DfImg740",  "DfFail740",
                           "DfAdv740",  "DfAdv750", "DfFail750"}},
             {"ODBC", {"Alias", "Password", "User", "SELECT", "TbLog", "ckHabLog", "TbAdv", "ckHabAdv", "ckTxtAdv",
                       "TbCard", "ckHabCard", "ckTxtCard", "TbPre", "ckHabPre", "ckTxtPre", "DataBaseProdType",
                       "AliasProd", "TbProd", "UserProd", "PasswordProd"}}})
        for (const QString &key : keys)
            if (!SettingsKeys::find(section, key))
                missing << section + u'/' + key;
    // Empty only when the rule table holds every key listed above.
    EXPECT_TRUE(missing.isEmpty()) << qPrintable(missing.join(u' '));
}

// Each value sits at an edge of its range and must be taken without a notice, CorProd=marron
// aside.
TEST_F(SettingsRepositoryTest, ValuesAtTheEdgesOfTheirRangesAreTaken)
{
    // PosXProd 0, PosYProd 65535, CorPreco as a numeric code 65535, an empty CorBG, FontSize 1,
    // PreImg 99, DfTpExib 0 and a 31-character Font are bounds; DataBaseProdType 3 and a password
    // with a tab follow in ODBC.
    writeBytes(path(), "[CONFPROD]\r\nPosXProd=0\r\nPosYProd=65535\r\nCorProd=marron\r\nCorPreco=65535\r\n"
                       "CorBG=\r\nFontSize=1\r\nPreImg=99\r\nDfTpExib=0\r\nFont=" + QByteArray(31, 'f') + "\r\n"
                       "[ODBC]\r\nDataBaseProdType=3\r\nPassword=pa\tss\r\n");
    const SettingsRepository file(m_dir.path());
    Settings s;
    QStringList notices;
    // Notices from the three loads are pooled so the count covers the whole file.
    for (const SettingsOutcome &outcome :
         {file.LoadGeneralSettings(s), file.LoadGeneralDatabaseSettings(s), file.LoadProductDatabaseSettings(s)})
        notices << outcome.notices;
    // "MARRON" was never a colour name: refused like any unknown one.
    ASSERT_EQ(notices.size(), 1) << qPrintable(notices.join('\n'));
    // The one notice quotes the key and the value as written, lowercase included.
    EXPECT_TRUE(notices.first().contains(QStringLiteral("CorProd=marron")));
    // The accepted values come back unchanged, the empty CorBG included.
    EXPECT_EQ(QStringList({s.PosXProd, s.PosYProd, s.CorPreco, s.CorBG, s.FontSize, s.PreImg, s.DfTpExib}),
              QStringList({"0", "65535", "65535", "", "1", "99", "0"}));
    EXPECT_EQ(s.Font, QString(31, QLatin1Char('f')));
    // 3 is taken as a product source kind.
    EXPECT_EQ(s.DataBaseProdType, 3);
    EXPECT_EQ(s.Password, QStringLiteral("pa\tss")) << "a password is taken as written, never shown in a line";
}

// What is wrong with BD.ini as a whole, in one line naming it.
TEST_F(SettingsRepositoryTest, AMissingBinaryOrGarbageFileIsNamedInOneLine)
{
    // The repository exists before the file does; problem() is asked again after each write below,
    // and its answer follows what is on disk at the time of the call.
    const SettingsRepository file(m_dir.path());
    // No file yet: the line starts with the path followed by " not found".
    EXPECT_TRUE(file.problem().startsWith(path() + QStringLiteral(" not found"))) << qPrintable(file.problem());

    // A valid section followed by a NUL and other bytes: the file counts as binary even though its
    // start reads as settings.
    writeBytes(path(), QByteArray("[ODBC]\r\nAliasProd=Shop\r\n") + QByteArray("\x00\x01\xff", 3));
    EXPECT_TRUE(file.problem().contains(path()) && file.problem().contains(QStringLiteral("binary")))
        << qPrintable(file.problem());
    Settings s;
    const SettingsOutcome binary = file.LoadProductDatabaseSettings(s);
    // A load of a binary file fails with the same text problem() gives, and sets no field, not
    // even AliasProd from the readable first lines.
    EXPECT_EQ(binary.error, file.problem());
    EXPECT_TRUE(s.AliasProd.isEmpty()) << "nothing in a binary file is a setting";

    // Plain text with none of the known sections is a different problem, named as such.
    writeBytes(path(), "hello\r\nthis is not a settings file\r\n");
    EXPECT_TRUE(file.problem().contains(path()) && file.problem().contains(QStringLiteral("none of the sections")))
        << qPrintable(file.problem());

    // One known section header, lowercase and with no keys, is enough for problem() to be empty.
    writeBytes(path(), "[general]\r\n");
    EXPECT_EQ(file.problem(), QString());

    // Saving over a binary file writes a settings file in its place.
    writeBytes(path(), QByteArray("\x00\x00junk", 6));
    s.currency = QStringLiteral("US$");
    ASSERT_TRUE(file.SaveGeneralSettings(s).ok());
    EXPECT_EQ(file.problem(), QString());
    EXPECT_FALSE(readBytes(path()).contains("junk"));
}

// A hand-written BD.ini with a password that group or others may read is the one that gets the
// start-up warning.
TEST_F(SettingsRepositoryTest, PasswordsAreExposedOnlyWhenPresentAndReadableByOthers)
{
    // Owner read and write, the base mode every case starts from.
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // A non-empty Password or PasswordProd with group or other read set counts as exposed;
    // owner-only mode, or passwords that are empty, do not.
    const struct
    {
        QByteArray file;
        QFileDevice::Permissions permissions;
        bool isExposed;
    } cases[] = {
        {"[ODBC]\r\nPassword=s3cret\r\n", owner | QFileDevice::ReadGroup | QFileDevice::ReadOther, true},
        {"[ODBC]\r\nPasswordProd=s3cret\r\n", owner | QFileDevice::ReadGroup, true},
        {"[ODBC]\r\nPassword=s3cret\r\n", owner, false},
        {"[ODBC]\r\nPassword=\r\nPasswordProd=\r\n", owner | QFileDevice::ReadOther, false},
    };
    for (const auto &c : cases) {
        writeBytes(path(), c.file);
        ASSERT_TRUE(QFile::setPermissions(path(), c.permissions));
        // exposure reads the file at the path and reports isExposed together with the file's mode.
        const DatabaseSecrets::Exposure exposure = DatabaseSecrets::exposure(path());
        // On failure the file contents and the mode, in octal, are printed.
        EXPECT_EQ(exposure.isExposed, c.isExposed) << c.file.constData() << " mode " << std::oct << exposure.mode;
        if (c.isExposed) {
            const QString warning = DatabaseSecrets::exposureWarning(path(), exposure);
            // The warning names the file and the chmod 600 command, and never the password value.
            EXPECT_TRUE(warning.contains(path()) && warning.contains(QStringLiteral("chmod 600")))
                << qPrintable(warning);
            EXPECT_FALSE(warning.contains(QStringLiteral("s3cret")));
        }
    }
    // A file that does not exist is not exposed.
    EXPECT_FALSE(DatabaseSecrets::exposure(m_dir.filePath(QStringLiteral("none.ini"))).isExposed);
}

// With TbCard and TbPre empty the ckHab lines are ignored and the seeded true values remain after
// all three loads.
TEST_F(SettingsRepositoryTest, EmptyTableNameKeepsTheCheckBoxStateItHad)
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
    // An '=' and a ';' inside the value must come back unchanged.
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

// Saves the three slices through one repository, then loads through new ones; strings are compared
// as two lists in the same order so one EXPECT reports every mismatch.
TEST_F(SettingsRepositoryTest, EveryKeySurvivesSaveAndLoad)
{
    const Settings saved = everyFieldChanged();
    const SettingsRepository file(m_dir.path());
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

// BD.ini has several writers (the general page on the GUI thread, the report menu's folder, database
// Sends on job workers); each reads the whole file, changes its keys and writes it back. Two at once
// must not undo each other: each writer here checks that its own previous value is still there.
TEST_F(SettingsRepositoryTest, ConcurrentSavesNeverUndoEachOther)
{
    // Both threads share this one repository: the folder thread saves the report folder and the
    // main thread saves GENERAL, 300 rounds each.
    const SettingsRepository file(m_dir.path());
    Settings general;
    // The first general save makes the file exist before the other thread starts.
    ASSERT_TRUE(file.SaveGeneralSettings(general).ok());
    // lostFolders is counted only by the folder thread and lostLines only by the main thread; both
    // are read after the join.
    std::atomic<int> lostFolders{0}, lostLines{0};
    constexpr int kRounds = 300;
    std::thread folders([&] {
        for (int i = 1; i <= kRounds; ++i) {
            // From round 2 on, the folder written in the previous round must still be there; a
            // general save writing back an older copy of the file would show an older folder.
            if (i > 1 && file.reportFolder() != QStringLiteral("/reports/%1").arg(i - 1))
                ++lostFolders;
            file.saveReportFolder(QStringLiteral("/reports/%1").arg(i));
        }
    });
    for (int i = 1; i <= kRounds; ++i) {
        Settings loaded;
        // The load comes first so the check below sees what the file holds before this round's
        // save.
        file.LoadGeneralSettings(loaded);
        // From round 2 on, line1 must be the one this thread saved last.
        if (i > 1 && loaded.line1 != QStringLiteral("line %1").arg(i - 1))
            ++lostLines;
        general.line1 = QStringLiteral("line %1").arg(i);
        file.SaveGeneralSettings(general);
    }
    folders.join();
    EXPECT_EQ(lostFolders.load(), 0) << "report folders undone by a general save";
    EXPECT_EQ(lostLines.load(), 0) << "general saves undone by a report folder save";
    // After both loops the folder from the last round, /reports/300, stands.
    EXPECT_EQ(file.reportFolder(), QStringLiteral("/reports/%1").arg(kRounds));
}

// Only GENERAL keys are written by this save; the rest of the file is there to show what a save
// leaves alone.
TEST_F(SettingsRepositoryTest, SaveKeepsUnknownLinesAndReplacesKeysInPlace)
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
    const SettingsRepository file(m_dir.path());
    ASSERT_TRUE(file.SaveGeneralSettings(s).ok());

    const QByteArray bytes = readBytes(path());
    // The comment line, the unknown section and the blank line stay; the lowercase header and
    // Currency keep their spelling with the new value; mystery stays; and txtCenter, absent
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

TEST_F(SettingsRepositoryTest, NewFileHoldsKeysInSaveOrderAsWindows1252WithCrLf)
{
    Settings s;
    s.line1 = QStringLiteral("Promoção €");
    const SettingsRepository file(m_dir.path());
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

TEST_F(SettingsRepositoryTest, BadDisplayTimeKeepsItsOldValueAndEverythingElseIsSaved)
{
    // The file starts with timeexib=7 and NotBG=0 so a kept value and a replaced one can be told
    // apart.
    writeBytes(path(), "[MESSAGE]\r\ntimeexib=7\r\n[CONFPROD]\r\nNotBG=0\r\n");
    Settings s;
    s.edMsgTimeExib = QStringLiteral("abc");
    s.line2 = QStringLiteral("changed");
    s.NotBG = true;
    s.DfFail750 = QStringLiteral("last.bmp");
    const SettingsRepository file(m_dir.path());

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

TEST_F(SettingsRepositoryTest, SavedFileIsOwnerOnlyEvenWhenItWasWorldReadable)
{
    writeBytes(path(), "[ODBC]\r\nPassword=old\r\n");
    // The file starts readable by group and others.
    ASSERT_TRUE(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                  | QFileDevice::ReadOther));
    Settings s;
    s.Password = QStringLiteral("new");
    ASSERT_TRUE(SettingsRepository(m_dir.path()).SaveGeneralDatabaseSettings(s).ok());

    const auto permissions = QFile::permissions(path());
    // After the save no group or other bit, read or write, is left, while the owner can still
    // read.
    EXPECT_FALSE(
        permissions
        & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther));
    EXPECT_TRUE(permissions & QFileDevice::ReadOwner);
}

TEST_F(SettingsRepositoryTest, UnreadableFileIsReportedAndNothingIsChanged)
{
    // A directory under the file's name exists but cannot be read as a file, so both a load and a
    // save must fail.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QLatin1String(SettingsRepository::kFileName)));
    Settings s;
    s.Password = QStringLiteral("hunter22");
    s.currency = QStringLiteral("before");
    const SettingsRepository file(m_dir.path());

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

TEST_F(SettingsRepositoryTest, LineBreakInAValueCannotAddKeysToTheFile)
{
    Settings s;
    // A value holding CR LF pairs, a fake [ODBC] header and a SELECT line.
    s.line1 = QStringLiteral("Sale\r\n[ODBC]\r\nSELECT=DELETE FROM produtos");
    ASSERT_TRUE(SettingsRepository(m_dir.path()).SaveGeneralSettings(s).ok());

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
TEST_F(SettingsRepositoryTest, KillDuringSaveLeavesOldOrNewFile)
{
    // Eight runs of the helper, each killed after a different number of saves.
    constexpr int kKills = 8;
    constexpr int kWaitMs = 10000; // generous bound for a loaded machine; normally a few ms
    for (int kill = 0; kill < kKills; ++kill) {
        QProcess saver;
        // The helper is given the directory; each '.' on its standard output is counted as one
        // finished save.
        saver.start(QStringLiteral(VARNEL_SAVE_LOOP), {m_dir.path()});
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

// The demo's BD.ini through every load and every save: each key it holds keeps its line, the keys
// it lacks are added where the writer has always put them, and a second round changes no byte.
TEST_F(SettingsRepositoryTest, DemoFileRoundTripKeepsEveryByte)
{
    // Works on a copy in the temporary directory, so the demo file itself is never written.
    ASSERT_TRUE(QFile::copy(QStringLiteral(VARNEL_DEMO_DIR "/BD.ini"), path()));
    // The demo's bytes before any save, kept for the line-by-line check below.
    const QByteArray demo = readBytes(path());
    const SettingsRepository file(m_dir.path());
    // One round: the three loads from defaults, then the three saves of the result; each save must
    // succeed with no notice, so every value in the demo passes its key rule.
    const auto loadAndSave = [&] {
        const Settings s = loadAll();
        for (const SettingsOutcome &outcome :
             {file.SaveGeneralSettings(s), file.SaveGeneralDatabaseSettings(s), file.SaveProductDatabaseSettings(s)}) {
            EXPECT_TRUE(outcome.ok()) << qPrintable(outcome.error);
            EXPECT_TRUE(outcome.notices.isEmpty()) << qPrintable(outcome.notices.join(u'\n'));
        }
        return readBytes(path());
    };

    const QByteArray once = loadAndSave();
    // The saved file keeps the demo's section order GENERAL, CONFPROD, ODBC, MESSAGE rather than
    // the GENERAL, MESSAGE, CONFPROD order of a new file, and its MESSAGE text is in Windows-1252
    // bytes.
    EXPECT_EQ(once, QByteArray("[GENERAL]\r\ncurrency=R$\r\ntxtCenter=0\r\nlanguage=lg_eng.ini\r\nconfigM=\r\n"
                               "[CONFPROD]\r\nNotAdv740=0\r\nDfFormat=0\r\nDfAdv750=promo750.bmp\r\nAdv750=1\r\n"
                               "DfTpExib=4\r\nDfConfImg=0\r\nNotDesc=0\r\nNotPrice=0\r\nNotBG=0\r\nTrueODBC=0\r\n"
                               "PosXProd=10\r\nPosYProd=10\r\nCorProd=RED\r\nPosXPreco=100\r\nPosYPreco=150\r\n"
                               "CorPreco=BLACK\r\nFont=DejaVuSans-\r\nFontSize=30\r\nCorBG=WHITE\r\nPreImg=\r\n"
                               "DfImg740=\r\nDfFail740=\r\nDfAdv740=\r\nDfFail750=\r\n"
                               "[ODBC]\r\nAlias=VarnelDB\r\nUser=\r\nPassword=\r\nTbLog=log\r\nckHabLog=1\r\n"
                               "TbCard=cards\r\nckHabCard=1\r\nckTxtCard=0\r\nTbPre=preimages\r\nckHabPre=1\r\n"
                               "TbAdv=adverts\r\nckHabAdv=1\r\nDataBaseProdType=0\r\nAliasProd=VarnelDB\r\n"
                               "TbProd=products\r\nUserProd=\r\nPasswordProd=\r\nckTxtAdv=0\r\nckTxtPre=0\r\n"
                               "[MESSAGE]\r\nline1=Promo\xe7\xe3o\r\nline2=N\xe3o Perca!\r\ntimeexib=4\r\n"));
    // Every line of the demo stands in the saved file, in the demo's order.
    qsizetype from = 0;
    // Splitting on LF leaves the CR at the end of each piece, so each line is found with its line
    // ending; searching on from the last match demands the demo's order, and the empty piece after
    // the final LF matches anywhere.
    for (const QByteArray &line : demo.split('\n')) {
        from = once.indexOf(line, from);
        ASSERT_GE(from, 0) << line.constData();
    }
    // A second round over the saved file must give the same bytes.
    EXPECT_EQ(loadAndSave(), once);
}
