#pragma once

#include "reports/ReportWriters.h"
#include "reports/Reports.h"

#include <QString>

#include <functional>

class DataSourceRegistry;

// One report exported into a file, the way a job runs it: the rows counted first, then read and
// written in batches with a cancel check between them, into a temporary file beside the target
// that is renamed once complete and removed on a cancel or a failure.
//
// The job worker's thread (its own "reports" connection).
namespace ReportExport {

struct Request
{
    LogSource source;
    ReportQuery query;
    ReportFormat format = ReportFormat::Csv;
    QString path;         // the finished file
    QString logo;         // the printed title's picture; empty for none
    BarcodeKnown isKnown; // not-found: barcodes the product source finds are left out
};

struct Progress
{
    std::function<void(qint64 done, qint64 total)> report; // rows
    std::function<bool()> isCancelled;
};

struct Result
{
    enum class State { Done, Failed, Cancelled };
    State state = State::Failed;
    qint64 rows = 0; // rows written
    QString error;
};

static constexpr int kBatchRows = 1000;

Result run(DataSourceRegistry &registry, const Request &request, const Progress &progress);

// The temporary name run() writes before the rename.
QString partialPath(const QString &path);

} // namespace ReportExport
