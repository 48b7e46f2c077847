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
const QStringList &kColumns = ShownLog::columns();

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
    QSqlRecord existing = db.record(name);
    if (existing.isEmpty())
        existing = db.record(table);
    QSqlQuery query(db);
    if (!existing.isEmpty()) {
        // A table of an earlier version gets the columns it lacks.
        for (const QString &column : kColumns)
            if (!existing.contains(column)
                && !query.exec(
                    QStringLiteral("ALTER TABLE %1 ADD %2%3")
                        .arg(table, driver->escapeIdentifier(column, QSqlDriver::FieldName), columnType(column)))) {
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
    return !knowsIfNotExists;
}
} // namespace

ShownLog::ShownLog(DataSourceRegistry &registry, LogSink diagnostics)
    : m_registry(registry), m_diagnostics(std::move(diagnostics)), m_thread([this] { run(); })
{}

ShownLog::~ShownLog() { stop(); }

const QStringList &ShownLog::columns()
{
    static const QStringList names{QStringLiteral("shown_at"), QStringLiteral("terminal"), QStringLiteral("name"),
                                   QStringLiteral("kind"),     QStringLiteral("item"),     QStringLiteral("source"),
                                   QStringLiteral("result"),   QStringLiteral("pause"),    QStringLiteral("loop")};
    return names;
}

QString ShownLog::tableFor(const QString &logTable) { return logTable + QLatin1String(kTableSuffix); }

void ShownLog::write(const Settings &settings, std::vector<Row> rows)
{
    if (settings.Alias.isEmpty() || settings.TbLog.isEmpty() || rows.empty())
        return;
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_queue.push_back(
            Batch{settings.Alias, settings.User, settings.Password, tableFor(settings.TbLog), std::move(rows)});
    }
    m_wake.notify_one();
}

void ShownLog::flush()
{
    std::unique_lock lock(m_mutex);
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
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty())
            break;
        Batch batch = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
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
    db.transaction();
    QSqlQuery query(db);
    if (!query.prepare(
            QStringLiteral("INSERT INTO %1 (%2) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(table, names.join(u',')))) {
        *error = query.lastError().text();
        db.rollback();
        return false;
    }
    for (const Row &row : batch.rows) {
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

QString ShownLog::readyTable(QSqlDatabase &db, const QString &alias, const QString &name, QString *error)
{
    const QString table = preparedTable(db, name, error);
    if (table.isEmpty())
        return table;
    {
        const std::lock_guard lock(m_readyMutex);
        if (!m_readyTables.insert(alias + u'\n' + name).second)
            return table;
    }
    QString problem;
    if (!addTerminalIndex(db, name, table, &problem) && m_diagnostics)
        m_diagnostics(QStringLiteral("Shown report index not made: %1").arg(problem));
    return table;
}
