#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>
#include <QHttpServerResponder>
#include <QPointer>
#include <QString>

#include <functional>
#include <list>
#include <memory>

class ApiConnectionGuard;
class Engine;
class JobActions;
class ServiceApiReports;
class QHttpServerRequest;
class QTcpSocket;
struct JobSnapshot;

// The engine over HTTP: the terminal list, the memo, jobs, the screen-image action and the
// metrics, as JSON (the metrics as Prometheus text). Every request but a loopback /metrics needs
// the bearer token kept in "api-token" in the data folder.
//
// Runs on the engine's thread: handlers only read snapshots or hand work to the job runner.
class ServiceApi : public QAbstractHttpServer
{
    Q_OBJECT

public:
    static constexpr char kTokenFileName[] = "api-token";
    static constexpr int kTokenBytes = 32;
    static constexpr qint64 kMaxBodyBytes = 1024 * 1024;
    static constexpr int kMaxLogLines = 1000;      // one reply holds at most the whole memo
    static constexpr int kMaxFileNameLength = 255; // longest name the Images folder's file system allows

    // Prometheus text of the metrics; set by whoever owns them.
    using MetricsText = std::function<QByteArray()>;

    ServiceApi(Engine &engine, JobActions &actions, QObject *parent = nullptr);
    ~ServiceApi() override;

    void setMetrics(MetricsText metrics) { m_metrics = std::move(metrics); }

    // "[HOST:]PORT", loopback when no host is given. False with a reason for anything else.
    static bool parseListenAddress(const QString &text, QHostAddress *address, quint16 *port, QString *error);
    // The token of the data folder, created owner-only from random bytes when there is none.
    static QByteArray loadOrCreateToken(const QString &dataDir, QString *error);
    // Compares without stopping at the first difference, so the time taken tells nothing.
    static bool isSameToken(const QByteArray &given, const QByteArray &expected);

    // Reads or creates the token and listens. False with a reason.
    bool start(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const { return m_port; }
    // How long a connection may stay silent, and how long one request may take to arrive, before
    // the connection is closed.
    void setTimeoutsMs(int idleMs, int requestMs);
    bool isLoopback() const { return m_isLoopback; }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Reply;
    // A request whose answer waits for a job (a report read on a worker).
    struct Waiting
    {
        QPointer<QTcpSocket> socket;
        QHttpServerResponder responder;
        qint64 job = 0;
        std::function<Reply(const JobSnapshot &job)> whenDone;
        QString path; // counted by route when answered
    };
    static void write(QHttpServerResponder &responder, const Reply &reply);
    void answerFinishedJobs();
    Reply route(const QHttpServerRequest &request);
    Reply terminals();
    Reply log(const QHttpServerRequest &request);
    Reply job(const QString &idText, bool cancels);
    Reply action(const QStringList &segments, const QHttpServerRequest &request);

    Engine &m_engine;
    JobActions &m_actions;
    MetricsText m_metrics;
    ApiConnectionGuard *m_listener = nullptr;
    std::unique_ptr<ServiceApiReports> m_reports;
    std::list<Waiting> m_waiting;
    QByteArray m_token;
    quint16 m_port = 0;
    bool m_isLoopback = true;
};
