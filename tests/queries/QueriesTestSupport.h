#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

// Shared by the queries tests: files in a test's folder and the throwaway PostgreSQL cluster that
// scripts/test starts.
namespace queriestest {

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write(bytes);
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct PgServer
{
    QString host, port, user, password, database;
};

// The cluster's variables; a test that needs them fails with how to start one.
inline bool pgServer(PgServer *server, std::string *why)
{
    server->host = qEnvironmentVariable("VARNEL_PG_HOST");
    server->port = qEnvironmentVariable("VARNEL_PG_PORT");
    server->user = qEnvironmentVariable("VARNEL_PG_USER");
    server->password = qEnvironmentVariable("VARNEL_PG_PASSWORD");
    server->database = qEnvironmentVariable("VARNEL_PG_DATABASE");
    if (server->host.isEmpty() || server->port.isEmpty() || server->user.isEmpty() || server->database.isEmpty()) {
        *why = "VARNEL_PG_HOST/PORT/USER/PASSWORD/DATABASE are not set: run the tests with scripts/test, or "
               "eval \"$(scripts/pg-cluster start /tmp/pg)\" first";
        return false;
    }
    return true;
}

// Names no other test process uses at the same time (ctest runs tests in parallel).
inline QString uniqueSuffix() { return QString::number(QCoreApplication::applicationPid()); }

} // namespace queriestest
