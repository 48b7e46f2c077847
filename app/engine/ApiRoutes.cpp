/*
 * Matches a request's method and decoded path segments against the route table. matchRoute scores
 * each route with fit, which counts a pattern's literal segments or rejects it. It gathers the
 * method of every row whose path fits into the Allow list, and keeps the fitting row for the
 * request's method with the most literal segments. Only that winner is fitted a second time to
 * fill its captures. Patterns go through the same pathSegments as requests, so both are cut the
 * same way.
 */
#include "engine/ApiRoutes.h"

#include <QUrl>

namespace {
// How many segments of `pattern` are literal, or -1 when it does not fit `segments`.
int fit(const char *pattern, const QStringList &segments, std::vector<std::pair<QString, QString>> *captures)
{
    // The pattern is split by pathSegments, like a request, so "/media/{name}" gives ["media",
    // "{name}"].
    const QStringList parts = pathSegments(QUrl(QString::fromLatin1(pattern)));
    if (parts.size() != segments.size())
        return -1;
    int literal = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &part = parts[i];
        // A "{...}" segment fits any value, even an empty one, and does not count as literal.
        if (part.startsWith(QLatin1Char('{')) && part.endsWith(QLatin1Char('}'))) {
            if (captures)
                captures->emplace_back(part.mid(1, part.size() - 2), segments[i]);
        } else if (part == segments[i]) {
            ++literal;
        } else {
            return -1;
        }
    }
    return literal;
}
} // namespace

QByteArray methodName(QHttpServerRequest::Method method)
{
    using Method = QHttpServerRequest::Method;
    switch (method) {
    case Method::Get: return "GET";
    case Method::Put: return "PUT";
    case Method::Post: return "POST";
    case Method::Delete: return "DELETE";
    case Method::Patch: return "PATCH";
    case Method::Head: return "HEAD";
    case Method::Options: return "OPTIONS";
    default: break;
    }
    return "OTHER";
}

QStringList pathSegments(const QUrl &url)
{
    QStringList segments;
    const QStringList parts = url.path(QUrl::FullyEncoded).split(QLatin1Char('/'));
    // Starting at 1 drops the empty piece before the leading "/": "/a/b" splits to ["", "a", "b"]
    // and gives ["a", "b"], while "/a/" gives ["a", ""].
    for (qsizetype i = 1; i < parts.size(); ++i)
        segments.append(QUrl::fromPercentEncoding(parts[i].toUtf8()));
    return segments;
}

ApiMatch matchRoute(const std::vector<ApiRoute> &routes, QHttpServerRequest::Method method, const QStringList &segments)
{
    ApiMatch match;
    QList<QByteArray> methods;
    // Starting at -1 lets a route made only of captures, with 0 literal segments, still win.
    int best = -1;
    for (const ApiRoute &route : routes) {
        const int literal = fit(route.path, segments, nullptr);
        if (literal < 0)
            continue;
        if (!methods.contains(methodName(route.method)))
            methods.append(methodName(route.method));
        // The strict ">" keeps the earlier row when two rows tie.
        if (route.method == method && literal > best) {
            best = literal;
            match.route = &route;
        }
    }
    match.allow = methods.join(", ");
    if (match.route)
        fit(match.route->path, segments, &match.captures);
    return match;
}
