#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QStringList>

#include <optional>

class Engine;
class QHttpServerRequest;

// Terminal groups and advert schedules over the API:
//   GET groups; PUT, GET, DELETE groups/{name}; POST groups/{name}/{message|image|composition};
//   GET, POST schedules; GET, DELETE schedules/{id}; GET terminals/{library}/{id}/schedule;
//   GET reports/shown?from=&to=[&group=][&format=json|csv].
struct GroupsApiAnswer
{
    int status = 200;
    QJsonDocument body;
    QByteArray allow;       // with a 405
    QByteArray text;        // in place of body when not empty
    QByteArray contentType; // of text

    QByteArray bytes() const { return text.isEmpty() ? body.toJson(QJsonDocument::Compact) : text; }
    QByteArray type() const { return text.isEmpty() ? QByteArray("application/json") : contentType; }
};

// The answer for a path of these routes (segments after "/api/v1/"), or nothing for any other path.
std::optional<GroupsApiAnswer> groupsApiRoute(Engine &engine, const QHttpServerRequest &request,
                                              const QStringList &segments);
