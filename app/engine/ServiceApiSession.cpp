/*
 * Serves /api/v1/session and /api/v1/operator-password. route picks a handler from the single path
 * segment and the method, and each handler gives back a ConsoleAnswer. Signing in with the API
 * token answers at once. Any other password check, and every password write, goes to the engine's
 * job runner instead. In that case the answer carries the submitted job in waitsForJob and a
 * whenDone callback that builds the final reply from the job's snapshot. The callbacks capture
 * pointers to the sessions, engine and token, so those objects must outlive the job. Wrong and
 * right sign-ins are reported per peer address to ConsoleSessions, whose waitMs then decides
 * whether the next attempt must wait.
 */
#include "engine/ServiceApiSession.h"

#include "core/EventLog.h"
#include "core/PasswordStore.h"
#include "engine/ConsoleSessions.h"
#include "engine/Engine.h"
#include "engine/JobRunner.h"
#include "engine/ServiceApi.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
constexpr int kOk = 200;
constexpr int kNoContent = 204;
constexpr int kBadRequest = 400;
constexpr int kUnauthorized = 401;
constexpr int kMethodNotAllowed = 405;
constexpr int kTooManyRequests = 429;
// kLongestField caps every text field in these bodies. kShortestPassword applies only when a
// password is set, not when signing in. kLoggedUserChars caps how much of a typed user name
// reaches job texts.
constexpr int kLongestField = 256;
constexpr int kShortestPassword = 8;
constexpr int kLoggedUserChars = 64;
// One message serves both a wrong user and a wrong password, so the reply does not tell which one
// was wrong.
const QString kWrong = QStringLiteral("user or password is wrong");

// The same method list goes into the message and into the Allow header of the 405.
ConsoleAnswer methodNotAllowed(const QByteArray &allowed)
{
    ConsoleAnswer answer = ConsoleAnswer::error(kMethodNotAllowed,
                                                QStringLiteral("method not allowed; allowed: ") + QString::fromLatin1(allowed));
    answer.headers.emplace_back("Allow", allowed);
    return answer;
}

QString passwordFile(const Engine &engine)
{
    // The password file sits in the engine's data directory under PasswordStore's fixed file name.
    return QDir(engine.dataDir()).filePath(QString::fromLatin1(PasswordStore::kFileName));
}

// The fields of a JSON object body, each text of at most kLongestField characters; an error otherwise.
std::optional<QJsonObject> textFields(const QByteArray &body, const QStringList &allowed, QString *error)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // fromJson yields a null document for malformed JSON. So an empty body, broken JSON, an array
    // and a bare value all get this one error.
    if (!document.isObject()) {
        *error = QStringLiteral("body: a JSON object is expected");
        return std::nullopt;
    }
    const QJsonObject fields = document.object();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        // The unknown key is cut to 64 characters in the message, so a huge key cannot blow up the
        // error text.
        if (!allowed.contains(it.key())) {
            *error = QStringLiteral("%1: unknown field").arg(it.key().left(64));
            return std::nullopt;
        }
        // Only keys that are present are checked. A missing field is not an error here, and
        // callers read it later as an empty string.
        if (!it.value().isString() || it.value().toString().size() > kLongestField) {
            *error = QStringLiteral("%1: a text of at most %2 characters").arg(it.key()).arg(kLongestField);
            return std::nullopt;
        }
    }
    return fields;
}

ConsoleAnswer sessionAnswer(const ConsoleSessions &sessions, const ConsoleSessions::Session &session)
{
    // The session id is not in this body; it travels only in the cookie. expiresAt comes from
    // ConsoleSessions in milliseconds.
    return ConsoleAnswer::json(kOk, QJsonObject{{QStringLiteral("user"), session.user},
                                                {QStringLiteral("csrf"), QString::fromLatin1(session.csrf)},
                                                {QStringLiteral("expiresAt"), sessions.expiresAtMs(session)},
                                                {QStringLiteral("mustSetPassword"), session.mustSetPassword}});
}

QByteArray cookie(const QByteArray &value, bool isTls, bool clears)
{
    // For a sign-out over TLS this gives the cookie name, then "=; HttpOnly; SameSite=Strict;
    // Path=/; Max-Age=0; Secure". Max-Age=0 makes the browser drop the cookie.
    QByteArray text = QByteArray(ConsoleSessions::kCookieName) + '=' + value + "; HttpOnly; SameSite=Strict; Path=/";
    if (clears)
        text += "; Max-Age=0";
    if (isTls)
        text += "; Secure";
    return text;
}

ConsoleAnswer signedIn(const ServiceApiSession::Context &context, const QString &user, bool mustSetPassword)
{
    QByteArray id;
    // create fills id. The id then goes only into the Set-Cookie header below.
    const ConsoleSessions::Session session = context.sessions.create(user, mustSetPassword, &id);
    ConsoleAnswer answer = sessionAnswer(context.sessions, session);
    answer.headers.emplace_back("Set-Cookie", cookie(id, context.isTls, false));
    return answer;
}

ConsoleAnswer signIn(const ServiceApiSession::Context &context, const QHttpServerRequest &request)
{
    const QHostAddress peer = request.remoteAddress();
    // Throttling is checked before the body is even parsed. A peer that must wait is refused
    // without any password check.
    if (const qint64 wait = context.sessions.waitMs(peer); wait > 0) {
        // Rounds the wait up to whole seconds. For example, 1500 ms gives 2 s and 1 ms gives 1 s,
        // so Retry-After is never 0 while a wait is still running.
        const qint64 seconds = (wait + 999) / 1000;
        ConsoleAnswer answer = ConsoleAnswer::error(
            kTooManyRequests, QStringLiteral("wrong passwords: try again in %1 s").arg(seconds));
        answer.headers.emplace_back("Retry-After", QByteArray::number(seconds));
        return answer;
    }
    QString error;
    const std::optional<QJsonObject> fields = textFields(request.body(), {QStringLiteral("user"), QStringLiteral("password")}, &error);
    if (!fields)
        return ConsoleAnswer::error(kBadRequest, error);
    // Absent fields come out as empty strings from value().toString().
    const QString user = fields->value(QStringLiteral("user")).toString();
    const QString password = fields->value(QStringLiteral("password")).toString();

    PasswordStore stored(passwordFile(context.engine));
    QString readError;
    // A missing or unreadable file, or one with no stored password, counts as having no operator
    // password.
    const bool hasOperatorPassword = stored.read(&readError) && stored.hasPassword();
    // The API token opens the console always: scripts, and a fresh installation that has no password yet.
    if (ServiceApi::isSameToken(password.toUtf8(), context.token)) {
        // The session takes the stored operator's name when there is one, and "token" otherwise.
        // mustSetPassword is true exactly when no operator password is stored, so a fresh
        // installation is asked to set one.
        const QString who = hasOperatorPassword && !stored.user().isEmpty() ? stored.user() : QStringLiteral("token");
        // A token sign-in counts as a right password for this peer, like a password that matched.
        context.sessions.rightPassword(peer);
        return signedIn(context, who, !hasOperatorPassword);
    }

    JobSpec spec;
    spec.action = QStringLiteral("sign-in");
    const QString address = peer.toString();
    // The user name is cut to kLoggedUserChars characters, so a long name cannot flood the log.
    spec.sentText = QStringLiteral("Console: %1 signed in from %2").arg(user.left(kLoggedUserChars), address);
    // Only the user and the address reach the log: never what was typed as the password.
    spec.work = [path = passwordFile(context.engine), user, password, address](JobContext &) {
        PasswordStore store(path);
        QString problem;
        // An empty password fails before the file is read. The file is read again inside the job
        // with its own PasswordStore, so the check sees the file as it is when the job runs.
        const bool isRight = !password.isEmpty() && store.read(&problem) && store.hasPassword()
                             && store.matches(user, password);
        if (isRight)
            return JobOutcome{};
        return JobOutcome{JobState::Failed,
                          QStringLiteral("wrong user or password for \"%1\" from %2").arg(user.left(kLoggedUserChars), address),
                          {}};
    };
    ConsoleAnswer answer;
    // The answer's final form is left to whenDone, which runs with the job's snapshot once the job
    // ends.
    answer.waitsForJob = context.engine.jobs().submit(std::move(spec));
    // Copies the Context's references as pointers, because the Context itself may not outlive this
    // call while the job does.
    ConsoleSessions *sessions = &context.sessions;
    Engine *engine = &context.engine;
    const QByteArray *token = &context.token;
    const bool isTls = context.isTls;
    answer.whenDone = [sessions, engine, token, isTls, peer, user](const JobSnapshot &job) {
        // Any job state other than Done counts as a wrong password and adds to this peer's wait.
        if (job.state != JobState::Done) {
            sessions->wrongPassword(peer);
            return ConsoleAnswer::error(kUnauthorized, kWrong);
        }
        sessions->rightPassword(peer);
        // Rebuilds a Context from the captured pointers. The session is named after the user the
        // request typed, and it needs no new password.
        return signedIn(ServiceApiSession::Context{*engine, *sessions, *token, isTls}, user, false);
    };
    return answer;
}

ConsoleAnswer setOperatorPassword(const ServiceApiSession::Context &context, const QHttpServerRequest &request)
{
    QString error;
    const std::optional<QJsonObject> fields = textFields(request.body(), {QStringLiteral("user"), QStringLiteral("password")}, &error);
    if (!fields)
        return ConsoleAnswer::error(kBadRequest, error);
    const QString password = fields->value(QStringLiteral("password")).toString();
    // QString::size counts UTF-16 code units, so this counts those units, not letters as a reader
    // sees them. The reply also names the field, unlike the other errors here.
    if (password.size() < kShortestPassword)
        return ConsoleAnswer::json(kBadRequest,
                                   QJsonObject{{QStringLiteral("error"),
                                                QStringLiteral("password: at least %1 characters").arg(kShortestPassword)},
                                               {QStringLiteral("field"), QStringLiteral("password")}});
    const QByteArray cookies = request.value("Cookie");
    // The session found from the cookie is used only as the last fallback for the operator's name
    // in the job.
    const std::optional<ConsoleSessions::Session> session = context.sessions.find(cookies, false);
    QString user = fields->value(QStringLiteral("user")).toString();
    JobSpec spec;
    spec.action = QStringLiteral("operator-password");
    spec.sentText = QStringLiteral("Console: operator password set");
    spec.work = [path = passwordFile(context.engine), user, password,
                 sessionUser = session ? session->user : QString()](JobContext &) {
        PasswordStore store(path);
        QString problem;
        // Reading only fills in the stored user and the enabled flag. When reading fails,
        // store.user() is empty and the write still goes ahead.
        store.read(&problem); // a missing file is a fresh installation
        // The name is chosen in order: the body's user, then the stored user, then the session's
        // user. "token" or an empty result becomes "operator". For example, a token session with
        // no body user on a fresh installation stores "operator".
        QString who = !user.isEmpty() ? user : !store.user().isEmpty() ? store.user() : sessionUser;
        if (who.isEmpty() || who == QLatin1String("token"))
            who = QStringLiteral("operator");
        // The write keeps the enabled flag the file already had.
        if (!store.write(who, password, store.enabled(), &problem))
            return JobOutcome{JobState::Failed, problem, {}};
        return JobOutcome{};
    };
    ConsoleAnswer answer;
    answer.waitsForJob = context.engine.jobs().submit(std::move(spec));
    ConsoleSessions *sessions = &context.sessions;
    // On success, only the session named by the request's cookie loses mustSetPassword. Sessions
    // of other browsers keep it.
    answer.whenDone = [sessions, cookies](const JobSnapshot &job) {
        if (job.state != JobState::Done)
            return ConsoleAnswer::error(500, job.error);
        sessions->clearMustSetPassword(cookies);
        ConsoleAnswer done;
        done.status = kNoContent;
        return done;
    };
    return answer;
}
} // namespace

std::optional<ConsoleAnswer> ServiceApiSession::route(const Context &context, const QHttpServerRequest &request,
                                                      const QStringList &segments)
{
    // Any path other than a single segment after /api/v1/ gives nullopt, so the caller can try
    // other routes.
    if (segments.size() != 1)
        return std::nullopt;
    const auto method = request.method();
    if (segments[0] == QLatin1String("operator-password")) {
        // operator-password takes PUT only; every other method gets a 405 naming PUT.
        if (method != QHttpServerRequest::Method::Put)
            return methodNotAllowed("PUT");
        return setOperatorPassword(context, request);
    }
    if (segments[0] != QLatin1String("session"))
        return std::nullopt;
    switch (method) {
    case QHttpServerRequest::Method::Post: return signIn(context, request);
    case QHttpServerRequest::Method::Get: {
        // Reads the session named by the request's cookie and answers 401 when none is found.
        const std::optional<ConsoleSessions::Session> session = context.sessions.find(request.value("Cookie"), true);
        if (!session)
            return ConsoleAnswer::error(kUnauthorized, QStringLiteral("no session; sign in"));
        return sessionAnswer(context.sessions, *session);
    }
    case QHttpServerRequest::Method::Delete: {
        // The answer is 204 with an expiring cookie whatever remove finds, so signing out twice
        // gives the same reply.
        context.sessions.remove(request.value("Cookie"));
        ConsoleAnswer answer;
        answer.status = kNoContent;
        answer.headers.emplace_back("Set-Cookie", cookie(QByteArray(), context.isTls, true));
        return answer;
    }
    default: return methodNotAllowed("GET, POST, DELETE");
    }
}
