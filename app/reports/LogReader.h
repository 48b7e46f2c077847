#pragma once

#include <QString>
#include <QVariant>

#include <functional>

class DataSourceRegistry;

// The log table of the general database, as the reports see it.
struct LogSource
{
    QString alias;
    QString user;
    QString password; // never part of an error text
    QString table;
};

// One row of the log table, columns by position.
struct LogRecord
{
    QVariant id;  // column 0 as the database gives it
    QString time; // column 1 as stored
    QString ip;
    QString kind;  // "Bar Code Read", "Read Card", ...
    QString value; // barcode, card code, key
    QString product;
};

// Reads the log table forward only, on the calling thread's own "reports" connection, so a report
// never shares a statement with the answer workers or the log writer. Columns are taken by
// position and quoted by the driver's rules; the event kind is a bound value. Other writers may
// share the table: every call reads it afresh.
//
// The thread that uses it (a job worker, or the engine's thread for a JSON report).
class LogReader
{
public:
    static constexpr char kPurpose[] = "reports";
    static constexpr int kColumns = 6;

    struct Filter
    {
        bool onlyBarcodes = false; // "Bar Code Read" rows only
        bool hasAfter = false;     // rows whose number is above `after`
        qint64 after = 0;
    };

    LogReader(DataSourceRegistry &registry, LogSource source);

    // The names of the table's fields, in order (the general sheet's row 3).
    bool fieldNames(QStringList *names, QString *error);
    bool count(const Filter &filter, qint64 *rows, QString *error);
    // Calls `each` per row in number order until it returns false. False with a reason on a failure.
    bool read(const Filter &filter, const std::function<bool(const LogRecord &)> &each, QString *error);
    // Empties the table; *rows says how many rows went.
    bool clear(qint64 *rows, QString *error);

    static const QString &barcodeKind(); // "Bar Code Read"

private:
    bool prepare(QStringList *quotedNames, QString *quotedTable, QString *error);
    QString where(const Filter &filter, const QStringList &names) const;
    void bind(class QSqlQuery &query, const Filter &filter) const;

    DataSourceRegistry &m_registry;
    LogSource m_source;
};
