/*
 * Keeps the list of data sources the program can connect to and opens per-thread Qt SQL
 * connections on them. reload() reads aliases.ini, or stands in the built-in SQLite alias when
 * that file is missing, then appends the ODBC data sources whose names no alias already uses, and
 * swaps the whole list in under m_mutex. open() looks an alias up with find(), builds the driver's
 * connect options with the timeout, reuses or replaces the calling thread's connection of that
 * name, and tunes SQLite connections with shareSqlite(). The mutex also guards the timeout, the
 * list of opened connection names, the shutdown flag and the map of absent sources that
 * sourceFailed() and sourceAnswered() use to log each outage once.
 */
#include "queries/DataSourceRegistry.h"

#include "core/IniFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <libpq-fe.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr SQLSMALLINT kDsnNameMax = 256;        // longer than any name odbc.ini allows in practice
constexpr SQLSMALLINT kDsnDescriptionMax = 512; // driver description shown beside the name
constexpr SQLSMALLINT kDbmsNameMax = 64;        // "SQLite", "PostgreSQL" ...
// Qt's SQLite connect option; open() adds it only when the alias's own options do not already name
// it.
const QString kBusyTimeoutOption = QStringLiteral("QSQLITE_BUSY_TIMEOUT");
// Replaces every occurrence of the password in a driver's text.
const QString kMaskedPassword = QStringLiteral("********");

// An object name shared by two threads still gives different labels, because the thread id follows
// the '#'; an unnamed thread gives "thread#<id>".
QString threadLabel()
{
    const QString name = QThread::currentThread()->objectName();
    return (name.isEmpty() ? QStringLiteral("thread") : name) + QLatin1Char('#')
           + QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()));
}

// Drivers sometimes echo parts of the connection string; the password must
// never reach an error text.
QString withoutPassword(QString text, const QString &password)
{
    // With no password there is nothing to mask, so the text is returned as it came.
    if (!password.isEmpty())
        text.replace(password, kMaskedPassword);
    return text;
}

QString driverText(const QSqlError &error, const QString &password)
{
    QString text = error.text().trimmed();
    // An empty driver text is replaced so the messages built from it never end in a bare colon.
    if (text.isEmpty())
        text = QStringLiteral("no error text from the driver");
    return withoutPassword(text, password);
}

// libpq knows when the server closed the connection (shut down, restarted, the network gone); a
// probe is then not needed.
bool isLostPostgreSqlConnection(const QSqlDatabase &db)
{
    PGconn *connection = StatementDeadlines::postgreSqlConnection(db);
    // A null handle means there is no libpq state to ask, so the answer is "not lost" and the
    // caller goes on to probe.
    return connection && PQstatus(connection) == CONNECTION_BAD;
}

bool isSqliteFile(const QString &driver, const QString &database)
{
    return driver == QLatin1String("QSQLITE") && !database.isEmpty() && database != QLatin1String(":memory:");
}

// The database behind an ODBC connection is SQLite (the sqliteodbc driver).
bool isSqliteThroughOdbc(const QSqlDatabase &db)
{
    if (db.driverName() != QLatin1String("QODBC"))
        return false;
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || handle.metaType() != QMetaType::fromType<SQLHANDLE>())
        return false;
    SQLHDBC connection = *static_cast<const SQLHANDLE *>(handle.constData());
    std::array<SQLCHAR, kDbmsNameMax> name{};
    SQLSMALLINT length = 0;
    // A failed SQLGetInfo also answers false; the zeroed buffer keeps the name terminated.
    if (!SQL_SUCCEEDED(SQLGetInfo(connection, SQL_DBMS_NAME, name.data(), kDbmsNameMax, &length)))
        return false;
    return QByteArray(reinterpret_cast<const char *>(name.data())).startsWith("SQLite");
}

} // namespace

DataSourceRegistry::DataSourceRegistry(QString dataDir, LogSink log, AvailabilitySink availability)
    : m_dataDir(std::move(dataDir)), m_log(std::move(log)), m_availability(std::move(availability))
{
    // The aliases are read at once, so find() and open() work before any explicit reload().
    reload();
}

// The new list is built without the lock and swapped in whole, so a reader sees either the old
// list or the new one, never a mix.
QStringList DataSourceRegistry::reload()
{
    QStringList problems;
    QList<DataSourceAlias> aliases;
    const QString path = QDir(m_dataDir).filePath(QLatin1String(kAliasFileName));
    IniFile ini;
    QString error;
    if (!ini.load(path, &error)) {
        // When aliases.ini cannot be read, no alias comes from it; the ODBC sources below are
        // still added.
        problems << error;
    } else if (!ini.existed()) {
        DataSourceAlias builtIn;
        builtIn.name = QLatin1String(kDefaultAlias);
        builtIn.origin = DataSourceAlias::Origin::BuiltIn;
        builtIn.driver = QStringLiteral("QSQLITE");
        builtIn.database = QLatin1String(kDefaultDatabase);
        builtIn.description = QStringLiteral("embedded SQLite database");
        aliases << builtIn;
    } else {
        // With the file present, each section becomes one alias, even if that leaves no built-in
        // alias.
        for (const QString &section : ini.sectionNames()) {
            DataSourceAlias alias;
            alias.name = section;
            alias.origin = DataSourceAlias::Origin::AliasFile;
            // Upper-cased so "qsqlite" in the file matches the QSQLITE comparisons of open().
            alias.driver = ini.value(section, QStringLiteral("driver"), QString()).toUpper();
            alias.database = ini.value(section, QStringLiteral("database"), QString());
            alias.host = ini.value(section, QStringLiteral("host"), QString());
            alias.options = ini.value(section, QStringLiteral("options"), QString());
            alias.description = ini.value(section, QStringLiteral("description"), QString());
            const QString port = ini.value(section, QStringLiteral("port"), QString());
            if (!port.isEmpty()) {
                bool ok = false;
                alias.port = port.toInt(&ok, 10);
                // For example "5432" is kept, while "0", "70000" or "abc" fall back to -1 with a
                // problem line; a missing port stays -1.
                if (!ok || alias.port <= 0 || alias.port > 65535) {
                    problems << QStringLiteral("%1: alias \"%2\" has port \"%3\", not a port number; "
                                               "using the driver's default")
                                    .arg(path, section, port);
                    alias.port = -1;
                }
            }
            // An alias without a driver is still listed; open() refuses it with its own message.
            if (alias.driver.isEmpty())
                problems << QStringLiteral("%1: alias \"%2\" names no driver").arg(path, section);
            aliases << alias;
        }
    }

    // A DSN is added only when no alias has its name, ignoring case, so an aliases.ini entry
    // "Shop" hides a DSN "SHOP".
    for (const DataSourceAlias &odbc : odbcDataSources()) {
        bool known = false;
        for (const DataSourceAlias &alias : std::as_const(aliases))
            known = known || alias.name.compare(odbc.name, Qt::CaseInsensitive) == 0;
        if (!known)
            aliases << odbc;
    }

    // Only the list assignment is locked.
    const std::lock_guard lock(m_mutex);
    m_aliases = aliases;
    return problems;
}

QList<DataSourceAlias> DataSourceRegistry::odbcDataSources()
{
    QList<DataSourceAlias> sources;
    SQLHENV env = SQL_NULL_HENV;
    // Without an ODBC environment the result is an empty list, and reload() reports no problem for
    // it.
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return sources;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);

    const std::pair<SQLUSMALLINT, DataSourceAlias::Origin> scopes[] = {
        {SQL_FETCH_FIRST_USER, DataSourceAlias::Origin::OdbcUser},
        {SQL_FETCH_FIRST_SYSTEM, DataSourceAlias::Origin::OdbcSystem},
    };
    // User sources are listed before system ones; each scope starts with its FIRST direction and
    // then goes on with SQL_FETCH_NEXT.
    for (const auto &[first, origin] : scopes) {
        SQLUSMALLINT direction = first;
        for (;;) {
            std::array<SQLCHAR, kDsnNameMax> name{};
            std::array<SQLCHAR, kDsnDescriptionMax> description{};
            SQLSMALLINT nameLength = 0;
            SQLSMALLINT descriptionLength = 0;
            const SQLRETURN rc = SQLDataSources(env, direction, name.data(), kDsnNameMax, &nameLength,
                                                description.data(), kDsnDescriptionMax, &descriptionLength);
            // SQL_NO_DATA ends the scope, and so does any error; SQL_SUCCESS_WITH_INFO still
            // counts as success, so a truncated name is kept.
            if (!SQL_SUCCEEDED(rc))
                break;
            direction = SQL_FETCH_NEXT;
            DataSourceAlias alias;
            // Names and descriptions are decoded in the local 8-bit encoding.
            alias.name = QString::fromLocal8Bit(reinterpret_cast<const char *>(name.data()));
            alias.origin = origin;
            alias.driver = QStringLiteral("QODBC");
            // For ODBC the data source name itself is what QODBC takes as the database name.
            alias.database = alias.name;
            alias.description = QString::fromLocal8Bit(reinterpret_cast<const char *>(description.data()));
            bool known = false;
            for (const DataSourceAlias &source : std::as_const(sources))
                known = known || source.name.compare(alias.name, Qt::CaseInsensitive) == 0;
            // A name present in both scopes is kept once, with the user origin, because user
            // sources come first; empty names are dropped.
            if (!known && !alias.name.isEmpty())
                sources << alias;
        }
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return sources;
}

QList<DataSourceAlias> DataSourceRegistry::aliases() const
{
    const std::lock_guard lock(m_mutex);
    // A copy is returned, so callers iterate without holding the lock.
    return m_aliases;
}

QStringList DataSourceRegistry::aliasNames() const
{
    QStringList names;
    // Goes through aliases(), so the lock is taken once for the whole list.
    for (const DataSourceAlias &alias : aliases())
        names << alias.name;
    return names;
}

std::optional<DataSourceAlias> DataSourceRegistry::find(const QString &name) const
{
    const std::lock_guard lock(m_mutex);
    // The first match in list order wins, so aliases.ini entries take precedence over ODBC
    // sources; the asked name is trimmed and compared without regard to case.
    for (const DataSourceAlias &alias : m_aliases)
        if (alias.name.compare(name.trimmed(), Qt::CaseInsensitive) == 0)
            return alias;
    return std::nullopt;
}

QString DataSourceRegistry::connectionName(const QString &purpose, const QString &aliasName)
{
    // For example purpose "general", alias "Shop" on an unnamed thread gives
    // "general:Shop@thread#<id>"; closeThreadConnections() relies on the "@label" suffix.
    return purpose + QLatin1Char(':') + aliasName + QLatin1Char('@') + threadLabel();
}

QString DataSourceRegistry::databaseFile(const DataSourceAlias &alias) const
{
    // The file test uses the alias's raw database; only then is a relative path resolved.
    return isSqliteFile(alias.driver, alias.database) ? resolvedDatabase(alias) : QString();
}

bool DataSourceRegistry::isEmbeddedFile(const QString &file) const
{
    // Both sides are cleaned, so "BD/./varnel.db" under the data folder still matches; the
    // comparison is exact and case-sensitive, so callers pass resolved paths.
    return QDir::cleanPath(file) == QDir::cleanPath(QDir(m_dataDir).absoluteFilePath(QLatin1String(kDefaultDatabase)));
}

// Absolute paths and other drivers pass through unchanged; with data folder /srv/data,
// "BD/shop.db" becomes "/srv/data/BD/shop.db".
QString DataSourceRegistry::resolvedDatabase(const DataSourceAlias &alias) const
{
    // Embedded databases are files of the installation: a relative path
    // names a file under the data folder.
    if (alias.driver == QLatin1String("QSQLITE") && !alias.database.isEmpty()
        && alias.database != QLatin1String(":memory:") && QDir::isRelativePath(alias.database))
        return QDir::cleanPath(QDir(m_dataDir).absoluteFilePath(alias.database));
    return alias.database;
}

QSqlDatabase DataSourceRegistry::open(const QString &aliasName, const QString &user, const QString &password,
                                      const QString &purpose, QString *error, bool *hasTimedOut)
{
    // The out-parameters are reset first, so a caller never reads a stale timeout flag from an
    // earlier call.
    if (hasTimedOut)
        *hasTimedOut = false;
    // Every failure fills *error when given and returns an invalid connection.
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return QSqlDatabase();
    };

    const std::optional<DataSourceAlias> alias = find(aliasName);
    if (!alias)
        return fail(QStringLiteral("Data source \"%1\" is not registered: it is neither in %2 nor an ODBC "
                                   "data source")
                        .arg(aliasName, QDir(m_dataDir).filePath(QLatin1String(kAliasFileName))));
    if (alias->driver.isEmpty())
        return fail(QStringLiteral("Data source \"%1\": no driver is configured for it").arg(alias->name));

    // The thread label in the name gives each thread its own Qt connection, as Qt connections
    // belong to the thread that made them.
    const QString name = connectionName(purpose, alias->name);
    const QString database = resolvedDatabase(*alias);
    // SQLite creates a missing file: a mistyped path would answer "not found" for every product
    // from an empty database. Only the embedded database may be new.
    if (isSqliteFile(alias->driver, database) && !QFileInfo::exists(database) && !isEmbeddedFile(database))
        return fail(QStringLiteral("Data source \"%1\": the %2 database file %3 does not exist; check the "
                                   "database= line of [%1] in %4")
                        .arg(alias->name, alias->driver, database,
                             QDir(m_dataDir).filePath(QLatin1String(kAliasFileName))));
    // With empty alias options and a 3000 ms timeout, a QSQLITE file ends up with
    // "QSQLITE_BUSY_TIMEOUT=5000" only, since timeoutOptions() adds nothing for that driver.
    QString options = timeoutOptions(alias->driver, alias->options);
    if (isSqliteFile(alias->driver, database) && !options.contains(kBusyTimeoutOption, Qt::CaseInsensitive))
        options = (options.isEmpty() ? QString() : options + QLatin1Char(';')) + kBusyTimeoutOption + QLatin1Char('=')
                  + QString::number(kSqliteBusyTimeoutMs);
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase existing = QSqlDatabase::database(name, false);
        // Any change of login, options or target replaces the connection instead of reusing it.
        const bool sameTarget = existing.driverName() == alias->driver && existing.databaseName() == database
                                && existing.hostName() == alias->host && existing.port() == alias->port
                                && existing.connectOptions() == options && existing.userName() == user
                                && existing.password() == password;
        if (sameTarget && existing.isOpen())
            return existing;
        // A connection that went away is reopened quietly: the lookups say once that the source
        // went away and once that it is back.
        existing.close();
        // The handle is dropped before removeDatabase(), since Qt warns when a connection is
        // removed while a handle to it is still alive.
        existing = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }

    {
        const std::lock_guard lock(m_mutex);
        // Checked after the reuse test: a connection that is already open is still returned while
        // stopping; only new connects are refused.
        if (m_isRefusingConnections)
            return fail(QStringLiteral("Data source \"%1\": not connecting, the program is stopping").arg(alias->name));
    }
    QString failure;
    {
        // The inner scope destroys this handle before removeDatabase() at the end.
        QSqlDatabase db = QSqlDatabase::addDatabase(alias->driver, name);
        if (!db.isValid()) {
            failure = QStringLiteral("Data source \"%1\": loading driver %2 failed: %3")
                          .arg(alias->name, alias->driver, driverText(db.lastError(), password));
        } else {
            db.setDatabaseName(database);
            // Host and port are set only when configured, so an unset port (-1) leaves the
            // driver's default.
            if (!alias->host.isEmpty())
                db.setHostName(alias->host);
            if (alias->port > 0)
                db.setPort(alias->port);
            if (!options.isEmpty())
                db.setConnectOptions(options);
            db.setUserName(user);
            db.setPassword(password);
            StatementDeadlines::Guard deadline;
            // Only PostgreSQL opens get a deadline here; other drivers are left to the timeouts in
            // their connect options.
            if (alias->driver == QLatin1String("QPSQL"))
                deadline = m_deadlines.armOpen(alias->host, alias->port, timeout());
            const bool isOpen = db.open();
            // An expired deadline wins over the open's result: the connection is closed and the
            // open reported as timed out, even when it did open.
            if (deadline.hasExpired()) {
                deadline.release();
                db.close();
                if (hasTimedOut)
                    *hasTimedOut = true;
                failure = QStringLiteral("Data source \"%1\": connecting through %2 to \"%3\" failed: the server did "
                                         "not answer within %4 ms")
                              .arg(alias->name, alias->driver, database)
                              .arg(timeout().count());
            } else if (isOpen) {
                deadline.release();
                if (isSqliteFile(alias->driver, database) || isSqliteThroughOdbc(db))
                    shareSqlite(db, alias->name);
                const std::lock_guard lock(m_mutex);
                // Recorded once, so closeThreadConnections() finds it and a reopened connection is
                // not listed twice.
                if (!m_openedNames.contains(name))
                    m_openedNames << name;
                return db;
            } else {
                failure = QStringLiteral("Data source \"%1\": connecting through %2 to \"%3\" failed: %4")
                              .arg(alias->name, alias->driver, database, driverText(db.lastError(), password));
            }
        }
    }
    // Each failure path reaches here with its handle out of scope, so the name is removed and the
    // next open() starts afresh.
    QSqlDatabase::removeDatabase(name);
    return fail(failure);
}

void DataSourceRegistry::shareSqlite(QSqlDatabase &db, const QString &aliasName) const
{
    // The window's grids, the answer workers and the log writer each hold a connection to the same
    // file. In WAL mode readers never block the writer nor the writer them; the busy timeout lets
    // two writers (the log, a grid's save) take turns instead of failing at once.
    QSqlQuery pragma(db);
    // A refused WAL mode is logged, and the connection is used as it is.
    if (!pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
        log(QStringLiteral("Data source \"%1\": WAL mode refused: %2")
                .arg(aliasName, driverText(pragma.lastError(), QString())));
    if (db.driverName() != QLatin1String("QSQLITE"))
        pragma.exec(QStringLiteral("PRAGMA busy_timeout=%1").arg(kSqliteBusyTimeoutMs));
    // Pages read through a memory map rather than a read call each: a lookup in a large product
    // table touches pages the connection's own small cache no longer holds.
    pragma.exec(QStringLiteral("PRAGMA mmap_size=%1").arg(kSqliteMapBytes));
    pragma.finish();
}

bool DataSourceRegistry::checkAfterFailure(QSqlDatabase &connection)
{
    // A PostgreSQL connection libpq already knows to be lost is closed without a probe; any other
    // open connection gets a "SELECT 1" under the statement deadline.
    if (connection.isOpen() && !isLostPostgreSqlConnection(connection)) {
        const StatementDeadlines::Guard guard = deadline(connection);
        QSqlQuery probe(connection);
        if (probe.exec(QStringLiteral("SELECT 1")))
            return true;
    }
    // Closed here, reopened by the next open().
    connection.close();
    return false;
}

QString DataSourceRegistry::timeoutOptions(const QString &driver, const QString &options) const
{
    const qint64 milliseconds = timeout().count();
    // A zero or negative timeout leaves the alias's options untouched.
    if (milliseconds <= 0)
        return options;
    // libpq's own connect timeout is the backstop: the registry's deadline, which also covers what
    // the driver asks the server right after connecting, ends the open first.
    const qint64 seconds = std::max<qint64>(kMinimumConnectTimeoutSeconds, (milliseconds + 999) / 1000 + 1);
    QStringList added;
    auto add = [&](const QString &key, const QString &value) {
        // An alias's own option wins.
        if (!options.contains(key, Qt::CaseInsensitive))
            added << key + QLatin1Char('=') + value;
    };
    if (driver == QLatin1String("QPSQL")) {
        add(QStringLiteral("connect_timeout"), QString::number(seconds));
        // A live server ends a slow statement itself and keeps the connection.
        add(QStringLiteral("options"), QStringLiteral("'-c statement_timeout=%1'").arg(milliseconds));
    } else if (driver == QLatin1String("QODBC")) {
        add(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT"), QString::number(seconds));
        add(QStringLiteral("SQL_ATTR_CONNECTION_TIMEOUT"), QString::number(seconds));
    }
    if (added.isEmpty())
        return options;
    // For QPSQL with empty alias options and 3000 ms: "connect_timeout=4;options='-c
    // statement_timeout=3000'".
    return (options.isEmpty() ? QString() : options + QLatin1Char(';')) + added.join(QLatin1Char(';'));
}

void DataSourceRegistry::setTimeout(std::chrono::milliseconds timeout)
{
    const std::lock_guard lock(m_mutex);
    // Connections already open keep the options they were opened with; open() replaces a
    // connection once its options differ.
    m_timeout = timeout;
}

std::chrono::milliseconds DataSourceRegistry::timeout() const
{
    const std::lock_guard lock(m_mutex);
    return m_timeout;
}

StatementDeadlines::Guard DataSourceRegistry::deadline(const QSqlDatabase &connection)
{
    // Each guard takes the timeout current when it is armed.
    return m_deadlines.arm(connection, timeout());
}

bool DataSourceRegistry::abandonWaits()
{
    if (!m_deadlines.expireAll())
        return false;
    const std::lock_guard lock(m_mutex);
    // Set only when a running statement was ended; nothing in this class clears it afterwards.
    m_isRefusingConnections = true;
    return true;
}

bool DataSourceRegistry::sourceFailed(const QString &aliasName, const QString &reason)
{
    bool wasAway = false;
    {
        const std::lock_guard lock(m_mutex);
        // Keyed in lower case, so "Shop" and "SHOP" share one absence; try_emplace keeps the time
        // of the first failure.
        auto [absence, isNew] = m_absent.try_emplace(aliasName.toLower(), Absence{std::chrono::steady_clock::now()});
        // Every failure counts, the first included: three failed lookups log one line and later
        // report 3.
        ++absence->second.failedLookups;
        wasAway = !isNew;
    }
    // The log line and the availability call run outside the lock.
    if (!wasAway) {
        log(QStringLiteral("Data source \"%1\" went away: %2; lookups on it fail until it answers again")
                .arg(aliasName, reason));
        if (m_availability)
            m_availability(aliasName, false);
    }
    return wasAway;
}

void DataSourceRegistry::sourceAnswered(const QString &aliasName)
{
    Absence absence;
    {
        const std::lock_guard lock(m_mutex);
        // The empty map is checked first, so a source that was never away returns at once.
        if (m_absent.empty())
            return; // the usual case: nothing to look up
        const auto found = m_absent.find(aliasName.toLower());
        if (found == m_absent.end())
            return;
        absence = found->second;
        // Copied and erased under the lock, so only one caller logs the return.
        m_absent.erase(found);
    }
    const auto away = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                            - absence.since);
    log(QStringLiteral("Data source \"%1\" is back after %2 s away; %3 lookup(s) failed meanwhile")
            .arg(aliasName)
            .arg(static_cast<double>(away.count()) / 1000.0, 0, 'f', 1)
            .arg(absence.failedLookups));
    if (m_availability)
        m_availability(aliasName, true);
}

void DataSourceRegistry::closeThreadConnections()
{
    const QString suffix = QLatin1Char('@') + threadLabel();
    QStringList mine;
    {
        const std::lock_guard lock(m_mutex);
        // Only names ending in the calling thread's "@label" are taken; other threads' connections
        // stay.
        for (const QString &name : std::as_const(m_openedNames))
            if (name.endsWith(suffix))
                mine << name;
        for (const QString &name : std::as_const(mine))
            m_openedNames.removeAll(name);
    }
    for (const QString &name : std::as_const(mine)) {
        {
            // Closed in its own scope, so the handle is gone before removeDatabase().
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
}

void DataSourceRegistry::log(const QString &line) const
{
    // Without a sink the line goes to qWarning.
    if (m_log)
        m_log(line);
    else
        qWarning("%s", qPrintable(line));
}
