#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>

#include <optional>

class AdvertActions;

// The advert and pre-image routes of the service API, under terminals/{library}/{id}/:
// POST adverts, adverts/stop, adverts/start, adverts/delete, preimages, preimages/receive.
struct ApiAnswer
{
    int status = 200;
    QJsonObject body;
};

// The answer for a path of these routes (segments after "/api/v1/"), or nothing for any other path.
std::optional<ApiAnswer> advertRoute(AdvertActions &actions, const QStringList &segments, bool isPost,
                                     const QByteArray &body);
