/*
 * Turns log records into report tables. Reports::layout fixes each report kind's titles, file stem
 * and columns. build streams records from a LogReader through filterFor's filter and either keeps
 * each record as a row (General, with an optional limit and a resume value in next) or feeds them
 * to a Grouper, whose State tallies per product and day, per missing barcode, or per hour and
 * terminal, and whose finish sorts the tallies into rows once reading ends. Records with
 * unparsable times are counted in the table's unreadable total and kept only when the query has no
 * time range.
 */
#include "reports/Reports.h"

#include "reports/LogTime.h"

#include <QHash>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace {

// Second precision, no zone; used for date-times in file output.
const QString kIsoMoment = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

// A day of the product report: a date, or the text of an unreadable time without its clock.
struct Day
{
    QDate date;
    QString text; // set only when unreadable
    // Every unreadable day carries the same default QDate, so among them the text decides.
    bool operator<(const Day &other) const
    {
        // Readable days first, in date order; unreadable ones after, by text.
        return std::forward_as_tuple(text.isEmpty() ? 0 : 1, date, text)
               < std::forward_as_tuple(other.text.isEmpty() ? 0 : 1, other.date, other.text);
    }
    bool operator==(const Day &other) const { return date == other.date && text == other.text; }
    // Readable days become QDate cells so writers format them as dates; unreadable ones stay text.
    QVariant value() const { return text.isEmpty() ? QVariant(date) : QVariant(text); }
};

struct ProductKey
{
    Day day;
    QString product;
    QString barcode;
    // Within a day, keys group by barcode, then product name, so one barcode seen with two product
    // names gives two keys.
    bool operator<(const ProductKey &other) const
    {
        return std::tie(day, barcode, product) < std::tie(other.day, other.barcode, other.product);
    }
};

// Hashes the same fields operator== compares, the date as its Julian day number.
size_t qHash(const ProductKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.day.date.toJulianDay(), key.day.text, key.product, key.barcode);
}

bool operator==(const ProductKey &a, const ProductKey &b)
{
    return a.day == b.day && a.product == b.product && a.barcode == b.barcode;
}

// Tallies for one barcode without a product: scans, distinct terminal IPs, and the earliest and
// latest readable times, which stay invalid when every time was unreadable.
struct Missing
{
    qint64 scans = 0;
    std::set<QString> ips;
    QDateTime first;
    QDateTime last;
};

} // namespace

QString reportName(ReportKind kind)
{
    switch (kind) {
    case ReportKind::General: return QStringLiteral("general");
    case ReportKind::MostSearched: return QStringLiteral("most-searched");
    case ReportKind::NotFound: return QStringLiteral("not-found");
    case ReportKind::ScansPerHour: return QStringLiteral("scans-per-hour");
    }
    return QString();
}

// Tries every kind in turn; a name matching none gives nullopt.
std::optional<ReportKind> reportKindNamed(const QString &name)
{
    for (ReportKind kind :
         {ReportKind::General, ReportKind::MostSearched, ReportKind::NotFound, ReportKind::ScansPerHour})
        if (reportName(kind) == name)
            return kind;
    return std::nullopt;
}

ReportTable Reports::layout(ReportKind kind, const QStringList &fieldNames)
{
    // Captions come from the caller's field names by position, falling back to the given text when
    // the list is shorter; an empty list gives General "ID", "Time" and so on.
    auto field = [&](int i, const QString &fallback) { return i < fieldNames.size() ? fieldNames[i] : fallback; };
    ReportTable table;
    table.kind = kind;
    switch (kind) {
    case ReportKind::General:
        table.sheetTitle = QStringLiteral("Servidor Report");
        table.title = QStringLiteral("Report of Actions Server");
        table.reportTitle = QStringLiteral("Relatory");
        table.fileStem = QStringLiteral("Report General");
        // Detail x positions of the designer; the product column is not on paper.
        table.columns = {
            {QStringLiteral("id"), field(0, QStringLiteral("ID")), QStringLiteral("ID"), 8, 8, 7, true},
            {QStringLiteral("time"), field(1, QStringLiteral("Time")), QStringLiteral("Time"), 48, 56, 7},
            {QStringLiteral("ip"), field(2, QStringLiteral("IP")), QStringLiteral("IP"), 168, 168, 8},
            {QStringLiteral("function"), field(3, QStringLiteral("Function")), QStringLiteral("Function"), 320, 323, 8},
            {QStringLiteral("result"), field(4, QStringLiteral("Result")), QStringLiteral("Action"), 496, 496, 8},
            {QStringLiteral("product"), field(5, QStringLiteral("Product")), QString(), -1, -1, 8}};
        break;
    case ReportKind::MostSearched:
        table.sheetTitle = QStringLiteral("Product Report");
        table.title = QStringLiteral("The most Searched Product");
        table.reportTitle = QStringLiteral("Product Relatory");
        table.fileStem = QStringLiteral("Report Product");
        // Only this kind sets a zoom; the others keep ReportTable's default.
        table.zoom = 0.8;
        table.columns = {
            {QStringLiteral("date"), QStringLiteral("Data_"), QStringLiteral("Date"), 24, 16, 8},
            {QStringLiteral("product"), field(5, QStringLiteral("product")), QStringLiteral("Product"), 116, 119, 8},
            {QStringLiteral("barcode"), field(4, QStringLiteral("barcode")), QStringLiteral("BarCode"), 324, 324, 8},
            {QStringLiteral("count"), QStringLiteral("contarderesult"), QStringLiteral("Cont"), 480, 481, 8, true}};
        break;
    case ReportKind::NotFound:
        table.sheetTitle = QStringLiteral("Not Found Report");
        table.title = QStringLiteral("Barcodes Not Found");
        table.reportTitle = QStringLiteral("Not Found Relatory");
        table.fileStem = QStringLiteral("Report Not Found");
        table.columns = {
            {QStringLiteral("barcode"), QStringLiteral("barcode"), QStringLiteral("BarCode"), 8, 8, 8},
            {QStringLiteral("scans"), QStringLiteral("scans"), QStringLiteral("Scans"), 200, 200, 8, true},
            {QStringLiteral("terminals"), QStringLiteral("terminals"), QStringLiteral("Terminals"), 270, 270, 8, true},
            {QStringLiteral("first"), QStringLiteral("first"), QStringLiteral("First"), 350, 350, 8},
            {QStringLiteral("last"), QStringLiteral("last"), QStringLiteral("Last"), 520, 520, 8}};
        break;
    case ReportKind::ScansPerHour:
        table.sheetTitle = QStringLiteral("Scans per Hour Report");
        table.title = QStringLiteral("Scans per Hour");
        table.reportTitle = QStringLiteral("Scans Relatory");
        table.fileStem = QStringLiteral("Report Scans per Hour");
        table.columns = {
            {QStringLiteral("hour"), QStringLiteral("hour"), QStringLiteral("Hour"), 8, 8, 8},
            {QStringLiteral("ip"), QStringLiteral("ip"), QStringLiteral("IP"), 200, 200, 8},
            {QStringLiteral("scans"), QStringLiteral("scans"), QStringLiteral("Scans"), 400, 400, 8, true}};
        break;
    }
    return table;
}

LogReader::Filter Reports::filterFor(const ReportQuery &query)
{
    LogReader::Filter filter;
    // Every report but General reads only barcode records; the after cursor counts only for
    // General, whose rows are paged.
    filter.onlyBarcodes = query.kind != ReportKind::General;
    filter.hasAfter = query.kind == ReportKind::General && query.hasAfter;
    filter.after = query.after;
    return filter;
}

struct Reports::Grouper::State
{
    ReportQuery query;
    ReportTable *table;
    QHash<ProductKey, qint64> products; // sorted once at the end
    std::map<QString, Missing> missing;
    std::map<std::pair<QString, QString>, qint64> hours; // ("2025-11-11T10:00" or unreadable day, ip)
};

Reports::Grouper::Grouper(const ReportQuery &query, ReportTable *table) : m_state(std::make_unique<State>())
{
    m_state->query = query;
    m_state->table = table;
}

Reports::Grouper::~Grouper() = default;

void Reports::Grouper::add(const LogRecord &record)
{
    State &s = *m_state;
    // Non-barcode records are dropped here as well, and an IP in the query keeps only that
    // terminal's records.
    if (record.kind != LogReader::barcodeKind() || (!s.query.ip.isEmpty() && record.ip != s.query.ip))
        return;
    const std::optional<QDateTime> when = LogTime::parse(record.time);
    // Unreadable times are always counted, but kept only when the query has no range, since they
    // cannot be tested against one.
    if (!when) {
        ++s.table->unreadable;
        if (s.query.hasRange())
            return;
    } else if (!s.query.inRange(*when)) {
        return;
    }
    switch (s.query.kind) {
    case ReportKind::MostSearched: {
        // An unreadable time groups under the day text LogTime takes from it, so such scans still
        // count per day.
        Day day;
        if (when)
            day.date = when->date();
        else
            day.text = LogTime::dayOfUnreadable(record.time);
        ++s.products[ProductKey{day, record.product, record.value}];
        break;
    }
    case ReportKind::NotFound: {
        // A record with a non-blank product was found, so only blank-product scans count as
        // missing.
        if (!record.product.trimmed().isEmpty())
            return;
        Missing &entry = s.missing[record.value];
        ++entry.scans;
        entry.ips.insert(record.ip);
        if (when) {
            if (!entry.first.isValid() || *when < entry.first)
                entry.first = *when;
            if (!entry.last.isValid() || *when > entry.last)
                entry.last = *when;
        }
        break;
    }
    case ReportKind::ScansPerHour: {
        // Truncates to the hour, so 10:42:17 falls under the key ending "T10:00"; an unreadable
        // time keys by its day text. The map then orders rows by this string, then IP.
        const QString hour = when ? when->toString(QStringLiteral("yyyy-MM-ddTHH:00"))
                                  : LogTime::dayOfUnreadable(record.time);
        ++s.hours[{hour, record.ip}];
        break;
    }
    case ReportKind::General: break;
    }
}

bool Reports::Grouper::finish(const BarcodeKnown &isKnown, QString *error)
{
    State &s = *m_state;
    std::vector<QVariantList> &rows = s.table->rows;
    switch (s.query.kind) {
    case ReportKind::MostSearched: {
        using Entry = std::pair<ProductKey, qint64>;
        std::vector<Entry> entries;
        entries.reserve(s.products.size());
        for (auto it = s.products.constBegin(); it != s.products.constEnd(); ++it)
            entries.emplace_back(it.key(), it.value());
        // Most scans first; ties go by day, then barcode, then product, so the order is fully
        // determined.
        auto busiest = [](const Entry &a, const Entry &b) {
            if (a.second != b.second)
                return a.second > b.second;
            if (!(a.first.day == b.first.day))
                return a.first.day < b.first.day;
            return std::tie(a.first.barcode, a.first.product) < std::tie(b.first.barcode, b.first.product);
        };
        // Example: with top 2, one day's counts 5, 3, 3, 1 keep the 5 and the first 3 by barcode.
        if (s.query.top > 0) {
            // Each day's N busiest, days in order.
            std::stable_sort(entries.begin(), entries.end(), [&](const Entry &a, const Entry &b) {
                if (!(a.first.day == b.first.day))
                    return a.first.day < b.first.day;
                return busiest(a, b);
            });
            std::vector<Entry> kept;
            int onDay = 0;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                // Counts entries already seen on the current day, restarting at 0 on each new day;
                // this relies on the sort grouping days together.
                onDay = i > 0 && entries[i].first.day == entries[i - 1].first.day ? onDay + 1 : 0;
                if (onDay < s.query.top)
                    kept.push_back(entries[i]);
            }
            entries.swap(kept);
        } else {
            // Without a top limit, entries are ranked across all days at once.
            std::sort(entries.begin(), entries.end(), busiest);
        }
        for (const Entry &entry : entries)
            rows.push_back({entry.first.day.value(), entry.first.product, entry.first.barcode, entry.second});
        break;
    }
    case ReportKind::NotFound: {
        std::vector<std::pair<QString, Missing>> entries;
        for (auto &[barcode, entry] : s.missing) {
            // With no lookup every barcode counts as unknown; a lookup that gives no answer fails
            // the whole report with an error naming the barcode.
            const std::optional<bool> known = isKnown ? isKnown(barcode) : std::optional<bool>(false);
            if (!known) {
                *error = QStringLiteral("the product source failed looking up barcode \"%1\"").arg(barcode);
                return false;
            }
            if (!*known)
                entries.emplace_back(barcode, std::move(entry));
        }
        // Most scans first, then the most recent last scan, then barcode text.
        std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
            if (a.second.scans != b.second.scans)
                return a.second.scans > b.second.scans;
            if (a.second.last != b.second.last)
                return a.second.last > b.second.last;
            return a.first < b.first;
        });
        for (const auto &[barcode, entry] : entries)
            rows.push_back({barcode, entry.scans, static_cast<qint64>(entry.ips.size()),
                            entry.first.isValid() ? QVariant(entry.first) : QVariant(QString()),
                            entry.last.isValid() ? QVariant(entry.last) : QVariant(QString())});
        break;
    }
    case ReportKind::ScansPerHour:
        // s.hours is a std::map, so rows are already ordered by hour string, then IP.
        for (const auto &[key, scans] : s.hours)
            rows.push_back({key.first, key.second, scans});
        break;
    case ReportKind::General: break;
    }
    return true;
}

std::optional<QVariantList> Reports::generalRow(const ReportQuery &query, const LogRecord &record, ReportTable *table)
{
    const std::optional<QDateTime> when = LogTime::parse(record.time);
    if (!when) {
        // Same time rules as Grouper::add.
        ++table->unreadable;
        if (query.hasRange())
            return std::nullopt;
    } else if (!query.inRange(*when)) {
        return std::nullopt;
    }
    bool isNumber = false;
    // A numeric id becomes a qint64 so xlsx stores it as a number; anything else stays text.
    // Values follow the General layout's column order.
    const qint64 id = record.id.toLongLong(&isNumber);
    return QVariantList{isNumber ? QVariant(id) : QVariant(record.id.toString()),
                        record.time,
                        record.ip,
                        record.kind,
                        record.value,
                        record.product};
}

bool Reports::build(LogReader &reader, const ReportQuery &query, const BarcodeKnown &isKnown, ReportTable *table,
                    QString *error)
{
    const LogReader::Filter filter = filterFor(query);
    if (query.kind == ReportKind::General) {
        bool hasMore = false;
        const bool isRead = reader.read(
            filter,
            [&](const LogRecord &record) {
                std::optional<QVariantList> row = generalRow(query, record, table);
                if (!row)
                    return true;
                // Once limit rows are kept, the next record that passes the query sets hasMore and
                // stops the read; exactly limit matching records with none after them leave next
                // empty.
                if (query.limit > 0 && static_cast<qint64>(table->rows.size()) >= query.limit) {
                    hasMore = true;
                    return false;
                }
                table->rows.push_back(std::move(*row));
                return true;
            },
            error);
        if (!isRead)
            return false;
        // next is the id cell of the last kept row; rows cannot be empty here because hasMore
        // needs limit > 0 rows already kept.
        table->next = hasMore ? table->rows.back().front() : QVariant();
        return true;
    }
    Grouper grouper(query, table);
    if (!reader.read(
            filter,
            [&](const LogRecord &record) {
                grouper.add(record);
                return true;
            },
            error))
        return false;
    // Grouped rows appear only after the whole log was read; finish can still fail on a barcode
    // lookup.
    return grouper.finish(isKnown, error);
}

// For file output: dates as ISO text and date-times in kIsoMoment form.
QString Reports::dataText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QDate: return value.toDate().toString(Qt::ISODate);
    case QMetaType::QDateTime: return value.toDateTime().toString(kIsoMoment);
    default: return value.toString();
    }
}

// For HTML, xlsx text and paper: day first with a two-digit year.
QString Reports::displayText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QDate: return value.toDate().toString(QStringLiteral("dd/MM/yy"));
    case QMetaType::QDateTime: return value.toDateTime().toString(QStringLiteral("dd/MM/yy HH:mm:ss"));
    default: return value.toString();
    }
}
