/*
 * Loads and saves the sections of BD.ini through IniFile. Each load reads the whole file with
 * read(), then moves every key it owns into a Settings field through KeyReader, which takes a
 * value only when its SettingsKeys rule accepts it; otherwise the field is left alone and a notice
 * is added. Each save takes writeLock(), reads the file with isForSave so a binary file gives way
 * to an empty IniFile, sets every key it owns and writes the whole file back with write(). Load
 * and save errors go to outcome.error, and refusals go to outcome.notices. problem() and
 * reportFolder() read the file on their own, without the lock.
 */
#include "core/SettingsFile.h"

#include "core/IniFile.h"
#include "core/Printable.h"
#include "core/SettingsKeys.h"

#include <utility>

namespace {

// Section names as BD.ini groups its keys; problem() looks for these four, ignoring case.
const QString kGeneral = QStringLiteral("GENERAL");
const QString kMessage = QStringLiteral("MESSAGE");
const QString kConfProd = QStringLiteral("CONFPROD");
const QString kOdbc = QStringLiteral("ODBC");

// Reads keys through their rules (SettingsKeys): a value outside its key's range leaves the field
// as it was and adds one notice naming the file, the section, the key and the value.
class KeyReader
{
public:
    // Holds references only. In every load the IniFile, the path and the outcome are locals or
    // members that live longer than the reader.
    KeyReader(const IniFile &ini, const QString &path, SettingsOutcome &outcome)
        : m_ini(ini), m_path(path), m_outcome(outcome)
    {}

    // Text is taken exactly as accepted, untrimmed, so surrounding spaces in the file reach the
    // field.
    void read(const QString &section, const char *key, QString &field)
    {
        if (const std::optional<QString> value = accepted(section, key, field))
            field = *value;
    }

    // The current value, written as decimal, is what a notice says the key keeps. An accepted
    // value is trimmed and parsed in base 10, so " 3 " gives 3.
    void read(const QString &section, const char *key, int &field)
    {
        if (const std::optional<QString> value = accepted(section, key, QString::number(field)))
            field = value->trimmed().toInt(nullptr, 10);
    }

    // Stored as an integer: non-zero is true.
    void read(const QString &section, const char *key, bool &field)
    {
        // Any non-zero whole number is true, so "2" sets the box. A refused value is reported
        // against the field's current 1 or 0.
        if (const std::optional<QString> value = accepted(section, key, field ? QStringLiteral("1") : QStringLiteral("0")))
            field = value->trimmed().toInt(nullptr, 10) != 0;
    }

private:
    // The file's value when it is there and in range.
    std::optional<QString> accepted(const QString &section, const char *key, const QString &kept)
    {
        // A key missing from the file is no error: the field keeps its value and no notice is
        // added.
        const std::optional<QString> value = m_ini.value(section, QLatin1String(key));
        if (!value)
            return std::nullopt;
        // Q_ASSERT is empty in release builds. There, a key missing from the table gets an empty
        // expectation, and its value is accepted unchecked.
        const SettingsKeys::Key *rule = SettingsKeys::find(section, QLatin1String(key));
        Q_ASSERT(rule); // every key the loads read is in the table
        const QString expected = rule ? SettingsKeys::refusal(*rule, *value) : QString();
        if (expected.isEmpty())
            return value;
        // Builds a notice such as: BD.ini: [MESSAGE] timeexib=abc is refused (a whole number from
        // 0 to 65535 expected); timeexib stays "4". Secret keys are never refused, so password
        // values never reach this text.
        m_outcome.notices << QStringLiteral("%1: [%2] %3=%4 is refused (%5 expected); %3 stays \"%6\"")
                                 .arg(m_path, section, QLatin1String(key), Printable::escaped(*value), expected,
                                      Printable::escaped(kept));
        return std::nullopt;
    }

    const IniFile &m_ini;
    const QString &m_path;
    SettingsOutcome &m_outcome;
};

// The three writers produce the forms KeyReader reads back. Booleans become "1" or "0" and
// integers become decimal.
void writeText(IniFile &ini, const QString &section, const char *key, const QString &value)
{
    ini.setValue(section, QLatin1String(key), value);
}

void writeBool(IniFile &ini, const QString &section, const char *key, bool value)
{
    ini.setValue(section, QLatin1String(key), value ? QStringLiteral("1") : QStringLiteral("0"));
}

void writeInt(IniFile &ini, const QString &section, const char *key, int value)
{
    ini.setValue(section, QLatin1String(key), QString::number(value));
}

} // namespace

SettingsFile::SettingsFile(QString path) : m_path(std::move(path)) {}

// A function-local static, so there is one lock for the whole process, shared by every
// SettingsFile whatever its path. Its construction on first use is thread-safe in C++11 and later.
std::recursive_mutex &SettingsFile::writeLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// Loading can succeed for a file that does not exist, as problem() shows by checking existed()
// afterwards. A load then reads no keys and a save creates the file. A negative firstBinaryByte()
// means no binary byte was found.
bool SettingsFile::read(IniFile &ini, SettingsOutcome &outcome, bool isForSave) const
{
    QString error;
    if (!ini.load(m_path, &error)) {
        outcome.error = error;
        return false;
    }
    if (ini.firstBinaryByte() < 0)
        return true;
    // Nothing in a binary file is a setting: loads keep every setting, a save writes a new file.
    if (isForSave) {
        // The save goes on with an empty IniFile, so the new file holds only the keys this save
        // sets.
        ini = IniFile();
        return true;
    }
    outcome.error = binaryText(ini);
    return false;
}

// The byte is cast to unsigned char so it prints as two hex digits, 0x00 to 0xff, with no sign.
// The offset is decimal, for example "byte 0x00 at offset 12".
QString SettingsFile::binaryText(const IniFile &ini) const
{
    return QStringLiteral("%1 is not a settings file: it holds binary data (byte 0x%2 at offset %3); every "
                          "setting keeps its default")
        .arg(m_path)
        .arg(static_cast<unsigned char>(ini.binaryByte()), 2, 16, QLatin1Char('0'))
        .arg(ini.firstBinaryByte());
}

// Checks run in order: unreadable, then missing, then binary, then no known section. The first one
// that applies is the answer. Any one of the four sections, in any letter case, makes the file
// usable. It runs without writeLock().
QString SettingsFile::problem() const
{
    IniFile ini;
    QString error;
    if (!ini.load(m_path, &error))
        return error + QStringLiteral("; every setting keeps its default");
    if (!ini.existed())
        return QStringLiteral("%1 not found: every setting has its default, and no product data source is set up")
            .arg(m_path);
    if (ini.firstBinaryByte() >= 0)
        return binaryText(ini);
    for (const QString &section : {kGeneral, kMessage, kConfProd, kOdbc})
        if (ini.sectionNames().contains(section, Qt::CaseInsensitive))
            return QString();
    return QStringLiteral("%1 holds none of the sections [GENERAL], [MESSAGE], [CONFPROD] and [ODBC]: every setting "
                          "has its default")
        .arg(m_path);
}

// Only outcome.error is touched, so notices gathered before the save stay in the outcome.
void SettingsFile::write(const IniFile &ini, SettingsOutcome &outcome) const
{
    QString error;
    if (!ini.save(m_path, &error))
        outcome.error = error;
}

// When the file cannot be read, every field keeps its value and the outcome carries the error.
SettingsOutcome SettingsFile::LoadGeneralSettings(Settings &settings) const
{
    SettingsOutcome outcome;
    IniFile ini;
    if (!read(ini, outcome))
        return outcome;
    KeyReader keys(ini, m_path, outcome);
    Settings &s = settings;
    keys.read(kGeneral, "currency", s.currency);
    keys.read(kGeneral, "txtCenter", s.txtCenter);
    keys.read(kGeneral, "language", s.language);

    keys.read(kMessage, "line1", s.line1);
    keys.read(kMessage, "line2", s.line2);
    // timeexib is read as a number starting from 4, not from the current field. When it is absent
    // or refused, edMsgTimeExib becomes "4", and an accepted value is rewritten in plain digits: "
    // 07 " becomes "7".
    int timeExib = 4;
    keys.read(kMessage, "timeexib", timeExib);
    s.edMsgTimeExib = QString::number(timeExib);

    keys.read(kConfProd, "DfConfImg", s.DfConfImg);
    keys.read(kConfProd, "Adv750", s.Adv750);
    keys.read(kConfProd, "NotDesc", s.NotDesc);
    keys.read(kConfProd, "NotPrice", s.NotPrice);
    keys.read(kConfProd, "NotBG", s.NotBG);
    keys.read(kConfProd, "NotAdv740", s.NotAdv740);
    keys.read(kConfProd, "DfFormat", s.DfFormat);
    keys.read(kConfProd, "TrueODBC", s.TrueODBC);
    keys.read(kConfProd, "PosXProd", s.PosXProd);
    keys.read(kConfProd, "PosYProd", s.PosYProd);
    keys.read(kConfProd, "CorProd", s.CorProd);
    keys.read(kConfProd, "PosXPreco", s.PosXPreco);
    keys.read(kConfProd, "PosYPreco", s.PosYPreco);
    keys.read(kConfProd, "CorPreco", s.CorPreco);
    keys.read(kConfProd, "CorBG", s.CorBG);
    keys.read(kConfProd, "FontSize", s.FontSize);
    keys.read(kConfProd, "Font", s.Font);
    keys.read(kConfProd, "PreImg", s.PreImg);
    keys.read(kConfProd, "DfTpExib", s.DfTpExib);
    keys.read(kConfProd, "DfImg740", s.DfImg740);
    keys.read(kConfProd, "DfFail740", s.DfFail740);
    keys.read(kConfProd, "DfAdv740", s.DfAdv740);
    keys.read(kConfProd, "DfAdv750", s.DfAdv750);
    keys.read(kConfProd, "DfFail750", s.DfFail750);
    return outcome;
}

SettingsOutcome SettingsFile::SaveGeneralSettings(const Settings &settings) const
{
    // Held from the read to the write, so another save cannot slip in between and have its keys
    // overwritten by this older copy.
    const std::lock_guard lock(writeLock());
    SettingsOutcome outcome;
    IniFile ini;
    if (!read(ini, outcome, true))
        return outcome;
    const Settings &s = settings;

    // Checked before anything is written: one bad value must not cost the
    // keys after it.
    bool timeIsNumber = false;
    // Example: "4s" fails to parse. A notice names the file's current timeexib, timeexib is left
    // out of the writes, and the file keeps its old value. After a binary file was replaced, the
    // notice says there is no value.
    const int timeExib = s.edMsgTimeExib.trimmed().toInt(&timeIsNumber, 10);
    if (!timeIsNumber) {
        const auto previous = ini.value(kMessage, QStringLiteral("timeexib"));
        outcome.notices << QStringLiteral("Instant text display time \"%1\" is not a whole number of "
                                          "seconds; %2 keeps %3")
                               .arg(s.edMsgTimeExib, m_path,
                                    previous ? QStringLiteral("timeexib=%1").arg(*previous)
                                             : QStringLiteral("no timeexib value (4 s)"));
    }

    writeText(ini, kGeneral, "currency", s.currency);
    writeBool(ini, kGeneral, "txtCenter", s.txtCenter);
    writeText(ini, kGeneral, "language", s.language);
    // configM is always written empty.
    writeText(ini, kGeneral, "configM", QString());

    writeText(ini, kMessage, "line1", s.line1);
    writeText(ini, kMessage, "line2", s.line2);
    if (timeIsNumber)
        writeInt(ini, kMessage, "timeexib", timeExib);

    writeBool(ini, kConfProd, "DfConfImg", s.DfConfImg);
    writeBool(ini, kConfProd, "Adv750", s.Adv750);
    writeBool(ini, kConfProd, "NotDesc", s.NotDesc);
    writeBool(ini, kConfProd, "NotPrice", s.NotPrice);
    writeBool(ini, kConfProd, "NotBG", s.NotBG);
    writeBool(ini, kConfProd, "NotAdv740", s.NotAdv740);
    writeBool(ini, kConfProd, "DfFormat", s.DfFormat);
    writeBool(ini, kConfProd, "TrueODBC", s.TrueODBC);
    writeText(ini, kConfProd, "PosXProd", s.PosXProd);
    writeText(ini, kConfProd, "PosYProd", s.PosYProd);
    writeText(ini, kConfProd, "CorProd", s.CorProd);
    writeText(ini, kConfProd, "PosXPreco", s.PosXPreco);
    writeText(ini, kConfProd, "PosYPreco", s.PosYPreco);
    writeText(ini, kConfProd, "CorPreco", s.CorPreco);
    writeText(ini, kConfProd, "Font", s.Font);
    writeText(ini, kConfProd, "FontSize", s.FontSize);
    writeText(ini, kConfProd, "CorBG", s.CorBG);
    writeText(ini, kConfProd, "PreImg", s.PreImg);
    writeText(ini, kConfProd, "DfTpExib", s.DfTpExib);
    writeText(ini, kConfProd, "DfImg740", s.DfImg740);
    writeText(ini, kConfProd, "DfFail740", s.DfFail740);
    writeText(ini, kConfProd, "DfAdv740", s.DfAdv740);
    writeText(ini, kConfProd, "DfAdv750", s.DfAdv750);
    writeText(ini, kConfProd, "DfFail750", s.DfFail750);

    write(ini, outcome);
    return outcome;
}

// TbAdv, TbCard and TbPre are read before their boxes, because each box is read only when its
// table name, as read from the file or kept, is not empty. The ckTxt boxes are always read. SELECT
// goes into s.SELECT here.
SettingsOutcome SettingsFile::LoadGeneralDatabaseSettings(Settings &settings) const
{
    SettingsOutcome outcome;
    IniFile ini;
    if (!read(ini, outcome))
        return outcome;
    KeyReader keys(ini, m_path, outcome);
    Settings &s = settings;
    keys.read(kOdbc, "Alias", s.Alias);
    keys.read(kOdbc, "Password", s.Password);
    keys.read(kOdbc, "User", s.User);
    keys.read(kOdbc, "SELECT", s.SELECT);
    keys.read(kOdbc, "TbLog", s.TbLog);
    keys.read(kOdbc, "ckHabLog", s.ckHabLog);
    // A feature box follows the file only when its table name is set;
    // otherwise it keeps its state.
    keys.read(kOdbc, "TbAdv", s.TbAdv);
    if (!s.TbAdv.isEmpty())
        keys.read(kOdbc, "ckHabAdv", s.ckHabAdv);
    keys.read(kOdbc, "ckTxtAdv", s.ckTxtAdv);
    keys.read(kOdbc, "TbCard", s.TbCard);
    if (!s.TbCard.isEmpty())
        keys.read(kOdbc, "ckHabCard", s.ckHabCard);
    keys.read(kOdbc, "ckTxtCard", s.ckTxtCard);
    keys.read(kOdbc, "TbPre", s.TbPre);
    if (!s.TbPre.isEmpty())
        keys.read(kOdbc, "ckHabPre", s.ckHabPre);
    keys.read(kOdbc, "ckTxtPre", s.ckTxtPre);
    return outcome;
}

// SELECT is not written here: saveCustomSelect() writes it alone. Each ckHab box is written even
// when its table name is empty.
SettingsOutcome SettingsFile::SaveGeneralDatabaseSettings(const Settings &settings) const
{
    const std::lock_guard lock(writeLock());
    SettingsOutcome outcome;
    IniFile ini;
    if (!read(ini, outcome, true))
        return outcome;
    const Settings &s = settings;
    writeText(ini, kOdbc, "Alias", s.Alias);
    writeText(ini, kOdbc, "Password", s.Password);
    writeText(ini, kOdbc, "User", s.User);
    writeText(ini, kOdbc, "TbLog", s.TbLog);
    writeBool(ini, kOdbc, "ckHabLog", s.ckHabLog);
    writeText(ini, kOdbc, "TbAdv", s.TbAdv);
    writeBool(ini, kOdbc, "ckHabAdv", s.ckHabAdv);
    writeBool(ini, kOdbc, "ckTxtAdv", s.ckTxtAdv);
    writeText(ini, kOdbc, "TbCard", s.TbCard);
    writeBool(ini, kOdbc, "ckHabCard", s.ckHabCard);
    writeBool(ini, kOdbc, "ckTxtCard", s.ckTxtCard);
    writeText(ini, kOdbc, "TbPre", s.TbPre);
    writeBool(ini, kOdbc, "ckHabPre", s.ckHabPre);
    writeBool(ini, kOdbc, "ckTxtPre", s.ckTxtPre);
    write(ini, outcome);
    return outcome;
}

SettingsOutcome SettingsFile::LoadProductDatabaseSettings(Settings &settings) const
{
    SettingsOutcome outcome;
    IniFile ini;
    if (!read(ini, outcome))
        return outcome;
    KeyReader keys(ini, m_path, outcome);
    Settings &s = settings;
    // DataBaseProdType is held to 0 to 3 by its rule. SELECT, the same key the general database
    // load reads into s.SELECT, goes into productViewSelect.
    keys.read(kOdbc, "DataBaseProdType", s.DataBaseProdType);
    keys.read(kOdbc, "AliasProd", s.AliasProd);
    keys.read(kOdbc, "TbProd", s.TbProd);
    keys.read(kOdbc, "UserProd", s.UserProd);
    keys.read(kOdbc, "PasswordProd", s.PasswordProd);
    keys.read(kOdbc, "SELECT", s.productViewSelect);
    // btOpProdEnabled is only ever set here, never cleared, so a later load with an empty alias
    // leaves an earlier true.
    if (!s.AliasProd.isEmpty())
        s.btOpProdEnabled = true;
    // Copied after the read, so when TbProd is absent or refused it still mirrors the kept value.
    s.currentProductTable = s.TbProd;
    return outcome;
}

SettingsOutcome SettingsFile::SaveProductDatabaseSettings(const Settings &settings) const
{
    const std::lock_guard lock(writeLock());
    SettingsOutcome outcome;
    IniFile ini;
    if (!read(ini, outcome, true))
        return outcome;
    const Settings &s = settings;
    // The source kind is written as the plain integer, which the load checks against 0 to 3.
    writeInt(ini, kOdbc, "DataBaseProdType", s.DataBaseProdType);
    writeText(ini, kOdbc, "AliasProd", s.AliasProd);
    writeText(ini, kOdbc, "TbProd", s.TbProd);
    writeText(ini, kOdbc, "UserProd", s.UserProd);
    writeText(ini, kOdbc, "PasswordProd", s.PasswordProd);
    write(ini, outcome);
    return outcome;
}

// Writes the [ODBC] SELECT key alone; both database loads read it back.
SettingsOutcome SettingsFile::saveCustomSelect(const QString &statement) const
{
    const std::lock_guard lock(writeLock());
    SettingsOutcome outcome;
    IniFile ini;
    if (!read(ini, outcome, true))
        return outcome;
    writeText(ini, kOdbc, "SELECT", statement);
    write(ini, outcome);
    return outcome;
}

// Takes no lock and makes no binary check. Any load failure, or a missing key, answers an empty
// string, and the value is not put through a rule.
QString SettingsFile::reportFolder() const
{
    IniFile ini;
    if (!ini.load(m_path))
        return {};
    return ini.value(kGeneral, QStringLiteral("ReportFolder"), QString());
}

// Takes the same lock as the other saves, so a report folder saved from another thread does not
// undo their keys.
SettingsOutcome SettingsFile::saveReportFolder(const QString &folder) const
{
    const std::lock_guard lock(writeLock());
    SettingsOutcome outcome;
    IniFile ini;
    if (!read(ini, outcome, true))
        return outcome;
    writeText(ini, kGeneral, "ReportFolder", folder);
    write(ini, outcome);
    return outcome;
}
