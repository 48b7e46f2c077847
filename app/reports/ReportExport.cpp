/*
 * Exports one report. It reads the field names and filtered row count through a LogReader, lays
 * out the table, then streams log rows into a ReportWriter writing a hidden partial file beside
 * the target. General reports write each accepted row while reading and stop at the query's limit.
 * Other kinds feed a Grouper and write its rows after a complete read. Every failure or cancel
 * goes through failed(), which closes the writer and deletes the partial file; only a finished
 * file replaces the target.
 */
#include "reports/ReportExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString ReportExport::partialPath(const QString &path)
{
    const QFileInfo info(path);
    // "/out/report.csv" gives "/out/.report.csv.part", in the target's own directory.
    return info.dir().filePath(QStringLiteral(".") + info.fileName() + QStringLiteral(".part"));
}

ReportExport::Result ReportExport::run(DataSourceRegistry &registry, const Request &request, const Progress &progress)
{
    Result result;
    const QString partial = partialPath(request.path);
    std::unique_ptr<ReportWriter> writer;
    auto failed = [&](Result::State state, const QString &error) {
        writer.reset(); // closes what it holds before the file goes
        QFile::remove(partial);
        result.state = state;
        result.error = error;
        return result;
    };
    // Both callbacks are optional: an empty one means no progress reports and never cancelled.
    auto isCancelled = [&] { return progress.isCancelled && progress.isCancelled(); };
    auto report = [&](qint64 done, qint64 total) {
        if (progress.report)
            progress.report(done, total);
    };

    LogReader reader(registry, request.source);
    QString error;
    QStringList fieldNames;
    if (!reader.fieldNames(&fieldNames, &error))
        return failed(Result::State::Failed, error);
    ReportTable table = Reports::layout(request.query.kind, fieldNames);
    const LogReader::Filter filter = Reports::filterFor(request.query);
    qint64 total = 0;
    // The total counts filtered log rows, not rows written, and exists before any writing so
    // progress has a bound.
    if (!reader.count(filter, &total, &error))
        return failed(Result::State::Failed, error);
    report(0, total);

    writer = ReportWriter::create(request.format, partial, request.logo);
    if (!writer)
        return failed(Result::State::Failed,
                      QStringLiteral("format %1 is not written to a file").arg(formatName(request.format)));
    if (!writer->begin(table, &error))
        return failed(Result::State::Failed, error);

    qint64 read = 0;
    bool isStopped = false;
    QString writeError;
    // Counts every log row read. Progress and the cancel check run at rows 1000, 2000 and so on.
    // Returning false ends read() with success, so isStopped records that it was a cancel.
    auto tick = [&] {
        if (++read % kBatchRows != 0)
            return true;
        report(read, total);
        if (isCancelled()) {
            isStopped = true;
            return false;
        }
        return true;
    };
    bool isRead = false;
    if (request.query.kind == ReportKind::General) {
        isRead = reader.read(
            filter,
            [&](const LogRecord &record) {
                if (std::optional<QVariantList> row = Reports::generalRow(request.query, record, &table)) {
                    // A failed write stops the read, which still returns true; writeError turns
                    // the result into Failed.
                    if (!writer->row(*row, &writeError))
                        return false;
                    // result.rows reaches 1 on the first row, so a limit of 0 is never met and
                    // means no limit.
                    if (++result.rows == request.query.limit)
                        return false;
                }
                return tick();
            },
            &error);
    } else {
        Reports::Grouper grouper(request.query, &table);
        isRead = reader.read(
            filter,
            [&](const LogRecord &record) {
                grouper.add(record);
                return tick();
            },
            &error);
        // Grouped rows are finished and written only after a complete, uncancelled read.
        if (isRead && !isStopped) {
            if (!grouper.finish(request.isKnown, &error))
                return failed(Result::State::Failed, error);
            for (const QVariantList &row : table.rows) {
                if (!writer->row(row, &writeError))
                    break;
                ++result.rows;
            }
        }
    }
    if (!isRead)
        return failed(Result::State::Failed, error);
    // A cancel arriving after the last batch still discards the file; the message counts log rows
    // read.
    if (isStopped || isCancelled())
        return failed(Result::State::Cancelled, QStringLiteral("cancelled after %1 of %2 rows").arg(read).arg(total));
    // A row write error is reported before finish() is attempted.
    if (!writeError.isEmpty() || !writer->finish(&writeError))
        return failed(Result::State::Failed, writeError);
    writer.reset();
    // QFile::rename does not overwrite an existing file, so the old target is removed first; the
    // writer was reset above so the partial file is closed.
    QFile::remove(request.path);
    if (!QFile::rename(partial, request.path))
        return failed(Result::State::Failed,
                      QStringLiteral("renaming \"%1\" to \"%2\" failed").arg(partial, request.path));
    report(total, total);
    result.state = Result::State::Done;
    return result;
}
