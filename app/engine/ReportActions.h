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
        enum class Kind { None, BadField, Conflict, Forbidden, Failed };
        Kind kind = Kind::None;
        QString error;
        bool isRefused() const { return kind != Kind::None; }
    };

    // Exported files live in "Reports/<job id>/" of the data folder for a day.
    static constexpr char kFolder[] = "Reports";
    static constexpr qint64 kKeepSeconds = 24 * 60 * 60;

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

    // Empties the log table once user and password match the operator's; *rows: how many went.
    Refusal clear(const QString &user, const QString &password, qint64 *rows);
    // The same once the window's password prompt has been answered rightly.
    Refusal clearConfirmed(qint64 *rows);

    // Removes exports older than a day.
    void removeOldFiles() const;

private:
    // Reads the log table on a job's worker into what the caller holds.
    using Reading = std::function<bool(LogReader &reader, const BarcodeKnown &isKnown, QString *error)>;
    Refusal submitReading(const QString &action, const QString &readText, Reading reading, qint64 *job);

    LogSource source() const;
    QString acaoText() const;

    Engine &m_engine;
    mutable std::mutex m_mutex;
    std::map<qint64, QString> m_files; // job -> file
};
