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

// One list in force on a terminal: what it holds, from when (seconds since the epoch, and the
// local day).
struct ListEvent
{
    qint64 at = 0;
    QDate date;
    QString terminal, name;
    bool isLeft = false;
    QList<std::array<QString, 3>> items; // file, pause, loop
};

// The stored wall-clock times of one zone as instants, the zone's rules looked up once a day: a
// year's report reads millions of them.
class WallClock
{
public:
    explicit WallClock(QTimeZone zone) : m_zone(std::move(zone)) {}

    // "yyyy-MM-dd HH:mm:ss"; nothing for a text that is no such time. A time the clocks skipped
    // (never stamped by Varnel, but rows may be written by hand) counts as after the jump.
    std::optional<qint64> instantOf(const QString &text, QDate *date)
    {
        *date = QDate::fromString(text.left(10), Qt::ISODate);
        const QTime time = QTime::fromString(text.mid(11, 8), u"HH:mm:ss");
        if (!date->isValid() || !time.isValid())
            return std::nullopt;
        const Day &day = dayOf(*date);
        if (!day.hasChange)
            return day.start + time.msecsSinceStartOfDay() / 1000;
        QDateTime at(*date, time, m_zone);
        if (!at.isValid() || at.time() != time)
            at = QDateTime(*date, time, QTimeZone(m_zone.offsetFromUtc(date->startOfDay(m_zone))));
        return at.toSecsSinceEpoch();
    }

    // The day's first instant: its midnight, or the jump when midnight was skipped.
    qint64 startOf(const QDate &date) { return dayOf(date).start; }
    const QString &textOf(const QDate &date) { return dayOf(date).text; }

private:
    struct Day
    {
        qint64 start = 0;
        bool hasChange = false; // the clocks change that day
        QString text;           // "yyyy-MM-dd"
    };

    const Day &dayOf(const QDate &date)
    {
        const auto found = m_days.find(date.toJulianDay());
        if (found != m_days.end())
            return found->second;
        const QDateTime start = date.startOfDay(m_zone);
        const QDateTime next = date.addDays(1).startOfDay(m_zone);
        const bool hasChange = start.time() != QTime(0, 0) || start.secsTo(next) != 24 * 60 * 60;
        return m_days.emplace(date.toJulianDay(), Day{start.toSecsSinceEpoch(), hasChange, date.toString(Qt::ISODate)})
            .first->second;
    }

    const QTimeZone m_zone;
    std::unordered_map<qint64, Day> m_days; // by Julian day
};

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
    InForceTally(std::vector<ShownLog::Count> &counts, WallClock &clock, const QDate &from, qint64 stop)
        : m_counts(counts), m_clock(clock), m_from(from), m_spanStart(clock.startOf(from)), m_stop(stop)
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

    void close(const ListEvent &event, qint64 ends)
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
        // Local days: the seconds between two midnights, 23 or 25 hours on a change day.
        QDate date = event.at > m_spanStart ? event.date : m_from;
        for (qint64 dayStart = std::max(event.at, m_spanStart); dayStart < ends; date = date.addDays(1)) {
            const qint64 nextDay = m_clock.startOf(date.addDays(1));
            const double seconds = static_cast<double>(std::min(ends, nextDay) - dayStart);
            const QString &day = m_clock.textOf(date);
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
    WallClock &m_clock;
    const QDate m_from;
    const qint64 m_spanStart;
    const qint64 m_stop;
    std::unordered_map<QString, std::size_t> m_index; // day, terminal, item -> count
    std::map<QString, ListEvent> m_pending;           // by terminal: its last event so far
};

// The statements of one report on one connection, each run under the database timeout.
class SpanReader
{
public:
    SpanReader(DataSourceRegistry &registry, QSqlDatabase &db, const QString &table, WallClock &clock,
               const StatementCancel &cancel)
        : m_registry(registry), m_db(db), m_table(table), m_clock(clock), m_cancel(cancel), m_counts(db), m_events(db)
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

    void prepareDay()
    {
        m_counts.setForwardOnly(true);
        m_events.setForwardOnly(true);
        // The day is the first ten characters of the stored time: the same text on every source.
        const QString day = QStringLiteral("SUBSTR(%1, 1, 10)").arg(m_names[0]);
        // The day's bounds are written into the text (dates, digits only) rather than bound: a
        // server's plan for unknown bounds (PostgreSQL's generic plan after five runs) may read
        // the whole table for each day.
        m_countsText = QStringLiteral("SELECT %1, %2, %3, %4, %5, COUNT(*) FROM %6 WHERE %7 >= '@FROM' AND %7 < '@TO' "
                                      "AND %8 = 'done' AND %4 <> '%9' GROUP BY %1, %2, %3, %4, %5")
                           .arg(day, m_names[1], m_names[2], m_names[3], m_names[4], m_table, m_names[0], m_names[6],
                                QLatin1String(ShownLog::kLeftKind));
        m_eventsText = QStringLiteral("SELECT %1 FROM %2 WHERE %3 AND %4 >= '@FROM' AND %4 < '@TO' ORDER BY %5, %4")
                           .arg(m_eventColumns, m_table, m_isListEvent, m_names[0], m_names[1]);
    }

    // One day's counts, then its list events.
    bool readDay(const QDate &day, std::vector<ShownLog::Count> &counts, InForceTally &tally, QString *error)
    {
        const auto bounded = [&day](QString text) {
            return text.replace(QLatin1String("@FROM"), dayText(day))
                .replace(QLatin1String("@TO"), dayText(day.addDays(1)));
        };
        if (!run(m_counts, error, bounded(m_countsText)))
            return false;
        while (m_counts.next()) {
            counts.push_back(ShownLog::Count{m_counts.value(0).toString(), m_counts.value(1).toString(),
                                             m_counts.value(2).toString(), m_counts.value(3).toString(),
                                             m_counts.value(4).toString(), m_counts.value(5).toLongLong(), 0,
                                             std::nullopt});
            tally.found(counts.size() - 1);
        }
        m_counts.finish();
        return readEvents(m_events, tally, error, bounded(m_eventsText));
    }

    bool failed(const QSqlError &why, QString *error) const
    {
        *error = m_cancel.wasCancelled() ? QLatin1String(ShownLog::kCancelled) : why.text();
        return false;
    }

private:
    // The prepared statement, or the text given.
    bool run(QSqlQuery &query, QString *error, const QString &text = {})
    {
        if (m_cancel.wasCancelled()) {
            *error = QLatin1String(ShownLog::kCancelled);
            return false;
        }
        m_deadline = m_registry.deadline(m_db);
        return (text.isEmpty() ? query.exec() : query.exec(text)) || failed(query.lastError(), error);
    }

    // The rows of list sends and departures the statement selects, as events in order.
    bool readEvents(QSqlQuery &query, InForceTally &tally, QString *error, const QString &text = {})
    {
        if (!run(query, error, text))
            return false;
        std::optional<ListEvent> event;
        QString atText;
        while (query.next()) {
            const QString text = query.value(0).toString();
            const QString terminal = query.value(1).toString();
            const bool isLeft = query.value(3).toString() == QLatin1String(ShownLog::kLeftKind);
            if (!event || atText != text || event->terminal != terminal || event->isLeft != isLeft) {
                QDate date;
                const std::optional<qint64> at = m_clock.instantOf(text, &date);
                if (!at)
                    continue; // no time of ours
                if (event)
                    tally.add(std::move(*event));
                event = ListEvent{*at, date, terminal, query.value(2).toString(), isLeft, {}};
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
    WallClock &m_clock;
    const StatementCancel &m_cancel;
    QStringList m_names;
    QString m_isListEvent;
    QString m_eventColumns;
    QSqlQuery m_counts, m_events;
    QString m_countsText, m_eventsText; // with @FROM and @TO for the day's bounds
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
    WallClock clock(until.timeZone());
    const qint64 end = clock.startOf(to.addDays(1));
    const qint64 stop = until.isValid() ? std::min(end, until.toSecsSinceEpoch()) : end;
    const StatementCancel cancel(db, isCancelled);
    SpanReader reader(m_registry, db, table, clock, cancel);
    InForceTally tally(*counts, clock, from, stop);
    bool isRead = reader.readBefore(dayText(from), tally, error);
    reader.prepareDay();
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
