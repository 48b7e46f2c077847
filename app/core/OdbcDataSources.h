#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// unixODBC's drivers and data sources, and the user data sources this program may add, change and
// remove through the ODBC installer: only those of the PostgreSQL and SQLite drivers, whose keys
// it knows. Database passwords are never written here: Varnel asks for them in its own database
// pages, so odbc.ini holds no secret.
//
// GUI thread (the installer keeps process-wide state).
class OdbcDataSources
{
public:
    enum class DriverKind { PostgreSQL, SQLite };

    struct DataSource
    {
        QString name;
        QString driver;
        bool isUser = false;
    };

    // What a user data source of a known driver holds.
    struct UserDataSource
    {
        QString name;
        QString driver;
        QString description;
        QString database; // the file (SQLite) or the database name (PostgreSQL)
        QString server;   // PostgreSQL only
        QString port;     // PostgreSQL only
        QString user;     // PostgreSQL only
    };

    static QStringList drivers();
    // User data sources first, then system ones.
    static QList<DataSource> dataSources();
    static std::optional<DriverKind> kindOf(const QString &driver);

    // Reads the keys of a user data source; nullopt when there is none by that name.
    static std::optional<UserDataSource> readUserDataSource(const QString &name);
    // Adds the data source or replaces its keys. False with a text naming the data source and the
    // installer's reason.
    static bool writeUserDataSource(const UserDataSource &source, QString *error);
    static bool removeUserDataSource(const QString &name, QString *error);

    // Empty when the name can be a data source name, else why not.
    static QString nameProblem(const QString &name);
};
