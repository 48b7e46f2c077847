// The varnel program as a service: its options, its refusals and its clean stop.
#include "FreeTcpPort.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

QProcessEnvironment serviceEnvironment(std::uint16_t port)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KS740_PORT"), QString::number(port));
    environment.insert(QStringLiteral("KS710MGR_PORT"), QString::number(testsupport::freeTcpPort()));
    environment.remove(QStringLiteral("DISPLAY"));
    return environment;
}

ProgramRun runVarnel(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VARNEL_PROGRAM), arguments);
    process.waitForFinished(20000);
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

TEST(VarnelProgram, HelpAndVersionNeedNoDisplay)
{
    QProcessEnvironment environment = serviceEnvironment(testsupport::freeTcpPort());
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const ProgramRun version = runVarnel({QStringLiteral("--version")}, environment);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.trimmed(), QStringLiteral("varnel 2.13.6"));
    const ProgramRun help = runVarnel({QStringLiteral("--help")}, environment);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("--headless")));
    EXPECT_TRUE(help.out.contains(QStringLiteral("--data-dir")));
}

TEST(VarnelProgram, RefusesToStartWithoutItsPortOrItsDataFolder)
{
    QTemporaryDir data;
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::Any, 0));
    const ProgramRun portTaken = runVarnel({QStringLiteral("--headless"), QStringLiteral("--data-dir"), data.path()},
                                    serviceEnvironment(squatter.serverPort()));
    EXPECT_NE(portTaken.exitCode, 0);
    EXPECT_TRUE(portTaken.err.contains(QStringLiteral("TCP port %1").arg(squatter.serverPort()))) << qPrintable(portTaken.err);

    const QString missing = data.filePath(QStringLiteral("no-such-folder"));
    const ProgramRun noFolder = runVarnel({QStringLiteral("--headless"), QStringLiteral("--data-dir"), missing},
                                   serviceEnvironment(testsupport::freeTcpPort()));
    EXPECT_NE(noFolder.exitCode, 0);
    EXPECT_TRUE(noFolder.err.contains(missing)) << qPrintable(noFolder.err);
}

TEST(VarnelProgram, ServesUntilSigtermThenExitsCleanly)
{
    QTemporaryDir data;
    QProcess service;
    service.setProcessEnvironment(serviceEnvironment(testsupport::freeTcpPort()));
    service.start(QStringLiteral(VARNEL_PROGRAM), {QStringLiteral("--headless"), QStringLiteral("--data-dir"), data.path()});
    ASSERT_TRUE(service.waitForStarted());
    // The first memo line says the ks710mgr server started: the engine is up.
    ASSERT_TRUE(service.waitForReadyRead(20000)) << qPrintable(QString::fromLocal8Bit(service.readAllStandardError()));
    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    ASSERT_TRUE(service.waitForFinished(20000));
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0);
}

} // namespace
