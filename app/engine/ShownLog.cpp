#include "engine/ShownLog.h"

#include "queries/DataSourceRegistry.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {
constexpr char kWritePurpose[] = "shown";
constexpr char kReportPurpose[] = "shown-report";
const QStringList kColumns{QStringLiteral("shown_at"), QStringLiteral("terminal"), QStringLiteral("name"),
                           QStringLiteral("kind"),     QStringLiteral("item"),     QStringLiteral("source"),
                           QStringLiteral("result")};

// The table, created when missing; its escaped name, or empty with the reason.
QString preparedTable(QSqlDatabase &db, const QString &name, QString *error)
{
    QSqlDriver *driver = db.driver();
    const QString table = driver->escapeIdentifier(name, QSqlDriver::TableName);
    if (db.record(name).count() >= kColumns.size() || db.record(table).count() >= kColumns.size())
        return table;
    QStringList columns;
    for (const QString &column : kColumns)
        columns << driver->escapeIdentifier(column, QSqlDriver::FieldName)
                       + (column == QLatin1String("item") ? QStringLiteral(" VARCHAR(255)")
                                                          : QStringLiteral(" VARCHAR(64)"));
    QSqlQuery query(db);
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
} // namespace

ShownLog::ShownLog(DataSourceRegistry &registry, LogSink diagnostics)
    : m_registry(registry), m_diagnostics(std::move(diagnostics)), m_thread([this] { run(); })
{}

ShownLog::~ShownLog() { stop(); }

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
    const QString table = preparedTable(db, batch.table, error);
    if (table.isEmpty())
        return false;
    QStringList names;
    for (const QString &column : kColumns)
        names << db.driver()->escapeIdentifier(column, QSqlDriver::FieldName);
    db.transaction();
    QSqlQuery query(db);
    if (!query.prepare(
            QStringLiteral("INSERT INTO %1 (%2) VALUES (?, ?, ?, ?, ?, ?, ?)").arg(table, names.join(u',')))) {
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
                                  row.result};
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

bool ShownLog::report(const Settings &settings, const QDate &from, const QDate &to, std::vector<Count> *counts,
                      QString *error)
{
    if (settings.Alias.isEmpty() || settings.TbLog.isEmpty()) {
        *error = QStringLiteral("no general database alias or log table is configured");
        return false;
    }
    QSqlDatabase db = m_registry.open(settings.Alias, settings.User, settings.Password, QLatin1String(kReportPurpose),
                                      error);
    if (!db.isOpen())
        return false;
    const QString table = preparedTable(db, tableFor(settings.TbLog), error);
    if (table.isEmpty())
        return false;
    QStringList names;
    for (const QString &column : kColumns)
        names << db.driver()->escapeIdentifier(column, QSqlDriver::FieldName);
    // The day is the first ten characters of the stored time: the same text on every source.
    const QString day = QStringLiteral("SUBSTR(%1, 1, 10)").arg(names[0]);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    const QString statement =
        QStringLiteral("SELECT %1, %2, %3, %4, %5, COUNT(*) FROM %6 WHERE %7 >= ? AND %7 < ? AND %8 = 'done' "
                       "GROUP BY %1, %2, %3, %4, %5 ORDER BY 1, 2, 5")
            .arg(day, names[1], names[2], names[3], names[4], table, names[0], names[6]);
    if (!query.prepare(statement)) {
        *error = query.lastError().text();
        return false;
    }
    query.bindValue(0, from.startOfDay().toString(QLatin1String(kTimeFormat)));
    query.bindValue(1, to.addDays(1).startOfDay().toString(QLatin1String(kTimeFormat)));
    if (!query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    while (query.next())
        counts->push_back(Count{query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                                query.value(3).toString(), query.value(4).toString(), query.value(5).toLongLong()});
    return true;
}
