#pragma once

#include <QString>

// One named data source the operator can pick: an entry of aliases.ini (or
// the built-in embedded database) or an ODBC data source registered with the
// driver manager.
struct DataSourceAlias
{
    enum class Origin { BuiltIn, AliasFile, OdbcUser, OdbcSystem };

    QString name;
    Origin origin = Origin::AliasFile;
    QString driver;   // Qt SQL driver: QSQLITE, QPSQL, QODBC ...
    QString database; // file (relative to the data folder), database name, or ODBC data source
    QString host;
    int port = -1;   // -1: the driver's default
    QString options; // driver connect options, e.g. "connect_timeout=5"
    QString description;
};
