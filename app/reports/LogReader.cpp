/*
 * Opens the configured log source through the registry on the "reports" connection and checks that
 * its table has at least six columns. It then builds driver-quoted table and column names and runs
 * count, ordered read or delete statements with them. Every public call starts with prepare(), so
 * each one looks up the schema afresh. where() adds "?" placeholders in the same order in which
 * bind() fills positions: the kind first, then the row-number bound. Column 0 is the row number
 * used for ordering and the "after" filter; column 3 is the event kind.
 */
#include "reports/LogReader.h"

#include "queries/DataSourceRegistry.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

LogReader::LogReader(DataSourceRegistry &registry, LogSource source) : m_registry(registry), m_source(std::move(source))
{}

const QString &LogReader::barcodeKind()
{
    // A function-local static is built once on first use and returned by reference, so each bound
    // value reuses the same string.
    static const QString kind = QStringLiteral("Bar Code Read");
    return kind;
}

bool LogReader::prepare(QStringList *quotedNames, QString *quotedTable, QString *error)
{
    // Checked before the registry is asked to open anything, so an unconfigured source never
    // reaches open().
    if (m_source.alias.isEmpty() || m_source.table.isEmpty()) {
        *error = QStringLiteral("no general database alias or log table is configured");
        return false;
    }
    QSqlDatabase db = m_registry.open(m_source.alias, m_source.user, m_source.password, QString::fromLatin1(kPurpose),
                                      error);
    // An invalid or closed connection ends here, with *error as open() left it.
    if (!db.isValid() || !db.isOpen())
        return false;
    if (db.driverName() == QLatin1String("QSQLITE")) {
        // A report reads the whole log once: through the page cache, not a map of the whole file
        // that would stay in the process's memory.
        QSqlQuery(db).exec(QStringLiteral("PRAGMA mmap_size=0"));
    }
    const QSqlRecord columns = db.record(m_source.table);
    // Columns are read by position, so fewer than kColumns (6) fields cannot fill a LogRecord;
    // extra fields are allowed. A 5-column table gives "... has 5 columns, 6 needed".
    if (columns.count() < kColumns) {
        *error = QStringLiteral("log table \"%1\" on data source \"%2\" has %3 columns, %4 needed")
                     .arg(m_source.table, m_source.alias)
                     .arg(columns.count())
                     .arg(kColumns);
        return false;
    }
    // Identifiers cannot be bound, so the table and field names are quoted by the driver's rules
    // before being pasted into statement texts.
    QSqlDriver *driver = db.driver();
    *quotedTable = driver->escapeIdentifier(m_source.table, QSqlDriver::TableName);
    quotedNames->clear();
    // Only the first kColumns names are quoted; read() selects exactly these in this order, so
    // value(0) to value(5) match LogRecord's fields.
    for (int i = 0; i < kColumns; ++i)
        quotedNames->append(driver->escapeIdentifier(columns.fieldName(i), QSqlDriver::FieldName));
    return true;
}

bool LogReader::fieldNames(QStringList *names, QString *error)
{
    QStringList quoted;
    QString table;
    // Run only for its checks (configuration, connection, column count); the quoted names are
    // discarded.
    if (!prepare(&quoted, &table, error))
        return false;
    // Unlike prepare(), this keeps every field of the table, unquoted, not just the first six.
    const QSqlRecord columns =
        m_registry.open(m_source.alias, m_source.user, m_source.password, QString::fromLatin1(kPurpose))
            .record(m_source.table);
    names->clear();
    for (int i = 0; i < columns.count(); ++i)
        names->append(columns.fieldName(i));
    return true;
}

QString LogReader::where(const Filter &filter, const QStringList &names) const
{
    QStringList conditions;
    // With both filters set the text is " WHERE kind = ? AND number > ?", so the kind goes to
    // position 0 and `after` to position 1. This order must match bind().
    if (filter.onlyBarcodes)
        conditions << names[3] + QStringLiteral(" = ?");
    if (filter.hasAfter)
        conditions << names[0] + QStringLiteral(" > ?");
    // No filter gives an empty string, so the statement reads the whole table.
    return conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
}

void LogReader::bind(QSqlQuery &query, const Filter &filter) const
{
    int position = 0;
    if (filter.onlyBarcodes)
        query.bindValue(position++, barcodeKind());
    if (filter.hasAfter)
        query.bindValue(position++, filter.after);
}

bool LogReader::count(const Filter &filter, qint64 *rows, QString *error)
{
    QStringList names;
    QString table;
    if (!prepare(&names, &table, error))
        return false;
    QSqlDatabase db = m_registry.open(m_source.alias, m_source.user, m_source.password, QString::fromLatin1(kPurpose));
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT COUNT(*) FROM %1%2").arg(table, where(filter, names)))) {
        *error = QStringLiteral("counting the rows of log table \"%1\" failed: %2")
                     .arg(m_source.table, query.lastError().text());
        return false;
    }
    bind(query, filter);
    // COUNT(*) yields one row, so a missing row counts as a failure just like a failed exec.
    if (!query.exec() || !query.next()) {
        *error = QStringLiteral("counting the rows of log table \"%1\" failed: %2")
                     .arg(m_source.table, query.lastError().text());
        m_registry.checkAfterFailure(db);
        return false;
    }
    *rows = query.value(0).toLongLong();
    return true;
}

bool LogReader::read(const Filter &filter, const std::function<bool(const LogRecord &)> &each, QString *error)
{
    QStringList names;
    QString table;
    if (!prepare(&names, &table, error))
        return false;
    QSqlDatabase db = m_registry.open(m_source.alias, m_source.user, m_source.password, QString::fromLatin1(kPurpose));
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // ORDER BY column 0 gives rows in number order. The forward-only query lets the driver hand
    // rows over without keeping the whole result.
    const QString statement = QStringLiteral("SELECT %1 FROM %2%3 ORDER BY %4")
                                  .arg(names.join(QStringLiteral(", ")), table, where(filter, names), names[0]);
    if (!query.prepare(statement)) {
        *error = QStringLiteral("reading log table \"%1\" failed: %2").arg(m_source.table, query.lastError().text());
        return false;
    }
    bind(query, filter);
    if (!query.exec()) {
        *error = QStringLiteral("reading log table \"%1\" failed: %2").arg(m_source.table, query.lastError().text());
        m_registry.checkAfterFailure(db);
        return false;
    }
    // One record is reused: every field is overwritten per row, so a reference kept past the
    // callback sees later rows.
    LogRecord record;
    while (query.next()) {
        record.id = query.value(0);
        record.time = query.value(1).toString();
        record.ip = query.value(2).toString();
        record.kind = query.value(3).toString();
        record.value = query.value(4).toString();
        record.product = query.value(5).toString();
        // An early stop by the callback is a success and leaves *error untouched.
        if (!each(record))
            return true;
    }
    // next() also returns false on a fetch error; lastError() tells that apart from the end of the
    // rows.
    if (query.lastError().isValid()) {
        *error = QStringLiteral("reading log table \"%1\" failed: %2").arg(m_source.table, query.lastError().text());
        return false;
    }
    return true;
}

bool LogReader::clear(qint64 *rows, QString *error)
{
    QStringList names;
    QString table;
    if (!prepare(&names, &table, error))
        return false;
    QSqlDatabase db = m_registry.open(m_source.alias, m_source.user, m_source.password, QString::fromLatin1(kPurpose));
    QSqlQuery query(db);
    // No WHERE clause: every row goes, whatever filter other calls use.
    if (!query.exec(QStringLiteral("DELETE FROM %1").arg(table))) {
        *error = QStringLiteral("clearing log table \"%1\" on data source \"%2\" failed: %3")
                     .arg(m_source.table, m_source.alias, query.lastError().text());
        m_registry.checkAfterFailure(db);
        return false;
    }
    *rows = qMax<qint64>(0, query.numRowsAffected());
    return true;
}
