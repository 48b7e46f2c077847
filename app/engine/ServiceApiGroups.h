#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QStringList>

#include <functional>
#include <optional>

class Engine;
class QHttpServerRequest;
struct JobSnapshot;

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
    // Not 0: the answer waits for this job, and once it has finished `whenDone` gives it.
    qint64 waitsForJob = 0;
    std::function<GroupsApiAnswer(const JobSnapshot &job)> whenDone{};

    QByteArray bytes() const { return text.isEmpty() ? body.toJson(QJsonDocument::Compact) : text; }
    QByteArray type() const { return text.isEmpty() ? QByteArray("application/json") : contentType; }
};

// The answer for a path of these routes (segments after "/api/v1/"), or nothing for any other path.
std::optional<GroupsApiAnswer> groupsApiRoute(Engine &engine, const QHttpServerRequest &request,
                                              const QStringList &segments);
