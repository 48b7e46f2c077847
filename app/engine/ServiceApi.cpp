#include "engine/ServiceApi.h"

#include "core/OperationsMetrics.h"

#include "engine/ApiConnectionGuard.h"
#include "engine/ConsoleFiles.h"
#include "engine/ConsoleHub.h"
#include "engine/ConsoleSessions.h"
#include "engine/ServiceEvents.h"
#include "engine/TerminalPresence.h"
#include "engine/Engine.h"
#include "engine/FontActions.h"
#include "engine/JobActions.h"
#include "engine/JobRunner.h"
#include "engine/ServiceApiAdverts.h"
#include "engine/ServiceApiGroups.h"
#include "engine/ServiceApiComposer.h"
#include "engine/ServiceApiDatabases.h"
#include "engine/ServiceApiFonts.h"
#include "engine/ServiceApiMedia.h"
#include "engine/ServiceApiReports.h"
#include "engine/ServiceApiImages.h"
#include "engine/ServiceApiSession.h"
#include "engine/ServiceApiSettings.h"

#include "core/DriverLink.h"
#include "core/Ks740Link.h"
#include "core/ScreenMirror.h"
#include "core/Windows1252.h"
#include "content/AdvertLists.h"
#include "content/ImagesFolder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUrlQuery>

#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kOk = 200;
constexpr int kAccepted = 202;
constexpr int kBadRequest = 400;
constexpr int kUnauthorized = 401;
constexpr int kForbidden = 403;
constexpr int kNotFound = 404;
constexpr int kMethodNotAllowed = 405;
constexpr int kConflict = 409;
constexpr int kPayloadTooLarge = 413;
constexpr int kTooManyRequests = 429;
constexpr int kServerError = 500;
constexpr qint64 kMaxPreImageListBytes = 1 << 20; // read for the screen mirror
constexpr int kTableRows = 256;
constexpr int kMaxNumberDigits = 18; // any count or id fits a qint64 with room to spare

// A decimal number of at most kMaxNumberDigits digits, nothing else; -1 otherwise.
qint64 parseCount(const QString &text)
{
    if (text.isEmpty() || text.size() > kMaxNumberDigits)
        return -1;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    return text.toLongLong();
}

QJsonObject jobJson(const JobSnapshot &job)
{
    QJsonArray failed;
    for (const QString &name : job.failed)
        failed.append(name);
    QJsonObject object{{QStringLiteral("id"), job.id},
                       {QStringLiteral("action"), job.action},
                       {QStringLiteral("terminal"), job.terminal.text()},
                       {QStringLiteral("state"), jobStateName(job.state)},
                       {QStringLiteral("done"), job.done},
                       {QStringLiteral("total"), job.total},
                       {QStringLiteral("bytes"), job.bytes},
                       {QStringLiteral("totalBytes"), job.totalBytes},
                       {QStringLiteral("error"), job.error},
                       {QStringLiteral("failed"), failed},
                       {QStringLiteral("current"), job.currentFile.isEmpty()
                                                       ? QJsonValue()
                                                       : QJsonObject{{QStringLiteral("file"), job.currentFile},
                                                                     {QStringLiteral("percent"), job.percent}}},
                       {QStringLiteral("result"), job.result},
                       {QStringLiteral("cancellable"), !job.isFinished() && job.isCancellable}};
    return object;
}
} // namespace

struct ServiceApi::Reply
{
    int status = kOk;
    QByteArray body;
    QByteArray contentType = "application/json";
    QByteArray allow;
    // Not 0: the answer waits for this job, and once it has finished `whenDone` gives it.
    qint64 waitsForJob = 0;
    std::function<Reply(const JobSnapshot &job)> whenDone{};
    std::vector<std::pair<QByteArray, QByteArray>> headers{};

    static Reply from(ConsoleAnswer answer)
    {
        Reply reply{answer.status, std::move(answer.body), std::move(answer.contentType), {}, answer.waitsForJob, {},
                    std::move(answer.headers)};
        if (answer.whenDone)
            reply.whenDone = [whenDone = std::move(answer.whenDone)](const JobSnapshot &job) {
                return from(whenDone(job));
            };
        return reply;
    }

    static Reply json(int status, const QJsonDocument &document)
    {
        return Reply{status, document.toJson(QJsonDocument::Compact), "application/json", {}, 0, {}};
    }
    static Reply json(int status, const QJsonObject &object) { return json(status, QJsonDocument(object)); }
    static Reply error(int status, const QString &text)
    {
        return json(status, QJsonObject{{QStringLiteral("error"), text}});
    }
    static Reply methodNotAllowed(const QByteArray &allowed)
    {
        Reply reply = error(kMethodNotAllowed,
                            QStringLiteral("method not allowed; allowed: ") + QString::fromLatin1(allowed));
        reply.allow = allowed;
        return reply;
    }
};

namespace {
QLoggingCategory::CategoryFilter previousLogFilter = nullptr;

// The HTTP server warns about what clients send (an upgrade it is not to take): no client may
// write to the journal at will.
void quietHttpServer(QLoggingCategory *category)
{
    if (previousLogFilter)
        previousLogFilter(category);
    if (qstrncmp(category->categoryName(), "qt.httpserver", 13) == 0)
        category->setEnabled(QtWarningMsg, false);
}
} // namespace

ServiceApi::ServiceApi(Engine &engine, JobActions &actions, QObject *parent)
    : QAbstractHttpServer(parent), m_engine(engine), m_actions(actions),
      m_listener(new ApiConnectionGuard(
          kMaxBodyBytes,
          [this](const QByteArray &, const QByteArray &path, const QByteArray &authorization,
                 const QByteArray &cookie) { return isAuthorized(path, authorization, cookie); },
          this)),
      m_reports(std::make_unique<ServiceApiReports>(engine)), m_sessions(std::make_unique<ConsoleSessions>()),
      m_files(std::make_unique<ConsoleFiles>())
{
    connect(&engine, &Engine::jobFinished, this, &ServiceApi::answerFinishedJobs);
    m_listener->setLargerBodyFor(ServiceApiImages::kPathPrefix, ServiceApiImages::kMaxBytes);
    m_events = new ServiceEvents(
        engine.console().events(),
        [&engine] { return QJsonObject{{QStringLiteral("terminals"), engine.console().presence().rowsJson()}}; }, this);
    static std::once_flag quiet;
    std::call_once(quiet, [] { previousLogFilter = QLoggingCategory::installFilter(quietHttpServer); });
}

ServiceApi::~ServiceApi() = default;

bool ServiceApi::parseListenAddress(const QString &text, QHostAddress *address, quint16 *port, QString *error)
{
    QString host = QStringLiteral("127.0.0.1");
    QString portText = text;
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = text.left(colon);
        portText = text.mid(colon + 1);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        if (host == QLatin1String("localhost"))
            host = QStringLiteral("127.0.0.1");
    }
    const qint64 number = parseCount(portText);
    if (number < 1 || number > 65535) {
        *error = QStringLiteral("--api \"%1\": the port must be a number from 1 to 65535").arg(text);
        return false;
    }
    QHostAddress parsed;
    if (!parsed.setAddress(host)) {
        *error = QStringLiteral("--api \"%1\": \"%2\" is not an IP address").arg(text, host);
        return false;
    }
    *address = parsed;
    *port = static_cast<quint16>(number);
    return true;
}

QByteArray ServiceApi::loadOrCreateToken(const QString &dataDir, QString *error)
{
    const QString path = QDir(dataDir).filePath(QLatin1String(kTokenFileName));
    const QByteArray nativePath = QFile::encodeName(path);
    // Created owner-only from the start: never a moment where another user could read it.
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        QByteArray raw(kTokenBytes, Qt::Uninitialized);
        QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(raw.data()),
                                             reinterpret_cast<quint32 *>(raw.data() + raw.size()));
        const QByteArray token = raw.toHex();
        const QByteArray line = token + '\n';
        const bool isWritten = ::write(fd, line.constData(), static_cast<size_t>(line.size())) == line.size()
                               && ::fsync(fd) == 0;
        ::close(fd);
        if (!isWritten) {
            ::unlink(nativePath.constData());
            *error = QStringLiteral("cannot write the API token file %1").arg(path);
            return QByteArray();
        }
        return token;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the API token file %1: %2").arg(path, file.errorString());
        return QByteArray();
    }
    // A token others could read is no secret: it becomes owner-only, or is not used.
    struct stat info
    {};
    if (::fstat(file.handle(), &info) != 0
        || ((info.st_mode & 077) != 0 && ::fchmod(file.handle(), info.st_mode & 0700) != 0)) {
        *error = QStringLiteral("the API token file %1 is readable by others and cannot be made owner-only").arg(path);
        return QByteArray();
    }
    const QByteArray token = file.read(4096).trimmed();
    if (token.size() < kTokenBytes) {
        *error = QStringLiteral("the API token file %1 holds fewer than %2 characters").arg(path).arg(kTokenBytes);
        return QByteArray();
    }
    return token;
}

bool ServiceApi::isSameToken(const QByteArray &given, const QByteArray &expected)
{
    if (expected.isEmpty())
        return false;
    // Every byte of the longer text is looked at whatever the others hold.
    const qsizetype length = std::max(given.size(), expected.size());
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (qsizetype i = 0; i < length; ++i) {
        const auto a = static_cast<unsigned char>(i < given.size() ? given[i] : 0);
        const auto b = static_cast<unsigned char>(i < expected.size() ? expected[i] : 0);
        difference |= static_cast<unsigned>(a ^ b);
    }
    return difference == 0;
}

bool ServiceApi::start(const QHostAddress &address, quint16 port, QString *error)
{
    m_token = loadOrCreateToken(m_engine.dataDir(), error);
    if (m_token.isEmpty())
        return false;
    m_isLoopback = address.isLoopback();
    if (!m_listener->listen(address, port)) {
        *error = QStringLiteral("cannot listen for the API on %1 port %2").arg(address.toString()).arg(port);
        return false;
    }
    m_port = m_listener->serverPort();
    bind(m_listener);
    return true;
}

void ServiceApi::setTimeoutsMs(int idleMs, int requestMs) { m_listener->setTimeoutsMs(idleMs, requestMs); }

bool ServiceApi::isAuthorized(const QByteArray &path, const QByteArray &authorization, const QByteArray &cookie) const
{
    if (path == "/metrics" && m_isLoopback)
        return true;
    // The console's pages hold no secret, and signing in is how a browser gets its session.
    if (path == "/" || path.startsWith("/console/") || path == "/api/v1/session")
        return true;
    return hasBearerToken(authorization) || m_sessions->find(cookie, false).has_value();
}

bool ServiceApi::hasBearerToken(const QByteArray &authorization) const
{
    // The scheme's name is case-insensitive.
    static const QByteArray bearer = "bearer ";
    return authorization.size() > bearer.size()
           && authorization.left(bearer.size()).compare(bearer, Qt::CaseInsensitive) == 0
           && isSameToken(authorization.mid(bearer.size()).trimmed(), m_token);
}

std::optional<ServiceApi::Reply> ServiceApi::refusedForCsrf(const QHttpServerRequest &request)
{
    const auto method = request.method();
    if (method == QHttpServerRequest::Method::Get || method == QHttpServerRequest::Method::Head
        || hasBearerToken(request.value("Authorization")))
        return std::nullopt;
    const std::optional<ConsoleSessions::Session> session = m_sessions->find(request.value("Cookie"), false);
    // Signing in needs no session; without one the route itself answers 401.
    if (!session)
        return std::nullopt;
    if (isSameToken(request.value("X-CSRF-Token"), session->csrf))
        return std::nullopt;
    return Reply::error(kForbidden, QStringLiteral("csrf token missing or wrong"));
}

void ServiceApi::write(QHttpServerResponder &responder, const Reply &reply, bool isLast)
{
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    responder.writeHeader("Content-Type", reply.contentType);
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    for (const QByteArray &line : ApiConnectionGuard::kSecurityHeaders.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            responder.writeHeader(line.left(colon), line.mid(colon + 1).trimmed());
    }
    for (const auto &[name, value] : reply.headers)
        responder.writeHeader(name, value);
    if (!reply.allow.isEmpty())
        responder.writeHeader("Allow", reply.allow);
    if (reply.status == kUnauthorized)
        responder.writeHeader("WWW-Authenticate", "Bearer");
    if (isLast)
        responder.writeHeader("Connection", "close");
    responder.writeBody(reply.body);
}

bool ServiceApi::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // What the guard refused or dropped is answered by it, or not at all.
    if (!m_listener->takeForwarded(socket))
        return true;
    // The event stream keeps its connection: only on one with no answers still to come before it.
    const auto waiting = m_answers.find(socket);
    if (request.url().path() == QLatin1String(ServiceEvents::kPath) && request.method() == QHttpServerRequest::Method::Get
        && (waiting == m_answers.end() || waiting->second.empty())
        && isAuthorized(ServiceEvents::kPath, request.value("Authorization"), request.value("Cookie"))) {
        OperationsMetrics::apiRequest(request.url().path(), kOk);
        m_listener->becomeStream(socket);
        m_events->subscribe(socket, request.value("Last-Event-ID"));
        return true;
    }
    Reply reply = route(request);
    auto [line, isNew] = m_answers.try_emplace(socket);
    if (isNew) {
        // A child tells of the socket's end even once the HTTP server has cut the socket's signals.
        auto *tracker = new QObject(socket);
        connect(tracker, &QObject::destroyed, this, [this, socket] { m_answers.erase(socket); });
    }
    Pending pending{makeResponder(request, socket), nullptr, reply.waitsForJob, std::move(reply.whenDone),
                    request.url().path()};
    if (reply.waitsForJob == 0)
        pending.reply = std::make_shared<Reply>(std::move(reply));
    line->second.push_back(std::move(pending));
    // A job waited for may have finished before its answer was queued here.
    if (line->second.back().job != 0)
        answerFinishedJobs();
    else
        writeReadyAnswers(socket);
    return true;
}

void ServiceApi::writeReadyAnswers(QTcpSocket *socket)
{
    const auto line = m_answers.find(socket);
    if (line == m_answers.end())
        return;
    std::deque<Pending> &answers = line->second;
    while (!answers.empty() && answers.front().reply) {
        const bool isLast = m_listener->isLastAnswer(socket);
        OperationsMetrics::apiRequest(answers.front().path, answers.front().reply->status);
        write(answers.front().responder, *answers.front().reply, isLast);
        answers.pop_front();
        m_listener->answered(socket);
        if (isLast) {
            answers.clear();
            return;
        }
    }
}

void ServiceApi::answerFinishedJobs()
{
    std::vector<QTcpSocket *> ready;
    for (auto &[socket, answers] : m_answers) {
        for (Pending &pending : answers) {
            if (pending.reply)
                continue;
            const std::optional<JobSnapshot> job = m_engine.jobs().snapshot(pending.job);
            if (job && !job->isFinished())
                continue;
            pending.reply = std::make_shared<Reply>(
                job ? pending.whenDone(*job)
                    : Reply::error(kServerError, QStringLiteral("job %1 is no longer known").arg(pending.job)));
        }
        if (!answers.empty() && answers.front().reply)
            ready.push_back(socket);
    }
    for (QTcpSocket *socket : ready)
        writeReadyAnswers(socket);
}

void ServiceApi::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Reached for what the guard refused (an upgrade behind another request in one packet): the
    // guard gives its one answer.
    if (!m_listener->takeForwarded(socket))
        return;
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

ServiceApi::Reply ServiceApi::route(const QHttpServerRequest &request)
{
    const QString path = request.url().path();
    const auto method = request.method();
    const bool isGet = method == QHttpServerRequest::Method::Get;

    if (ConsoleFiles::isConsolePath(path))
        return isGet ? Reply::from(m_files->answer(path, request.value("Accept-Encoding"))) : Reply::methodNotAllowed("GET");
    const bool isMetrics = path == QLatin1String("/metrics");
    const QByteArray cookie = request.value("Cookie");
    if (!isAuthorized(path.toUtf8(), request.value("Authorization"), cookie))
        return Reply::error(kUnauthorized, QStringLiteral("missing or wrong bearer token"));
    if (const std::optional<Reply> refused = refusedForCsrf(request))
        return *refused;
    m_sessions->find(cookie, true); // a request made with the session keeps it alive
    if (const qint64 limit = m_listener->maxBodyBytesFor(path.toUtf8()); request.body().size() > limit)
        return Reply::error(kPayloadTooLarge, QStringLiteral("body: larger than %1 bytes").arg(limit));
    if (isMetrics) {
        if (!isGet)
            return Reply::methodNotAllowed("GET");
        return Reply{kOk, m_metrics ? m_metrics() : QByteArray(), "text/plain; version=0.0.4; charset=utf-8", {}, 0, {}};
    }

    static const QString prefix = QStringLiteral("/api/v1/");
    if (!path.startsWith(prefix))
        return Reply::error(kNotFound, QStringLiteral("no such resource"));
    const QStringList segments = path.mid(prefix.size()).split(QLatin1Char('/'));
    const QString &head = segments.first();
    if (std::optional<ConsoleAnswer> session = ServiceApiSession::route({m_engine, *m_sessions, m_token, m_isTls},
                                                                        request, segments))
        return Reply::from(std::move(*session));
    if (std::optional<ConsoleAnswer> images = ServiceApiImages::route(m_engine.dataDir(), request, segments))
        return Reply::from(std::move(*images));
    if (segments.size() == 1 && head == QLatin1String("events"))
        return isGet ? Reply::error(kConflict, QStringLiteral("events: open the stream on a connection of its own"))
                     : Reply::methodNotAllowed("GET");
    if (segments.size() == 4 && head == QLatin1String("terminals") && segments[3] == QLatin1String("screen.png"))
        return isGet ? screen(segments, request) : Reply::methodNotAllowed("GET");
    if (const std::optional<Reply> busy = refusedForQueue(segments, method))
        return *busy;
    if (std::optional<GroupsApiAnswer> groups = groupsApiRoute(m_engine, request, segments)) {
        Reply reply{groups->status, groups->bytes(), groups->type(), groups->allow, groups->waitsForJob, {}};
        if (groups->whenDone)
            reply.whenDone = [whenDone = std::move(groups->whenDone)](const JobSnapshot &job) {
                const GroupsApiAnswer done = whenDone(job);
                return Reply{done.status, done.bytes(), done.type(), done.allow, 0, {}};
            };
        return reply;
    }
    if (std::optional<ServiceApiReports::Answer> answer = m_reports->handle(segments, request)) {
        Reply reply{answer->status, answer->body, answer->contentType, {}, answer->waitsForJob, {}};
        if (answer->whenDone)
            reply.whenDone = [whenDone = std::move(answer->whenDone)](const JobSnapshot &job) {
                const ServiceApiReports::Answer done = whenDone(job);
                return Reply{done.status, done.body, done.contentType, {}, 0, {}};
            };
        return reply;
    }
    if (segments.size() == 1
        && (head == QLatin1String("terminals") || head == QLatin1String("log") || head == QLatin1String("version"))) {
        if (!isGet)
            return Reply::methodNotAllowed("GET");
        if (head == QLatin1String("terminals"))
            return terminals();
        if (head == QLatin1String("log"))
            return log(request);
        return Reply::json(kOk, QJsonObject{{QStringLiteral("version"), QCoreApplication::applicationVersion()},
                                            {QStringLiteral("api"), 1}});
    }
    if (segments.size() == 2 && head == QLatin1String("jobs")) {
        if (isGet)
            return job(segments[1], false);
        if (method == QHttpServerRequest::Method::Delete)
            return job(segments[1], true);
        return Reply::methodNotAllowed("GET, DELETE");
    }
    if (ServiceApiDatabases::handles(segments)) {
        const ServiceApiDatabases::Answer answer = ServiceApiDatabases(m_engine).handle(method, segments,
                                                                                        request.body());
        Reply reply = Reply::json(answer.status, answer.body);
        reply.allow = answer.allow;
        return reply;
    }
    if (const std::optional<ApiAnswer> answer = advertRoute(
            m_engine.adverts(), segments, method == QHttpServerRequest::Method::Post, request.body())) {
        if (answer->status == kMethodNotAllowed)
            return Reply::methodNotAllowed("POST");
        return Reply::json(answer->status, answer->body);
    }
    if (const std::optional<MediaApiAnswer> media = mediaApiRoute(m_engine.media(), request))
        return Reply{media->status, QJsonDocument(media->body).toJson(QJsonDocument::Compact), "application/json",
                     media->allow};
    if (segments.size() == 2 && head == QLatin1String("broadcast")) {
        if (method != QHttpServerRequest::Method::Post)
            return Reply::methodNotAllowed("POST");
        if (const auto reply = composerApiAction(m_engine, JobTerminal{}, segments[1], request.body()))
            return Reply::json(reply->status, reply->body);
        return Reply::error(kNotFound, QStringLiteral("no action %1").arg(segments[1].left(32)));
    }
    if (const auto fonts = ServiceApiFonts::route(m_engine.fonts(), request, segments))
        return Reply{fonts->status, QJsonDocument(fonts->body).toJson(QJsonDocument::Compact), "application/json",
                     fonts->allow};
    if (const auto settings = ServiceApiSettings::route(m_actions, request, segments)) {
        Reply reply = Reply::json(settings->status, settings->body);
        reply.allow = settings->allow;
        return reply;
    }
    if (segments.size() == 4 && head == QLatin1String("terminals")) {
        if (method != QHttpServerRequest::Method::Post)
            return Reply::methodNotAllowed("POST");
        return action(segments, request);
    }
    return Reply::error(kNotFound, QStringLiteral("no such resource"));
}

std::optional<ServiceApi::Reply> ServiceApi::refusedForQueue(const QStringList &segments,
                                                              QHttpServerRequest::Method method)
{
    // Reading state and cancelling never wait for room; everything else may start a job.
    const QString &head = segments.first();
    const bool isGet = method == QHttpServerRequest::Method::Get;
    if (head == QLatin1String("jobs") || (isGet && segments.size() == 1))
        return std::nullopt;
    JobTerminal terminal;
    if (head == QLatin1String("terminals") && segments.size() >= 3)
        terminal = JobTerminal::fromPath(segments[1], segments[2]).value_or(JobTerminal{});
    if (m_engine.jobs().hasRoomFor(terminal))
        return std::nullopt;
    return Reply::error(kTooManyRequests, terminal.library == JobTerminal::Library::None
                                              ? QStringLiteral("jobs: too many queued; try again later")
                                              : QStringLiteral("jobs: too many queued for %1; try again later")
                                                    .arg(terminal.text()));
}

ServiceApi::Reply ServiceApi::terminals()
{
    return Reply::json(kOk, QJsonDocument(m_engine.console().presence().rowsJson()));
}

ServiceApi::Reply ServiceApi::log(const QHttpServerRequest &request)
{
    qint64 after = 0;
    for (const auto &[key, value] : request.query().queryItems(QUrl::FullyDecoded)) {
        if (key != QLatin1String("after"))
            return Reply::error(kBadRequest, QStringLiteral("%1: unknown query field").arg(key.left(64)));
        after = parseCount(value);
        if (after < 0)
            return Reply::error(kBadRequest, QStringLiteral("after: a line number from 0 is expected"));
    }
    qint64 next = 0;
    QJsonArray lines;
    for (const EventLog::NumberedLine &line : m_engine.eventLog().memoLinesAfter(after, kMaxLogLines, &next))
        lines.append(QJsonObject{{QStringLiteral("n"), line.n}, {QStringLiteral("text"), line.text}});
    return Reply::json(kOk, QJsonObject{{QStringLiteral("lines"), lines}, {QStringLiteral("next"), next}});
}

ServiceApi::Reply ServiceApi::job(const QString &idText, bool cancels)
{
    const qint64 id = parseCount(idText);
    JobRunner &jobs = m_engine.jobs();
    if (cancels && id > 0) {
        const std::optional<JobSnapshot> before = jobs.snapshot(id);
        if (before && before->state == JobState::Running && !before->isCancellable)
            return Reply::error(kConflict,
                                QStringLiteral("job %1 has begun sending and goes on to its end").arg(id));
    }
    if (id <= 0 || (cancels && !jobs.cancel(id)))
        return Reply::error(kNotFound, QStringLiteral("no job %1").arg(idText.left(32)));
    const std::optional<JobSnapshot> snapshot = jobs.snapshot(id);
    if (!snapshot)
        return Reply::error(kNotFound, QStringLiteral("no job %1").arg(idText.left(32)));
    QJsonObject object = jobJson(*snapshot);
    if (const QString file = m_reports->fileOf(id); !file.isEmpty())
        object.insert(QStringLiteral("file"), QFileInfo(file).fileName());
    return Reply::json(kOk, object);
}

ServiceApi::Reply ServiceApi::screen(const QStringList &segments, const QHttpServerRequest &request)
{
    // terminals/{library}/{id}/screen.png[?size=thumb]
    const QString size = request.query().queryItemValue(QStringLiteral("size"));
    if (!size.isEmpty() && size != QLatin1String("thumb"))
        return Reply::error(kBadRequest, QStringLiteral("size: \"thumb\" or none"));
    const std::optional<JobTerminal> named = JobTerminal::fromPath(segments[1], segments[2]);
    const auto noTerminal = [&segments] {
        return Reply::error(kNotFound,
                            QStringLiteral("no terminal %1/%2").arg(segments[1].left(16), segments[2].left(16)));
    };
    if (!named)
        return noTerminal();
    QImage image;
    if (named->library == JobTerminal::Library::Ks740) {
        Ks740Link &link = m_engine.ks740();
        const int connection = link.connectionOf(named->id);
        if (connection == 0)
            return noTerminal();
        const Ks740Model model = Ks740Link::modelFromCode(link.modelOf(named->id));
        // Stored pictures and media by the names Varnel sent them under, from its Images folder.
        const ImagesFolder images(m_engine.dataDir());
        const auto pictures = [this, &images, model](int number, const QByteArray &mediaName) {
            if (number < 0) {
                const QString name = Windows1252::decode(mediaName);
                return images.existingFile(name.mid(std::max(name.lastIndexOf(QLatin1Char('\\')),
                                                             name.lastIndexOf(QLatin1Char('/')))
                                                    + 1));
            }
            // The pre-image list file Varnel last sent, as the settings choose it.
            QFile list(QDir(m_engine.dataDir())
                           .filePath(QString::fromLatin1(m_engine.settings().ckTxtPre
                                                             ? AdvertLists::kPreImageListTxt
                                                             : AdvertLists::kPreImageListDatabase)));
            if (!list.open(QIODevice::ReadOnly))
                return QString();
            const QStringList names = AdvertLists::parsePreImageList(list.read(kMaxPreImageListBytes)).names;
            const int index = model == Ks740Model::Kv760M ? number - 1 : number; // a KV760-M counts from 1
            return index >= 0 && index < names.size() ? images.existingFile(names[index]) : QString();
        };
        image = ScreenMirror::instance().draw(ScreenMirror::Library::Ks740, named->id, connection,
                                              Ks740Link::screenSize(model), false, pictures);
    } else {
        DriverLink *link = m_engine.driver();
        const int connection = link ? link->connectionOf(named->id) : 0;
        if (connection == 0)
            return noTerminal();
        // KV750 / KV770: a 128 x 64 picture; the others show two text lines.
        const int model = link->iTypeTerm(named->id);
        const QSize screenSize = model == 750 || model == 770 ? QSize(128, 64) : QSize(160, 40);
        image = ScreenMirror::instance().draw(ScreenMirror::Library::Driver, named->id, connection, screenSize, true);
    }
    if (!size.isEmpty())
        image = image.convertToFormat(QImage::Format_RGB32)
                    .scaled(QSize(160, 120).boundedTo(image.size()), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Reply{kOk, png, "image/png", {}, 0, {}};
}

ServiceApi::Reply ServiceApi::action(const QStringList &segments, const QHttpServerRequest &request)
{
    // terminals/{library}/{id}/{action}
    const std::optional<JobTerminal> named = JobTerminal::fromPath(segments[1], segments[2]);
    if (!named)
        return Reply::error(kNotFound,
                            QStringLiteral("no terminal %1/%2").arg(segments[1].left(16), segments[2].left(16)));
    const JobTerminal terminal = *named;
    if (const auto reply = composerApiAction(m_engine, terminal, segments[3], request.body()))
        return Reply::json(reply->status, reply->body);
    if (segments[3] != QLatin1String("screen"))
        return Reply::error(kNotFound, QStringLiteral("no action %1").arg(segments[3].left(32)));

    const QByteArray body = request.body();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return Reply::error(kBadRequest, QStringLiteral("body: a JSON object is expected"));
    const QJsonObject fields = document.object();
    for (auto it = fields.begin(); it != fields.end(); ++it)
        if (it.key() != QLatin1String("file"))
            return Reply::error(kBadRequest, QStringLiteral("%1: unknown field").arg(it.key().left(64)));
    const QJsonValue file = fields.value(QStringLiteral("file"));
    if (!file.isString())
        return Reply::error(kBadRequest, QStringLiteral("file: a file name (text) is expected"));
    if (file.toString().isEmpty() || file.toString().size() > kMaxFileNameLength)
        return Reply::error(kBadRequest, QStringLiteral("file: from 1 to %1 characters").arg(kMaxFileNameLength));

    const JobActions::Submission submission = m_actions.sendScreenImage(terminal, file.toString());
    switch (submission.refusal) {
    case JobActions::Submission::Refusal::None:
        return Reply::json(kAccepted, QJsonObject{{QStringLiteral("job"), submission.job}});
    case JobActions::Submission::Refusal::UnknownTerminal: return Reply::error(kNotFound, submission.error);
    case JobActions::Submission::Refusal::BadField: break;
    }
    return Reply::error(kBadRequest, submission.field + QStringLiteral(": ") + submission.error);
}
