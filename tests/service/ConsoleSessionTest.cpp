// The console's pages and sessions over a real socket: headers, sign-in, CSRF, expiry, slow-down.
#include "ConsoleFixture.h"

#include "engine/ConsoleSessions.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>

namespace {

// Compared byte for byte, so a change of order or spacing in the served policy fails the tests.
const QByteArray kCsp = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
                        "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

// `what` labels the answer in failure messages.
void expectSecurityHeaders(const RawAnswer &answer, const char *what)
{
    EXPECT_EQ(answer.header("content-security-policy"), kCsp) << what;
    EXPECT_EQ(answer.header("x-content-type-options"), "nosniff") << what;
    EXPECT_EQ(answer.header("referrer-policy"), "no-referrer") << what;
}

// A body with a password and no user field.
QByteArray passwordBody(const QString &password)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("password"), password}}).toJson(QJsonDocument::Compact);
}

TEST_F(ConsoleFixture, PagesAreOpenToAllAndEveryAnswerCarriesTheSecurityHeaders)
{
    startService();
    const RawAnswer index = call("GET", QStringLiteral("/"));
    EXPECT_EQ(index.status, 200);
    EXPECT_TRUE(index.header("content-type").startsWith("text/html"));
    EXPECT_EQ(index.header("cache-control"), "no-cache");
    EXPECT_TRUE(index.body.contains("<title>Varnel</title>"));
    expectSecurityHeaders(index, "a page");
    // The API token must never be embedded in a served page.
    EXPECT_FALSE(index.body.contains(m_token)) << "no secret in a page";

    // These paths cover a missing file, a climb out of the folder, a dotted name and a doubled
    // slash; each must give 404.
    for (const char *path : {"/console/missing.js", "/console/../api-token", "/console/.hidden", "/console//index.html"})
        EXPECT_EQ(call("GET", QString::fromLatin1(path)).status, 404) << path;
    // Pages are read-only, so POST gives 405.
    EXPECT_EQ(call("POST", QStringLiteral("/")).status, 405);

    // Refused by the connection guard before any route, and by a route.
    expectSecurityHeaders(call("GET", QStringLiteral("/api/v1/terminals")), "401 of the guard");
    // This request is authorised, so the 404 comes from routing, after the guard.
    const RawAnswer missing = call("GET", QStringLiteral("/api/v1/nothing"), {{"Authorization", "Bearer " + m_token}});
    EXPECT_EQ(missing.status, 404);
    expectSecurityHeaders(missing, "404 of a route");
}

TEST_F(ConsoleFixture, TheTokenSignsInAFreshInstallationThatThenSetsItsOperatorPassword)
{
    startService();
    // The token signs in whatever user name comes with it.
    const SignedIn byToken = signIn(m_token, QStringLiteral("ignored"));
    ASSERT_EQ(byToken.answer.status, 200) << byToken.answer.body.constData();
    const QByteArray setCookie = byToken.answer.header("set-cookie");
    EXPECT_TRUE(setCookie.startsWith("varnel_session="));
    for (const char *part : {"; HttpOnly", "; SameSite=Strict", "; Path=/"})
        EXPECT_TRUE(setCookie.contains(part)) << part;
    EXPECT_FALSE(setCookie.contains("Secure")) << "plain HTTP";
    // The id takes two characters per byte; for 32 bytes the cookie is 15 + 64 = 79 characters.
    EXPECT_EQ(byToken.cookie.size(), QByteArray("varnel_session=").size() + 2 * ConsoleSessions::kIdBytes)
        << "256 random bits";
    const QJsonObject session = byToken.answer.json();
    EXPECT_TRUE(session.value(QStringLiteral("mustSetPassword")).toBool());
    // `expiresAt` is in milliseconds since the epoch and lies in the future.
    EXPECT_GT(session.value(QStringLiteral("expiresAt")).toInteger(), QDateTime::currentMSecsSinceEpoch());
    EXPECT_EQ(byToken.csrf.size(), 2 * ConsoleSessions::kIdBytes);

    // A GET passes with the cookie alone, without the CSRF header.
    EXPECT_EQ(call("GET", QStringLiteral("/api/v1/terminals"), withSession(byToken, false)).status, 200)
        << "the cookie stands for the token";
    // A password this short is refused with 400.
    EXPECT_EQ(call("PUT", QStringLiteral("/api/v1/operator-password"), withSession(byToken),
                   passwordBody(QStringLiteral("short")))
                  .status,
              400);
    // Setting the password also names the operator user "maria".
    const RawAnswer set = call("PUT", QStringLiteral("/api/v1/operator-password"), withSession(byToken),
                               QJsonDocument(QJsonObject{{QStringLiteral("user"), QStringLiteral("maria")},
                                                         {QStringLiteral("password"), QStringLiteral("s3cret-Pass")}})
                                   .toJson(QJsonDocument::Compact));
    ASSERT_EQ(set.status, 204) << set.body.constData();
    EXPECT_FALSE(call("GET", QStringLiteral("/api/v1/session"), withSession(byToken))
                     .json()
                     .value(QStringLiteral("mustSetPassword"))
                     .toBool());

    const SignedIn byPassword = signIn("s3cret-Pass", QStringLiteral("maria"));
    ASSERT_EQ(byPassword.answer.status, 200) << byPassword.answer.body.constData();
    EXPECT_EQ(byPassword.answer.json().value(QStringLiteral("user")).toString(), QStringLiteral("maria"));
    EXPECT_FALSE(byPassword.answer.json().value(QStringLiteral("mustSetPassword")).toBool());
    EXPECT_NE(byPassword.cookie, byToken.cookie);
    // A token sign-in made after the password exists no longer reports that a password must be
    // set.
    EXPECT_EQ(signIn(m_token).answer.json().value(QStringLiteral("mustSetPassword")).toBool(), false)
        << "the token still signs in once a password exists";

    // Signing out needs the CSRF token, and the cookie is cleared with Max-Age=0.
    const RawAnswer out = call("DELETE", QStringLiteral("/api/v1/session"), withSession(byPassword));
    EXPECT_EQ(out.status, 204);
    EXPECT_TRUE(out.header("set-cookie").contains("Max-Age=0"));
    EXPECT_EQ(call("GET", QStringLiteral("/api/v1/session"), withSession(byPassword)).status, 401);
    EXPECT_EQ(call("GET", QStringLiteral("/api/v1/terminals"), withSession(byPassword)).status, 401);
    // The token session is still valid.
    EXPECT_EQ(call("GET", QStringLiteral("/api/v1/terminals"), withSession(byToken)).status, 200)
        << "only that session ended";
}

TEST_F(ConsoleFixture, WrongPasswordsFromOneAddressWaitLongerEachTimeAndAreLoggedWithoutTheSecret)
{
    startService();
    // Shortens the first wait to 300 ms so the test runs quickly.
    m_api->sessions().setFirstWaitMs(300);
    const RawAnswer first = signIn("guess-number-1", QStringLiteral("maria")).answer;
    EXPECT_EQ(first.status, 401);
    EXPECT_EQ(first.json().value(QStringLiteral("error")).toString(), QStringLiteral("user or password is wrong"));
    EXPECT_TRUE(first.header("set-cookie").isEmpty());

    // The 300 ms wait still running is announced as Retry-After "1".
    const RawAnswer tooSoon = signIn(m_token).answer;
    EXPECT_EQ(tooSoon.status, 429) << "even the right secret waits its turn";
    EXPECT_EQ(tooSoon.header("retry-after"), "1");

    ASSERT_TRUE(pumpUntil([&] { return m_api->sessions().waitMs(QHostAddress::LocalHost) == 0; }));
    EXPECT_EQ(signIn("guess-number-2", QStringLiteral("maria")).answer.status, 401);
    // A second failure doubles the wait, e.g. from 300 to about 600 ms.
    EXPECT_GT(m_api->sessions().waitMs(QHostAddress::LocalHost), 300) << "the wait doubled";
    EXPECT_EQ(m_api->sessions().waitMs(QHostAddress(QStringLiteral("127.0.0.2"))), 0) << "per address";

    // The memo fills on a timer, so the test pumps until both failures are logged.
    ASSERT_TRUE(pumpUntil([&] { return memo().join('\n').count(QStringLiteral("wrong user or password")) == 2; }));
    const QString lines = memo().join('\n');
    EXPECT_TRUE(lines.contains(QStringLiteral("\"maria\" from 127.0.0.1")));
    EXPECT_FALSE(lines.contains(QStringLiteral("guess-number")));

    // After this wait, the right secret is accepted and the address's count is cleared.
    ASSERT_TRUE(pumpUntil([&] { return m_api->sessions().waitMs(QHostAddress::LocalHost) == 0; }));
    EXPECT_EQ(signIn(m_token).answer.status, 200);
    EXPECT_EQ(m_api->sessions().waitMs(QHostAddress::LocalHost), 0) << "a sign-in forgets the wrong ones";
}

TEST_F(ConsoleFixture, ChangesMadeWithTheCookieNeedTheSessionsCsrfToken)
{
    startService();
    const SignedIn session = signIn(m_token);
    // A second session supplies a real token that belongs to someone else.
    const SignedIn other = signIn(m_token);
    ASSERT_EQ(session.answer.status, 200);
    const QByteArray body = R"({"text":"hello","seconds":5})";
    const struct
    {
        const char *name;
        HeaderList headers;
        bool isRefused;
    } cases[] = {
        {"cookie, no token", {{"Cookie", session.cookie}}, true},
        {"cookie, empty token", {{"Cookie", session.cookie}, {"X-CSRF-Token", ""}}, true},
        {"cookie, another session's token", {{"Cookie", session.cookie}, {"X-CSRF-Token", other.csrf}}, true},
        {"cookie, its token", {{"Cookie", session.cookie}, {"X-CSRF-Token", session.csrf}}, false},
        {"bearer, no CSRF token", {{"Authorization", "Bearer " + m_token}}, false},
    };
    for (const auto &c : cases) {
        HeaderList headers = c.headers;
        headers.emplace_back("Content-Type", "application/json");
        // Nothing is broadcast to "nothing", so a request that passes the CSRF check ends in 404.
        const RawAnswer answer = call("POST", QStringLiteral("/api/v1/broadcast/nothing"), headers, body);
        if (c.isRefused) {
            EXPECT_EQ(answer.status, 403) << c.name;
            EXPECT_EQ(answer.json().value(QStringLiteral("error")).toString(),
                      QStringLiteral("csrf token missing or wrong"))
                << c.name;
        } else {
            // 404 rather than 403 shows the CSRF check let the request through.
            EXPECT_EQ(answer.status, 404) << c.name << ": reaches the route";
        }
    }
    // Reading with the cookie alone is allowed.
    EXPECT_EQ(call("GET", QStringLiteral("/api/v1/version"), {{"Cookie", session.cookie}}).status, 200)
        << "reading needs no CSRF token";
    // Signing out is a change too, so a bare cookie gets 403.
    EXPECT_EQ(call("DELETE", QStringLiteral("/api/v1/session"), {{"Cookie", session.cookie}}).status, 403);
}

TEST_F(ConsoleFixture, SessionsExpireWhenIdleAndAtTheirAbsoluteEnd)
{
    startService();
    // An idle lifetime of 400 ms and an absolute lifetime of 60000 ms, as the two halves of this
    // test show.
    m_api->sessions().setLifetimes(400, 60000);
    const SignedIn idle = signIn(m_token);
    ASSERT_EQ(idle.answer.status, 200);
    EXPECT_EQ(call("GET", QStringLiteral("/api/v1/session"), withSession(idle)).status, 200);
    // Looked at without being used, until its idle time has passed.
    ASSERT_TRUE(pumpUntil([&] { return !m_api->sessions().find(idle.cookie, false); }));
    // Once dropped, the cookie fails even on a plain read.
    EXPECT_EQ(call("GET", QStringLiteral("/api/v1/version"), withSession(idle)).status, 401) << "idle past its time";

    // Now the idle time is long and the absolute lifetime is 800 ms.
    m_api->sessions().setLifetimes(60000, 800);
    const SignedIn busy = signIn(m_token);
    QElapsedTimer used;
    used.start();
    // Used all the time, it still ends at its absolute time.
    ASSERT_TRUE(pumpUntil([&] { return call("GET", QStringLiteral("/api/v1/version"), withSession(busy)).status == 401; }));
    // The session lasted close to its 800 ms, with 100 ms of slack.
    EXPECT_GE(used.elapsed(), 700);
    EXPECT_EQ(call("GET", QStringLiteral("/api/v1/session"), withSession(busy)).status, 401);
}

} // namespace
