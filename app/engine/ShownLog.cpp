/*
 * Keeps a proof-of-display table in the general database and reports from it. `write` queues
 * batches under a mutex, and a single worker thread started in the constructor takes them one at a
 * time: it opens a connection through the registry, makes the table ready and inserts every row of
 * a batch in one transaction. `flush` waits on m_idle until the queue is empty and no batch is in
 * flight. `stop` lets the worker drain the queue before joining. `report` runs on the caller's
 * thread: it counts done sends per day, terminal, kind and item, then walks each terminal's list
 * events to add hours in force and estimated plays.
 */
#include "engine/ShownLog.h"

#include "queries/DataSourceRegistry.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

namespace {
constexpr char kWritePurpose[] = "shown";
constexpr char kReportPurpose[] = "shown-report";
// Column order here is also the order of the INSERT placeholders and of the names[] indexes the
// report uses: 0 shown_at, 1 terminal, 2 name, 3 kind, 4 item, 6 result, 7 pause, 8 loop.
const QStringList kColumns{QStringLiteral("shown_at"), QStringLiteral("terminal"), QStringLiteral("name"),
                           QStringLiteral("kind"),     QStringLiteral("item"),     QStringLiteral("source"),
                           QStringLiteral("result"),   QStringLiteral("pause"),    QStringLiteral("loop")};

// These widths match what writeBatch cuts name (64), item (255), pause and loop (16) to before
// inserting.
QString columnType(const QString &column)
{
    if (column == QLatin1String("item"))
        return QStringLiteral(" VARCHAR(255)");
    if (column == QLatin1String("pause") || column == QLatin1String("loop"))
        return QStringLiteral(" VARCHAR(16)");
    return QStringLiteral(" VARCHAR(64)");
}

// The table, created when missing; its escaped name, or empty with the reason.
QString preparedTable(QSqlDatabase &db, const QString &name, QString *error)
{
    QSqlDriver *driver = db.driver();
    const QString table = driver->escapeIdentifier(name, QSqlDriver::TableName);
    // Looked up first by the plain name, then by the escaped form. An empty record from both means
    // the table is created below.
    QSqlRecord existing = db.record(name);
    if (existing.isEmpty())
        existing = db.record(table);
    QSqlQuery query(db);
    if (!existing.isEmpty()) {
        // A table of an earlier version gets the columns it lacks.
        for (const QString &column : kColumns)
            if (!existing.contains(column)
                && !query.exec(QStringLiteral("ALTER TABLE %1 ADD %2%3")
                                   .arg(table, driver->escapeIdentifier(column, QSqlDriver::FieldName),
                                        columnType(column)))) {
                *error = QStringLiteral("cannot add column %1 to table \"%2\": %3")
                             .arg(column, name, query.lastError().text());
                return QString();
            }
        return table;
    }
    QStringList columns;
    for (const QString &column : kColumns)
        columns << driver->escapeIdentifier(column, QSqlDriver::FieldName) + columnType(column);
    if (!query.exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(table, columns.join(QStringLiteral(", "))))) {
        *error = QStringLiteral("cannot create table \"%1\": %2").arg(name, query.lastError().text());
        return QString();
    }
    // Reports read a span of days: a year of a shop is millions of rows.
    const QString index = driver->escapeIdentifier(name + QStringLiteral("_at"), QSqlDriver::TableName);
    // The index covers shown_at, the column the report's span filters compare.
    if (!query.exec(QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                        .arg(index, table, driver->escapeIdentifier(kColumns[0], QSqlDriver::FieldName)))) {
        *error = QStringLiteral("cannot index table \"%1\": %2").arg(name, query.lastError().text());
        return QString();
    }
    return table;
}

// Each terminal's last list before a report's span is a look-up in this index. A table of an
// earlier version gets it too; where it cannot be made the report still runs, only slower.
bool addTerminalIndex(QSqlDatabase &db, const QString &name, const QString &table, QString *error)
{
    QSqlDriver *driver = db.driver();
    const QString index = driver->escapeIdentifier(name + QStringLiteral("_terminal_at"), QSqlDriver::TableName);
    // Only SQLite and PostgreSQL get IF NOT EXISTS; other drivers run a plain CREATE INDEX.
    const bool knowsIfNotExists = db.driverName() == QLatin1String("QSQLITE")
                                  || db.driverName() == QLatin1String("QPSQL");
    QSqlQuery query(db);
    if (query.exec(QStringLiteral("CREATE INDEX %1%2 ON %3 (%4, %5)")
                       .arg(knowsIfNotExists ? QStringLiteral("IF NOT EXISTS ") : QString(), index, table,
                            driver->escapeIdentifier(kColumns[1], QSqlDriver::FieldName),
                            driver->escapeIdentifier(kColumns[0], QSqlDriver::FieldName))))
        return true;
    // Elsewhere a failure mostly means the index is there already.
    if (knowsIfNotExists)
        *error = QStringLiteral("cannot index table \"%1\": %2").arg(name, query.lastError().text());
    // Returns true when the index was made. On drivers without IF NOT EXISTS a failure also
    // returns true and leaves `error` untouched.
    return !knowsIfNotExists;
}
} // namespace

// m_thread is the last member, so every field run() touches is built before the thread starts.
ShownLog::ShownLog(DataSourceRegistry &registry, LogSink diagnostics)
    : m_registry(registry), m_diagnostics(std::move(diagnostics)), m_thread([this] { run(); })
{}

// Destruction waits for the worker to write every batch still queued.
ShownLog::~ShownLog() { stop(); }

QString ShownLog::tableFor(const QString &logTable) { return logTable + QLatin1String(kTableSuffix); }

// Alias, credentials and table name are copied into the batch at queue time, so a later settings
// change does not redirect rows already queued.
void ShownLog::write(const Settings &settings, std::vector<Row> rows)
{
    if (settings.Alias.isEmpty() || settings.TbLog.isEmpty() || rows.empty())
        return;
    {
        const std::lock_guard lock(m_mutex);
        // After stop, new rows are dropped without a diagnostic.
        if (m_stopping)
            return;
        m_queue.push_back(
            Batch{settings.Alias, settings.User, settings.Password, tableFor(settings.TbLog), std::move(rows)});
    }
    // The worker is notified after the lock is released, so it does not wake into a held mutex.
    m_wake.notify_one();
}

void ShownLog::flush()
{
    std::unique_lock lock(m_mutex);
    // flush also returns once the worker thread has been joined, so a flush after stop cannot wait
    // forever.
    m_idle.wait(lock, [this] { return (m_queue.empty() && !m_busy) || !m_thread.joinable(); });
}

void ShownLog::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void ShownLog::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Wakes on new work or on stop. After stop the loop still runs until the queue is empty.
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        // The queue is empty here only when stopping, so this is the way out.
        if (m_queue.empty())
            break;
        Batch batch = std::move(m_queue.front());
        m_queue.pop_front();
        // m_busy marks a batch taken off the queue but not yet finished, so flush keeps waiting
        // for it.
        m_busy = true;
        // The database work runs unlocked, so write can keep queuing meanwhile.
        lock.unlock();
        QString error;
        if (!writeBatch(batch, &error) && m_diagnostics)
            m_diagnostics(QStringLiteral("Shown rows not written (%1): %2").arg(batch.rows.size()).arg(error));
        lock.lock();
        m_busy = false;
        m_idle.notify_all();
    }
    lock.unlock();
    m_registry.closeThreadConnections();
    m_idle.notify_all();
}

bool ShownLog::writeBatch(const Batch &batch, QString *error)
{
    QSqlDatabase db = m_registry.open(batch.alias, batch.user, batch.password, QLatin1String(kWritePurpose), error);
    if (!db.isOpen())
        return false;
    const QString table = readyTable(db, batch.alias, batch.table, error);
    if (table.isEmpty())
        return false;
    QStringList names;
    for (const QString &column : kColumns)
        names << db.driver()->escapeIdentifier(column, QSqlDriver::FieldName);
    // The batch commits as a whole; any failing insert rolls back every row of it.
    db.transaction();
    QSqlQuery query(db);
    if (!query.prepare(
            QStringLiteral("INSERT INTO %1 (%2) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(table, names.join(u',')))) {
        *error = query.lastError().text();
        db.rollback();
        return false;
    }
    for (const Row &row : batch.rows) {
        // Values follow kColumns order. Texts are cut to the widths columnType gives, and the time
        // is stored as wall-clock text in kTimeFormat.
        const QVariantList values{row.at.toString(QLatin1String(kTimeFormat)),
                                  row.terminal,
                                  row.name.left(64),
                                  row.kind,
                                  row.item.left(255),
                                  row.source,
                                  row.result,
                                  row.pause.left(16),
                                  row.loop.left(16)};
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values[i]);
        if (!query.exec()) {
            *error = query.lastError().text();
            db.rollback();
            return false;
        }
    }
    if (!db.commit()) {
        *error = db.lastError().text();
        return false;
    }
    return true;
}

namespace {
// One list in force on a terminal: what it holds, from when.
struct ListEvent
{
    QDateTime at;
    QString terminal, name;
    // Set for a departure: such an event holds no items and only ends the list before it.
    bool isLeft = false;
    QList<std::array<QString, 3>> items; // file, pause, loop
};

// Wall-clock texts compared as they stand: a daylight-saving change inside a span shifts it by the hour.
QDateTime wallClock(const QString &text)
{
    // The text is parsed as local time and then relabelled UTC with the same clock fields. This
    // way comparisons and secsTo ignore daylight saving.
    QDateTime at = QDateTime::fromString(text, QLatin1String(ShownLog::kTimeFormat));
    at.setTimeZone(QTimeZone::utc());
    return at;
}

// The rows of list sends and departures the statement selects, grouped into events in order.
bool readEvents(QSqlQuery &query, std::vector<ListEvent> *events, QString *error)
{
    if (!query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    while (query.next()) {
        const QDateTime at = wallClock(query.value(0).toString());
        const QString terminal = query.value(1).toString();
        const bool isLeft = query.value(3).toString() == QLatin1String(ShownLog::kLeftKind);
        // Consecutive rows form one event while time, terminal and departure flag stay the same,
        // so the statement must return each event's rows together. A list sent twice to one
        // terminal in the same second merges into one event.
        if (events->empty() || events->back().at != at || events->back().terminal != terminal
            || events->back().isLeft != isLeft)
            events->push_back(ListEvent{at, terminal, query.value(2).toString(), isLeft, {}});
        // A departure row adds no item.
        if (!isLeft)
            events->back().items.append(
                {query.value(4).toString(), query.value(5).toString(), query.value(6).toString()});
    }
    return true;
}

// "2.5" gives 2.5; empty or non-numeric text gives nullopt.
std::optional<double> secondsOf(const QString &cell)
{
    bool isNumber = false;
    const double value = cell.trimmed().toDouble(&isNumber);
    return isNumber ? std::optional<double>(value) : std::nullopt;
}
} // namespace

bool ShownLog::report(const Settings &settings, const QDate &from, const QDate &to, const QDateTime &until,
                      std::vector<Count> *counts, QString *error)
{
    if (settings.Alias.isEmpty() || settings.TbLog.isEmpty()) {
        *error = QStringLiteral("no general database alias or log table is configured");
        return false;
    }
    QSqlDatabase db = m_registry.open(settings.Alias, settings.User, settings.Password, QLatin1String(kReportPurpose),
                                      error);
    if (!db.isOpen())
        return false;
    // The report readies the table too, so it also works before any row has been written.
    const QString table = readyTable(db, settings.Alias, tableFor(settings.TbLog), error);
    if (table.isEmpty())
        return false;
    // Each statement runs under the database timeout: a server that stops answering fails the report.
    StatementDeadlines::Guard deadline;
    if (readCounts(db, table, from, to, until, deadline, counts, error))
        return true;
    // An expired deadline replaces the driver's error with a message naming the registry's
    // timeout.
    if (deadline.hasExpired())
        *error = QStringLiteral("the database did not answer within %1 ms").arg(m_registry.timeout().count());
    deadline.release();
    m_registry.checkAfterFailure(db);
    return false;
}

QString ShownLog::readyTable(QSqlDatabase &db, const QString &alias, const QString &name, QString *error)
{
    const QString table = preparedTable(db, name, error);
    if (table.isEmpty())
        return table;
    {
        const std::lock_guard lock(m_readyMutex);
        // The key joins alias and table name with a newline. The terminal index is attempted only
        // on the first call for a key, even when that attempt fails; later calls return here.
        if (!m_readyTables.insert(alias + u'\n' + name).second)
            return table;
    }
    QString problem;
    if (!addTerminalIndex(db, name, table, &problem) && m_diagnostics)
        m_diagnostics(QStringLiteral("Shown report index not made: %1").arg(problem));
    return table;
}

bool ShownLog::readCounts(QSqlDatabase &db, const QString &table, const QDate &from, const QDate &to,
                          const QDateTime &until, StatementDeadlines::Guard &deadline, std::vector<Count> *counts,
                          QString *error)
{
    QStringList names;
    for (const QString &column : kColumns)
        names << db.driver()->escapeIdentifier(column, QSqlDriver::FieldName);
    // The day is the first ten characters of the stored time: the same text on every source.
    const QString day = QStringLiteral("SUBSTR(%1, 1, 10)").arg(names[0]);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Counts done rows of every kind except departures, grouped by day, terminal, name, kind and
    // item. Results are ordered by day, terminal and item (columns 1, 2 and 5).
    const QString statement =
        QStringLiteral("SELECT %1, %2, %3, %4, %5, COUNT(*) FROM %6 WHERE %7 >= ? AND %7 < ? AND %8 = 'done' AND %4 <> '%9' "
                       "GROUP BY %1, %2, %3, %4, %5 ORDER BY 1, 2, 5")
            .arg(day, names[1], names[2], names[3], names[4], table, names[0], names[6], QLatin1String(kLeftKind));
    if (!query.prepare(statement)) {
        *error = query.lastError().text();
        return false;
    }
    query.bindValue(0, from.startOfDay().toString(QLatin1String(kTimeFormat)));
    // The upper bound is midnight after `to` and is exclusive, so `to` is included whole. The text
    // comparison matches time order because kTimeFormat is fixed-width and starts with the year.
    query.bindValue(1, to.addDays(1).startOfDay().toString(QLatin1String(kTimeFormat)));
    // Each statement gets a fresh deadline, so the timeout limits every statement separately, not
    // the report as a whole.
    deadline = m_registry.deadline(db);
    if (!query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    while (query.next())
        counts->push_back(Count{query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                                query.value(3).toString(), query.value(4).toString(), query.value(5).toLongLong(), 0,
                                std::nullopt});
    return addTimeInForce(db, table, names, from, to, until, deadline, counts, error);
}

bool ShownLog::addTimeInForce(QSqlDatabase &db, const QString &table, const QStringList &names, const QDate &from,
                              const QDate &to, const QDateTime &until, StatementDeadlines::Guard &deadline,
                              std::vector<Count> *counts, QString *error)
{
    const QString start = from.startOfDay().toString(QLatin1String(kTimeFormat));
    const QString end = to.addDays(1).startOfDay().toString(QLatin1String(kTimeFormat));
    // These are columns 0 to 4 plus pause and loop, in the order readEvents reads them by index.
    const QString columns = QStringList{names[0], names[1], names[2], names[3], names[4], names[7], names[8]}.join(u',');
    // Only done list sends and departures are events, so a failed send does not change what a
    // terminal counts as showing.
    const QString isListEvent = QStringLiteral("%1 IN ('list', '%2') AND %3 = 'done'")
                                    .arg(names[3], QLatin1String(kLeftKind), names[6]);
    // What each terminal had before the span: its last list or departure, one index look-up per
    // terminal (the terminals themselves found by skipping along the index) instead of a read of
    // every older row.
    std::vector<ListEvent> events;
    std::vector<std::pair<QString, QString>> before;
    QSqlQuery next(db), last(db);
    next.setForwardOnly(true);
    last.setForwardOnly(true);
    // `next` finds the smallest terminal name above the one given, and `last` finds that
    // terminal's latest event before the span start.
    if (!next.prepare(QStringLiteral("SELECT MIN(%1) FROM %2 WHERE %1 > ?").arg(names[1], table))
        || !last.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? AND %1 < ? AND %4 ORDER BY %1 DESC LIMIT 1")
                             .arg(names[0], table, names[1], isListEvent))) {
        *error = (next.lastError().isValid() ? next : last).lastError().text();
        return false;
    }
    for (QString terminal = QStringLiteral("");;) { // empty, not null: null would compare as unknown
        next.bindValue(0, terminal);
        deadline = m_registry.deadline(db);
        if (!next.exec()) {
            *error = next.lastError().text();
            return false;
        }
        // MIN over no rows returns one NULL row, which ends the walk after the last terminal.
        if (!next.next() || next.value(0).isNull())
            break;
        terminal = next.value(0).toString();
        // next is finished before last runs, so only one result set is open on the connection at a
        // time.
        next.finish();
        last.bindValue(0, terminal);
        last.bindValue(1, start);
        deadline = m_registry.deadline(db);
        if (!last.exec()) {
            *error = last.lastError().text();
            return false;
        }
        if (last.next())
            before.emplace_back(terminal, last.value(0).toString());
        last.finish();
    }
    // The list events `condition` picks, with its two values bound, into `events`.
    const auto readListEvents = [&](const QString &condition, const QString &first, const QString &second) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 AND %4").arg(columns, table, isListEvent, condition));
        query.bindValue(0, first);
        query.bindValue(1, second);
        deadline = m_registry.deadline(db);
        return readEvents(query, &events, error);
    };
    // Each carried-in event is read again by its exact time so all its items come back. Its time
    // lies before the span and is clamped to the span start later.
    for (const auto &[terminal, at] : before)
        if (!readListEvents(QStringLiteral("%1 = ? AND %2 = ?").arg(names[1], names[0]), terminal, at))
            return false;
    // The ORDER BY keeps each event's rows adjacent, which readEvents' grouping relies on.
    if (!readListEvents(QStringLiteral("%1 >= ? AND %1 < ? ORDER BY %2, %1").arg(names[0], names[1]), start, end))
        return false;
    deadline.release();
    // The stable sort places the carried-in events, which were read first, ahead of each
    // terminal's span events, because they are older. Equal keys keep their read order.
    std::stable_sort(events.begin(), events.end(), [](const ListEvent &a, const ListEvent &b) {
        return std::tie(a.terminal, a.at) < std::tie(b.terminal, b.at);
    });

    // The span ends at midnight after `to`, or at `until` when that is earlier, so a report that
    // includes today counts only the hours so far.
    QDateTime stop = wallClock(end);
    // until is passed through text and wallClock so it compares in the same relabelled wall-clock
    // terms as the stored times.
    const QDateTime now = wallClock(until.toString(QLatin1String(kTimeFormat)));
    if (now.isValid() && now < stop)
        stop = now;
    const QDateTime spanStart = wallClock(start);
    std::map<std::tuple<QString, QString, QString>, std::size_t> found; // day, terminal, item -> count
    // Existing list counts are indexed so that time in force adds to the row for the same day,
    // terminal and item instead of making a second one.
    for (std::size_t i = 0; i < counts->size(); ++i)
        if ((*counts)[i].kind == QLatin1String("list"))
            found[{(*counts)[i].day, (*counts)[i].terminal, (*counts)[i].item}] = i;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const ListEvent &event = events[i];
        // Departures add no time, but they stay in the vector as the next event that ends a list.
        if (event.isLeft)
            continue;
        QDateTime ends = stop;
        // A list runs until the terminal's next event (another list or a departure) or until the
        // span stop, whichever comes first.
        if (i + 1 < events.size() && events[i + 1].terminal == event.terminal && events[i + 1].at < ends)
            ends = events[i + 1].at;
        // One loop of the list: each picture's pause times its loops.
        // No estimate when a picture has no pause.
        double cycle = 0.0;
        bool isEstimated = true;
        for (const auto &[file, pause, loop] : event.items) {
            const std::optional<double> seconds = secondsOf(pause);
            if (!seconds || *seconds <= 0) {
                isEstimated = false;
                break;
            }
            // Pauses 10 and 5 with loops "2" and "" give a cycle of 10×2 + 5×1 = 25 seconds; any
            // loop below 1 counts as 1.
            cycle += *seconds * std::max(1.0, secondsOf(loop).value_or(1.0));
        }
        // A carried-in list starts at the span start. The time is split at each midnight so every
        // day gets its own hours.
        for (QDateTime dayStart = std::max(event.at, spanStart); dayStart < ends;) {
            const QDateTime nextDay = QDateTime(dayStart.date().addDays(1), QTime(0, 0), QTimeZone::utc());
            // A list sent at 22:30 and in force until 01:00 gives 5400 s to its first day and 3600
            // s to the next.
            const double seconds = static_cast<double>(dayStart.secsTo(std::min(ends, nextDay)));
            const QString day = dayStart.date().toString(Qt::ISODate);
            for (const auto &[file, pause, loop] : event.items) {
                // A picture with no counted sends that day still gets a row, with times 0.
                auto [at, isNew] = found.try_emplace({day, event.terminal, file}, counts->size());
                if (isNew)
                    counts->push_back(
                        Count{day, event.terminal, event.name, QStringLiteral("list"), file, 0, 0, std::nullopt});
                Count &count = (*counts)[at->second];
                count.hoursInForce += seconds / 3600.0;
                if (isEstimated)
                    count.estimatedPlays = count.estimatedPlays.value_or(0)
                                           + seconds / cycle * std::max(1.0, secondsOf(loop).value_or(1.0));
            }
            dayStart = nextDay;
        }
    }
    // The final order is day, terminal, item, then kind, whichever path added each row.
    std::sort(counts->begin(), counts->end(), [](const Count &a, const Count &b) {
        return std::tie(a.day, a.terminal, a.item, a.kind) < std::tie(b.day, b.terminal, b.item, b.kind);
    });
    return true;
}
