#pragma once

#include "reports/ReportWriters.h"
#include "reports/Reports.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

class Engine;

// The report actions of the engine: the checks the Report menu makes, a report read at once
// (JSON), an export run as a job into a file, and Clear Report after the operator password.
// The window and the service API both come through here.
//
// The engine's thread.
class ReportActions
{
public:
    struct Refusal
    {
        enum class Kind { None, BadField, Conflict, Forbidden, TooMany, Failed };
        Kind kind = Kind::None;
        QString error;
        bool isRefused() const { return kind != Kind::None; }
    };

    // Exported files live in a folder of their own in "Reports/" of the data folder ("<job id>", or
    // "<job id>-N" when a folder of an earlier run has that name) for a day, while the folder holds
    // at most kMaxExports of them and kMaxExportBytes in all; past that the oldest go first.
    static constexpr char kFolder[] = "Reports";
    static constexpr qint64 kKeepSeconds = 24 * 60 * 60;
    static constexpr int kMaxExports = 100;
    static constexpr qint64 kMaxExportBytes = 512LL * 1024 * 1024;

    explicit ReportActions(Engine &engine);

    // The Report menu's condition: a general alias; for the spreadsheet export and Clear Report
    // logging on as well (the window does nothing then).
    Refusal check(ReportFormat format) const;
    Refusal checkClear() const;

    // The report read by a job into `out` (read it once the job is done), so neither the window
    // nor the service waits for the database.
    Refusal submitRead(const ReportQuery &query, std::shared_ptr<ReportTable> out, qint64 *job);

    // The export as a job. `path` empty: "Reports/<job id>/" + the report's file name.
    Refusal submitExport(const ReportQuery &query, ReportFormat format, const QString &path, qint64 *job);
    // The finished export of a job; empty for a job that is no export.
    QString fileOf(qint64 job) const;

    // The Statistics page's three reports of one range, built by a job into `out` (read it once the
    // job is done): scans per hour, each day's busiest products, barcodes not found.
    struct Statistics
    {
        ReportTable scansPerHour;
        ReportTable busiest;
        ReportTable notFound;
    };
    Refusal submitStatistics(const ReportQuery &query, std::shared_ptr<Statistics> out, qint64 *job);

    // Empties the log table once user and password match the operator's, as a job: the slow hash
    // runs on its worker, one check at a time. After a wrong guess the next is refused (TooMany)
    // for a while that doubles with each one, up to kMaxClearBackOffSeconds.
    struct Clearing
    {
        bool isWrongPassword = false;
        qint64 rows = 0; // how many went
    };
    static constexpr int kMaxClearBackOffSeconds = 300;
    Refusal submitClear(const QString &user, const QString &password, std::shared_ptr<Clearing> out, qint64 *job);
    // The same once the window's password prompt has been answered rightly.
    Refusal clearConfirmed(qint64 *rows);

    // Removes exports older than a day, then the oldest while the folder is over its count or size.
    // Never follows a symbolic link: one in "Reports/" is left alone, and so is a linked "Reports".
    void removeOldFiles(int maxExports = kMaxExports, qint64 maxBytes = kMaxExportBytes);

private:
    // Reads the log table on a job's worker into what the caller holds.
    using Reading = std::function<bool(LogReader &reader, const BarcodeKnown &isKnown, QString *error)>;
    Refusal submitReading(const QString &action, const QString &readText, Reading reading, qint64 *job);

    // A new folder for a job's export, made here and by no one before; empty when none can be made.
    static QString newExportFolder(const QString &dataDir, qint64 job);
    void setFileOf(qint64 job, const QString &file);

    LogSource source() const;
    // Any thread.
    Refusal clearLog(const LogSource &logSource, qint64 *rows);
    QString acaoText() const;

    Engine &m_engine;
    mutable std::mutex m_mutex;
    std::map<qint64, QString> m_files; // job -> file
    int m_wrongPasswords = 0;          // in a row
    qint64 m_clearRefusedUntilMs = 0;  // steady clock
    qint64 m_clearJob = 0;
};
