/*
 * Opens an SQLite file on a connection of its own, prepares one single-parameter statement on it,
 * and runs that statement once per value. open() must succeed before run(); value() reads the row
 * the last run() found until reset() or the next run() ends that read. The destructor finalizes
 * and closes whatever open() left, including the handle of a failed open.
 */
#include "queries/SqliteStatement.h"

#include "queries/DataSourceRegistry.h"

#include <QByteArray>

#include <sqlite3.h>

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_statement);
    sqlite3_close(m_db);
}

bool SqliteStatement::open(const QString &file, const QString &sql, QString *error)
{
    // Even on failure SQLite usually hands back a handle that carries the error text; m_db stays
    // null only when no handle could be allocated.
    if (sqlite3_open_v2(file.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        *error = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
        return false;
    }
    sqlite3_busy_timeout(m_db, DataSourceRegistry::kSqliteBusyTimeoutMs);
    const QByteArray map = "PRAGMA mmap_size=" + QByteArray::number(DataSourceRegistry::kSqliteMapBytes);
    sqlite3_exec(m_db, map.constData(), nullptr, nullptr, nullptr);
    const QByteArray text = sql.toUtf8();
    // SQLITE_PREPARE_PERSISTENT tells SQLite the statement is kept for many runs.
    if (sqlite3_prepare_v3(m_db, text.constData(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT,
                           &m_statement, nullptr)
        != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errmsg(m_db));
        return false;
    }
    return true;
}

bool SqliteStatement::run(const QString &value, QString *error)
{
    // A previous run that found a row left its read open, so the statement is reset before
    // binding.
    sqlite3_reset(m_statement);
    // UTF-16 as QString holds it; SQLite copies it, so the bound text needs no lifetime of its own.
    sqlite3_bind_text16(m_statement, 1, value.utf16(), static_cast<int>(value.size() * sizeof(char16_t)),
                        SQLITE_TRANSIENT);
    const int step = sqlite3_step(m_statement);
    if (step == SQLITE_ROW)
        return true;
    // SQLITE_DONE means no row: false, with *error left as the caller had it.
    if (step != SQLITE_DONE)
        *error = QString::fromUtf8(sqlite3_errmsg(m_db));
    // With no row the read ends here; after a found row it stays open for value().
    sqlite3_reset(m_statement);
    return false;
}

QVariant SqliteStatement::value(int column) const
{
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER: return QVariant(static_cast<qlonglong>(sqlite3_column_int64(m_statement, column)));
    case SQLITE_FLOAT: return QVariant(sqlite3_column_double(m_statement, column));
    case SQLITE_TEXT:
        return QVariant(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column)),
                                          sqlite3_column_bytes(m_statement, column)));
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char *>(sqlite3_column_blob(m_statement, column)),
                                   sqlite3_column_bytes(m_statement, column)));
    default: return QVariant();
    }
}

void SqliteStatement::reset() { sqlite3_reset(m_statement); }
