#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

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
    writeText(odbcConfig.filePath(QStringLiteral("odbcinst.ini")),
              "[PostgreSQL Unicode]\nDriver=" VARNEL_PSQL_ODBC_DRIVER "\n");
    if (!qEnvironmentVariableIsEmpty("VARNEL_PG_PORT"))
        writeText(odbcConfig.filePath(QStringLiteral("odbc.ini")),
                  "[VarnelPgOdbc]\nDriver=PostgreSQL Unicode\nServername=" + qgetenv("VARNEL_PG_HOST")
                      + "\nPort=" + qgetenv("VARNEL_PG_PORT") + "\nDatabase=" + qgetenv("VARNEL_PG_DATABASE")
                      + "\n");

    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
