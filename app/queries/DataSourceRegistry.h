#pragma once

#include "queries/DataSourceAlias.h"
#include "queries/StatementDeadlines.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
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
// next open().
//
// Every connection gets the database timeout: a server that does not answer
// a connect within it fails the open, and a statement run under a deadline()
// guard fails when it passes (the server's own statement timeout too, where
// the driver takes one). A source whose lookups fail because it cannot be
// reached logs one line when it goes away and one when it answers again,
// with the number of failed lookups between.
//
// reload(), aliases(), find(), setTimeout(), expireDeadlines(), sourceFailed(),
// sourceAnswered(): any thread. open(), checkAfterFailure(), deadline(),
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
    // How long a connect or a statement may take before it counts as failed: a shopper looks at the
    // terminal that long at most before the failure screen.
    static constexpr std::chrono::milliseconds kDefaultTimeout{3000};
    // libpq's connect timeout counts whole seconds and takes no less than this.
    static constexpr int kMinimumConnectTimeoutSeconds = 2;

    using LogSink = std::function<void(const QString &line)>;

    // The log sink receives diagnostics (lost connections); it is called on
    // the thread that noticed, and never gets a password.
    // Told when a source goes away and when it answers again, on the thread that noticed.
    using AvailabilitySink = std::function<void(const QString &name, bool isUp)>;
    explicit DataSourceRegistry(QString dataDir, LogSink log = {}, AvailabilitySink availability = {});

    // Reads aliases.ini and the ODBC data sources afresh. Returns what was
    // wrong with aliases.ini (the aliases that could be read are kept).
    QStringList reload();

    QList<DataSourceAlias> aliases() const;
    QStringList aliasNames() const;
    std::optional<DataSourceAlias> find(const QString &name) const;

    // The calling thread's connection for `purpose` (e.g. "product",
    // "general") on the alias, opened with the given login. The alias is
    // matched without regard to case. On failure returns an invalid
    // connection and *error names the alias, the step and the driver's text;
    // *hasTimedOut tells a server that did not answer in time.
    QSqlDatabase open(const QString &aliasName, const QString &user, const QString &password, const QString &purpose,
                      QString *error = nullptr, bool *hasTimedOut = nullptr);

    // The file of an embedded (QSQLITE) alias, resolved against the data folder; empty for any
    // other alias and for an in-memory database.
    QString databaseFile(const DataSourceAlias &alias) const;
    // The one SQLite file the program may create: the embedded database "BD/varnel.db" of the
    // data folder. open() refuses any other SQLite file that does not exist.
    bool isEmbeddedFile(const QString &file) const;

    // After a statement failed: true when the connection still answers.
    // Otherwise it is closed, and the next open() reopens it.
    bool checkAfterFailure(QSqlDatabase &connection);

    // The connect and statement timeout of connections opened from now on (and of deadlines).
    void setTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds timeout() const;
    // Guards the statements the calling thread runs on `connection` with the timeout.
    StatementDeadlines::Guard deadline(const QSqlDatabase &connection);
    // Shutdown while a server hangs: ends every statement running under a deadline now and, when
    // one was, opens no new connection from then on (so nothing waits for a connect timeout
    // either). True when a statement was ended.
    bool abandonWaits();

    // A lookup on the alias failed because the source could not be reached (refused, lost, no
    // answer in time). The first one logs that the source went away; true when that line was
    // already logged by an earlier failure (the caller then need not log its own).
    bool sourceFailed(const QString &aliasName, const QString &reason);
    // A lookup on the alias was answered: a source that was away logs that it is back.
    void sourceAnswered(const QString &aliasName);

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
    QString timeoutOptions(const QString &driver, const QString &options) const;

    struct Absence
    {
        std::chrono::steady_clock::time_point since;
        int failedLookups = 0;
    };

    const QString m_dataDir;
    const LogSink m_log;
    const AvailabilitySink m_availability;
    mutable std::mutex m_mutex;
    QList<DataSourceAlias> m_aliases;
    QStringList m_openedNames; // connections this registry added, all threads
    std::chrono::milliseconds m_timeout{kDefaultTimeout};
    bool m_isRefusingConnections = false;
    std::map<QString, Absence> m_absent; // sources away, by lower-case alias name
    StatementDeadlines m_deadlines;
};
