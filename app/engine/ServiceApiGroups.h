#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QStringList>

#include <optional>

class Engine;
class QHttpServerRequest;

// Terminal groups and advert schedules over the API:
//   GET groups; PUT, GET, DELETE groups/{name}; POST groups/{name}/{message|image|composition};
//   GET, POST schedules; GET, DELETE schedules/{id}; GET terminals/{library}/{id}/schedule.
struct GroupsApiAnswer
{
    int status = 200;
    QJsonDocument body;
    QByteArray allow; // with a 405
};

// The answer for a path of these routes (segments after "/api/v1/"), or nothing for any other path.
std::optional<GroupsApiAnswer> groupsApiRoute(Engine &engine, const QHttpServerRequest &request,
                                              const QStringList &segments);
