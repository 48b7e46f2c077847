// The varnel program as a service: its options, its refusals and its clean stop.
#include "FreeTcpPort.h"
#include "TestPeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <sys/socket.h>

namespace {

struct ProgramRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

// KS740 listens on the given port and ks710mgr on a free port of its own; without DISPLAY the
// program cannot reach a display server.
QProcessEnvironment serviceEnvironment(std::uint16_t port)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KS740_PORT"), QString::number(port));
    environment.insert(QStringLiteral("KS710MGR_PORT"), QString::number(testsupport::freeTcpPort()));
    environment.remove(QStringLiteral("DISPLAY"));
    return environment;
}

// Waits up to 20 s for the program to exit, then reads both output streams as local 8-bit text.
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
    // With neither DISPLAY nor a platform override, these options must work without any GUI.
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
    // Port 0 lets the system pick a free port, which is then held open and handed to the program
    // as its KS740 port, so the program finds it taken.
    ASSERT_TRUE(squatter.listen(QHostAddress::Any, 0));
    const ProgramRun portTaken = runVarnel({QStringLiteral("--headless"), QStringLiteral("--data-dir"), data.path()},
                                           serviceEnvironment(squatter.serverPort()));
    EXPECT_NE(portTaken.exitCode, 0);
    EXPECT_TRUE(portTaken.err.contains(QStringLiteral("TCP port %1").arg(squatter.serverPort())))
        << qPrintable(portTaken.err);

    // A path inside the temporary folder that is never created.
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
    service.start(QStringLiteral(VARNEL_PROGRAM),
                  {QStringLiteral("--headless"), QStringLiteral("--data-dir"), data.path()});
    ASSERT_TRUE(service.waitForStarted());
    // The first memo line says the ks710mgr server started: the engine is up.
    ASSERT_TRUE(service.waitForReadyRead(20000)) << qPrintable(QString::fromLocal8Bit(service.readAllStandardError()));
    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    ASSERT_TRUE(service.waitForFinished(20000));
    // A normal exit with code 0 means the program handled SIGTERM; dying from the signal would
    // count as a crash exit.
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0);
}

TEST(VarnelProgram, SigtermEndsWithinSecondsWhileAnAnswerIsStuckOnAPeerThatStoppedReading)
{
    QTemporaryDir data;
    // A data folder with one priced product whose 320×240 picture makes each answer large enough
    // to stall on a peer that does not read.
    QDir(data.path()).mkpath(QStringLiteral("BD"));
    QDir(data.path()).mkpath(QStringLiteral("Images"));
    {
        QFile ini(data.filePath(QStringLiteral("BD.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[ODBC]\r\nDataBaseProdType=1\r\n");
        QFile prices(data.filePath(QStringLiteral("BD/pricetab.txt")));
        ASSERT_TRUE(prices.open(QIODevice::WriteOnly));
        prices.write("7891000100103|Arroz|21.90|20|60|RED|30|160|GREEN|WHITE||arroz.png||\r\n");
        QImage picture(320, 240, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        ASSERT_TRUE(picture.save(data.filePath(QStringLiteral("Images/arroz.png"))));
    }
    const std::uint16_t port = testsupport::freeTcpPort();
    QProcess service;
    service.setProcessEnvironment(serviceEnvironment(port));
    // One worker: an answer stuck in a send would hold it.
    service.start(QStringLiteral(VARNEL_PROGRAM), {QStringLiteral("--headless"), QStringLiteral("--data-dir"),
                                                   data.path(), QStringLiteral("--workers"), QStringLiteral("1")});
    ASSERT_TRUE(service.waitForStarted());
    ASSERT_TRUE(service.waitForReadyRead(20000)) << qPrintable(QString::fromLocal8Bit(service.readAllStandardError()));

    testpeer::TestPeer peer;
    ASSERT_TRUE(peer.connect(port));
    const int small = 4096; // a peer that reads nothing takes little before the answer's picture stalls
    ::setsockopt(peer.socket(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(peer.identify(testpeer::identWord(760))); // a KV760-M answer keeps no hold
    // Three scans 300 ms apart, each asking for an answer that carries the picture.
    for (int scan = 0; scan < 3; ++scan) {
        ASSERT_TRUE(peer.sendBarcode("7891000100103"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the answers' pictures fill the socket

    QElapsedTimer stopping;
    stopping.start();
    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    ASSERT_TRUE(service.waitForFinished(15000)) << "still running 15 s after SIGTERM";
    // 8 s is stricter than the 15 s wait above, so a stop that finishes but is slow still fails;
    // the time counts from just before the signal.
    EXPECT_LT(stopping.elapsed(), 8000);
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0);
}

} // namespace
