/*
 * Defines VARNEL_APP_TEST_MAIN, which a window test names once with its test class to get its
 * main(). The environment is set before QApplication is built, because its constructor reads the
 * platform plugin and runtime folder. ODBCSYSINI and ODBCINI point into a temporary directory that
 * lives until main returns; if it can't be made, main returns 2 before any test runs.
 * QT_QPA_PLATFORM and XDG_RUNTIME_DIR are set only when empty, so values the caller already
 * exported win.
 */
#pragma once
// main() of a window test: the offscreen platform, a private runtime folder and a private ODBC
// configuration (unixODBC reads it once per process), then QApplication and the test object.
#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// The runtime folder ends in the user id, so uid 1000 gives /tmp/varnel-test-runtime-1000 with
// mode 0700. mkdir's result is ignored, so a folder left by an earlier run is reused. Quitting on
// the last closed window is off, so a test closing a dialog or the window doesn't quit the
// application under qExec.
#define VARNEL_APP_TEST_MAIN(TestClass)                                                                                \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        QTemporaryDir odbcConfig;                                                                                      \
        if (!odbcConfig.isValid())                                                                                     \
            return 2;                                                                                                  \
        qputenv("ODBCSYSINI", odbcConfig.path().toLocal8Bit());                                                        \
        qputenv("ODBCINI", odbcConfig.filePath(QStringLiteral("user-odbc.ini")).toLocal8Bit());                        \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                                            \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                                                   \
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {                                                          \
            const QByteArray runtime = "/tmp/varnel-test-runtime-" + QByteArray::number(::getuid());                   \
            ::mkdir(runtime.constData(), 0700);                                                                        \
            qputenv("XDG_RUNTIME_DIR", runtime);                                                                       \
        }                                                                                                              \
        QApplication application(argc, argv);                                                                          \
        QApplication::setQuitOnLastWindowClosed(false);                                                                \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
