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

namespace {

// For the not-found report: a barcode the current product source finds is no missing product.
BarcodeKnown lookupIn(ProductLookup &lookup, const Settings &settings)
{
    return [&lookup, settings](const QString &barcode) -> std::optional<bool> {
        const ProductLookupResult result = lookup.shortLookup(barcode, settings);
        if (result.outcome == ProductLookupResult::Outcome::Failed)
            return std::nullopt;
        return result.isFound();
    };
}

} // namespace

ReportActions::ReportActions(Engine &engine) : m_engine(engine) {}

LogSource ReportActions::source() const
{
    const Settings &settings = m_engine.settings();
    return LogSource{settings.Alias, settings.User, settings.Password, settings.TbLog};
}

QString ReportActions::acaoText() const { return m_engine.language().message(LanguageTable::MessageSlot::acao); }

ReportActions::Refusal ReportActions::check(ReportFormat format) const
{
    const Settings &settings = m_engine.settings();
    if (settings.Alias.isEmpty())
        return Refusal{Refusal::Kind::Conflict, acaoText()};
    if (format == ReportFormat::Xlsx && !settings.ckHabLog)
        return Refusal{Refusal::Kind::Conflict, QStringLiteral("logging is off: the spreadsheet export does nothing")};
    return {};
}

ReportActions::Refusal ReportActions::checkClear() const
{
    const Settings &settings = m_engine.settings();
    if (settings.Alias.isEmpty())
        return Refusal{Refusal::Kind::Conflict, acaoText()};
    if (!settings.ckHabLog)
        return Refusal{Refusal::Kind::Conflict, QStringLiteral("logging is off: Clear Report does nothing")};
    return {};
}

ReportActions::Refusal ReportActions::submitReading(const QString &action, const QString &readText, Reading reading,
                                                    qint64 *job)
{
    if (Refusal refusal = check(ReportFormat::Json); refusal.isRefused())
        return refusal;
    DataSourceRegistry &registry = m_engine.dataSources();
    ProductLookup &lookup = m_engine.productLookup();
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
        return isBuilt ? JobOutcome{} : JobOutcome{JobState::Failed, error, {}};
    };
    *job = m_engine.jobs().submit(std::move(spec));
    return {};
}

ReportActions::Refusal ReportActions::submitRead(const ReportQuery &query, std::shared_ptr<ReportTable> out,
                                                 qint64 *job)
{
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
    if (Refusal refusal = check(format); refusal.isRefused())
        return refusal;
    if (format == ReportFormat::Json)
        return Refusal{Refusal::Kind::BadField, QStringLiteral("format: json is answered at once, not exported")};
    removeOldFiles();

    const QString dataDir = m_engine.dataDir();
    const QString fileName = reportFileName(Reports::layout(query.kind), format);
    const QString logo = QDir(dataDir).filePath(QStringLiteral("Images/logo.png"));
    auto request = std::make_shared<ReportExport::Request>();
    request->source = source();
    request->query = query;
    request->format = format;
    request->logo = QFileInfo::exists(logo) ? logo : QString();
    DataSourceRegistry &registry = m_engine.dataSources();
    ProductLookup &lookup = m_engine.productLookup();
    const Settings settings = m_engine.settings();
    const QString fixedPath = path;

    JobSpec spec;
    spec.action = QStringLiteral("report");
    spec.sentText = QStringLiteral("Report exported");
    spec.work = [request, &registry, &lookup, settings, dataDir, fileName, fixedPath](JobContext &context) {
        QString target = fixedPath;
        if (target.isEmpty()) {
            const QString folder = QDir(dataDir).filePath(
                QStringLiteral("%1/%2").arg(QLatin1String(kFolder)).arg(context.id));
            QDir().mkpath(folder);
            target = QDir(folder).filePath(fileName);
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
        if (outcome.state != JobState::Done && fixedPath.isEmpty())
            QDir(QFileInfo(target).absolutePath()).removeRecursively();
        return outcome;
    };
    *job = m_engine.jobs().submit(std::move(spec));
    const QString file = path.isEmpty() ? QDir(dataDir).filePath(
                             QStringLiteral("%1/%2/").arg(QLatin1String(kFolder)).arg(*job) + fileName)
                                        : path;
    const std::lock_guard lock(m_mutex);
    m_files[*job] = file;
    return {};
}

ReportActions::Refusal ReportActions::submitStatistics(const ReportQuery &query, std::shared_ptr<Statistics> out,
                                                       qint64 *job)
{
    return submitReading(
        QStringLiteral("statistics"), QStringLiteral("Statistics read"),
        [query, out](LogReader &reader, const BarcodeKnown &isKnown, QString *error) {
            for (auto [kind, table] : {std::pair{ReportKind::ScansPerHour, &out->scansPerHour},
                                       std::pair{ReportKind::MostSearched, &out->busiest},
                                       std::pair{ReportKind::NotFound, &out->notFound}}) {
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

QString ReportActions::fileOf(qint64 job) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_files.find(job);
    return found == m_files.end() ? QString() : found->second;
}

ReportActions::Refusal ReportActions::clear(const QString &user, const QString &password, qint64 *rows)
{
    if (Refusal refusal = checkClear(); refusal.isRefused())
        return refusal;
    PasswordStore store(QDir(m_engine.dataDir()).filePath(QString::fromLatin1(PasswordStore::kFileName)));
    QString error;
    if (!store.read(&error) || !store.hasPassword() || !store.matches(user, password))
        return Refusal{Refusal::Kind::Forbidden, QStringLiteral("wrong user or password")};
    return clearConfirmed(rows);
}

ReportActions::Refusal ReportActions::clearConfirmed(qint64 *rows)
{
    if (Refusal refusal = checkClear(); refusal.isRefused())
        return refusal;
    QString error;
    LogReader reader(m_engine.dataSources(), source());
    if (!reader.clear(rows, &error))
        return Refusal{Refusal::Kind::Failed, error};
    const QString text = QStringLiteral("Log table cleared: %1 rows").arg(*rows);
    m_engine.queues().appendLogLine(EventLog::statusLine(EventLog::timestamp(QDateTime::currentDateTime()), text));
    return {};
}

void ReportActions::removeOldFiles() const
{
    const QDir folder(QDir(m_engine.dataDir()).filePath(QLatin1String(kFolder)));
    const QDateTime oldest = QDateTime::currentDateTime().addSecs(-kKeepSeconds);
    for (const QFileInfo &entry : folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (entry.lastModified() < oldest)
            QDir(entry.absoluteFilePath()).removeRecursively();
}
