/*
 * Loads and saves BD.ini one key group at a time by walking SettingsKeys::all(). A load reads the
 * whole file and passes each value it finds for the group through the key's rule: an accepted
 * value goes into its field, and a refused one adds a notice. A save holds writeLock(), rereads
 * the file (starting an empty one if the file is binary), overwrites only its group's saved keys
 * and writes the whole file back. saveValue() and change() use the same locked read-edit-write
 * path. Loads and value() take no lock.
 */
#include "core/SettingsRepository.h"

#include "core/IniFile.h"
#include "core/Printable.h"

#include <QDir>

using SettingsKeys::Key;

namespace {

// An Integer key whose field is a QString: the code treats it as a time in seconds kept as text,
// so loads reset it and saves check that it is a number.
bool isTimeAsText(const Key &key)
{
    return key.kind == SettingsKeys::Kind::Integer && std::holds_alternative<QString Settings::*>(key.field);
}

} // namespace

SettingsRepository::SettingsRepository(const QString &dataDir)
    : m_path(QDir(dataDir).filePath(QLatin1String(kFileName)))
{}

std::recursive_mutex &SettingsRepository::writeLock()
{
    // A function-local static is built once, even when threads race on the first call, and it is
    // shared by every repository in the process, whatever its path.
    static std::recursive_mutex lock;
    return lock;
}

// A firstBinaryByte() below zero means no binary byte was found; a failed load leaves both the
// settings and the file untouched.
bool SettingsRepository::read(IniFile &ini, SettingsOutcome &outcome, bool isForSave) const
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
        // The empty IniFile makes the save's write replace the binary content with only what this
        // save sets.
        ini = IniFile();
        return true;
    }
    outcome.error = binaryText(ini);
    return false;
}

// The byte is cast to unsigned char so a high byte prints as two hex digits rather than as a
// negative number.
QString SettingsRepository::binaryText(const IniFile &ini) const
{
    return QStringLiteral("%1 is not a settings file: it holds binary data (byte 0x%2 at offset %3); every "
                          "setting keeps its default")
        .arg(m_path)
        .arg(static_cast<unsigned char>(ini.binaryByte()), 2, 16, QLatin1Char('0'))
        .arg(ini.firstBinaryByte());
}

// The checks run in this order: unreadable, missing, binary, then no known section. The loop stops
// at the first table row whose section the file holds, compared without regard to case.
QString SettingsRepository::problem() const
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
    const QStringList sections = ini.sectionNames();
    for (const Key &key : SettingsKeys::all())
        if (sections.contains(QLatin1String(key.section), Qt::CaseInsensitive))
            return QString();
    return QStringLiteral("%1 holds none of the sections [GENERAL], [MESSAGE], [CONFPROD] and [ODBC]: every setting "
                          "has its default")
        .arg(m_path);
}

// A failed write sets only the error; notices gathered before it stay in the outcome.
void SettingsRepository::write(const IniFile &ini, SettingsOutcome &outcome) const
{
    QString error;
    if (!ini.save(m_path, &error))
        outcome.error = error;
}

// Keys the file lacks or refuses keep whatever the passed-in settings held, so the caller's values
// act as the fallback.
SettingsOutcome SettingsRepository::load(Settings &settings, Group group) const
{
    SettingsOutcome outcome;
    IniFile ini;
    if (!read(ini, outcome))
        return outcome;
    // A freshly built Settings holds every key's default, because each field's initial value is
    // its key's default.
    const Settings defaults;
    for (const Key &key : SettingsKeys::all()) {
        if (key.group != group || std::holds_alternative<std::monostate>(key.field))
            continue;
        // The onlyWith field is read from the settings as they stand at this point of the walk, so
        // it sees fields filled by earlier rows or by earlier loads.
        if (key.onlyWith && (settings.*key.onlyWith).isEmpty())
            continue;
        // A time held as text follows the file, or goes back to its default when the file has none.
        if (isTimeAsText(key))
            SettingsKeys::assign(key, settings, SettingsKeys::text(key, defaults));
        const QString section = QLatin1String(key.section);
        const std::optional<QString> value = ini.value(section, QLatin1String(key.key));
        if (!value)
            continue;
        const QString expected = SettingsKeys::refusal(key, *value);
        if (expected.isEmpty()) {
            SettingsKeys::assign(key, settings, *value);
            continue;
        }
        // The value and the kept text are escaped. For example, "[GENERAL] X=abc is refused (a
        // whole number from 0 to 3 expected); X stays "1"", where every %3 becomes the key name.
        outcome.notices << QStringLiteral("%1: [%2] %3=%4 is refused (%5 expected); %3 stays \"%6\"")
                               .arg(m_path, section, QLatin1String(key.key), Printable::escaped(*value), expected,
                                    Printable::escaped(SettingsKeys::text(key, settings)));
    }
    // A non-empty AliasProd only ever turns btOpProdEnabled on, never off, and currentProductTable
    // follows the freshly loaded TbProd.
    if (group == Group::ProductDatabase) {
        if (!settings.AliasProd.isEmpty())
            settings.btOpProdEnabled = true;
        settings.currentProductTable = settings.TbProd;
    }
    return outcome;
}

// Keys that are not times are written as their field's text unchanged. A time is trimmed and
// rewritten as a plain number, so " 30 " is saved as "30".
std::optional<QString> SettingsRepository::savedText(const Key &key, const Settings &settings, const IniFile &ini,
                                                     SettingsOutcome &outcome) const
{
    const QString value = SettingsKeys::text(key, settings);
    if (!isTimeAsText(key))
        return value;
    bool isNumber = false;
    // An empty text, "1.5" or a number too large for int makes isNumber false.
    const int seconds = value.trimmed().toInt(&isNumber, 10);
    if (isNumber)
        return QString::number(seconds);
    const QString name = QLatin1String(key.key);
    const std::optional<QString> previous = ini.value(QLatin1String(key.section), name);
    outcome.notices << QStringLiteral("%1 \"%2\" is not a whole number of seconds; %3 keeps %4")
                           .arg(QLatin1String(key.what), value, m_path,
                                previous ? QStringLiteral("%1=%2").arg(name, *previous)
                                         : QStringLiteral("no %1 value (%2 s)").arg(name, SettingsKeys::text(key, Settings())));
    return std::nullopt;
}

// Only this group's rows with isSaved set are written, and every other key in the file stays as it
// was read. A time that returns nullopt is not set, so the file keeps its previous value.
SettingsOutcome SettingsRepository::save(const Settings &settings, Group group) const
{
    const std::lock_guard lock(writeLock());
    SettingsOutcome outcome;
    IniFile ini;
    if (!read(ini, outcome, true))
        return outcome;
    for (const Key &key : SettingsKeys::all())
        if (key.group == group && key.isSaved)
            if (const std::optional<QString> value = savedText(key, settings, ini, outcome))
                ini.setValue(QLatin1String(key.section), QLatin1String(key.key), *value);
    write(ini, outcome);
    return outcome;
}

// named() gives the key's first row. The value is written as given, with no range check, and the
// edit always reports a change.
SettingsOutcome SettingsRepository::saveValue(const char *key, const QString &value) const
{
    const Key &entry = SettingsKeys::named(key);
    return change([&](IniFile &ini) {
        ini.setValue(QLatin1String(entry.section), QLatin1String(entry.key), value);
        return true;
    });
}

// The recursive lock lets the edit call saveValue() or other saves on the same thread without
// deadlocking. An edit that returns false skips the write and reports no error.
SettingsOutcome SettingsRepository::change(const std::function<bool(IniFile &)> &edit) const
{
    const std::lock_guard lock(writeLock());
    SettingsOutcome outcome;
    IniFile ini;
    if (!read(ini, outcome, true))
        return outcome;
    if (edit(ini))
        write(ini, outcome);
    return outcome;
}

// Returns the raw stored text without passing it through the key's rule.
QString SettingsRepository::value(const char *key) const
{
    IniFile ini;
    if (!ini.load(m_path))
        return {};
    const Key &entry = SettingsKeys::named(key);
    return ini.value(QLatin1String(entry.section), QLatin1String(entry.key), QString());
}

QString SettingsRepository::reportFolder() const { return value("ReportFolder"); }
