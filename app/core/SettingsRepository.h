#pragma once

#include "core/Settings.h"
#include "core/SettingsKeys.h"
#include "core/SettingsOutcome.h"

#include <QString>

#include <functional>
#include <mutex>

class IniFile;

// The one owner of BD.ini: its path, its lock and its round trip. Loads and saves walk the key
// table (SettingsKeys) for one group of keys; each reads the file, works on it and writes it back
// whole, so keys it does not own, unknown keys and unknown sections survive. Saves are atomic and
// leave the file readable by the owner only, since it may hold database passwords. Loads take each
// value through its key's rule: a refused value is a notice.
//
// Any thread: every save holds writeLock() from its read to its write, so two writers (the general
// page, the report folder, a database Send on a job worker) never undo each other's keys.
class SettingsRepository
{
public:
    static constexpr char kFileName[] = "BD.ini";
    using Group = SettingsKeys::Group;

    explicit SettingsRepository(const QString &dataDir);

    // The one lock of the settings files' read-change-write cycles in this process. Recursive, so a
    // writer that saves several files or sections as one change holds it around them all.
    static std::recursive_mutex &writeLock();

    const QString &path() const { return m_path; }

    // The group's keys over the settings; the product load also sets the state beside its keys.
    SettingsOutcome load(Settings &settings, Group group) const;
    // Writes every key the group saves. A time held as text that is not a whole number keeps the
    // file's previous value and is reported as a notice.
    SettingsOutcome save(const Settings &settings, Group group) const;

    // [GENERAL], [MESSAGE], [CONFPROD]
    SettingsOutcome LoadGeneralSettings(Settings &settings) const { return load(settings, Group::General); }
    SettingsOutcome SaveGeneralSettings(const Settings &settings) const { return save(settings, Group::General); }
    // [ODBC] general database keys and SELECT
    SettingsOutcome LoadGeneralDatabaseSettings(Settings &settings) const
    {
        return load(settings, Group::GeneralDatabase);
    }
    SettingsOutcome SaveGeneralDatabaseSettings(const Settings &settings) const
    {
        return save(settings, Group::GeneralDatabase);
    }
    // [ODBC] product data source keys and SELECT for the product view
    SettingsOutcome LoadProductDatabaseSettings(Settings &settings) const
    {
        return load(settings, Group::ProductDatabase);
    }
    SettingsOutcome SaveProductDatabaseSettings(const Settings &settings) const
    {
        return save(settings, Group::ProductDatabase);
    }

    // One key of the table alone (the builder's SELECT, the report folder, "database applied").
    SettingsOutcome saveValue(const char *key, const QString &value) const;
    // The text stored for one key of the table; empty when the file or the key is missing.
    QString value(const char *key) const;

    // [GENERAL] ReportFolder: the folder the last HTML report went to; empty when none is kept.
    QString reportFolder() const;
    SettingsOutcome saveReportFolder(const QString &folder) const { return saveValue("ReportFolder", folder); }

    // A read-change-write cycle of a caller's own (the passwords' move-out): under the lock, the
    // file as it is to the edit, written back when the edit says it changed something.
    SettingsOutcome change(const std::function<bool(IniFile &)> &edit) const;

    // What is wrong with the file as a whole, in one line naming it: missing, unreadable, binary,
    // or without any of the four sections. Empty for a usable file.
    QString problem() const;

private:
    // A binary file is an error for a load; a save starts a new file in its place.
    bool read(IniFile &ini, SettingsOutcome &outcome, bool isForSave = false) const;
    QString binaryText(const IniFile &ini) const;
    void write(const IniFile &ini, SettingsOutcome &outcome) const;
    // The value a save writes for a key; nullopt (with a notice) for a time that is no number.
    std::optional<QString> savedText(const SettingsKeys::Key &key, const Settings &settings, const IniFile &ini,
                                     SettingsOutcome &outcome) const;

    QString m_path;
};
