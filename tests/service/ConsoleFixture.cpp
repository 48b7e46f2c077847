/*
 * Test fixture methods that drive the running service over raw sockets. Each `call` opens its own
 * `RawClient`, waits for the connection, writes one request, and pumps events until the service
 * closes the connection; it then parses whatever bytes arrived. `signIn` is built on `call` and
 * keeps the cookie pair and the CSRF token, which `withSession` turns into request headers.
 * `subscribe` instead leaves its client open, so stream bytes keep piling up in its `answer`;
 * `waitEvent` re-reads that pile on every pump.
 */
#include "ConsoleFixture.h"

#include "engine/ConsoleSessions.h"

#include <QJsonDocument>

RawAnswer ConsoleFixture::call(const QByteArray &method, const QString &path, const HeaderList &headers,
                               const QByteArray &body)
{
    RawClient client(m_api->port());
    // If no connection is made, the caller gets an empty `RawAnswer` and nothing is written.
    if (!pumpUntil([&] { return client.socket.state() == QAbstractSocket::ConnectedState; }))
        return {};
    client.socket.write(requestBytes(method, path, headers, body));
    // The answer is complete only once the service closes the connection, so this waits up to
    // 10000 ms; whatever arrived by then is parsed.
    pumpUntil([&] { return client.isClosed; }, 10000);
    return parseAnswer(client.answer);
}

SignedIn ConsoleFixture::signIn(const QByteArray &password, const QString &user)
{
    SignedIn session;
    session.answer = call("POST", QStringLiteral("/api/v1/session"), {{"Content-Type", "application/json"}},
                          QJsonDocument(QJsonObject{{QStringLiteral("user"), user},
                                                    {QStringLiteral("password"), QString::fromUtf8(password)}})
                              .toJson(QJsonDocument::Compact));
    const QByteArray setCookie = session.answer.header("set-cookie");
    // Keeps only the name=value pair, e.g. "varnel_session=ab12; HttpOnly; Path=/" gives
    // "varnel_session=ab12", which is ready to send back as a Cookie header.
    session.cookie = setCookie.left(setCookie.indexOf(';'));
    // A refused sign-in has no "csrf" field, so the token is left empty.
    session.csrf = session.answer.json().value(QStringLiteral("csrf")).toString().toUtf8();
    return session;
}

HeaderList ConsoleFixture::withSession(const SignedIn &session, bool withCsrf) const
{
    HeaderList headers{{"Cookie", session.cookie}};
    // Passing false leaves only the cookie, which tests use to show that reads need no token.
    if (withCsrf)
        headers.emplace_back("X-CSRF-Token", session.csrf);
    return headers;
}

std::unique_ptr<RawClient> ConsoleFixture::subscribe(const QByteArray &cookie, const QByteArray &lastEventId)
{
    auto client = std::make_unique<RawClient>(m_api->port());
    pumpUntil([&] { return client->socket.state() == QAbstractSocket::ConnectedState; });
    HeaderList headers{{"Cookie", cookie}, {"Accept", "text/event-stream"}};
    // The header is sent only when an id is given.
    if (!lastEventId.isEmpty())
        headers.emplace_back("Last-Event-ID", lastEventId);
    client->socket.write(requestBytes("GET", QStringLiteral("/api/v1/events"), headers, {}, true));
    return client;
}

std::optional<StreamEvent> ConsoleFixture::waitEvent(RawClient &client,
                                                      const std::function<bool(const StreamEvent &)> &accepts,
                                                      int timeoutMs)
{
    std::optional<StreamEvent> found;
    pumpUntil(
        [&] {
            // Every pass scans the whole stream read so far, so the first accepted event is
            // returned even if it arrived before this call.
            for (const StreamEvent &event : streamEvents(client.answer))
                if (accepts(event)) {
                    found = event;
                    return true;
                }
            return false;
        },
        timeoutMs);
    return found;
}

QStringList ConsoleFixture::memo() const
{
    // The headless drain moves lines into the memo on its timer.
    return m_engine->eventLog().memoLines();
}
