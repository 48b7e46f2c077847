// The proof report: counts and time in force read a day at a time.
#include "engine/ShownLog.h"

#include "engine/TerminalGroups.h"
#include "queries/DataSourceRegistry.h"
#include "queries/StatementCancel.h"
#include "queries/StatementDeadlines.h"
#include "reports/ReportWriters.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>

namespace {
constexpr char kReportPurpose[] = "shown-report";

// One list in force on a terminal: what it holds, from when.
struct ListEvent
{
    QDateTime at;
    QString terminal, name;
    bool isLeft = false;
    QList<std::array<QString, 3>> items; // file, pause, loop
};

// A stored wall-clock text ("yyyy-MM-dd HH:mm:ss") as an instant of the zone. A time the clocks
// skipped (never stamped by Varnel, but rows may be written by hand) counts as after the jump.
QDateTime instantOf(const QString &text, const QTimeZone &zone)
{
    const QDate date = QDate::fromString(text.left(10), Qt::ISODate);
    const QTime time = QTime::fromString(text.mid(11, 8), u"HH:mm:ss");
    QDateTime at(date, time, zone);
    if (date.isValid() && time.isValid() && (!at.isValid() || at.time() != time))
        at = QDateTime(date, time, QTimeZone(zone.offsetFromUtc(date.startOfDay(zone))));
    return at;
}

// The first stored text of a day, the same on every source.
QString dayText(const QDate &day) { return day.toString(Qt::ISODate) + QStringLiteral(" 00:00:00"); }

std::optional<double> secondsOf(const QString &cell)
{
    bool isNumber = false;
    const double value = cell.trimmed().toDouble(&isNumber);
    return isNumber ? std::optional<double>(value) : std::nullopt;
}

// Adds each list's time in force to the days it covers: a list holds from its send until the same
// terminal's next list or departure, the end of the span, or now. Events come in order for each
// terminal; the last one of each waits for the next.
class InForceTally
{
public:
    InForceTally(std::vector<ShownLog::Count> &counts, QDateTime spanStart, QDateTime stop)
        : m_counts(counts), m_spanStart(std::move(spanStart)), m_stop(std::move(stop))
    {}

    // A count of this day, terminal and item: read from the database before any time is added.
    void found(std::size_t index)
    {
        const ShownLog::Count &count = m_counts[index];
        if (count.kind == QLatin1String("list"))
            m_index.emplace(key(count.day, count.terminal, count.item), index);
    }

    void add(ListEvent event)
    {
        auto [pending, isFirst] = m_pending.try_emplace(event.terminal, event);
        if (!isFirst) {
            close(pending->second, std::min(event.at, m_stop));
            pending->second = std::move(event);
        }
    }

    void finish()
    {
        for (const auto &[terminal, event] : m_pending)
            close(event, m_stop);
        m_pending.clear();
    }

private:
    static QString key(const QString &day, const QString &terminal, const QString &item)
    {
        return day + u'\n' + terminal + u'\n' + item;
    }

    void close(const ListEvent &event, const QDateTime &ends)
    {
        if (event.isLeft || event.items.isEmpty())
            return;
        // One loop of the list: each picture's pause times its loops; no estimate when a picture has no pause.
        double cycle = 0.0;
        bool isEstimated = true;
        for (const auto &[file, pause, loop] : event.items) {
            const std::optional<double> seconds = secondsOf(pause);
            if (!seconds || *seconds <= 0) {
                isEstimated = false;
                break;
            }
            cycle += *seconds * std::max(1.0, secondsOf(loop).value_or(1.0));
        }
        const QTimeZone zone = m_stop.timeZone();
        for (QDateTime dayStart = std::max(event.at, m_spanStart); dayStart < ends;) {
            // Local days: the seconds between two midnights, 23 or 25 hours on a change day.
            const QDateTime nextDay = dayStart.date().addDays(1).startOfDay(zone);
            const double seconds = static_cast<double>(dayStart.secsTo(std::min(ends, nextDay)));
            const QString day = dayStart.date().toString(Qt::ISODate);
            for (qsizetype i = 0; i < event.items.size(); ++i) {
                const auto &[file, pause, loop] = event.items[i];
                auto [at, isNew] = m_index.try_emplace(key(day, event.terminal, file), m_counts.size());
                if (isNew)
                    m_counts.push_back(ShownLog::Count{day, event.terminal, event.name, QStringLiteral("list"), file, 0,
                                                       0, std::nullopt});
                ShownLog::Count &count = m_counts[at->second];
                // A picture twice in a list plays twice, but is in force once.
                const bool isFirst = std::none_of(event.items.begin(), event.items.begin() + i,
                                                  [&file](const auto &earlier) { return earlier[0] == file; });
                if (isFirst)
                    count.hoursInForce += seconds / 3600.0;
                if (isEstimated)
                    count.estimatedPlays = count.estimatedPlays.value_or(0)
                                           + seconds / cycle * std::max(1.0, secondsOf(loop).value_or(1.0));
            }
            dayStart = nextDay;
        }
    }

    std::vector<ShownLog::Count> &m_counts;
    const QDateTime m_spanStart;
    const QDateTime m_stop;
    std::unordered_map<QString, std::size_t> m_index; // day, terminal, item -> count
    std::map<QString, ListEvent> m_pending;           // by terminal: its last event so far
};

// The statements of one report on one connection, each run under the database timeout.
class SpanReader
{
public:
    SpanReader(DataSourceRegistry &registry, QSqlDatabase &db, const QString &table, const QTimeZone &zone,
               const StatementCancel &cancel)
        : m_registry(registry), m_db(db), m_table(table), m_zone(zone), m_cancel(cancel), m_counts(db), m_events(db)
    {
        for (const QString &column : ShownLog::columns())
            m_names << db.driver()->escapeIdentifier(column, QSqlDriver::FieldName);
        m_isListEvent = QStringLiteral("%1 IN ('list', '%2') AND %3 = 'done'")
                            .arg(m_names[3], QLatin1String(ShownLog::kLeftKind), m_names[6]);
        m_eventColumns =
            QStringList{m_names[0], m_names[1], m_names[2], m_names[3], m_names[4], m_names[7], m_names[8]}.join(u',');
    }

    StatementDeadlines::Guard &deadline() { return m_deadline; }

    // Each terminal's last list or departure before `start`: one index look-up per terminal (the
    // terminals themselves found by skipping along the index) instead of a read of every older row.
    bool readBefore(const QString &start, InForceTally &tally, QString *error)
    {
        std::vector<std::pair<QString, QString>> before;
        QSqlQuery next(m_db), last(m_db);
        next.setForwardOnly(true);
        last.setForwardOnly(true);
        if (!next.prepare(QStringLiteral("SELECT MIN(%1) FROM %2 WHERE %1 > ?").arg(m_names[1], m_table))
            || !last.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? AND %1 < ? AND %4 ORDER BY %1 DESC LIMIT 1")
                                 .arg(m_names[0], m_table, m_names[1], m_isListEvent)))
            return failed((next.lastError().isValid() ? next : last).lastError(), error);
        for (QString terminal = QStringLiteral("");;) { // empty, not null: null would compare as unknown
            next.bindValue(0, terminal);
            if (!run(next, error))
                return false;
            if (!next.next() || next.value(0).isNull())
                break;
            terminal = next.value(0).toString();
            next.finish();
            last.bindValue(0, terminal);
            last.bindValue(1, start);
            if (!run(last, error))
                return false;
            if (last.next())
                before.emplace_back(terminal, last.value(0).toString());
            last.finish();
        }
        QSqlQuery rows(m_db);
        rows.setForwardOnly(true);
        if (!rows.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 AND %4 = ? AND %5 = ?")
                              .arg(m_eventColumns, m_table, m_isListEvent, m_names[1], m_names[0])))
            return failed(rows.lastError(), error);
        for (const auto &[terminal, at] : before) {
            rows.bindValue(0, terminal);
            rows.bindValue(1, at);
            if (!readEvents(rows, tally, error))
                return false;
        }
        return true;
    }

    bool prepareDay(QString *error)
    {
        m_counts.setForwardOnly(true);
        m_events.setForwardOnly(true);
        // The day is the first ten characters of the stored time: the same text on every source.
        const QString day = QStringLiteral("SUBSTR(%1, 1, 10)").arg(m_names[0]);
        if (!m_counts.prepare(QStringLiteral("SELECT %1, %2, %3, %4, %5, COUNT(*) FROM %6 WHERE %7 >= ? AND %7 < ? "
                                             "AND %8 = 'done' AND %4 <> '%9' GROUP BY %1, %2, %3, %4, %5")
                                  .arg(day, m_names[1], m_names[2], m_names[3], m_names[4], m_table, m_names[0],
                                       m_names[6], QLatin1String(ShownLog::kLeftKind))))
            return failed(m_counts.lastError(), error);
        if (!m_events.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 AND %4 >= ? AND %4 < ? ORDER BY %5, %4")
                                  .arg(m_eventColumns, m_table, m_isListEvent, m_names[0], m_names[1])))
            return failed(m_events.lastError(), error);
        return true;
    }

    // One day's counts, then its list events.
    bool readDay(const QDate &day, std::vector<ShownLog::Count> &counts, InForceTally &tally, QString *error)
    {
        m_counts.bindValue(0, dayText(day));
        m_counts.bindValue(1, dayText(day.addDays(1)));
        if (!run(m_counts, error))
            return false;
        while (m_counts.next()) {
            counts.push_back(ShownLog::Count{m_counts.value(0).toString(), m_counts.value(1).toString(),
                                             m_counts.value(2).toString(), m_counts.value(3).toString(),
                                             m_counts.value(4).toString(), m_counts.value(5).toLongLong(), 0,
                                             std::nullopt});
            tally.found(counts.size() - 1);
        }
        m_counts.finish();
        m_events.bindValue(0, dayText(day));
        m_events.bindValue(1, dayText(day.addDays(1)));
        return readEvents(m_events, tally, error);
    }

    bool failed(const QSqlError &why, QString *error) const
    {
        *error = m_cancel.wasCancelled() ? QLatin1String(ShownLog::kCancelled) : why.text();
        return false;
    }

private:
    bool run(QSqlQuery &query, QString *error)
    {
        if (m_cancel.wasCancelled()) {
            *error = QLatin1String(ShownLog::kCancelled);
            return false;
        }
        m_deadline = m_registry.deadline(m_db);
        return query.exec() || failed(query.lastError(), error);
    }

    // The rows of list sends and departures the statement selects, as events in order.
    bool readEvents(QSqlQuery &query, InForceTally &tally, QString *error)
    {
        if (!run(query, error))
            return false;
        std::optional<ListEvent> event;
        QString atText;
        while (query.next()) {
            const QString text = query.value(0).toString();
            const QString terminal = query.value(1).toString();
            const bool isLeft = query.value(3).toString() == QLatin1String(ShownLog::kLeftKind);
            if (!event || atText != text || event->terminal != terminal || event->isLeft != isLeft) {
                if (event)
                    tally.add(std::move(*event));
                event = ListEvent{instantOf(text, m_zone), terminal, query.value(2).toString(), isLeft, {}};
                atText = text;
            }
            if (!isLeft)
                event->items.append({query.value(4).toString(), query.value(5).toString(), query.value(6).toString()});
        }
        if (event)
            tally.add(std::move(*event));
        query.finish();
        return true;
    }

    DataSourceRegistry &m_registry;
    QSqlDatabase &m_db;
    const QString m_table;
    const QTimeZone m_zone;
    const StatementCancel &m_cancel;
    QStringList m_names;
    QString m_isListEvent;
    QString m_eventColumns;
    QSqlQuery m_counts, m_events;
    StatementDeadlines::Guard m_deadline;
};
} // namespace

bool ShownLog::report(const Settings &settings, const QDate &from, const QDate &to, const QDateTime &until,
                      std::vector<Count> *counts, QString *error, const std::function<bool()> &isCancelled)
{
    if (settings.Alias.isEmpty() || settings.TbLog.isEmpty()) {
        *error = QStringLiteral("no general database alias or log table is configured");
        return false;
    }
    QSqlDatabase db = m_registry.open(settings.Alias, settings.User, settings.Password, QLatin1String(kReportPurpose),
                                      error);
    if (!db.isOpen())
        return false;
    const QString table = readyTable(db, settings.Alias, tableFor(settings.TbLog), error);
    if (table.isEmpty())
        return false;
    const QTimeZone zone = until.timeZone();
    const QDateTime spanStart = instantOf(dayText(from), zone);
    const QDateTime end = instantOf(dayText(to.addDays(1)), zone);
    const QDateTime stop = until.isValid() ? std::min(end, until) : end;
    const StatementCancel cancel(db, isCancelled);
    SpanReader reader(m_registry, db, table, zone, cancel);
    InForceTally tally(*counts, spanStart, stop);
    bool isRead = reader.readBefore(dayText(from), tally, error) && reader.prepareDay(error);
    for (QDate day = from; isRead && day <= to; day = day.addDays(1))
        isRead = reader.readDay(day, *counts, tally, error);
    if (isRead) {
        reader.deadline().release();
        tally.finish();
        std::sort(counts->begin(), counts->end(), [](const Count &a, const Count &b) {
            return std::tie(a.day, a.terminal, a.item, a.kind) < std::tie(b.day, b.terminal, b.item, b.kind);
        });
        return true;
    }
    counts->clear();
    if (reader.deadline().hasExpired())
        *error = QStringLiteral("the database did not answer within %1 ms").arg(m_registry.timeout().count());
    reader.deadline().release();
    if (!cancel.wasCancelled())
        m_registry.checkAfterFailure(db);
    return false;
}

void ShownLog::keepMembers(const TerminalGroup &group, std::vector<Count> *counts)
{
    std::erase_if(*counts, [&group](const Count &count) {
        const QStringList parts = count.terminal.split(QLatin1Char('/'));
        const std::optional<JobTerminal> terminal = parts.size() == 2 ? JobTerminal::fromPath(parts[0], parts[1])
                                                                      : std::nullopt;
        return !terminal || group.specificity(*terminal, count.name) == 0;
    });
}

QByteArray ShownLog::csvText(const std::vector<Count> &counts)
{
    QByteArray text = "day,terminal,name,kind,item,times,hours_in_force,estimated_plays\r\n";
    for (const Count &count : counts)
        text += csvCell(count.day) + ',' + csvCell(count.terminal) + ',' + csvCell(count.name) + ','
                + csvCell(count.kind) + ',' + csvCell(count.item) + ',' + QByteArray::number(count.times) + ','
                + QByteArray::number(count.hoursInForce, 'f', 2) + ','
                + (count.estimatedPlays ? QByteArray::number(*count.estimatedPlays, 'f', 0) : QByteArray()) + "\r\n";
    return text;
}

bool ShownLog::writeWorkbook(const std::vector<Count> &counts, const QString &path, QString *error)
{
    ReportTable layout;
    layout.sheetTitle = QStringLiteral("Shown Report");
    layout.title = QStringLiteral("Report of What Was Shown");
    layout.reportTitle = QStringLiteral("Shown Relatory");
    layout.fileStem = QStringLiteral("Report Shown");
    for (const char *key : {"day", "terminal", "name", "kind", "item", "times", "hours in force", "estimated plays"})
        layout.columns.push_back(ReportColumn{QLatin1String(key), QLatin1String(key), QLatin1String(key), 0, 0, 8,
                                              layout.columns.size() >= 5});
    const std::unique_ptr<ReportWriter> writer = ReportWriter::create(ReportFormat::Xlsx, path);
    if (!writer) {
        *error = QStringLiteral("no workbook writer");
        return false;
    }
    bool isWritten = writer->begin(layout, error);
    for (std::size_t i = 0; isWritten && i < counts.size(); ++i) {
        const Count &count = counts[i];
        isWritten = writer->row(QVariantList{QDate::fromString(count.day, Qt::ISODate), count.terminal, count.name,
                                             count.kind, count.item, count.times, count.hoursInForce,
                                             count.estimatedPlays ? QVariant(*count.estimatedPlays) : QVariant()},
                                error);
    }
    return isWritten && writer->finish(error);
}
