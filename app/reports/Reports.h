#pragma once

#include "reports/LogReader.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

// The reports of the log table, grouped here in one pass over the rows rather than in SQL, so the
// same report comes out of every database.
enum class ReportKind { General, MostSearched, NotFound, ScansPerHour };

QString reportName(ReportKind kind); // "general", "most-searched", "not-found", "scans-per-hour"
std::optional<ReportKind> reportKindNamed(const QString &name);

struct ReportQuery
{
    ReportKind kind = ReportKind::General;
    std::optional<QDateTime> from{}; // inclusive, local time
    std::optional<QDateTime> to{};   // inclusive
    int top = 0;                   // most-searched: each day's N busiest; 0 keeps all
    bool hasAfter = false;         // general: rows numbered above `after`
    qint64 after = 0;
    int limit = 0; // general: at most this many rows; 0 keeps all
    QString ip{};  // grouped reports: one terminal's rows only; empty: all

    bool hasRange() const { return from.has_value() || to.has_value(); }
    bool inRange(const QDateTime &when) const { return (!from || when >= *from) && (!to || when <= *to); }
};

// A column of a report: its JSON and CSV key, its row-3 name on the sheet, its caption on paper and
// where it prints (designer pixels at 96 per inch from the band's left).
struct ReportColumn
{
    QString key;
    QString sheetName;
    QString caption;
    double headerX = 0;
    double detailX = 0;
    double pointSize = 8;
    bool isNumber = false;
};

// A report's rows and how they look. Values: numbers as qint64, days as QDate (an unreadable
// day stays its text), moments as QDateTime, the rest as text.
struct ReportTable
{
    ReportKind kind = ReportKind::General;
    QString sheetTitle;  // cell A1: "Servidor Report", "Product Report"
    QString title;       // the printed title: "Report of Actions Server"
    QString reportTitle; // the document's name: "Relatory", "Product Relatory"
    QString fileStem;    // "Report General"
    double zoom = 1.0;   // the preview's starting zoom
    std::vector<ReportColumn> columns;
    std::vector<QVariantList> rows;
    qint64 unreadable = 0; // rows whose time no format reads
    QVariant next;         // general: the `after` of the next page, or null
};

// Whether the current product source knows a barcode (a found lookup); nothing when the lookup
// failed. Called on the thread that builds the report.
using BarcodeKnown = std::function<std::optional<bool>(const QString &barcode)>;

namespace Reports {

// The empty table of the kind, with its titles and columns; general's sheet names are the log
// table's own field names when given.
ReportTable layout(ReportKind kind, const QStringList &fieldNames = {});

// The log filter that feeds the report.
LogReader::Filter filterFor(const ReportQuery &query);

// Feeds log rows into a grouped report (most-searched, not-found, scans per hour) and sorts it.
class Grouper
{
public:
    Grouper(const ReportQuery &query, ReportTable *table);
    ~Grouper();
    void add(const LogRecord &record);
    // Sorts, applies `top` and drops barcodes the product source knows (not-found). False with a
    // reason when the product source fails: a list that may hold known products is no list.
    bool finish(const BarcodeKnown &isKnown, QString *error);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// General report: the row's cells, or nothing when the range leaves it out. Counts an
// unreadable time into the table.
std::optional<QVariantList> generalRow(const ReportQuery &query, const LogRecord &record, ReportTable *table);

// The whole report (general: one page, `after` and `limit`). False with a reason.
bool build(LogReader &reader, const ReportQuery &query, const BarcodeKnown &isKnown, ReportTable *table,
           QString *error);

// Text of a value for programs (JSON, CSV: ISO dates) and for people (paper, HTML, sheet: dd/MM/yy).
QString dataText(const QVariant &value);
QString displayText(const QVariant &value);

} // namespace Reports
