#pragma once

#include "queries/DataSourceAlias.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

// The data sources the program can connect to: the aliases of "aliases.ini"
// in the data folder (the embedded SQLite database "VarnelDB" when that file
// is missing) followed by every ODBC data source registered with unixODBC,
// user and system.
//
// Every SQLite connection (QSQLITE, or SQLite behind ODBC) runs in WAL mode with a busy timeout,
// so the window's grids, the answer workers and the log writer share one file safely, and reads
// the file through a memory map.
//
// Connections belong to the thread that opened them: open() adds a Qt
// connection named after the purpose, the alias and the calling thread
// ("product:VarnelDB@varnel-lane-3#<thread id>") and returns it on later
// calls from the same thread. A connection that went away is reopened on the
// next open(), with one log line.
//
// reload(), aliases(), find(): any thread. open(), checkAfterFailure(),
// closeThreadConnections(): the thread that uses the connections.
class DataSourceRegistry
{
public:
    static constexpr char kAliasFileName[] = "aliases.ini";
    static constexpr char kDefaultAlias[] = "VarnelDB";
    static constexpr char kDefaultDatabase[] = "BD/varnel.db";
    // How long an SQLite statement waits for another connection's write lock before it fails.
    static constexpr int kSqliteBusyTimeoutMs = 5000;
    // Address space an SQLite connection maps its file with (larger files: the rest is read).
    static constexpr qint64 kSqliteMapBytes = 256 * 1024 * 1024;

    using LogSink = std::function<void(const QString &line)>;

    // The log sink receives diagnostics (lost connections); it is called on
    // the thread that noticed, and never gets a password.
    explicit DataSourceRegistry(QString dataDir, LogSink log = {});

    // Reads aliases.ini and the ODBC data sources afresh. Returns what was
    // wrong with aliases.ini (the aliases that could be read are kept).
    QStringList reload();

    QList<DataSourceAlias> aliases() const;
    QStringList aliasNames() const;
    std::optional<DataSourceAlias> find(const QString &name) const;

    // The calling thread's connection for `purpose` (e.g. "product",
    // "general") on the alias, opened with the given login. The alias is
    // matched without regard to case. On failure returns an invalid
    // connection and *error names the alias, the step and the driver's text.
    QSqlDatabase open(const QString &aliasName, const QString &user, const QString &password, const QString &purpose,
                      QString *error = nullptr);

    // The file of an embedded (QSQLITE) alias, resolved against the data folder; empty for any
    // other alias and for an in-memory database.
    QString databaseFile(const DataSourceAlias &alias) const;
    // The one SQLite file the program may create: the embedded database "BD/varnel.db" of the
    // data folder. open() refuses any other SQLite file that does not exist.
    bool isEmbeddedFile(const QString &file) const;

    // After a statement failed: true when the connection still answers.
    // Otherwise it is closed, and the next open() reopens it.
    bool checkAfterFailure(QSqlDatabase &connection);

    // Removes every connection this registry opened on the calling thread;
    // a thread calls it before it ends.
    void closeThreadConnections();

    // The name open() gives the calling thread's connection.
    static QString connectionName(const QString &purpose, const QString &aliasName);

private:
    static QList<DataSourceAlias> odbcDataSources();
    QString resolvedDatabase(const DataSourceAlias &alias) const;
    void shareSqlite(QSqlDatabase &db, const QString &aliasName) const;
    void log(const QString &line) const;

    const QString m_dataDir;
    const LogSink m_log;
    mutable std::mutex m_mutex;
    QList<DataSourceAlias> m_aliases;
    QStringList m_openedNames; // connections this registry added, all threads
};
