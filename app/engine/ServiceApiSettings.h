#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>

#include <optional>

class JobActions;
class QHttpServerRequest;

// The service API's terminal-settings routes: terminals/{library}/{id}/network, options, restart,
// update, check. Their bodies are read here and handed to the job actions, which check them as the
// window's do.
namespace ServiceApiSettings {

struct Answer
{
    int status = 200;
    QJsonObject body;
    QByteArray allow; // for 405
};

// The answer when segments (after /api/v1/) name one of these routes; nothing otherwise.
std::optional<Answer> route(JobActions &actions, const QHttpServerRequest &request, const QStringList &segments);

} // namespace ServiceApiSettings
