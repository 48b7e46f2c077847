/*
 * Serves the engine over HTTP. The connection guard takes each socket, holds each request to its
 * body limit and checks it with isAuthorized before handleRequest sees it. handleRequest either
 * hands an authorized GET of the event path to the event stream or routes the request through the
 * route table. Each socket's answers are queued in request order. An answer that waits for a job
 * stays empty until jobFinished lets answerFinishedJobs build it from the job's snapshot, and
 * writeReadyAnswers writes only from the front of a queue up to the first answer not yet ready.
 * start() loads the token and listens; the token, sessions and TLS flag reach handlers through the
 * context as pointers.
 */
#include "engine/ServiceApi.h"

#include "core/OperationsMetrics.h"
#include "core/SettingsRepository.h"

#include "engine/ApiConnectionGuard.h"
#include "engine/ApiRoutes.h"
#include "engine/ConsoleFiles.h"
#include "engine/ConsoleHub.h"
#include "engine/ConsoleSessions.h"
#include "engine/Engine.h"
#include "engine/JobRunner.h"
#include "engine/ServiceApiConsole.h"
#include "engine/ServiceApiCore.h"
#include "engine/ServiceApiImages.h"
#include "engine/ServiceEvents.h"
#include "engine/TerminalPresence.h"

#include <QDir>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTcpSocket>

#include <mutex>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// 1 MiB: an answer whose body is larger than this makes writeReadyAnswers hand freed heap memory
// back to the system once the answer is written.
constexpr qsizetype kLargeAnswerBytes = 1 << 20;

// The log filter that was in place before ours, so that its decisions still apply first.
QLoggingCategory::CategoryFilter previousLogFilter = nullptr;

// The HTTP server warns about what clients send (an upgrade it is not to take): no client may
// write to the journal at will.
void quietHttpServer(QLoggingCategory *category)
{
    // The earlier filter runs first, then warnings are turned off for any category whose name
    // begins with the 13 characters "qt.httpserver", sub-categories included.
    if (previousLogFilter)
        previousLogFilter(category);
    if (qstrncmp(category->categoryName(), "qt.httpserver", 13) == 0)
        category->setEnabled(QtWarningMsg, false);
}
} // namespace

// The guard gets the default body limit and a callback into isAuthorized, and is a child of this
// object.
ServiceApi::ServiceApi(Engine &engine, JobActions &actions, QObject *parent)
    : QAbstractHttpServer(parent), m_engine(engine), m_context(std::make_unique<ApiContext>(ApiContext{engine, actions, {}})),
      m_listener(new ApiConnectionGuard(
          kMaxBodyBytes,
          [this](const QByteArray &, const QByteArray &path, const QByteArray &authorization,
                 const QByteArray &cookie) { return isAuthorized(path, authorization, cookie); },
          this)),
      m_sessions(std::make_unique<ConsoleSessions>()), m_files(std::make_unique<ConsoleFiles>())
{
    // Every finished job gets a rescan of the answers still waiting.
    connect(&engine, &Engine::jobFinished, this, &ServiceApi::answerFinishedJobs);
    // Paths under the image prefix may carry bodies up to ServiceApiImages::kMaxBytes instead of
    // kMaxBodyBytes.
    m_listener->setLargerBodyFor(ServiceApiImages::kPathPrefix, ServiceApiImages::kMaxBytes);
    // The context holds pointers, not copies, so a token set by start() and a flag set by useTls
    // are seen by handlers later.
    m_context->sessions = m_sessions.get();
    m_context->token = &m_token;
    m_context->isTls = &m_isTls;
    // A new subscriber to the event stream gets the terminals' rows as they are at that moment.
    m_events = new ServiceEvents(
        engine.console().events(),
        [&engine] { return QJsonObject{{QStringLiteral("terminals"), engine.console().presence().rowsJson()}}; }, this);
    // The filter is process-wide. A second install would return quietHttpServer itself as the
    // previous filter, and it would then call itself without end, so it is installed once for all
    // instances.
    static std::once_flag quiet;
    std::call_once(quiet, [] { previousLogFilter = QLoggingCategory::installFilter(quietHttpServer); });
}

ServiceApi::~ServiceApi() = default;

void ServiceApi::setMetrics(MetricsText metrics) { m_context->metrics = std::move(metrics); }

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
    // Anything that does not come out as 1 to 65535 is refused, port 0 included.
    const qint64 number = CoreApi::parseCount(portText);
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

// O_EXCL makes creation succeed only when no file exists yet. Any failure to create, an existing
// file included, falls through to reading.
QByteArray ServiceApi::loadOrCreateToken(const QString &dataDir, QString *error)
{
    const QString path = QDir(dataDir).filePath(QLatin1String(kTokenFileName));
    const QByteArray nativePath = QFile::encodeName(path);
    // Created owner-only from the start: never a moment where another user could read it.
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // 32 random bytes become 64 hex characters. The generator fills whole 32-bit words, so
        // kTokenBytes has to stay a multiple of 4.
        QByteArray raw(kTokenBytes, Qt::Uninitialized);
        QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(raw.data()),
                                             reinterpret_cast<quint32 *>(raw.data() + raw.size()));
        const QByteArray token = raw.toHex();
        const QByteArray line = token + '\n';
        // On a short write or a failed fsync the file is removed, so the next start creates it
        // anew instead of reading a partial token.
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
    // The bits 077 are the group and other permissions. fchmod keeps only the owner's bits, so
    // 0644 becomes 0600. A failure of either fstat or fchmod refuses the token.
    if (::fstat(file.handle(), &info) != 0
        || ((info.st_mode & 077) != 0 && ::fchmod(file.handle(), info.st_mode & 0700) != 0)) {
        *error = QStringLiteral("the API token file %1 is readable by others and cannot be made owner-only").arg(path);
        return QByteArray();
    }
    // At most 4096 bytes are read and trimmed of surrounding whitespace. Any text of 32 or more
    // characters is taken as the token, so a generated 64-character one passes.
    const QByteArray token = file.read(4096).trimmed();
    if (token.size() < kTokenBytes) {
        *error = QStringLiteral("the API token file %1 holds fewer than %2 characters").arg(path).arg(kTokenBytes);
        return QByteArray();
    }
    return token;
}

// An empty expected token never matches, so before start() sets m_token every bearer is refused.
// For given "abc" and expected "abcd", the differing lengths set the difference to 1 and the
// missing byte is compared as 0: false.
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
    // On failure loadOrCreateToken has already written the reason into *error.
    m_token = loadOrCreateToken(m_engine.dataDir(), error);
    if (m_token.isEmpty())
        return false;
    // Decides whether /metrics is open without a token.
    m_isLoopback = address.isLoopback();
    readSessionLifetimes();
    if (!m_listener->listen(address, port)) {
        *error = QStringLiteral("cannot listen for the API on %1 port %2").arg(address.toString()).arg(port);
        return false;
    }
    m_port = m_listener->serverPort();
    // Only after listening succeeds does the HTTP server take the guard's connections.
    bind(m_listener);
    return true;
}

// A value in seconds becomes milliseconds, so 900 gives 900000. Zero, a negative value or a
// non-number keeps the default.
void ServiceApi::readSessionLifetimes()
{
    // BD.ini [API] SessionIdleSeconds and SessionMaxSeconds; the defaults where missing or not a number.
    const SettingsRepository settings(m_engine.dataDir());
    const auto secondsOr = [&settings](const char *key, qint64 fallbackMs) {
        bool isNumber = false;
        const qint64 seconds = settings.value(key).toLongLong(&isNumber);
        return isNumber && seconds > 0 ? seconds * 1000 : fallbackMs;
    };
    m_sessions->setLifetimes(secondsOr("SessionIdleSeconds", ConsoleSessions::kDefaultIdleMs),
                             secondsOr("SessionMaxSeconds", ConsoleSessions::kDefaultAbsoluteMs));
}

void ServiceApi::setTimeoutsMs(int idleMs, int requestMs) { m_listener->setTimeoutsMs(idleMs, requestMs); }

// Only the console's pages, the sign-in route and a loopback /metrics pass without credentials.
// Anything else needs the bearer token or a live session cookie, looked up here without renewing
// it.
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
    // The header must be longer than "bearer ", so a bare "Bearer " is refused. The prefix is
    // matched in any case and the remaining text is trimmed before the comparison.
    return authorization.size() > bearer.size()
           && authorization.left(bearer.size()).compare(bearer, Qt::CaseInsensitive) == 0
           && isSameToken(authorization.mid(bearer.size()).trimmed(), m_token);
}

// GET and HEAD change nothing and a bearer token is no cookie a browser sends by itself, so only
// changes made with a session must carry the session's CSRF token in X-CSRF-Token.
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
    return Reply::error(HttpStatus::Forbidden, QStringLiteral("csrf token missing or wrong"));
}

// Headers go out in a fixed order: type, length, the security headers, the reply's own headers,
// then Allow, WWW-Authenticate for 401, and Connection: close on a connection's last answer.
void ServiceApi::write(QHttpServerResponder &responder, const Reply &reply, bool isLast)
{
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    responder.writeHeader("Content-Type", reply.contentType);
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    // kSecurityHeaders is read as "Name: value" lines. A line with no colon, or one that starts
    // with a colon, is skipped.
    for (const QByteArray &line : ApiConnectionGuard::kSecurityHeaders.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            responder.writeHeader(line.left(colon), line.mid(colon + 1).trimmed());
    }
    for (const auto &[name, value] : reply.headers)
        responder.writeHeader(name, value);
    if (!reply.allow.isEmpty())
        responder.writeHeader("Allow", reply.allow);
    if (reply.status == HttpStatus::Unauthorized)
        responder.writeHeader("WWW-Authenticate", "Bearer");
    if (isLast)
        responder.writeHeader("Connection", "close");
    responder.writeBody(reply.body);
}

// Always returns true, so the HTTP server never answers a request itself once it reaches here.
bool ServiceApi::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // What the guard refused or dropped is answered by it, or not at all.
    if (!m_listener->takeForwarded(socket))
        return true;
    // The event stream keeps its connection: only on one with no answers still to come before it.
    const auto waiting = m_answers.find(socket);
    // The socket must have no answers still queued, so the stream cannot overtake answers owed to
    // earlier requests on the same connection.
    if (request.url().path() == QLatin1String(ServiceEvents::kPath) && request.method() == QHttpServerRequest::Method::Get
        && (waiting == m_answers.end() || waiting->second.empty())
        && isAuthorized(ServiceEvents::kPath, request.value("Authorization"), request.value("Cookie"))) {
        OperationsMetrics::apiRequest(request.url().path(), HttpStatus::Ok);
        m_listener->becomeStream(socket);
        m_events->subscribe(socket, request.value("Last-Event-ID"));
        return true;
    }
    Reply reply = route(request);
    // A socket's queue is created on its first routed request, and only then is its tracker made.
    auto [line, isNew] = m_answers.try_emplace(socket);
    if (isNew) {
        // A child tells of the socket's end even once the HTTP server has cut the socket's signals.
        auto *tracker = new QObject(socket);
        connect(tracker, &QObject::destroyed, this, [this, socket] { m_answers.erase(socket); });
    }
    // A reply that waits for a job is left null; its whenDone builds it from the job's snapshot
    // later.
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

// If the socket's queue is already gone, for example after the socket was destroyed, nothing is
// written.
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
        const bool wasLarge = answers.front().reply->body.size() > kLargeAnswerBytes;
        answers.pop_front();
        // An export's file is read whole to be sent: give its memory back once it has gone.
        if (wasLarge)
            ::malloc_trim(0);
        m_listener->answered(socket);
        // After Connection: close nothing more can go out on this socket, so the answers still
        // queued behind it are dropped.
        if (isLast) {
            answers.clear();
            return;
        }
    }
}

// Every unready answer is checked. One whose job is still running stays as it is; one whose job
// the runner no longer knows gets a 500.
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
                    : Reply::error(HttpStatus::ServerError, QStringLiteral("job %1 is no longer known").arg(pending.job)));
        }
        // Writing waits until the scan is over, so the queues are not popped or cleared while the
        // map is still being walked.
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
    // Only requests the guard forwarded get this 404.
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

// The order matters: console files are checked first without credentials, then authorization,
// CSRF, renewal of the session, the body limit of the path, the route match, the job queue's room
// and finally the handler.
ServiceApi::Reply ServiceApi::route(const QHttpServerRequest &request)
{
    const QString path = request.url().path();
    if (ConsoleFiles::isConsolePath(path))
        return request.method() == QHttpServerRequest::Method::Get
                   ? toApiReply(m_files->answer(path, request.value("Accept-Encoding")))
                   : Reply::methodNotAllowed("GET");
    const QByteArray cookie = request.value("Cookie");
    if (!isAuthorized(path.toUtf8(), request.value("Authorization"), cookie))
        return Reply::error(HttpStatus::Unauthorized, QStringLiteral("missing or wrong bearer token"));
    if (const std::optional<Reply> refused = refusedForCsrf(request))
        return *refused;
    // Renewal comes only after the credentials and the CSRF token have passed.
    m_sessions->find(cookie, true); // a request made with the session keeps it alive
    if (const qint64 limit = m_listener->maxBodyBytesFor(path.toUtf8()); request.body().size() > limit)
        return Reply::error(HttpStatus::PayloadTooLarge, QStringLiteral("body: larger than %1 bytes").arg(limit));
    const QStringList segments = pathSegments(request.url());
    ApiMatch match = matchRoute(apiRoutes(), request.method(), segments);
    if (!match.route) {
        // A path that is known under other methods gets 405 with those methods in Allow; an
        // unknown path gets 404.
        if (!match.allow.isEmpty())
            return Reply::methodNotAllowed(match.allow);
        return Reply::error(HttpStatus::NotFound, QStringLiteral("no such resource"));
    }
    const ApiRequest call(request, segments, std::move(match.captures));
    if (match.route->queue == ApiRoute::Queue::MayStartJob) {
        // A route with no library or id in its path gives a default JobTerminal, so the room is
        // checked for the queue as a whole and the first message is used.
        const JobTerminal terminal =
            JobTerminal::fromPath(call.capture("library"), call.capture("id")).value_or(JobTerminal{});
        if (!m_engine.jobs().hasRoomFor(terminal))
            return Reply::error(HttpStatus::TooManyRequests,
                                terminal.library == JobTerminal::Library::None
                                    ? QStringLiteral("jobs: too many queued; try again later")
                                    : QStringLiteral("jobs: too many queued for %1; try again later").arg(terminal.text()));
    }
    return match.route->handler(*m_context, call);
}
