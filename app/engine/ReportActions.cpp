/*
 * Turns the Report menu's actions and the service's report calls into engine jobs, and looks after
 * the export folder and Clear Report. Report and statistics reads go through submitReading: it
 * checks for an alias, copies the settings and log source, and runs a Reading on a job worker with
 * a LogReader and a product-lookup test. Exports run ReportExport::run into a folder of their own
 * under Reports/, and each job's file is kept in m_files for fileOf until removeOldFiles finds it
 * gone. Clear Report checks the password on a worker, one check at a time, with a doubling
 * back-off kept under m_mutex.
 */
#include "engine/ReportActions.h"

#include "core/EventLog.h"
#include "core/LanguageTable.h"
#include "core/PasswordStore.h"
#include "engine/Engine.h"
#include "engine/EngineQueues.h"
#include "engine/JobRunner.h"
#include "queries/DataSourceRegistry.h"
#include "queries/ProductLookup.h"
#include "reports/ReportExport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <chrono>

namespace {

// For the not-found report: a barcode the current product source finds is no missing product.
BarcodeKnown lookupIn(ProductLookup &lookup, const Settings &settings)
{
    // The lookup is held by reference and the settings by copy, so later changes to the settings
    // do not reach a running job.
    return [&lookup, settings](const QString &barcode) -> std::optional<bool> {
        const ProductLookupResult result = lookup.shortLookup(barcode, settings);
        // A failed lookup gives no answer (nullopt) rather than false, so an unreachable product
        // source does not turn every barcode into a not-found one.
        if (result.outcome == ProductLookupResult::Outcome::Failed)
            return std::nullopt;
        return result.isFound();
    };
}

// Uses the steady clock so that a change to the wall clock cannot shorten or lengthen the Clear
// Report back-off.
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

ReportActions::ReportActions(Engine &engine) : m_engine(engine) {}

// Builds the log table's connection details from the current settings: alias, user, password and
// table name.
LogSource ReportActions::source() const
{
    const Settings &settings = m_engine.settings();
    return LogSource{settings.Alias, settings.User, settings.Password, settings.TbLog};
}

QString ReportActions::acaoText() const { return m_engine.language().message(LanguageTable::MessageSlot::acao); }

// An empty alias is refused with the language table's message for that case; only the spreadsheet
// format also needs logging on.
ReportActions::Refusal ReportActions::check(ReportFormat format) const
{
    const Settings &settings = m_engine.settings();
    if (settings.Alias.isEmpty())
        return Refusal{Refusal::Kind::Conflict, acaoText()};
    if (format == ReportFormat::Xlsx && !settings.ckHabLog)
        return Refusal{Refusal::Kind::Conflict, QStringLiteral("logging is off: the spreadsheet export does nothing")};
    return {};
}

// Unlike check, logging must be on for every Clear Report, whatever the format.
ReportActions::Refusal ReportActions::checkClear() const
{
    const Settings &settings = m_engine.settings();
    if (settings.Alias.isEmpty())
        return Refusal{Refusal::Kind::Conflict, acaoText()};
    if (!settings.ckHabLog)
        return Refusal{Refusal::Kind::Conflict, QStringLiteral("logging is off: Clear Report does nothing")};
    return {};
}

// Holds the steps every read job shares, so the Reading passed in only has to fill what its caller
// holds.
ReportActions::Refusal ReportActions::submitReading(const QString &action, const QString &readText, Reading reading,
                                                    qint64 *job)
{
    // Checking as JSON asks only for an alias, because logging is needed just for the spreadsheet
    // export.
    if (Refusal refusal = check(ReportFormat::Json); refusal.isRefused())
        return refusal;
    DataSourceRegistry &registry = m_engine.dataSources();
    ProductLookup &lookup = m_engine.productLookup();
    // Copied here, on the engine's thread, so the worker reads a fixed snapshot; the registry and
    // lookup are captured by reference and must outlive the job.
    const Settings settings = m_engine.settings();
    const LogSource logSource = source();
    JobSpec spec;
    spec.action = action;
    spec.sentText = readText;
    spec.work = [=, &registry, &lookup](JobContext &) {
        LogReader reader(registry, logSource);
        QString error;
        const bool isBuilt = reading(reader, lookupIn(lookup, settings), &error);
        // The worker serves other jobs next: its connections go with this one.
        lookup.releaseThreadResources();
        registry.closeThreadConnections();
        // A failed read fails the job with the Reading's error text; a built one finishes with the
        // default outcome.
        return isBuilt ? JobOutcome{} : JobOutcome{JobState::Failed, error, {}};
    };
    *job = m_engine.jobs().submit(std::move(spec));
    return {};
}

ReportActions::Refusal ReportActions::submitRead(const ReportQuery &query, std::shared_ptr<ReportTable> out,
                                                 qint64 *job)
{
    // Reads the log table's field names first, because the table's layout for this kind of report
    // is made from them before any row is built.
    return submitReading(
        QStringLiteral("report"), QStringLiteral("Report read"),
        [query, out](LogReader &reader, const BarcodeKnown &isKnown, QString *error) {
            QStringList names;
            if (!reader.fieldNames(&names, error))
                return false;
            *out = Reports::layout(query.kind, names);
            return Reports::build(reader, query, isKnown, out.get(), error);
        },
        job);
}

ReportActions::Refusal ReportActions::submitExport(const ReportQuery &query, ReportFormat format, const QString &path,
                                                   qint64 *job)
{
    // The format is checked before the JSON refusal, so a missing alias or logging being off is
    // reported first.
    if (Refusal refusal = check(format); refusal.isRefused())
        return refusal;
    if (format == ReportFormat::Json)
        return Refusal{Refusal::Kind::BadField, QStringLiteral("format: json is answered at once, not exported")};
    // Keeps one place free for this export: with the limit at 100, the oldest folders go until 99
    // are left.
    removeOldFiles(kMaxExports - 1); // room for this one

    const QString dataDir = m_engine.dataDir();
    const QString fileName = reportFileName(Reports::layout(query.kind), format);
    const QString logo = QDir(dataDir).filePath(QStringLiteral("Images/logo.png"));
    auto request = std::make_shared<ReportExport::Request>();
    request->source = source();
    request->query = query;
    request->format = format;
    // A missing logo file leaves the request's logo empty, and no path to a missing file is passed
    // on.
    request->logo = QFileInfo::exists(logo) ? logo : QString();
    DataSourceRegistry &registry = m_engine.dataSources();
    ProductLookup &lookup = m_engine.productLookup();
    const Settings settings = m_engine.settings();
    // The caller's path is copied, so the job keeps its own value once this call returns.
    const QString fixedPath = path;

    JobSpec spec;
    spec.action = QStringLiteral("report");
    spec.sentText = QStringLiteral("Report exported");
    spec.workHearsCancel = true; // between batches of rows
    spec.work = [this, request, &registry, &lookup, settings, dataDir, fileName, fixedPath](JobContext &context) {
        QString target = fixedPath;
        QString folder; // made by this job: it may go again, with nothing else in it
        if (target.isEmpty()) {
            // The folder is named after the job's id, which only the job context knows once the
            // job has been submitted.
            folder = newExportFolder(dataDir, context.id);
            if (folder.isEmpty())
                return JobOutcome{JobState::Failed,
                                  QStringLiteral("cannot make a folder in %1").arg(QDir(dataDir).filePath(kFolder)),
                                  {}};
            target = QDir(folder).filePath(fileName);
            // Records the folder actually made, which may be "<id>-N" rather than the "<id>" that
            // the code after submit assumes.
            setFileOf(context.id, target);
        }
        request->path = target;
        request->isKnown = lookupIn(lookup, settings);
        const ReportExport::Result result = ReportExport::run(
            registry, *request, ReportExport::Progress{context.progress, context.isCancelled});
        // The worker serves other jobs next: its connections go with this one.
        lookup.releaseThreadResources();
        registry.closeThreadConnections();
        JobOutcome outcome;
        switch (result.state) {
        case ReportExport::Result::State::Done:
            // For example "Report exported: /data/Reports/7/name.xlsx (120 rows)", using the
            // file's full path and the row count the export returned.
            outcome.doneText = QStringLiteral("Report exported: %1 (%2 rows)").arg(target).arg(result.rows);
            break;
        case ReportExport::Result::State::Failed:
            outcome.state = JobState::Failed;
            outcome.error = result.error;
            break;
        case ReportExport::Result::State::Cancelled:
            outcome.state = JobState::Cancelled;
            outcome.error = result.error;
            break;
        }
        // The export has removed its partial file; the folder goes only when that left it empty.
        if (outcome.state != JobState::Done && !folder.isEmpty())
            QDir().rmdir(folder);
        return outcome;
    };
    *job = m_engine.jobs().submit(std::move(spec));
    // Predicts the path the job will use when no path was given; this matches newExportFolder's
    // first choice, "Reports/<job id>/" plus the file name.
    const QString file = path.isEmpty() ? QDir(dataDir).filePath(
                             QStringLiteral("%1/%2/").arg(QLatin1String(kFolder)).arg(*job) + fileName)
                                        : path;
    const std::lock_guard lock(m_mutex);
    m_files.try_emplace(*job, file); // the job may have named its own folder already

    return {};
}

ReportActions::Refusal ReportActions::submitStatistics(const ReportQuery &query, std::shared_ptr<Statistics> out,
                                                       qint64 *job)
{
    return submitReading(
        QStringLiteral("statistics"), QStringLiteral("Statistics read"),
        [query, out](LogReader &reader, const BarcodeKnown &isKnown, QString *error) {
            // Builds the three tables one after another with the same reader and lookup test; the
            // first failure stops the rest and fails the job.
            for (auto [kind, table] : {std::pair{ReportKind::ScansPerHour, &out->scansPerHour},
                                       std::pair{ReportKind::MostSearched, &out->busiest},
                                       std::pair{ReportKind::NotFound, &out->notFound}}) {
                // Each table gets a copy of the query with only the kind changed, so all three
                // cover the same range.
                ReportQuery one = query;
                one.kind = kind;
                *table = Reports::layout(kind);
                if (!Reports::build(reader, one, isKnown, table, error))
                    return false;
            }
            return true;
        },
        job);
}

// Gives an empty string for a job with no entry, whether it was never an export or removeOldFiles
// has since dropped it.
QString ReportActions::fileOf(qint64 job) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_files.find(job);
    return found == m_files.end() ? QString() : found->second;
}

ReportActions::Refusal ReportActions::submitClear(const QString &user, const QString &password,
                                                  std::shared_ptr<Clearing> out, qint64 *job)
{
    if (Refusal refusal = checkClear(); refusal.isRefused())
        return refusal;
    {
        const std::lock_guard lock(m_mutex);
        // Both refusals are decided under one lock, so they see the same values that the job's
        // worker writes.
        const qint64 now = steadyMs();
        // Only one password check may run at a time, so a guesser cannot run many slow hashes side
        // by side.
        if (const std::optional<JobSnapshot> running = m_engine.jobs().snapshot(m_clearJob);
            running && !running->isFinished())
            return Refusal{Refusal::Kind::TooMany, QStringLiteral("a password check is under way; try again later")};
        // The remaining time is rounded up to whole seconds: 1500 ms left is shown as 2 s.
        if (now < m_clearRefusedUntilMs)
            return Refusal{Refusal::Kind::TooMany, QStringLiteral("wrong passwords: try again in %1 s")
                                                       .arg((m_clearRefusedUntilMs - now + 999) / 1000)};
    }
    const QString storePath = QDir(m_engine.dataDir()).filePath(QString::fromLatin1(PasswordStore::kFileName));
    DataSourceRegistry &registry = m_engine.dataSources();
    JobSpec spec;
    spec.action = QStringLiteral("clear");
    spec.sentText = QStringLiteral("Report cleared");
    const LogSource logSource = source();
    spec.work = [this, storePath, user, password, out, logSource, &registry](JobContext &) {
        PasswordStore store(storePath);
        QString error;
        const bool isRead = store.read(&error);
        // A store that cannot be read counts as a wrong password, so it also adds to the back-off.
        const bool isRight = store.matches(user, password) && isRead;
        {
            const std::lock_guard lock(m_mutex);
            // The count stops at 20, which keeps the shift below small enough to stay far from
            // overflow.
            m_wrongPasswords = isRight ? 0 : std::min(m_wrongPasswords + 1, 20);
            // The wait doubles with each wrong guess in a row: 1 s, 2 s, 4 s and so on. The ninth
            // gives 256 s, and from the tenth on 512 s is cut to 300 s.
            const qint64 backOffMs = isRight ? 0
                                             : std::min<qint64>(1000LL << (m_wrongPasswords - 1),
                                                                kMaxClearBackOffSeconds * 1000LL);
            m_clearRefusedUntilMs = steadyMs() + backOffMs;
        }
        if (!isRight) {
            out->isWrongPassword = true;
            return JobOutcome{JobState::Failed, QStringLiteral("wrong user or password"), {}};
        }
        qint64 rows = 0;
        const Refusal refusal = clearLog(logSource, &rows);
        // Connections are closed even when clearing failed, before the refusal is turned into the
        // job's failure.
        registry.closeThreadConnections(); // the worker serves other jobs next
        if (refusal.isRefused())
            return JobOutcome{JobState::Failed, refusal.error, {}};
        out->rows = rows;
        return JobOutcome{};
    };
    *job = m_engine.jobs().submit(std::move(spec));
    const std::lock_guard lock(m_mutex);
    m_clearJob = *job;
    return {};
}

// Runs at once on the calling thread, without the password job or its back-off, because the window
// has already checked the password.
ReportActions::Refusal ReportActions::clearConfirmed(qint64 *rows)
{
    if (Refusal refusal = checkClear(); refusal.isRefused())
        return refusal;
    return clearLog(source(), rows);
}

// The cleared row count is written into the event log through the engine's queues, whoever asked
// for the clear.
ReportActions::Refusal ReportActions::clearLog(const LogSource &logSource, qint64 *rows)
{
    QString error;
    LogReader reader(m_engine.dataSources(), logSource);
    if (!reader.clear(rows, &error))
        return Refusal{Refusal::Kind::Failed, error};
    const QString text = QStringLiteral("Log table cleared: %1 rows").arg(*rows);
    m_engine.queues().appendLogLine(EventLog::statusLine(EventLog::timestamp(QDateTime::currentDateTime()), text));
    return {};
}

// Tries "<job>", then "<job>-2", up to "<job>-1000". It gives empty when Reports/ cannot be made
// or every one of these names is taken.
QString ReportActions::newExportFolder(const QString &dataDir, qint64 job)
{
    const QDir reports(QDir(dataDir).filePath(QLatin1String(kFolder)));
    if (!reports.exists() && !QDir().mkpath(reports.path()))
        return QString();
    // mkdir fails on any name that is taken, a folder or a link alike.
    for (int n = 1; n <= 1000; ++n) {
        const QString name = n == 1 ? QString::number(job) : QStringLiteral("%1-%2").arg(job).arg(n);
        if (QDir(reports).mkdir(name))
            return reports.filePath(name);
    }
    return QString();
}

void ReportActions::setFileOf(qint64 job, const QString &file)
{
    const std::lock_guard lock(m_mutex);
    m_files[job] = file;
}

// Works in two passes over the folders: it first deletes those older than kKeepSeconds, then
// deletes the oldest of the rest while either limit is still passed.
void ReportActions::removeOldFiles(int maxExports, qint64 maxBytes)
{
    const QString path = QDir(m_engine.dataDir()).filePath(QLatin1String(kFolder));
    // A Reports folder that is itself a symbolic link is left entirely alone, and m_files is not
    // pruned in that case either.
    if (QFileInfo(path).isSymLink())
        return;
    const QDateTime oldest = QDateTime::currentDateTime().addSecs(-kKeepSeconds);
    struct Export
    {
        QString path;
        qint64 bytes = 0;
    };
    std::vector<Export> kept; // oldest first
    qint64 keptBytes = 0;
    // QDir::Time sorts newest first, and Reversed turns that round, so kept ends up ordered oldest
    // first.
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                                           QDir::Time | QDir::Reversed);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink())
            continue;
        // A folder's age is taken from its own modification time, not from the files inside it.
        if (entry.lastModified() < oldest) {
            QDir(entry.absoluteFilePath()).removeRecursively(); // removes links inside, never what they name
            continue;
        }
        Export one{entry.absoluteFilePath(), 0};
        QDirIterator files(one.path, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (files.hasNext())
            one.bytes += files.nextFileInfo().size();
        keptBytes += one.bytes;
        kept.push_back(one);
    }
    // With 101 folders left and maxExports 99, folders 0 and 1 go. Any still over maxBytes go too,
    // oldest first.
    for (std::size_t i = 0; i < kept.size() && (kept.size() - i > static_cast<std::size_t>(maxExports) || keptBytes > maxBytes);
         ++i) {
        QDir(kept[i].path).removeRecursively();
        keptBytes -= kept[i].bytes;
    }
    // Files that have gone are no longer served.
    const std::lock_guard lock(m_mutex);
    // An entry is dropped only when its file is gone and its job is unknown or finished, so a
    // running export that has not written its file yet keeps its entry.
    std::erase_if(m_files, [this](const auto &item) {
        if (QFileInfo::exists(item.second))
            return false;
        const std::optional<JobSnapshot> job = m_engine.jobs().snapshot(item.first);
        return !job || job->isFinished();
    });
}
