#pragma once

#include "core/Settings.h"
#include "core/SettingsOutcome.h"

#include <QString>

#include <mutex>

class IniFile;

// The six load and save operations of BD.ini. Each one reads the file, works
// on it and writes it back whole; keys it does not own, unknown keys and
// unknown sections survive. Saves are atomic and leave the file readable by
// the owner only, since it holds database passwords. Loads take each value
// through its key's rule (SettingsKeys): a refused value is a notice.
//
// Any thread: every save holds writeLock() from its read to its write, so two writers (the general
// page, the report folder, a database Send on a job worker) never undo each other's keys.
class SettingsFile
{
public:
    static constexpr char kFileName[] = "BD.ini";

    explicit SettingsFile(QString path);

    // The one lock of the settings files' read-change-write cycles in this process. Recursive, so a
    // writer that saves several sections as one change holds it around them all.
    static std::recursive_mutex &writeLock();

    const QString &path() const { return m_path; }

    // [GENERAL], [MESSAGE], [CONFPROD]
    SettingsOutcome LoadGeneralSettings(Settings &settings) const;
    // Writes every key it owns; a display time that is not a whole number
    // keeps the file's previous value and is reported as a notice.
    SettingsOutcome SaveGeneralSettings(const Settings &settings) const;

    // [ODBC] general database keys and SELECT
    SettingsOutcome LoadGeneralDatabaseSettings(Settings &settings) const;
    SettingsOutcome SaveGeneralDatabaseSettings(const Settings &settings) const;

    // [ODBC] product data source keys and SELECT for the product view
    SettingsOutcome LoadProductDatabaseSettings(Settings &settings) const;
    SettingsOutcome SaveProductDatabaseSettings(const Settings &settings) const;

    // [ODBC] SELECT alone, as the custom SELECT builder confirms it.
    SettingsOutcome saveCustomSelect(const QString &statement) const;

    // [GENERAL] ReportFolder: the folder the last HTML report went to; empty when none is kept.
    QString reportFolder() const;
    SettingsOutcome saveReportFolder(const QString &folder) const;

    // What is wrong with the file as a whole, in one line naming it: missing, unreadable, binary,
    // or without any of the four sections. Empty for a usable file.
    QString problem() const;

private:
    // A binary file is an error for a load; a save starts a new file in its place.
    bool read(IniFile &ini, SettingsOutcome &outcome, bool isForSave = false) const;
    QString binaryText(const IniFile &ini) const;
    void write(const IniFile &ini, SettingsOutcome &outcome) const;

    QString m_path;
};
