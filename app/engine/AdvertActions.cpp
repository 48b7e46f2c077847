/*
 * Turns requests to send, control or read back adverts and pre-image lists into jobs for the
 * engine's job runner. Each action first resolves the terminal through target, using the KS740
 * link or the driver's table, to get its model and IP. Rows then come from the request, a TXT
 * table or a database table, are checked, and become a ContentSequence through AdvertSequences.
 * Database reads are put into the job's prepare step so they run when the job runs; other sources
 * are checked at once and refused with a Submission naming the bad field. Driver advert jobs are
 * remembered per terminal for terminalAskedForAdverts.
 */
#include "engine/TerminalList.h"
#include "engine/AdvertActions.h"

#include "content/ComposerBackground.h"
#include "content/ScreenImages.h"
#include "core/DriverLink.h"
#include "core/Ks740Link.h"
#include "core/Windows1252.h"
#include "engine/AdvertSchedule.h"
#include "engine/Engine.h"
#include "engine/JobRunner.h"
#include "queries/DataSourceRegistry.h"
#include "queries/StatementDeadlines.h"
#include "queries/TxtTable.h"

#include <QDir>
#include <QMetaObject>
#include <QSqlDriver>
#include <QSqlField>
#include <QSqlRecord>

namespace {
// 740 and 760 are the models accepted from the KS740 link; 750 and 770 come from the driver table
// and share one list kind.
constexpr int kModelKv740 = 740, kModelKv760M = 760, kModelKv750 = 750, kModelKv760 = 770;
constexpr int kDriverTypeServed = 2; // iTypeTerm below this: a terminal that takes no picture lists
constexpr int kTableRows = 256;
// Column 5 of a database advert row fills the fourth AdvertRow value; TXT rows leave it empty.
constexpr int kLocationField = 5;
constexpr char kAdvertConnection[] = "adverts";

QString cellText(const QSqlRecord &record, int field)
{
    // Out-of-range and NULL cells both read as an empty string, so narrow tables still give full
    // rows.
    return field < record.count() && !record.isNull(field) ? record.value(field).toString() : QString();
}
} // namespace

struct AdvertActions::Target
{
    JobTerminal terminal;
    int model = 0;
    QString ip;
};

AdvertActions::AdvertActions(Engine &engine) : m_engine(engine) {}

AdvertSequences AdvertActions::sequences()
{
    return AdvertSequences(m_engine.ks740(), m_engine.driver(), m_engine.screenImages(), m_engine.dataDir());
}

// On success, target carries the model and dotted IP. Otherwise refusal is filled as
// UnknownTerminal and nullopt is returned. A KS740 terminal is accepted only as model 740 or 760,
// and any other library is refused.
std::optional<AdvertActions::Target> AdvertActions::target(const JobTerminal &terminal, Submission *refusal)
{
    Target target{terminal, 0, QString()};
    if (terminal.library == JobTerminal::Library::Ks740) {
        target.model = m_engine.ks740().modelOf(terminal.id);
        target.ip = m_engine.ks740().ipText(terminal.id);
        if (target.model == kModelKv740 || target.model == kModelKv760M)
            return target;
    } else if (terminal.library == JobTerminal::Library::Driver) {
        // A terminal asks for its adverts as soon as it is welcomed, before the 3 s list refresh.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // The second attempt refreshes the list first, so a terminal welcomed since the last
            // refresh is still found.
            if (attempt > 0)
                m_engine.refreshTerminalList();
            const auto table = m_engine.terminalList().driverTable();
            // count is clamped to the table's 256 rows before the arrays are indexed.
            const int count = qBound(0, table->count, kTableRows);
            for (int row = 0; row < count; ++row)
                if (table->ids[row] == terminal.id) {
                    target.model = table->models[row];
                    target.ip = TerminalList::dottedAddress(table->ips[row]);
                    return target;
                }
        }
    }
    refusal->refusal = Submission::Refusal::UnknownTerminal;
    refusal->field = QStringLiteral("terminal");
    refusal->error = QStringLiteral("no connected terminal %1").arg(terminal.text());
    return std::nullopt;
}

namespace {
AdvertActions::Submission badField(const QString &field, const QString &error)
{
    AdvertActions::Submission submission;
    submission.refusal = AdvertActions::Submission::Refusal::BadField;
    submission.field = field;
    submission.error = error;
    return submission;
}

// Row 0 is a fault of the whole list. Row n points at the zero-based rows[n - 1] in the field and
// at row n in the message: row 3 and field file give rows[2].file and "row 3: …".
AdvertActions::Submission refused(const ListRefusal &refusal)
{
    if (refusal.row == 0)
        return badField(refusal.field, refusal.error);
    return badField(QStringLiteral("rows[%1].%2").arg(refusal.row - 1).arg(refusal.field),
                    QStringLiteral("row %1: %2").arg(refusal.row).arg(refusal.error));
}
} // namespace

namespace {
void takeSequence(JobSpec *spec, ContentSequence sequence)
{
    spec->sentText = sequence.sentText;
    spec->goesOnAfterFailure = sequence.goesOnAfterFailure;
    for (ContentStep &step : sequence.steps) {
        // Each step's run callable is moved, not copied, into its JobStep; sequence is taken by
        // value for this.
        JobStep jobStep{step.name, step.bytes, std::move(step.run)};
        jobStep.isClosing = step.isClosing;
        spec->steps.push_back(std::move(jobStep));
    }
}
} // namespace

void AdvertActions::recordWhenDone(JobSpec *spec, std::shared_ptr<Shown> shown)
{
    // Without a Shown, the job gets no onDone and nothing is recorded.
    if (!shown)
        return;
    // The sink, terminal and shared Shown are captured by value. The record therefore uses
    // whatever items the build filled, even when that build ran inside the job.
    spec->onDone = [sink = m_engine.advertSchedule().shownSink(), terminal = spec->terminal, shown] {
        sink(terminal, shown->kind, shown->items, QStringLiteral("hand"));
    };
}

qint64 AdvertActions::submit(const QString &action, const JobTerminal &terminal, const QString &ip,
                             ContentSequence sequence, std::shared_ptr<JobReport> report, std::shared_ptr<Shown> shown)
{
    JobSpec spec;
    spec.action = action;
    spec.terminal = terminal;
    spec.ip = ip;
    spec.report = std::move(report);
    takeSequence(&spec, std::move(sequence));
    recordWhenDone(&spec, std::move(shown));
    // Returns the job runner's id for the new job.
    return m_engine.jobs().submit(std::move(spec));
}

qint64 AdvertActions::submitReading(const QString &action, const JobTerminal &terminal, const QString &ip,
                                    std::shared_ptr<JobReport> report, ReadSequence read, std::shared_ptr<Shown> shown)
{
    JobSpec spec;
    spec.action = action;
    spec.terminal = terminal;
    spec.ip = ip;
    spec.report = std::move(report);
    recordWhenDone(&spec, std::move(shown));
    // Building is deferred: prepare calls read when the job runs, and only then adds the steps; a
    // false from read fails the job with error.
    spec.prepare = [read = std::move(read)](JobSpec *prepared, QString *error) {
        ContentSequence sequence;
        if (!read(&sequence, error))
            return false;
        takeSequence(prepared, std::move(sequence));
        return true;
    };
    return m_engine.jobs().submit(std::move(spec));
}

bool AdvertActions::isTxtAdverts(const Settings &settings, const QString &model)
{
    // The KV760-M list lives only in the database.
    return settings.ckTxtAdv && model != QLatin1String("KV760");
}

void AdvertActions::txtAdverts(const QString &model, QList<AdvertRow> *rows)
{
    // A KV740 reads the 740 table, and every other model reads the 750 table. Only the first three
    // cells of each row are used.
    TxtTable &table = model == QLatin1String("KV740") ? m_engine.advert740Table() : m_engine.advert750Table();
    for (int row = 0; row < table.dataRowCount(); ++row) {
        const QStringList cells = table.rowCells(row);
        rows->append(AdvertRow{cells.value(0), cells.value(1), cells.value(2), QString()});
    }
}

bool AdvertActions::advertTableSet(const Settings &settings, const QString &model, QString *error)
{
    // A database read needs all three settings. Otherwise the error is the language table's
    // message, or a fixed Portuguese text for KV760.
    if (settings.ckHabAdv && !settings.TbAdv.isEmpty() && !settings.Alias.isEmpty())
        return true;
    *error = model == QLatin1String("KV760") ? QStringLiteral(
                 "Para usar essa funcionalidade sera necessário configurar o banco de dados de propaganda pra OBDC!")
                                             : m_engine.language().message(LanguageTable::MessageSlot::acao);
    return false;
}

bool AdvertActions::storedAdverts(const QString &model, QList<AdvertRow> *rows, QString *error)
{
    const Settings &settings = m_engine.settings();
    if (isTxtAdverts(settings, model)) {
        txtAdverts(model, rows);
        return true;
    }
    // Short-circuit: the table is read only when the settings name one.
    return advertTableSet(settings, model, error) && readAdvertTable(settings, model, rows, error);
}

bool AdvertActions::readAdvertTable(const Settings &settings, const QString &model, QList<AdvertRow> *rows,
                                    QString *error)
{
    QSqlDatabase db = m_engine.dataSources().open(settings.Alias, settings.User, settings.Password,
                                                  QString::fromLatin1(kAdvertConnection), error);
    if (!db.isOpen())
        return false;
    // A server that stops answering ends the read at the deadline, not never.
    StatementDeadlines::Guard deadline = m_engine.dataSources().deadline(db);
    // The table's columns are fetched first, because the fourth column names the model filter.
    const QSqlRecord fields = db.record(settings.TbAdv);
    if (fields.count() < 4) {
        *error = deadline.hasExpired()
                     ? QStringLiteral("table \"%1\" cannot be read: the database did not answer").arg(settings.TbAdv)
                     : QStringLiteral("table \"%1\" has no model field (a fourth field)").arg(settings.TbAdv);
        return false;
    }
    QSqlQuery query(db);
    // The model field's name comes from the table itself, quoted; the model is a bound value.
    query.prepare(QStringLiteral("SELECT * FROM %1 WHERE %2 = ?")
                      .arg(db.driver()->escapeIdentifier(settings.TbAdv, QSqlDriver::TableName),
                           db.driver()->escapeIdentifier(fields.fieldName(3), QSqlDriver::FieldName)));
    query.addBindValue(model);
    if (!query.exec()) {
        *error = QStringLiteral("table \"%1\" cannot be read: %2").arg(settings.TbAdv, query.lastError().text());
        return false;
    }
    // Columns 0, 1, 2 and 5 fill each row; any missing column reads as empty through cellText.
    while (query.next()) {
        const QSqlRecord record = query.record();
        rows->append(
            AdvertRow{cellText(record, 0), cellText(record, 1), cellText(record, 2), cellText(record, kLocationField)});
    }
    // Checked after reading, so a query cut off by the deadline fails instead of returning partial
    // rows.
    if (deadline.hasExpired()) {
        *error = QStringLiteral("table \"%1\" cannot be read: the database did not answer").arg(settings.TbAdv);
        return false;
    }
    return true;
}

bool AdvertActions::preImageTableSet(const Settings &settings, QString *error)
{
    if (settings.ckHabPre && !settings.TbPre.isEmpty() && !settings.Alias.isEmpty())
        return true;
    *error = m_engine.language().message(LanguageTable::MessageSlot::acao);
    return false;
}

bool AdvertActions::storedPreImages(QStringList *names, QString *error)
{
    const Settings &settings = m_engine.settings();
    // ckTxtPre selects the TXT table even when a database table is also set.
    if (settings.ckTxtPre) {
        txtPreImages(names);
        return true;
    }
    return preImageTableSet(settings, error) && readPreImageTable(settings, names, error);
}

void AdvertActions::txtPreImages(QStringList *names)
{
    TxtTable &table = m_engine.preImageTable();
    for (int row = 0; row < table.dataRowCount(); ++row)
        names->append(table.rowCells(row).value(1));
}

bool AdvertActions::readPreImageTable(const Settings &settings, QStringList *names, QString *error)
{
    QSqlDatabase db = m_engine.dataSources().open(settings.Alias, settings.User, settings.Password,
                                                  QString::fromLatin1(kAdvertConnection), error);
    if (!db.isOpen())
        return false;
    StatementDeadlines::Guard deadline = m_engine.dataSources().deadline(db);
    const QSqlRecord fields = db.record(settings.TbPre);
    if (fields.count() < 2) {
        *error = deadline.hasExpired()
                     ? QStringLiteral("table \"%1\" cannot be read: the database did not answer").arg(settings.TbPre)
                     : QStringLiteral("table \"%1\" has no file field (a second field)").arg(settings.TbPre);
        return false;
    }
    QSqlQuery query(db);
    // Reads the second column ordered by the first. replacePreImages writes positions 0, 1, 2…
    // into that first column, so names come back in list order.
    query.prepare(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                      .arg(db.driver()->escapeIdentifier(fields.fieldName(1), QSqlDriver::FieldName),
                           db.driver()->escapeIdentifier(settings.TbPre, QSqlDriver::TableName),
                           db.driver()->escapeIdentifier(fields.fieldName(0), QSqlDriver::FieldName)));
    if (!query.exec()) {
        *error = QStringLiteral("table \"%1\" cannot be read: %2").arg(settings.TbPre, query.lastError().text());
        return false;
    }
    while (query.next())
        names->append(query.isNull(0) ? QString() : query.value(0).toString());
    if (deadline.hasExpired()) {
        *error = QStringLiteral("table \"%1\" cannot be read: the database did not answer").arg(settings.TbPre);
        return false;
    }
    return true;
}

AdvertActions::Submission AdvertActions::sendAdverts(const JobTerminal &terminal,
                                                     const std::optional<QList<AdvertRow>> &given, bool isByHand)
{
    Submission submission;
    const std::optional<Target> found = target(terminal, &submission);
    if (!found)
        return submission;
    AdvertLists::Kind kind;
    QString model;
    // The model selects the list kind and the model string used to choose tables. 750 and 770
    // share the KV750 kind, and 760 uses "KV760".
    switch (found->model) {
    case kModelKv740: kind = AdvertLists::Kind::Kv740, model = QStringLiteral("KV740"); break;
    case kModelKv760M: kind = AdvertLists::Kind::Kv760M, model = QStringLiteral("KV760"); break;
    case kModelKv750:
    case kModelKv760: kind = AdvertLists::Kind::Kv750, model = QStringLiteral("KV750"); break;
    default:
        return badField(QStringLiteral("terminal"),
                        QStringLiteral("advert lists go to KV740, KV750, KV760 and KV760-M terminals, not %1")
                            .arg(terminal.text()));
    }
    // The settings are copied, because the deferred database read uses them later from inside the
    // job.
    const Settings settings = m_engine.settings();
    QList<AdvertRow> rows;
    bool isInDatabase = false;
    if (given) {
        rows = *given;
    } else if (isTxtAdverts(settings, model)) {
        txtAdverts(model, &rows);
    } else {
        QString error;
        if (!advertTableSet(settings, model, &error))
            return badField(QStringLiteral("rows"), error);
        isInDatabase = true; // read by the job, off this thread
    }
    // TXT and request rows name their slot by their row number; database rows all use 1.
    const bool slotFromRow = given || settings.ckTxtAdv;
    auto report = std::make_shared<JobReport>();
    // A null Shown leaves recordWhenDone with nothing to attach.
    auto shown = isByHand ? std::make_shared<Shown>(Shown{QStringLiteral("list"), {}}) : nullptr;
    // Checks the rows, then writes the list file and makes the model's sequence (any thread).
    auto build = [this, kind, terminal, slotFromRow, report, shown](
                     const QList<AdvertRow> &rows, ContentSequence *sequence) -> std::optional<Submission> {
        // Rows are checked before any file is written or shown is filled, so a refused list
        // changes nothing.
        if (const std::optional<ListRefusal> refusal = AdvertLists::checkAdverts(kind, rows,
                                                                                 m_engine.screenImages().images()))
            return refused(*refusal);
        if (shown)
            shown->items = rows;
        AdvertSequences build = sequences();
        switch (kind) {
        case AdvertLists::Kind::Kv740: {
            QString error;
            // The data folder keeps the list last sent, as the KV740 page writes it.
            if (!AdvertLists::writeListFile(
                    QDir(m_engine.dataDir()).filePath(QString::fromLatin1(AdvertLists::kImagesCfg)),
                    AdvertLists::imagesCfg(rows), &error))
                return badField(QStringLiteral("rows"), error);
            *sequence = build.kv740Adverts(terminal.id, rows);
            break;
        }
        case AdvertLists::Kind::Kv750: {
            // The driver sequence needs its frame picture. A missing one refuses before the
            // terminal type is looked at.
            if (build.driverFramePath().isEmpty())
                return badField(QStringLiteral("file"), QStringLiteral("Archive not found : upd.bmp"));
            DriverLink *driver = m_engine.driver();
            // A missing driver link is treated like a terminal that takes no lists.
            if (!driver || driver->iTypeTerm(terminal.id) < kDriverTypeServed)
                return badField(
                    QStringLiteral("terminal"),
                    QStringLiteral("%1 takes no picture lists (terminal type below 2)").arg(terminal.text()));
            *sequence = build.driverAdverts(terminal.id, rows, slotFromRow);
            break;
        }
        case AdvertLists::Kind::Kv760M: {
            ContentReport content;
            // While the job runs, each file's progress goes to the shared report.
            content.progress = [report](const QString &file, int percent) { report->setCurrent(file, percent); };
            *sequence = build.mediaAdverts(terminal.id, rows, content);
            break;
        }
        }
        return std::nullopt;
    };
    if (isInDatabase) {
        // Database rows are read inside the job. A build refusal becomes the job's error in the
        // form "field: message".
        submission.job = submitReading(QStringLiteral("adverts"), terminal, found->ip, report,
                                       [this, settings, model, build](ContentSequence *sequence, QString *error) {
                                           QList<AdvertRow> stored;
                                           if (!readAdvertTable(settings, model, &stored, error))
                                               return false;
                                           if (const std::optional<Submission> refusal = build(stored, sequence)) {
                                               *error = QStringLiteral("%1: %2").arg(refusal->field, refusal->error);
                                               return false;
                                           }
                                           return true;
                                       },
                                       shown);
    } else {
        ContentSequence sequence;
        // Other sources are built now, so a refusal reaches the caller before any job exists.
        if (const std::optional<Submission> refusal = build(rows, &sequence))
            return *refusal;
        submission.job = submit(QStringLiteral("adverts"), terminal, found->ip, std::move(sequence), report, shown);
    }
    // Kept per driver terminal so terminalAskedForAdverts can see whether the last send is still
    // running; a later job replaces the entry.
    if (terminal.library == JobTerminal::Library::Driver)
        m_driverAdvertJobs[terminal.id] = submission.job;
    return submission;
}

AdvertActions::Submission AdvertActions::advertCommand(const JobTerminal &terminal, AdvertSequences::Command command)
{
    Submission submission;
    const std::optional<Target> found = target(terminal, &submission);
    if (!found)
        return submission;
    // Checked after target, so an unknown terminal reports UnknownTerminal before the library is
    // judged.
    if (terminal.library != JobTerminal::Library::Ks740)
        return badField(
            QStringLiteral("terminal"),
            QStringLiteral("stopping, starting and deleting adverts is for KV740 and KV760-M terminals, not %1")
                .arg(terminal.text()));
    // These commands carry no report and record nothing as shown.
    submission.job = submit(QStringLiteral("adverts"), terminal, found->ip,
                            sequences().advertCommand(terminal.id, command), {});
    return submission;
}

AdvertActions::Submission AdvertActions::sendPreImages(const JobTerminal &terminal,
                                                       const std::optional<QStringList> &given)
{
    Submission submission;
    const std::optional<Target> found = target(terminal, &submission);
    if (!found)
        return submission;
    if (terminal.library != JobTerminal::Library::Ks740)
        return badField(QStringLiteral("terminal"),
                        QStringLiteral("pre-images go to KV740 and KV760-M terminals, not %1").arg(terminal.text()));
    const Settings settings = m_engine.settings();
    QStringList names;
    bool isInDatabase = false;
    if (given) {
        names = *given;
    } else if (settings.ckTxtPre) {
        txtPreImages(&names);
    } else {
        QString error;
        if (!preImageTableSet(settings, &error))
            return badField(QStringLiteral("files"), error);
        isInDatabase = true; // read by the job, off this thread
    }
    // fromTxt follows the settings even for given names; it chooses which list file is written and
    // which sequence variant is built.
    const bool fromTxt = settings.ckTxtPre;
    const bool isMedia = found->model == kModelKv760M;
    ComposerBackground *composer = &m_engine.composerBackground();
    auto shown = std::make_shared<Shown>(Shown{QStringLiteral("preimage"), {}});
    // Checks the names, then writes the list file and makes the sequence (any thread).
    auto build = [this, terminal, fromTxt, isMedia, composer, shown](
                     const QStringList &names, ContentSequence *sequence) -> std::optional<Submission> {
        // Uses the same row mapping as refused, under the field files.
        if (const std::optional<ListRefusal> refusal = AdvertLists::checkPreImages(names,
                                                                                   m_engine.screenImages().images())) {
            if (refusal->row == 0)
                return badField(refusal->field, refusal->error);
            return badField(QStringLiteral("files[%1]").arg(refusal->row - 1),
                            QStringLiteral("row %1: %2").arg(refusal->row).arg(refusal->error));
        }
        QString error;
        // An empty list writes no list file but still builds a sequence.
        if (!names.isEmpty()) {
            const char *file = fromTxt ? AdvertLists::kPreImageListTxt : AdvertLists::kPreImageListDatabase;
            if (!AdvertLists::writeListFile(QDir(m_engine.dataDir()).filePath(QString::fromLatin1(file)),
                                            AdvertLists::preImageCfg(names), &error))
                return badField(QStringLiteral("files"), error);
        }
        // Items are cleared first, so building again replaces them rather than appending.
        shown->items.clear();
        for (const QString &name : names)
            shown->items.append(AdvertRow{name, {}, {}, {}});
        *sequence = sequences().preImages(terminal.id, names, fromTxt, isMedia, [composer] { composer->clear(); });
        return std::nullopt;
    };
    if (isInDatabase) {
        submission.job = submitReading(QStringLiteral("preimages"), terminal, found->ip, {},
                                       [this, settings, build](ContentSequence *sequence, QString *error) {
                                           QStringList stored;
                                           if (!readPreImageTable(settings, &stored, error))
                                               return false;
                                           if (const std::optional<Submission> refusal = build(stored, sequence)) {
                                               *error = QStringLiteral("%1: %2").arg(refusal->field, refusal->error);
                                               return false;
                                           }
                                           return true;
                                       },
                                       shown);
        return submission;
    }
    ContentSequence sequence;
    if (const std::optional<Submission> refusal = build(names, &sequence))
        return *refusal;
    submission.job = submit(QStringLiteral("preimages"), terminal, found->ip, std::move(sequence), {}, shown);
    return submission;
}

bool AdvertActions::replacePreImages(const Settings &settings, const QStringList &names, QString *error)
{
    // Runs on the job worker, with the settings of when the job was asked for: the table is
    // replaced whole or not at all.
    if (settings.ckTxtPre) {
        QByteArray bytes;
        for (int i = 0; i < names.size(); ++i)
            bytes += Windows1252::encode(QStringLiteral("%1|%2|").arg(i).arg(names[i])) + "\r\n";
        if (!AdvertLists::writeListFile(QDir(m_engine.dataDir()).filePath(QLatin1String(TxtTable::kPreImageFile)),
                                        bytes, error))
            return false;
        // The grid's model lives on the engine's thread: it reads the new file there.
        Engine *engine = &m_engine;
        // Queued to the engine's thread because this runs on the job worker, where the table's
        // model must not be touched.
        QMetaObject::invokeMethod(
            engine, [engine] { engine->loadTxtTable(engine->preImageTable(), TxtTable::kPreImageFile, true); },
            Qt::QueuedConnection);
        return true;
    }
    if (!settings.ckHabPre || settings.TbPre.isEmpty() || settings.Alias.isEmpty()) {
        *error = QStringLiteral("no pre-image table is set");
        return false;
    }
    QSqlDatabase db = m_engine.dataSources().open(settings.Alias, settings.User, settings.Password,
                                                  QStringLiteral("preimage-job"), error);
    if (!db.isOpen())
        return false;
    const QSqlRecord fields = db.record(settings.TbPre);
    if (fields.count() < 2) {
        *error = QStringLiteral("table \"%1\" has no file field (a second field)").arg(settings.TbPre);
        return false;
    }
    QSqlDriver *driver = db.driver();
    const QString table = driver->escapeIdentifier(settings.TbPre, QSqlDriver::TableName);
    // The delete and all inserts run in one transaction, so a failure rolls back to the old rows.
    if (!db.transaction()) {
        *error = db.lastError().text();
        return false;
    }
    QSqlQuery query(db);
    bool isDone = query.exec(QStringLiteral("DELETE FROM %1").arg(table));
    // The insert is prepared only if the delete succeeded. It puts the position in the first
    // column and the name in the second.
    if (isDone)
        isDone = query.prepare(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?, ?)")
                                   .arg(table, driver->escapeIdentifier(fields.fieldName(0), QSqlDriver::FieldName),
                                        driver->escapeIdentifier(fields.fieldName(1), QSqlDriver::FieldName)));
    for (int i = 0; isDone && i < names.size(); ++i) {
        query.addBindValue(i);
        query.addBindValue(names[i]);
        isDone = query.exec();
    }
    // The first failed statement stops the loop, and its error text comes from the query.
    if (!isDone) {
        *error = QStringLiteral("table \"%1\": %2").arg(settings.TbPre, query.lastError().text());
        db.rollback();
        return false;
    }
    if (!db.commit()) {
        *error = db.lastError().text();
        db.rollback();
        return false;
    }
    return true;
}

AdvertActions::Submission AdvertActions::receivePreImages(const JobTerminal &terminal)
{
    Submission submission;
    const std::optional<Target> found = target(terminal, &submission);
    if (!found)
        return submission;
    // Only a KV740 on the KS740 link is accepted.
    if (found->model != kModelKv740 || terminal.library != JobTerminal::Library::Ks740)
        return badField(
            QStringLiteral("terminal"),
            QStringLiteral("pre-image lists are read back from KV740 terminals, not %1").arg(terminal.text()));
    const Settings &settings = m_engine.settings();
    // The same source condition as storedPreImages, checked now so the job has somewhere to store
    // what it reads.
    if (!settings.ckTxtPre && !(settings.ckHabPre && !settings.TbPre.isEmpty() && !settings.Alias.isEmpty()))
        return badField(QStringLiteral("terminal"), m_engine.language().message(LanguageTable::MessageSlot::acao));
    auto report = std::make_shared<JobReport>();
    ContentReport content;
    content.result = [report](const QJsonObject &result) { report->setResult(result); };
    content.failure = [report](const QString &why) { report->setFailure(why); };
    ContentSequence sequence = sequences().receivePreImages(
        terminal.id,
        [this, settings = m_engine.settings()](const QStringList &names, QString *error) {
            return replacePreImages(settings, names, error);
        },
        content);
    submission.job = submit(QStringLiteral("preimages/receive"), terminal, found->ip, std::move(sequence), report);
    return submission;
}

void AdvertActions::terminalAskedForAdverts(int driverTerminal)
{
    // An earlier job for this terminal that is not yet finished makes the request a no-op. A
    // finished job, or one the runner no longer knows, lets a new send start.
    const auto last = m_driverAdvertJobs.find(driverTerminal);
    if (last != m_driverAdvertJobs.end()) {
        const std::optional<JobSnapshot> job = m_engine.jobs().snapshot(last->second);
        if (job && !job->isFinished())
            return;
    }
    const JobTerminal terminal{JobTerminal::Library::Driver, driverTerminal};
    const Submission submission = sendAdverts(terminal, std::nullopt);
    // There is no caller to return a refusal to here, so it goes to the log line instead.
    if (!submission.isAccepted())
        m_engine.queues().appendLogLine(QStringLiteral("ks710mgr %1 asked for its adverts: %2: %3")
                                            .arg(driverTerminal)
                                            .arg(submission.field, submission.error));
}
