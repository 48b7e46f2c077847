/*
 * Creates the tables of an empty embedded SQLite database and loads its seed script. createIfEmpty
 * walks the general and product aliases and opens each distinct database file once on a private
 * connection. It hands that connection to fill, which leaves any file holding a table or view
 * alone. Otherwise fill runs the CREATE TABLE statements built by schema and then the seed, all in
 * one transaction that is rolled back at the first failure. Each created or refused database gives
 * one log line, and a database left alone gives none.
 */
#include "queries/EmbeddedDatabase.h"

#include "core/Settings.h"
#include "queries/DataSourceRegistry.h"
#include "queries/FieldNameMap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <sqlite3.h>

namespace {

// Trims the setting and falls back to the built-in name when nothing is left, so a name of only
// blanks still gives a usable table: "  " for TbProd gives "products".
QString orDefault(const QString &name, const char *fallback)
{
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? QString::fromLatin1(fallback) : trimmed;
}

// Table and column names are escaped by the driver, so a setting or field name holding blanks or
// quotes stays one identifier. IF NOT EXISTS makes a statement do nothing when a table of that
// name is already there.
QStringList schema(const QSqlDriver &driver, const Settings &settings, const FieldNameMap &fields)
{
    auto table = [&](const QString &name) { return driver.escapeIdentifier(name, QSqlDriver::TableName); };
    auto columns = [&](const QList<std::pair<QString, const char *>> &list) {
        QStringList defined;
        for (const auto &[name, type] : list)
            defined << driver.escapeIdentifier(name, QSqlDriver::FieldName) + QLatin1Char(' ') + QLatin1String(type);
        return defined.join(QStringLiteral(", "));
    };
    const QString create = QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)");
    return {
        // Positions as the product answer reads them; the barcode key is the lookup's index.
        create.arg(table(orDefault(settings.TbProd, EmbeddedDatabase::kProductTable)),
                   columns({{fields.IDBarcode, "TEXT PRIMARY KEY"},
                            {fields.IDDesc, "TEXT"},
                            {fields.IDPreco, "TEXT"},
                            {fields.IDPosXProd, "INTEGER"},
                            {fields.IDPosYProd, "INTEGER"},
                            {fields.IDCorProd, "TEXT"},
                            {fields.IDPosXPreco, "INTEGER"},
                            {fields.IDPosYPreco, "INTEGER"},
                            {fields.IDCorPreco, "TEXT"},
                            {fields.IDFont, "TEXT"},
                            {fields.IDFontSize, "INTEGER"},
                            {fields.IDBG, "TEXT"},
                            {fields.IDImage1, "TEXT"},
                            {fields.IDImage2, "TEXT"},
                            {fields.IDPreImg, "TEXT"},
                            {fields.IDLocalMedia, "TEXT"}})),
        create.arg(table(orDefault(settings.TbCard, EmbeddedDatabase::kCardTable)),
                   columns({{QStringLiteral("Code"), "TEXT PRIMARY KEY"},
                            {QStringLiteral("Name"), "TEXT"},
                            {QStringLiteral("Bonus"), "TEXT"},
                            {QStringLiteral("Image"), "TEXT"},
                            {QStringLiteral("PreImage"), "INTEGER"}})),
        create.arg(table(orDefault(settings.TbPre, EmbeddedDatabase::kPreImageTable)),
                   columns({{QStringLiteral("Number"), "INTEGER PRIMARY KEY"}, {QStringLiteral("Image"), "TEXT"}})),
        create.arg(table(orDefault(settings.TbAdv, EmbeddedDatabase::kAdvertTable)),
                   columns({{QStringLiteral("File"), "TEXT"},
                            {QStringLiteral("Pause"), "TEXT"},
                            {QStringLiteral("Loop"), "TEXT"},
                            {QStringLiteral("Model"), "TEXT"}})),
        // The general report reads the first five columns by these names.
        create.arg(table(orDefault(settings.TbLog, EmbeddedDatabase::kLogTable)),
                   columns({{QStringLiteral("ID"), "INTEGER PRIMARY KEY"},
                            {QStringLiteral("Time"), "TEXT"},
                            {QStringLiteral("IP"), "TEXT"},
                            {QStringLiteral("Function"), "TEXT"},
                            {QStringLiteral("Result"), "TEXT"},
                            {QStringLiteral("Product"), "TEXT"}})),
    };
}

// The QSQLITE driver exposes its connection as a QVariant holding a sqlite3*. Any other type name
// gives null, and fill refuses that only when it has a seed to load.
sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

// Empty text when the file was left alone or filled; otherwise what went wrong.
QString fill(QSqlDatabase &db, const QString &file, const Settings &settings, const QString &dataDir, QString *done)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type IN ('table', 'view')")))
        return QStringLiteral("reading its tables failed: %1").arg(query.lastError().text());
    // Any table or view means the database is in use, so it is left exactly as it is and no line
    // is logged.
    if (query.next() && query.value(0).toLongLong() > 0)
        return QString();
    // Releases the counting statement before the transaction starts, so no open read is left on
    // the connection.
    query.finish();

    const FieldNameMap fields = FieldNameMap::read(QDir(dataDir).filePath(QLatin1String(FieldNameMap::kFileName)));
    const QFileInfo info(file);
    // The seed shares the file's directory and its name up to the last dot: "data/a.b.db" gives
    // "data/a.b.sql". A missing seed is not an error, and then only the tables are created.
    const QString seedPath = info.dir().filePath(info.completeBaseName() + QStringLiteral(".sql"));
    QByteArray seed;
    if (QFile::exists(seedPath)) {
        QFile seedFile(seedPath);
        if (!seedFile.open(QIODevice::ReadOnly))
            return QStringLiteral("the seed %1 cannot be read: %2").arg(seedPath, seedFile.errorString());
        seed = seedFile.readAll();
    }
    sqlite3 *handle = sqliteHandle(db);
    if (!seed.isEmpty() && !handle)
        return QStringLiteral("the SQLite driver gives no handle to load the seed with");

    // Tables and seed share one transaction. A failing seed therefore leaves the file with no
    // table, and the next start tries again.
    if (!db.transaction())
        return QStringLiteral("starting the transaction failed: %1").arg(db.lastError().text());
    // Drops the query before rolling back, so its statement no longer holds the transaction open.
    auto fail = [&](const QString &text) {
        query = QSqlQuery();
        db.rollback();
        return text;
    };
    for (const QString &statement : schema(*db.driver(), settings, fields))
        if (!query.exec(statement))
            return fail(QStringLiteral("creating the tables failed: %1").arg(query.lastError().text()));
    query.finish();
    int rows = 0;
    if (!seed.isEmpty()) {
        // sqlite3_exec runs the whole script statement by statement. The total change count before
        // and after gives the rows it changed: 0 before and 42 after reports 42.
        const int before = sqlite3_total_changes(handle);
        char *message = nullptr;
        if (sqlite3_exec(handle, seed.constData(), nullptr, nullptr, &message) != SQLITE_OK) {
            // The message from sqlite3_exec is preferred over the connection's last error. It is
            // released with sqlite3_free, which accepts null.
            const QString text = QString::fromUtf8(message ? message : sqlite3_errmsg(handle));
            sqlite3_free(message);
            return fail(QStringLiteral("loading the seed %1 failed: %2").arg(seedPath, text));
        }
        rows = sqlite3_total_changes(handle) - before;
    }
    if (!db.commit())
        return fail(QStringLiteral("the commit failed: %1").arg(db.lastError().text()));
    *done = seed.isEmpty() ? QStringLiteral("Embedded database %1 created with its tables").arg(file)
                           : QStringLiteral("Embedded database %1 created with its tables and %2 rows of %3")
                                 .arg(file)
                                 .arg(rows)
                                 .arg(seedPath);
    return QString();
}

} // namespace

void EmbeddedDatabase::createIfEmpty(const DataSourceRegistry &registry, const Settings &settings,
                                     const QString &dataDir, const LogSink &log)
{
    QStringList files;
    // Both aliases may name the same file, and files keeps each file to a single pass.
    for (const QString &aliasName : {settings.Alias, settings.AliasProd}) {
        if (aliasName.trimmed().isEmpty())
            continue;
        const std::optional<DataSourceAlias> alias = registry.find(aliasName);
        const QString file = alias ? registry.databaseFile(*alias) : QString();
        if (file.isEmpty() || files.contains(file))
            continue;
        files << file;
        if (!QFileInfo::exists(file) && !registry.isEmbeddedFile(file))
            continue; // a mistyped path: opening it says which file is missing

        // The connection name joins the file and the calling thread, so a setup of the same file
        // on another thread gets a different name.
        const QString connection =
            QStringLiteral("setup:%1@%2").arg(file).arg(reinterpret_cast<quintptr>(QThread::currentThreadId()));
        QString problem;
        QString done;
        {
            // Creates the parent directory so SQLite can create a missing file inside it.
            QDir().mkpath(QFileInfo(file).absolutePath());
            // The QSqlDatabase lives in this block so that it is destroyed before removeDatabase
            // drops the connection.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(file);
            if (!db.open())
                problem = QStringLiteral("opening it failed: %1").arg(db.lastError().text());
            else
                problem = fill(db, file, settings, dataDir, &done);
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
        // alias is set here, because a file is only found through an alias and an empty file
        // skipped the iteration.
        if (!problem.isEmpty())
            log(QStringLiteral("Embedded database %1 of alias \"%2\" not set up: %3").arg(file, alias->name, problem));
        else if (!done.isEmpty())
            log(done);
    }
}
