#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>

#include <optional>

class FontActions;
class QHttpServerRequest;

// The service API's font routes: GET fonts (the Fonts folder's *.ttf files and the names recorded as
// sent) and POST terminals/ks740/{id}/fonts {"files":["a.ttf"]}, names of the Fonts folder sent to a
// KV760-M, one file per step. A refusal names the field and sends nothing.
namespace ServiceApiFonts {

struct Answer
{
    int status = 200;
    QJsonObject body;
    QByteArray allow; // for 405
};

// The answer when segments (after /api/v1/) name one of these routes; nothing otherwise.
std::optional<Answer> route(FontActions &fonts, const QHttpServerRequest &request, const QStringList &segments);

} // namespace ServiceApiFonts
