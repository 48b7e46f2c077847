/*
 * Watches one connection on a thread of its own. The first time the cancel test turns true, it
 * sends PostgreSQL's cancel request or SQLite's interrupt, sets wasCancelled and stops watching.
 * The destructor wakes and joins that thread before freeing the cancel object, so stopStatement()
 * never uses a freed one.
 */
#include "queries/StatementCancel.h"

#include "core/ThreadName.h"
#include "queries/StatementDeadlines.h"

#include <QSqlDriver>
#include <QVariant>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>

namespace {
constexpr std::chrono::milliseconds kPoll{50};

// Null unless the connection uses Qt's SQLite driver and its handle is typed sqlite3*.
sqlite3 *sqliteOf(const QSqlDatabase &db)
{
    if (!db.isValid() || db.driverName() != QLatin1String("QSQLITE"))
        return nullptr;
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || std::strcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}
} // namespace

StatementCancel::StatementCancel(const QSqlDatabase &db, std::function<bool()> isCancelled)
    : m_isCancelled(std::move(isCancelled))
{
    // With no cancel test, no thread starts and no handle is fetched.
    if (!m_isCancelled)
        return;
    // The cancel object is made on the connection's thread; PQcancel itself may run on any.
    if (PGconn *connection = StatementDeadlines::postgreSqlConnection(db))
        m_postgreSql = PQgetCancel(connection);
    m_sqlite = sqliteOf(db);
    m_thread = std::thread([this] {
        nameEngineThread(QStringLiteral("varnel-dbcancel"));
        std::unique_lock lock(m_mutex);
        while (!m_isDone) {
            // Only the destructor's notify wakes it early; otherwise it asks the test every 50 ms.
            m_wake.wait_for(lock, kPoll);
            if (m_isDone || !m_isCancelled())
                continue;
            m_wasCancelled = true;
            stopStatement();
            // One cancel is enough: the thread ends after it.
            break;
        }
    });
}

StatementCancel::~StatementCancel()
{
    {
        const std::lock_guard lock(m_mutex);
        m_isDone = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    if (m_postgreSql)
        PQfreeCancel(m_postgreSql);
}

void StatementCancel::stopStatement()
{
    if (m_postgreSql) {
        char reason[256];
        PQcancel(m_postgreSql, reason, sizeof reason);
    }
    if (m_sqlite)
        sqlite3_interrupt(static_cast<sqlite3 *>(m_sqlite));
}
