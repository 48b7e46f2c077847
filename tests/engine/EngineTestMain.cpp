#include <QGuiApplication>
#include <QTemporaryDir>

#include "TestWatchdog.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // unixODBC reads these once per process: point them at a private folder
    // before anything touches ODBC, so no test sees the machine's data sources
    // and the ODBC test can register its own.
    QTemporaryDir odbcConfig;
    if (!odbcConfig.isValid())
        return 2;
    qputenv("ODBCSYSINI", odbcConfig.path().toLocal8Bit());
    qputenv("ODBCINI", odbcConfig.filePath(QStringLiteral("user-odbc.ini")).toLocal8Bit());

    ::testing::InitGoogleTest(&argc, argv);
    testsupport::watchEveryTest();
    // QtGui, as the headless service has it: fonts and painting on the offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
