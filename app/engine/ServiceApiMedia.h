#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <optional>

class MediaActions;
class QHttpServerRequest;

// The KV760-M media routes of the service API, under terminals/ks740/{id}/:
//   GET media                      the stored files            result {"media":[names]}
//   DELETE media/{name}            name URL-encoded ("INT_MEM%5Cb.avi")
//   POST media/clean {"storage":"internal"|"card"}
//   POST media/play {"name"}
//   GET playlists/{adverts|sensor}                             result {"entries":[...]}
//   PUT playlists/{adverts|sensor} {"entries":[{"media","time","repeat","picture"}]}   Save, then Send
// Each answers 202 {"job"}; a refusal is 400 naming the field, and nothing is written or sent.
struct MediaApiAnswer
{
    int status = 200;
    QJsonObject body;
    QByteArray allow; // with 405
};

// The answer for one of these paths, or nothing for any other path.
std::optional<MediaApiAnswer> mediaApiRoute(MediaActions &actions, const QHttpServerRequest &request);
