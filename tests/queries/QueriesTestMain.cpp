#include "OdbcDrivers.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include "TestWatchdog.h"

#include <gtest/gtest.h>

namespace {

void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
}

} // namespace

int main(int argc, char **argv)
{
    // unixODBC reads its configuration once per process: a private folder, written before anything
    // touches ODBC, holds the PostgreSQL data source the tests reach through odbc-postgresql.
    QTemporaryDir odbcConfig;
    if (!odbcConfig.isValid())
        return 2;
    qputenv("ODBCSYSINI", odbcConfig.path().toLocal8Bit());
    qputenv("ODBCINI", odbcConfig.filePath(QStringLiteral("user-odbc.ini")).toLocal8Bit());

    ::testing::InitGoogleTest(&argc, argv);
    testsupport::watchEveryTest();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Written before anything opens an ODBC connection.
    writeText(odbcConfig.filePath(QStringLiteral("odbcinst.ini")),
              "[PostgreSQL Unicode]\nDriver="
                  + testsupport::odbcDriverLibrary(QStringLiteral("PostgreSQL Unicode")).toLocal8Bit() + "\n");
    if (!qEnvironmentVariableIsEmpty("VARNEL_PG_PORT"))
        writeText(odbcConfig.filePath(QStringLiteral("odbc.ini")),
                  "[VarnelPgOdbc]\nDriver=PostgreSQL Unicode\nServername=" + qgetenv("VARNEL_PG_HOST")
                      + "\nPort=" + qgetenv("VARNEL_PG_PORT") + "\nDatabase=" + qgetenv("VARNEL_PG_DATABASE") + "\n");
    return RUN_ALL_TESTS();
}
