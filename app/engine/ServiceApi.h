#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QString>

#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <optional>

class ApiConnectionGuard;
class ConsoleFiles;
class ConsoleSessions;
class ServiceEvents;
class Engine;
class JobActions;
class QHttpServerRequest;
class QTcpSocket;
struct ApiContext;
struct ApiReply;
struct JobSnapshot;

// The engine over HTTP, the transport: the token, the body budget, the route table's answer for each
// request (apiRoutes(): who answers which path), answers written in request order and answers that
// wait for a job. Every request but a loopback /metrics needs the bearer token kept in "api-token"
// in the data folder.
//
// Runs on the engine's thread: handlers only read snapshots or hand work to the job runner.
class ServiceApi : public QAbstractHttpServer
{
    Q_OBJECT

public:
    static constexpr char kTokenFileName[] = "api-token";
    static constexpr int kTokenBytes = 32;
    static constexpr qint64 kMaxBodyBytes = 1024 * 1024;

    // Prometheus text of the metrics; set by whoever owns them.
    using MetricsText = std::function<QByteArray()>;

    ServiceApi(Engine &engine, JobActions &actions, QObject *parent = nullptr);
    ~ServiceApi() override;

    void setMetrics(MetricsText metrics);

    // "[HOST:]PORT", loopback when no host is given. False with a reason for anything else.
    static bool parseListenAddress(const QString &text, QHostAddress *address, quint16 *port, QString *error);
    // The token of the data folder, created owner-only from random bytes when there is none.
    static QByteArray loadOrCreateToken(const QString &dataDir, QString *error);
    // Compares without stopping at the first difference, so the time taken tells nothing.
    static bool isSameToken(const QByteArray &given, const QByteArray &expected);

    // Serves HTTPS with the PEM certificate (chain) and private key of these files; before start().
    // False with a reason.
    bool useTls(const QString &certificateFile, const QString &keyFile, QString *error);
    bool isTls() const { return m_isTls; }
    // Reads or creates the token and listens. False with a reason.
    bool start(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const { return m_port; }
    // How long a connection may stay silent, and how long one request may take to arrive, before
    // the connection is closed.
    void setTimeoutsMs(int idleMs, int requestMs);
    bool isLoopback() const { return m_isLoopback; }
    // The connection and request limits (caps, byte budget), to tune or read.
    ApiConnectionGuard &connectionGuard() { return *m_listener; }
    // The console's signed-in browsers (their lifetimes, the wait after wrong passwords).
    ConsoleSessions &sessions() { return *m_sessions; }
    ServiceEvents &events() { return *m_events; }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    using Reply = ApiReply;
    // A request's answer in its connection's line: ready, or waiting for a job (a report read on a
    // worker) whose end gives it through `whenDone`.
    struct Pending
    {
        QHttpServerResponder responder;
        std::shared_ptr<Reply> reply;
        qint64 job = 0;
        std::function<Reply(const JobSnapshot &job)> whenDone;
        QString path; // counted by route when answered
    };
    static void write(QHttpServerResponder &responder, const Reply &reply, bool isLast);
    // Writes the connection's answers that are ready, oldest first, up to one that is not.
    void writeReadyAnswers(QTcpSocket *socket);
    void answerFinishedJobs();
    bool isAuthorized(const QByteArray &path, const QByteArray &authorization, const QByteArray &cookie) const;
    bool hasBearerToken(const QByteArray &authorization) const;
    // 403 for a change made with the session cookie that lacks the session's CSRF token.
    std::optional<Reply> refusedForCsrf(const QHttpServerRequest &request);
    Reply route(const QHttpServerRequest &request);
    void readSessionLifetimes();

    Engine &m_engine;
    std::unique_ptr<ApiContext> m_context;
    ApiConnectionGuard *m_listener = nullptr;
    std::unique_ptr<ConsoleSessions> m_sessions;
    std::unique_ptr<ConsoleFiles> m_files;
    ServiceEvents *m_events = nullptr;
    std::map<QTcpSocket *, std::deque<Pending>> m_answers; // per connection, in request order
    QByteArray m_token;
    quint16 m_port = 0;
    bool m_isLoopback = true;
    bool m_isTls = false;
};
