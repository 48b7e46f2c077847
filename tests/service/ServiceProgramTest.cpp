// The varnel program run the way systemd runs it: readiness and watchdog pings on $NOTIFY_SOCKET,
// the API up when READY=1 arrives, SIGHUP reading the configuration again, SIGTERM ending cleanly.
#include "FreeTcpPort.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The systemd side of the notify protocol: a datagram socket that collects the state lines.
class NotifySocket
{
public:
    // Binds a non-blocking datagram socket at path, the way systemd's NOTIFY_SOCKET works. A
    // failed bind is recorded, not thrown.
    explicit NotifySocket(const QString &path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copying at most sizeof sun_path - 1 bytes into the zeroed address always leaves a
        // terminating NUL.
        std::strncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path - 1);
        m_isBound = ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~NotifySocket() { ::close(m_fd); }
    bool isBound() const { return m_isBound; }

    // Drains every queued datagram; because the socket is non-blocking, recv returns -1 once the
    // queue is empty, which ends the loop. One datagram may carry several newline-separated
    // states. Lines pile up across calls, so count sees everything received so far.
    QStringList received()
    {
        char buffer[512];
        for (;;) {
            const ssize_t size = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (size <= 0)
                break;
            m_lines += QString::fromLatin1(buffer, static_cast<int>(size)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        }
        return m_lines;
    }
    int count(const QString &line) { return static_cast<int>(received().count(line)); }

private:
    QString m_path;
    int m_fd = -1;
    bool m_isBound = false;
    QStringList m_lines;
};

// Runs the event loop in 10 ms slices, checking the predicate before each one; it returns false
// once timeoutMs has passed.
bool pump(const std::function<bool()> &predicate, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

int httpStatus(quint16 port, const QString &path, const QByteArray &token)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    request.setRawHeader("Authorization", "Bearer " + token);
    QNetworkReply *reply = manager.get(request);
    // A request that has not finished within 10 s returns status 0.
    if (!pump([&] { return reply->isFinished(); }, 10000))
        return 0;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    delete reply;
    return status;
}

TEST(ServiceProgram, NotifiesSystemdPingsTheWatchdogAndReloadsOnSighup)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    NotifySocket notify(data.filePath(QStringLiteral("notify.sock")));
    ASSERT_TRUE(notify.isBound());
    const quint16 apiPort = testsupport::freeTcpPort();

    // Fresh free ports for both libraries' listeners keep parallel test runs apart. WATCHDOG_USEC
    // of 200000 is 200 ms. An inherited WATCHDOG_PID is removed because, when it is set, it must
    // name the process that pings. DISPLAY is removed as well.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KS740_PORT"), QString::number(testsupport::freeTcpPort()));
    environment.insert(QStringLiteral("KS710MGR_PORT"), QString::number(testsupport::freeTcpPort()));
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), data.filePath(QStringLiteral("notify.sock")));
    environment.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("200000"));
    environment.remove(QStringLiteral("WATCHDOG_PID"));
    environment.remove(QStringLiteral("DISPLAY"));
    QProcess service;
    service.setProcessEnvironment(environment);
    service.start(QStringLiteral(VARNEL_PROGRAM),
                  {QStringLiteral("--headless"), QStringLiteral("--data-dir"), data.path(), QStringLiteral("--api"),
                   QStringLiteral("127.0.0.1:%1").arg(apiPort)});
    ASSERT_TRUE(service.waitForStarted());

    // READY=1 must arrive exactly once before the token and the API are checked.
    ASSERT_TRUE(pump([&] { return notify.count(QStringLiteral("READY=1")) == 1; }))
        << qPrintable(QString::fromLocal8Bit(service.readAllStandardError()));
    QFile tokenFile(data.filePath(QStringLiteral("api-token")));
    ASSERT_TRUE(tokenFile.open(QIODevice::ReadOnly)) << "the token exists once READY=1 is sent";
    EXPECT_EQ(httpStatus(apiPort, QStringLiteral("/api/v1/version"), tokenFile.readAll().trimmed()), 200)
        << "the API answers once READY=1 is sent";
    ASSERT_TRUE(pump([&] { return notify.count(QStringLiteral("WATCHDOG=1")) >= 3; }))
        << "the poll loop pings about every 100 ms";

    // readAllStandardOutput returns only bytes not read before, so the output is accumulated
    // across polls.
    QString out;
    ::kill(static_cast<pid_t>(service.processId()), SIGHUP);
    ASSERT_TRUE(pump([&] {
        out += QString::fromLocal8Bit(service.readAllStandardOutput());
        return out.contains(QStringLiteral("Configuration read again from BD.ini"));
    })) << qPrintable(out);
    // A reload reports RELOADING=1 and then a second READY=1.
    EXPECT_EQ(notify.count(QStringLiteral("RELOADING=1")), 1);
    ASSERT_TRUE(pump([&] { return notify.count(QStringLiteral("READY=1")) == 2; }));
    EXPECT_EQ(service.state(), QProcess::Running) << "SIGHUP does not end the service";

    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    ASSERT_TRUE(service.waitForFinished(20000));
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0);
    EXPECT_EQ(notify.count(QStringLiteral("STOPPING=1")), 1);
}

} // namespace
