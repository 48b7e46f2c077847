#pragma once

#include "engine/ConsoleAnswer.h"

#include <QHttpServerRequest>
#include <QStringList>

#include <optional>

class ConsoleSessions;
class Engine;

// The console's sign-in: /api/v1/session (POST signs in with the operator password or the API token,
// GET reads, DELETE signs out) and /api/v1/operator-password (PUT sets it). Password checks run as
// jobs: PBKDF2 takes its time on a job worker, never on the engine's thread.
namespace ServiceApiSession {

struct Context
{
    Engine &engine;
    ConsoleSessions &sessions;
    const QByteArray &token;
    bool isTls = false;
};

// The answer when segments (after /api/v1/) name one of these routes; nothing otherwise.
std::optional<ConsoleAnswer> route(const Context &context, const QHttpServerRequest &request,
                                   const QStringList &segments);

} // namespace ServiceApiSession
