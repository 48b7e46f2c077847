#pragma once

#include "engine/Job.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

class Engine;

// The message, instant image and composition actions of the API:
// POST /api/v1/terminals/{library}/{id}/{message|image|composition}.
struct ComposerApiReply
{
    int status = 0;
    QJsonObject body;
};

// nullopt for an action that is not one of these three. A refusal names the field; nothing is sent.
// A terminal of library None: POST /api/v1/broadcast/{action}, to every connected terminal.
std::optional<ComposerApiReply> composerApiAction(Engine &engine, const JobTerminal &terminal, const QString &action,
                                                  const QByteArray &body);
