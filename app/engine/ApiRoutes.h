#pragma once

#include "engine/ApiRequest.h"

#include <QByteArray>
#include <QHttpServerRequest>
#include <QStringList>

#include <utility>
#include <vector>

// One row of the API: who answers `method` on `path`. A path segment "{name}" captures that segment.
struct ApiRoute
{
    enum class Queue { Never, MayStartJob };

    QHttpServerRequest::Method method;
    const char *path;
    ApiHandler *handler;
    // A route that may queue a job is refused (429) while the queue of its terminal, or in all, is full.
    Queue queue = Queue::Never;
};

// Every route of the API, the one place that says who answers a path.
const std::vector<ApiRoute> &apiRoutes();

// "GET", "PUT", ...
QByteArray methodName(QHttpServerRequest::Method method);

struct ApiMatch
{
    const ApiRoute *route = nullptr; // null: no row for this method (see allow) or for this path
    std::vector<std::pair<QString, QString>> captures;
    QByteArray allow; // the methods of every row of the path, "GET, PUT"; empty for an unknown path
};

// The row for `method` on the decoded path segments; where several fit, the one with the most literal
// segments ("media/clean" before "media/{name}").
ApiMatch matchRoute(const std::vector<ApiRoute> &routes, QHttpServerRequest::Method method,
                    const QStringList &segments);

// The path of the URL split on "/" before decoding, so an encoded "%2F" stays inside its segment; the
// first (empty) segment before the leading "/" is dropped.
QStringList pathSegments(const QUrl &url);
