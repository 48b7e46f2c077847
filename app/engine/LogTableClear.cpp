/*
 * Empties the general database's configured log table over the registry's "general" connection. It
 * returns false with a text in `error` when the alias or table is not set, when the connection
 * does not open, or when the DELETE is refused.
 */
#include "engine/LogTableClear.h"

#include "core/Settings.h"
#include "queries/DataSourceRegistry.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

bool LogTableClear::clear(DataSourceRegistry &registry, const Settings &settings, QString *error)
{
    if (settings.Alias.isEmpty() || settings.TbLog.isEmpty()) {
        *error = QStringLiteral("No log table to clear: the general database or its log table is not configured.");
        return false;
    }
    QSqlDatabase db = registry.open(settings.Alias, settings.User, settings.Password, QStringLiteral("general"), error);
    if (!db.isValid() || !db.isOpen())
        return false;
    // Escaping keeps a table name that holds spaces or quotes as one identifier in the DELETE, not
    // as SQL text.
    const QString table = db.driver()->escapeIdentifier(settings.TbLog, QSqlDriver::TableName);
    QSqlQuery query(db);
    // No WHERE clause: every row of the table goes.
    if (!query.exec(QStringLiteral("DELETE FROM %1").arg(table))) {
        *error = QStringLiteral("Clearing log table \"%1\" on alias \"%2\" failed: %3")
                     .arg(settings.TbLog, settings.Alias, query.lastError().text());
        // The registry is handed the connection after the refused DELETE, before false is
        // returned.
        registry.checkAfterFailure(db);
        return false;
    }
    return true;
}
