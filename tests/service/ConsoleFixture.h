#pragma once

// The service with the console's raw HTTP: answers with their headers, sign-in, the event stream.
#include "ConsoleClient.h"
#include "ServiceFixture.h"

#include <functional>
#include <memory>

struct SignedIn
{
    QByteArray cookie; // "varnel_session=..."
    QByteArray csrf;
    RawAnswer answer;
};

class ConsoleFixture : public ServiceFixture
{
protected:
    RawAnswer call(const QByteArray &method, const QString &path, const HeaderList &headers = {},
                   const QByteArray &body = {});
    // Signs in with the token (or the given user and password).
    SignedIn signIn(const QByteArray &password, const QString &user = QStringLiteral("operator"));
    HeaderList withSession(const SignedIn &session, bool withCsrf = true) const;

    // A client reading the event stream; what it has read is in its `answer`.
    std::unique_ptr<RawClient> subscribe(const QByteArray &cookie, const QByteArray &lastEventId = {});
    // Waits for an event the predicate accepts among what the client has read; nullopt at the deadline.
    std::optional<StreamEvent> waitEvent(RawClient &client, const std::function<bool(const StreamEvent &)> &accepts,
                                         int timeoutMs = 5000);
    // The memo lines so far.
    QStringList memo() const;
};
