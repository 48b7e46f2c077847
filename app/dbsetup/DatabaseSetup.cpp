#include "dbsetup/DatabaseSetup.h"

#include "core/DatabaseSecrets.h"
#include "core/IniFile.h"
#include "core/SettingsRepository.h"
#include "dbsetup/StatementCheck.h"
#include "queries/DataSourceRegistry.h"
#include "queries/FieldNameMap.h"
#include "queries/StatementDeadlines.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QSqlDriver>
#include <QSqlRecord>
#include <QSqlResult>

#include <libpq-fe.h>
#include <sqlite3.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {
std::atomic<int> g_connectionNumber{0};

QString scrubbed(QString text, const QString &password)
{
    if (!password.isEmpty())
        text.replace(password, QStringLiteral("********"));
    return text;
}

QString joinOptions(const QStringList &options)
{
    QStringList kept;
    for (const QString &option : options)
        if (!option.trimmed().isEmpty())
            kept << option.trimmed();
    return kept.join(QLatin1Char(';'));
}

// The page's own connection, removed when it goes.
class SetupConnection
{
public:
    SetupConnection(DataSourceRegistry &registry, const DatabaseSetup::Login &login, bool isReadOnly, QString *error)
    {
        const std::optional<DataSourceAlias> alias = registry.find(login.alias);
        if (!alias) {
            *error = QStringLiteral("Data source \"%1\" is not registered").arg(login.alias);
            return;
        }
        m_name = QStringLiteral("dbsetup:%1#%2").arg(alias->name).arg(++g_connectionNumber);
        m_db = QSqlDatabase::addDatabase(alias->driver, m_name);
        if (!m_db.isValid()) {
            *error = QStringLiteral("Data source \"%1\": driver %2 is not available").arg(alias->name, alias->driver);
            return;
        }
        QStringList options{alias->options};
        const QString timeout = QString::number(DatabaseSetup::kLoginTimeoutSeconds);
        QString database = alias->database;
        if (alias->driver == QLatin1String("QPSQL")) {
            options << QStringLiteral("connect_timeout=") + timeout;
            if (isReadOnly)
                options << QStringLiteral("options='-c default_transaction_read_only=on'");
        } else if (alias->driver == QLatin1String("QODBC")) {
            options << QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=") + timeout;
            if (isReadOnly)
                options << QStringLiteral("SQL_ATTR_ACCESS_MODE=SQL_MODE_READ_ONLY");
        } else if (alias->driver == QLatin1String("QSQLITE")) {
            const QString file = registry.databaseFile(*alias);
            if (!file.isEmpty())
                database = file;
            options << QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000");
            if (isReadOnly)
                options << QStringLiteral("QSQLITE_OPEN_READONLY");
        }
        m_db.setDatabaseName(database);
        if (!alias->host.isEmpty())
            m_db.setHostName(alias->host);
        if (alias->port > 0)
            m_db.setPort(alias->port);
        m_db.setConnectOptions(joinOptions(options));
        m_db.setUserName(login.user);
        m_db.setPassword(login.password);
        if (!m_db.open()) {
            *error = QStringLiteral("Data source \"%1\": connecting failed: %2")
                         .arg(alias->name, scrubbed(m_db.lastError().text().trimmed(), login.password));
            return;
        }
        m_isOpen = true;
    }
    ~SetupConnection()
    {
        if (m_name.isEmpty())
            return;
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    SetupConnection(const SetupConnection &) = delete;
    SetupConnection &operator=(const SetupConnection &) = delete;

    bool isOpen() const { return m_isOpen; }
    QSqlDatabase &db() { return m_db; }

    // The DBMS name an ODBC driver reports ("PostgreSQL", "SQLite" ...); empty for other drivers.
    QString dbmsName()
    {
        if (m_db.driverName() != QLatin1String("QODBC"))
            return {};
        const QVariant handle = m_db.driver()->handle();
        if (!handle.isValid() || handle.metaType() != QMetaType::fromType<SQLHANDLE>())
            return {};
        SQLHDBC connection = *static_cast<const SQLHANDLE *>(handle.constData());
        char name[128] = {};
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetInfo(connection, SQL_DBMS_NAME, name, sizeof name, &length)))
            return {};
        return QString::fromLatin1(name);
    }

private:
    QString m_name;
    QSqlDatabase m_db;
    bool m_isOpen = false;
};

// The builder runs one statement after another with the same login: each worker thread keeps its
// last read-only connection for a short while instead of logging in for every preview. Nothing a
// statement does outlives it: PostgreSQL and ODBC previews are rolled back (a session setting
// included), an SQLite file is open read-only.
constexpr qint64 kPreviewKeepMs = 60000;
struct PreviewConnection
{
    QByteArray key;
    std::unique_ptr<SetupConnection> connection;
    QElapsedTimer lastUse;
};
thread_local PreviewConnection t_preview;

SetupConnection *previewConnection(DataSourceRegistry &registry, const DatabaseSetup::Login &login, QString *error)
{
    const std::optional<DataSourceAlias> alias = registry.find(login.alias);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (alias)
        for (const QString &part : {alias->name, alias->driver, alias->database, alias->host,
                                    QString::number(alias->port), alias->options, login.user, login.password})
            hash.addData((part + QLatin1Char('\n')).toUtf8());
    const QByteArray key = hash.result();
    PreviewConnection &kept = t_preview;
    if (kept.connection && kept.key == key && kept.lastUse.isValid() && kept.lastUse.elapsed() < kPreviewKeepMs
        && kept.connection->db().isOpen()) {
        kept.lastUse.restart();
        return kept.connection.get();
    }
    kept.connection.reset();
    auto fresh = std::make_unique<SetupConnection>(registry, login, true, error);
    if (!fresh->isOpen())
        return nullptr;
    kept.connection = std::move(fresh);
    kept.key = key;
    kept.lastUse.start();
    return kept.connection.get();
}

void dropPreviewConnection() { t_preview.connection.reset(); }

sqlite3 *sqliteHandleOf(const QSqlDatabase &db)
{
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

QStringList userTables(QSqlDatabase &db)
{
    QStringList tables = db.tables(QSql::Tables);
    // Drivers that list catalogue tables under QSql::Tables (SQLite's own) do not offer them.
    tables.removeIf([](const QString &name) { return name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive); });
    tables.sort(Qt::CaseInsensitive);
    return tables;
}
} // namespace

DatabaseSetup::DatabaseSetup(DataSourceRegistry &registry, QString dataDir, DatabaseSecrets &secrets)
    : m_registry(registry), m_dataDir(std::move(dataDir)), m_secrets(secrets)
{}


bool DatabaseSetup::listTables(const Login &login, QStringList *tables, QString *error)
{
    SetupConnection connection(m_registry, login, false, error);
    if (!connection.isOpen())
        return false;
    *tables = userTables(connection.db());
    return true;
}

bool DatabaseSetup::listFields(const Login &login, const QString &table, QStringList *fields, QString *error)
{
    SetupConnection connection(m_registry, login, true, error);
    if (!connection.isOpen())
        return false;
    const QSqlRecord record = connection.db().record(table);
    if (record.isEmpty()) {
        *error = QStringLiteral("Data source \"%1\" has no table \"%2\"").arg(login.alias, table);
        return false;
    }
    fields->clear();
    for (int i = 0; i < record.count(); ++i)
        *fields << record.fieldName(i);
    return true;
}

bool DatabaseSetup::checkTables(const Login &login, const QStringList &tables, QString *error)
{
    if (tables.isEmpty())
        return true;
    SetupConnection connection(m_registry, login, false, error);
    if (!connection.isOpen())
        return false;
    QStringList known = connection.db().tables(QSql::Tables) + connection.db().tables(QSql::Views);
    for (const QString &table : tables)
        if (!known.contains(table, Qt::CaseInsensitive)) {
            *error = QStringLiteral("Data source \"%1\" has no table \"%2\"").arg(login.alias, table);
            return false;
        }
    return true;
}

namespace {
std::atomic<int> previewDeadlineForTest{0};
std::atomic<qint64> previewBytesForTest{0};

int previewDeadlineMs()
{
    const int injected = previewDeadlineForTest.load();
    return injected > 0 ? injected : DatabaseSetup::kPreviewDeadlineMs;
}

qint64 maxPreviewBytes()
{
    const qint64 injected = previewBytesForTest.load();
    return injected > 0 ? injected : DatabaseSetup::kMaxPreviewBytes;
}

// Watches a running statement from a thread of its own: when the deadline passes or the job is
// cancelled, `stop` ends the statement (a thread-safe call of the driver's library).
class StatementWatch
{
public:
    enum class Why { None, Deadline, Cancelled };

    StatementWatch(std::chrono::milliseconds deadline, std::function<bool()> isCancelled, std::function<void()> stop)
        : m_thread([this, deadline, isCancelled = std::move(isCancelled), stop = std::move(stop)] {
              const auto end = std::chrono::steady_clock::now() + deadline;
              std::unique_lock lock(m_mutex);
              while (!m_isDone) {
                  m_wake.wait_until(lock, std::min(end, std::chrono::steady_clock::now() + kPoll));
                  if (m_isDone)
                      break;
                  const bool isCancelRequested = isCancelled && isCancelled();
                  if (!isCancelRequested && std::chrono::steady_clock::now() < end)
                      continue;
                  m_why = isCancelRequested ? Why::Cancelled : Why::Deadline;
                  if (stop)
                      stop();
                  break;
              }
          })
    {}
    ~StatementWatch() { finish(); }

    // The statement is over: the watch stops, and says why it ended it, if it did.
    Why finish()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_isDone = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_why;
    }

private:
    static constexpr std::chrono::milliseconds kPoll{50};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_isDone = false;
    Why m_why = Why::None;
    std::thread m_thread; // last: starts once the rest is there
};

// Bytes of one value's text as a preview holds it.
qint64 textBytes(const QVariant &value) { return value.isNull() ? 0 : 2 * value.toString().size(); }

QString overBudget(qint64 bytes)
{
    return QStringLiteral("the rows passed %1 bytes; ask for fewer rows or columns").arg(bytes);
}

// A preview's statement told how many rows are wanted: wrapped, so that the database plans for
// the first rows only (PostgreSQL and SQLite pull the sub-select up into the outer query, so the
// plan is the one of the statement with a LIMIT) and so that only a query expression fits.
QString limited(const QString &statement, int rows)
{
    return QStringLiteral("SELECT * FROM (%1\n) AS varnel_preview LIMIT %2").arg(statement).arg(rows);
}

// PostgreSQL through libpq in one round trip: a read-only transaction, the statement and a
// rollback, sent together in a pipeline. The extended protocol lets the server itself refuse
// a second statement, whatever quoting the text plays with; the rollback undoes anything the
// statement changed in the session (a set_config() included). A failure leaves the transaction
// open: the caller drops the connection.
bool previewPostgreSql(PGconn *connection, const QString &run, int wanted, DatabaseSetup::Preview *preview,
                       QString *error)
{
    if (PQenterPipelineMode(connection) != 1) {
        *error = QString::fromUtf8(PQerrorMessage(connection)).trimmed();
        return false;
    }
    const QByteArray statement = run.toUtf8();
    // The server's own deadline as well, a little after the watch's should its cancel not arrive;
    // undone with the rest by the rollback.
    const QByteArray timeout = "SET LOCAL statement_timeout = " + QByteArray::number(previewDeadlineMs() + 2000);
    const char *const steps[] = {"START TRANSACTION READ ONLY", timeout.constData(), statement.constData(), "ROLLBACK"};
    constexpr int kStatementStep = 2;
    bool isSent = true;
    for (const char *step : steps)
        isSent = isSent && PQsendQueryParams(connection, step, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    isSent = isSent && PQpipelineSync(connection) == 1;
    if (!isSent) {
        *error = QString::fromUtf8(PQerrorMessage(connection)).trimmed();
        return false;
    }
    bool isOk = true;
    bool hasRows = false;
    qint64 bytes = 0;
    for (int step = 0; step < 4; ++step) {
        // The statement's rows come one at a time, so the byte budget holds before libpq has them all.
        if (step == kStatementStep)
            PQsetSingleRowMode(connection);
        // Each step's results end with a null.
        while (PGresult *result = PQgetResult(connection)) {
            const ExecStatusType status = PQresultStatus(result);
            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_SINGLE_TUPLE) {
                if (isOk && status != PGRES_PIPELINE_ABORTED)
                    *error = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
                isOk = false;
            } else if (step == kStatementStep) {
                hasRows = true;
                const int columns = PQnfields(result);
                if (preview->columns.isEmpty())
                    for (int c = 0; c < columns; ++c)
                        preview->columns << QString::fromUtf8(PQfname(result, c));
                for (int r = 0; r < PQntuples(result) && preview->rows.size() < wanted; ++r) {
                    QVariantList row;
                    row.reserve(columns);
                    for (int c = 0; c < columns; ++c) {
                        bytes += 2 * PQgetlength(result, r, c);
                        row << (PQgetisnull(result, r, c)
                                    ? QVariant()
                                    : QVariant(QString::fromUtf8(PQgetvalue(result, r, c), PQgetlength(result, r, c))));
                    }
                    preview->rows << row;
                }
                if (bytes > maxPreviewBytes()) {
                    // The rest is not read: the caller drops the connection, which ends it.
                    PQclear(result);
                    *error = overBudget(maxPreviewBytes());
                    return false;
                }
            }
            PQclear(result);
        }
    }
    // The sync's own result, then the connection leaves the pipeline.
    if (PGresult *sync = PQgetResult(connection)) {
        if (PQresultStatus(sync) != PGRES_PIPELINE_SYNC && isOk) {
            *error = QString::fromUtf8(PQresultErrorMessage(sync)).trimmed();
            isOk = false;
        }
        PQclear(sync);
    }
    if (PQexitPipelineMode(connection) != 1 && isOk) {
        *error = QString::fromUtf8(PQerrorMessage(connection)).trimmed();
        isOk = false;
    }
    if (isOk && !hasRows)
        isOk = false; // a connection that went away gives no result at all
    if (!isOk && error->isEmpty())
        *error = QString::fromUtf8(PQerrorMessage(connection)).trimmed();
    if (!isOk && error->isEmpty())
        *error = QStringLiteral("the statement gave no rows");
    return isOk;
}

// Through the Qt driver, forward-only. `isRolledBack`: inside a transaction that is rolled back,
// for drivers whose read-only mode is only a hint (ODBC).
bool previewQt(QSqlDatabase &db, const QString &run, int wanted, bool isRolledBack, DatabaseSetup::Preview *preview,
               QString *error, const std::function<bool()> &isCancelled, StatementWatch::Why *stoppedFor)
{
    const bool isInTransaction = isRolledBack && db.transaction();
    bool isOk = true;
    qint64 bytes = 0;
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        // How the watch ends the statement from its thread: SQLite by its connection, ODBC by the
        // statement's handle, which exists once the statement is prepared.
        const bool isOdbc = db.driverName() == QLatin1String("QODBC");
        bool isPrepared = true;
        std::function<void()> stop;
        if (isOdbc) {
            isPrepared = query.prepare(run);
            const QVariant handle = query.result() ? query.result()->handle() : QVariant();
            const SQLHANDLE statement = handle.metaType() == QMetaType::fromType<SQLHANDLE>()
                                            ? *static_cast<const SQLHANDLE *>(handle.constData())
                                            : nullptr;
            stop = [statement] {
                if (statement)
                    SQLCancel(statement);
            };
        } else if (sqlite3 *connection = sqliteHandleOf(db)) {
            stop = [connection] { sqlite3_interrupt(connection); };
        }
        StatementWatch watch(std::chrono::milliseconds(previewDeadlineMs()), isCancelled, std::move(stop));
        if (!isPrepared || !(isOdbc ? query.exec() : query.exec(run))) {
            *error = query.lastError().text().trimmed();
            isOk = false;
        } else {
            const QSqlRecord record = query.record();
            const int columns = record.count();
            for (int c = 0; c < columns; ++c)
                preview->columns << record.fieldName(c);
            while (preview->rows.size() < wanted && query.next()) {
                QVariantList row;
                row.reserve(columns);
                for (int c = 0; c < columns; ++c) {
                    QVariant value = query.value(c);
                    bytes += textBytes(value);
                    if (value.isNull())
                        row << QVariant();
                    else if (value.typeId() == QMetaType::QString)
                        row << std::move(value);
                    else
                        row << QVariant(value.toString());
                }
                preview->rows << row;
                if (bytes > maxPreviewBytes()) {
                    *error = overBudget(maxPreviewBytes());
                    isOk = false;
                    break;
                }
            }
        }
        *stoppedFor = watch.finish();
        query.finish();
    }
    if (isInTransaction)
        db.rollback();
    return isOk;
}
} // namespace

void DatabaseSetup::setPreviewLimitsForTest(int deadlineMs, qint64 maxBytes)
{
    previewDeadlineForTest = deadlineMs;
    previewBytesForTest = maxBytes;
}

bool DatabaseSetup::preview(const Login &login, const QString &sql, int rows, Preview *preview, QString *error,
                            const std::function<bool()> &isCancelled)
{
    QString statement;
    bool isSorted = false;
    const QString problem = StatementCheck::check(sql, &statement, &isSorted);
    if (!problem.isEmpty()) {
        *error = QStringLiteral("sql: ") + problem;
        return false;
    }
    SetupConnection *connection = previewConnection(m_registry, login, error);
    if (!connection)
        return false;
    QSqlDatabase &db = connection->db();
    preview->sql = statement;
    preview->columns.clear();
    preview->rows.clear();
    const int wanted = qBound(1, rows, kMaxPreviewRows);
    const QString driver = db.driverName();
    QString why;
    bool isOk = false;
    StatementWatch::Why stoppedFor = StatementWatch::Why::None;
    const std::chrono::milliseconds deadline(previewDeadlineMs());
    if (driver == QLatin1String("QPSQL")) {
        PGconn *handle = StatementDeadlines::postgreSqlConnection(db);
        // PQcancel may be called from any thread; the cancel object is made on this one.
        PGcancel *cancel = handle ? PQgetCancel(handle) : nullptr;
        {
            StatementWatch watch(deadline, isCancelled, [cancel] {
                char reason[256];
                if (cancel)
                    PQcancel(cancel, reason, sizeof reason);
            });
            isOk = handle && previewPostgreSql(handle, limited(statement, wanted), wanted, preview, &why);
            stoppedFor = watch.finish();
        }
        if (cancel)
            PQfreeCancel(cancel);
        if (!handle)
            why = QStringLiteral("the connection has no PostgreSQL handle");
    } else if (driver == QLatin1String("QSQLITE")) {
        // The file is open read-only and the driver runs one statement only: nothing to roll back.
        // SQLite hands rows out as it finds them, so stopping after the first ones needs no LIMIT;
        // rows it must sort first are sorted for the wanted ones only when it is told how many.
        isOk = previewQt(db, isSorted ? limited(statement, wanted) : statement, wanted, false, preview, &why,
                         isCancelled, &stoppedFor);
    } else {
        isOk = previewQt(db, statement, wanted, true, preview, &why, isCancelled, &stoppedFor);
    }
    if (stoppedFor != StatementWatch::Why::None) {
        isOk = false;
        why = stoppedFor == StatementWatch::Why::Cancelled
                  ? QStringLiteral("cancelled")
                  : QStringLiteral("it ran past its deadline of %1 s").arg(deadline.count() / 1000.0);
    }
    if (!isOk) {
        *error = QStringLiteral("Data source \"%1\": the statement failed: %2")
                     .arg(login.alias, scrubbed(why, login.password));
        // The connection may have gone away or be left inside a transaction: the next preview
        // logs in afresh.
        dropPreviewConnection();
        preview->columns.clear();
        preview->rows.clear();
    }
    return isOk;
}

bool DatabaseSetup::generate(const Login &login, const SelectGenerator::Attributes &attributes, bool convert,
                             SelectGenerator::Result *result, QString *error)
{
    SetupConnection connection(m_registry, login, true, error);
    if (!connection.isOpen())
        return false;
    const QString castType = convert ? SelectGenerator::castTypeFor(connection.db().driverName(), connection.dbmsName())
                                     : QString();
    *result = SelectGenerator::generate(attributes, *connection.db().driver(), castType);
    if (!result->ok()) {
        *error = result->problem;
        return false;
    }
    return true;
}

bool DatabaseSetup::usesGeneralDatabase(const Settings &s)
{
    return (s.ckHabCard && !s.ckTxtCard) || (s.ckHabAdv && !s.ckTxtAdv) || (s.ckHabPre && !s.ckTxtPre) || s.ckHabLog;
}

QStringList DatabaseSetup::generalTables(const Settings &s)
{
    QStringList tables;
    if (s.ckHabLog)
        tables << s.TbLog;
    if (s.ckHabAdv && !s.ckTxtAdv)
        tables << s.TbAdv;
    if (s.ckHabPre && !s.ckTxtPre)
        tables << s.TbPre;
    if (s.ckHabCard && !s.ckTxtCard)
        tables << s.TbCard;
    return tables;
}

DatabaseSetup::Refusal DatabaseSetup::checkGeneral(const Settings &s) const
{
    struct Feature
    {
        const char *box;
        bool ticked;
        const char *txtBox;
        bool txtTicked;
        const char *tableKey;
        const QString &table;
    };
    const Feature features[] = {
        {"ckHabLog", s.ckHabLog, nullptr, false, "TbLog", s.TbLog},
        {"ckHabAdv", s.ckHabAdv, "ckTxtAdv", s.ckTxtAdv, "TbAdv", s.TbAdv},
        {"ckHabPre", s.ckHabPre, "ckTxtPre", s.ckTxtPre, "TbPre", s.TbPre},
        {"ckHabCard", s.ckHabCard, "ckTxtCard", s.ckTxtCard, "TbCard", s.TbCard},
    };
    for (const Feature &f : features) {
        if (f.ticked && f.txtTicked)
            return {QLatin1String(f.txtBox),
                    QStringLiteral("%1 and %2 are both on: a feature is served by its table or by its TXT table")
                        .arg(QLatin1String(f.box), QLatin1String(f.txtBox))};
        if (f.ticked && f.table.trimmed().isEmpty())
            return {QLatin1String(f.tableKey),
                    QStringLiteral("%1 is on but no table is named").arg(QLatin1String(f.box))};
    }
    if (usesGeneralDatabase(s)) {
        if (s.Alias.trimmed().isEmpty())
            return {QStringLiteral("Alias"), QStringLiteral("a database feature is on but no alias is named")};
        if (!m_registry.find(s.Alias))
            return {QStringLiteral("Alias"), QStringLiteral("alias \"%1\" is not registered").arg(s.Alias)};
    }
    return {};
}

DatabaseSetup::Refusal DatabaseSetup::checkProduct(const Settings &s) const
{
    if (s.DataBaseProdType < 0 || s.DataBaseProdType > 3)
        return {QStringLiteral("DataBaseProdType"),
                QStringLiteral("%1 is not a kind: 0 alias table, 1 TXT table, 2 custom SELECT, 3 stored procedure")
                    .arg(s.DataBaseProdType)};
    const auto kind = static_cast<ProductSourceKind>(s.DataBaseProdType);
    if (kind == ProductSourceKind::TxtFile)
        return {};
    if (kind == ProductSourceKind::AliasTable && s.TbProd.trimmed().isEmpty())
        return {QStringLiteral("TbProd"), QStringLiteral("the alias table kind needs a product table")};
    if (kind == ProductSourceKind::CustomSelect && s.SELECT.trimmed().isEmpty())
        return {QStringLiteral("SELECT"),
                QStringLiteral("no custom SELECT is stored: confirm one in the SELECT builder")};
    if (s.AliasProd.trimmed().isEmpty())
        return {QStringLiteral("AliasProd"), QStringLiteral("no product alias is named")};
    if (!m_registry.find(s.AliasProd))
        return {QStringLiteral("AliasProd"), QStringLiteral("alias \"%1\" is not registered").arg(s.AliasProd)};
    return {};
}

bool DatabaseSetup::saveGeneral(const Settings &settings, QString *error)
{
    if (!usesGeneralDatabase(settings) && !settings.TrueODBC)
        return true;
    const std::lock_guard lock(SettingsRepository::writeLock()); // one settings file write at a time
    if (!m_secrets.write(DatabaseSecrets::Side::General, settings.Password, error))
        return false;
    Settings withoutSecret = settings;
    withoutSecret.Password.clear();
    if (usesGeneralDatabase(settings))
        withoutSecret.TrueODBC = true;
    const SettingsOutcome outcome = SettingsRepository(m_dataDir).SaveGeneralDatabaseSettings(withoutSecret);
    if (!outcome.ok()) {
        *error = outcome.error;
        return false;
    }
    // Database applied lives in [CONFPROD]; only this key of that section is touched.
    if (withoutSecret.TrueODBC != settings.TrueODBC) {
        const SettingsOutcome applied = SettingsRepository(m_dataDir).saveValue("TrueODBC", QStringLiteral("1"));
        if (!applied.ok()) {
            *error = applied.error;
            return false;
        }
    }
    return true;
}

bool DatabaseSetup::saveProduct(const Settings &settings, QString *error)
{
    const std::lock_guard lock(SettingsRepository::writeLock()); // one settings file write at a time
    if (!m_secrets.write(DatabaseSecrets::Side::Product, settings.PasswordProd, error))
        return false;
    Settings withoutSecret = settings;
    withoutSecret.PasswordProd.clear();
    const SettingsOutcome outcome = SettingsRepository(m_dataDir).SaveProductDatabaseSettings(withoutSecret);
    if (!outcome.ok()) {
        *error = outcome.error;
        return false;
    }
    if (settings.DataBaseProdType == static_cast<int>(ProductSourceKind::AliasTable))
        return FieldNameMap::writeDefaults(QDir(m_dataDir).filePath(QLatin1String(FieldNameMap::kFileName)), error);
    return true;
}

bool DatabaseSetup::saveBuilder(const SelectGenerator::Attributes &attributes, const SelectGenerator::Result &result,
                                QString *error)
{
    const std::lock_guard lock(SettingsRepository::writeLock()); // one settings file write at a time
    const QString mapPath = QDir(m_dataDir).filePath(QLatin1String(FieldNameMap::kFileName));
    IniFile map;
    if (!map.load(mapPath, error))
        return false;
    const QString section = QLatin1String(FieldNameMap::kSection);
    const auto &table = SelectGenerator::attributes();
    // Field keys, identifier keys (the result column each attribute is read from), table keys
    // (the join identifiers), in this order.
    for (int i = 0; i < SelectGenerator::kEnterFilledCount; ++i)
        map.setValue(section, QLatin1String(table[i].key), attributes.field[i]);
    for (int i = 0; i < SelectGenerator::kAttributeCount; ++i)
        map.setValue(section, QLatin1String(table[i].idKey), result.resultColumn[i]);
    for (int i = 0; i < SelectGenerator::kEnterFilledCount; ++i)
        map.setValue(section, QLatin1String(table[i].tbKey), attributes.id[i]);
    if (!map.save(mapPath, error))
        return false;
    const SettingsOutcome outcome = SettingsRepository(m_dataDir).saveValue("SELECT", result.statement());
    if (!outcome.ok()) {
        *error = outcome.error;
        return false;
    }
    return true;
}
