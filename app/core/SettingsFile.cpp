#include "core/SettingsFile.h"

#include "core/IniFile.h"

#include <utility>

namespace {

const QString kGeneral = QStringLiteral("GENERAL");
const QString kMessage = QStringLiteral("MESSAGE");
const QString kConfProd = QStringLiteral("CONFPROD");
const QString kOdbc = QStringLiteral("ODBC");

void readText(const IniFile &ini, const QString &section, const char *key, QString &field)
{
    field = ini.value(section, QLatin1String(key), field);
}

// Decimal integer; anything else leaves the default.
void readInt(const IniFile &ini, const QString &section, const char *key, int &field)
{
    const auto text = ini.value(section, QLatin1String(key));
    if (!text)
        return;
    bool ok = false;
    const int value = text->trimmed().toInt(&ok, 10);
    if (ok)
        field = value;
}

// Stored as an integer: non-zero is true, unreadable text leaves the default.
void readBool(const IniFile &ini, const QString &section, const char *key, bool &field)
{
    int value = field ? 1 : 0;
    readInt(ini, section, key, value);
    field = value != 0;
}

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

bool SettingsFile::read(IniFile &ini, SettingsOutcome &outcome) const
{
    QString error;
    if (ini.load(m_path, &error))
        return true;
    outcome.error = error;
    return false;
}

void SettingsFile::write(const IniFile &ini, SettingsOutcome &outcome) const
{
    QString error;
    if (!ini.save(m_path, &error))
        outcome.error = error;
}

SettingsOutcome SettingsFile::LoadGeneralSettings(Settings &settings) const
{
    SettingsOutcome outcome;
    IniFile ini;
    if (!read(ini, outcome))
        return outcome;
    Settings &s = settings;
    readText(ini, kGeneral, "currency", s.currency);
    readBool(ini, kGeneral, "txtCenter", s.txtCenter);
    readText(ini, kGeneral, "language", s.language);

    readText(ini, kMessage, "line1", s.line1);
    readText(ini, kMessage, "line2", s.line2);
    int timeExib = 4;
    readInt(ini, kMessage, "timeexib", timeExib);
    s.edMsgTimeExib = QString::number(timeExib);

    readBool(ini, kConfProd, "DfConfImg", s.DfConfImg);
    readBool(ini, kConfProd, "Adv750", s.Adv750);
    readBool(ini, kConfProd, "NotDesc", s.NotDesc);
    readBool(ini, kConfProd, "NotPrice", s.NotPrice);
    readBool(ini, kConfProd, "NotBG", s.NotBG);
    readBool(ini, kConfProd, "NotAdv740", s.NotAdv740);
    readBool(ini, kConfProd, "DfFormat", s.DfFormat);
    readBool(ini, kConfProd, "TrueODBC", s.TrueODBC);
    readText(ini, kConfProd, "PosXProd", s.PosXProd);
    readText(ini, kConfProd, "PosYProd", s.PosYProd);
    readText(ini, kConfProd, "CorProd", s.CorProd);
    readText(ini, kConfProd, "PosXPreco", s.PosXPreco);
    readText(ini, kConfProd, "PosYPreco", s.PosYPreco);
    readText(ini, kConfProd, "CorPreco", s.CorPreco);
    readText(ini, kConfProd, "CorBG", s.CorBG);
    readText(ini, kConfProd, "FontSize", s.FontSize);
    readText(ini, kConfProd, "Font", s.Font);
    readText(ini, kConfProd, "PreImg", s.PreImg);
    readText(ini, kConfProd, "DfTpExib", s.DfTpExib);
    readText(ini, kConfProd, "DfImg740", s.DfImg740);
    readText(ini, kConfProd, "DfFail740", s.DfFail740);
    readText(ini, kConfProd, "DfAdv740", s.DfAdv740);
    readText(ini, kConfProd, "DfAdv750", s.DfAdv750);
    readText(ini, kConfProd, "DfFail750", s.DfFail750);
    return outcome;
}

SettingsOutcome SettingsFile::SaveGeneralSettings(const Settings &settings) const
{
    SettingsOutcome outcome;
    IniFile ini;
    if (!read(ini, outcome))
        return outcome;
    const Settings &s = settings;

    // Checked before anything is written: one bad value must not cost the
    // keys after it.
    bool timeIsNumber = false;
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

SettingsOutcome SettingsFile::LoadGeneralDatabaseSettings(Settings &settings) const
{
    SettingsOutcome outcome;
    IniFile ini;
    if (!read(ini, outcome))
        return outcome;
    Settings &s = settings;
    readText(ini, kOdbc, "Alias", s.Alias);
    readText(ini, kOdbc, "Password", s.Password);
    readText(ini, kOdbc, "User", s.User);
    readText(ini, kOdbc, "SELECT", s.SELECT);
    readText(ini, kOdbc, "TbLog", s.TbLog);
    readBool(ini, kOdbc, "ckHabLog", s.ckHabLog);
    // A feature box follows the file only when its table name is set;
    // otherwise it keeps its state.
    readText(ini, kOdbc, "TbAdv", s.TbAdv);
    if (!s.TbAdv.isEmpty())
        readBool(ini, kOdbc, "ckHabAdv", s.ckHabAdv);
    readBool(ini, kOdbc, "ckTxtAdv", s.ckTxtAdv);
    readText(ini, kOdbc, "TbCard", s.TbCard);
    if (!s.TbCard.isEmpty())
        readBool(ini, kOdbc, "ckHabCard", s.ckHabCard);
    readBool(ini, kOdbc, "ckTxtCard", s.ckTxtCard);
    readText(ini, kOdbc, "TbPre", s.TbPre);
    if (!s.TbPre.isEmpty())
        readBool(ini, kOdbc, "ckHabPre", s.ckHabPre);
    readBool(ini, kOdbc, "ckTxtPre", s.ckTxtPre);
    return outcome;
}

SettingsOutcome SettingsFile::SaveGeneralDatabaseSettings(const Settings &settings) const
{
    SettingsOutcome outcome;
    IniFile ini;
    if (!read(ini, outcome))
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
    Settings &s = settings;
    readInt(ini, kOdbc, "DataBaseProdType", s.DataBaseProdType);
    readText(ini, kOdbc, "AliasProd", s.AliasProd);
    readText(ini, kOdbc, "TbProd", s.TbProd);
    readText(ini, kOdbc, "UserProd", s.UserProd);
    readText(ini, kOdbc, "PasswordProd", s.PasswordProd);
    readText(ini, kOdbc, "SELECT", s.productViewSelect);
    if (!s.AliasProd.isEmpty())
        s.btOpProdEnabled = true;
    s.currentProductTable = s.TbProd;
    return outcome;
}

SettingsOutcome SettingsFile::SaveProductDatabaseSettings(const Settings &settings) const
{
    SettingsOutcome outcome;
    IniFile ini;
    if (!read(ini, outcome))
        return outcome;
    const Settings &s = settings;
    writeInt(ini, kOdbc, "DataBaseProdType", s.DataBaseProdType);
    writeText(ini, kOdbc, "AliasProd", s.AliasProd);
    writeText(ini, kOdbc, "TbProd", s.TbProd);
    writeText(ini, kOdbc, "UserProd", s.UserProd);
    writeText(ini, kOdbc, "PasswordProd", s.PasswordProd);
    write(ini, outcome);
    return outcome;
}

SettingsOutcome SettingsFile::saveCustomSelect(const QString &statement) const
{
    SettingsOutcome outcome;
    IniFile ini;
    if (!read(ini, outcome))
        return outcome;
    writeText(ini, kOdbc, "SELECT", statement);
    write(ini, outcome);
    return outcome;
}

QString SettingsFile::reportFolder() const
{
    IniFile ini;
    if (!ini.load(m_path))
        return {};
    return ini.value(kGeneral, QStringLiteral("ReportFolder"), QString());
}

SettingsOutcome SettingsFile::saveReportFolder(const QString &folder) const
{
    SettingsOutcome outcome;
    IniFile ini;
    if (!read(ini, outcome))
        return outcome;
    writeText(ini, kGeneral, "ReportFolder", folder);
    write(ini, outcome);
    return outcome;
}
