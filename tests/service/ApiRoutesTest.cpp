// The route table against the API's document, and the refusals every route shares: no token, a
// wrong method, an unknown terminal, a body that is no JSON object, an unknown field.
#include "ServiceFixture.h"

#include "engine/ApiRoutes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <set>
#include <utility>

namespace {

// A concrete path for a route's pattern: terminal ks740/1, group "g1", the adverts playlist.
QString pathOf(const char *pattern, const QString &library = QStringLiteral("ks740"))
{
    QString path = QString::fromLatin1(pattern);
    path.replace(QStringLiteral("{library}"), library);
    path.replace(QStringLiteral("{id}"), QStringLiteral("1"));
    path.replace(QStringLiteral("{name}"), QStringLiteral("g1"));
    path.replace(QStringLiteral("{kind}"), QStringLiteral("adverts"));
    path.replace(QStringLiteral("{report}"), QStringLiteral("general"));
    return path;
}

// A JSON object body; an uploaded picture's body is its bytes.
bool takesBody(const ApiRoute &route)
{
    return (route.method == QHttpServerRequest::Method::Post || route.method == QHttpServerRequest::Method::Put)
           && !QByteArray(route.path).startsWith("/api/v1/images/");
}

std::set<QByteArray> methodsOf(const QByteArray &allow)
{
    std::set<QByteArray> methods;
    for (const QByteArray &method : allow.split(','))
        methods.insert(method.trimmed());
    return methods;
}

class ApiRoutes : public ServiceFixture
{
protected:
    // One KV740 and a group holding it, so group broadcasts reach their body checks.
    void startWithGroup()
    {
        startService();
        startTerminals(1, 740);
        ASSERT_EQ(request("PUT", QStringLiteral("/api/v1/groups/g1"), R"({"terminals":["ks740/1"]})").status, 200);
    }
};

TEST_F(ApiRoutes, EveryRouteIsDocumentedAndTheDocumentNamesNoOther)
{
    startService();
    const HttpReply reply = get(QStringLiteral("/api/v1/openapi.json"));
    ASSERT_EQ(reply.status, 200) << reply.body.constData();
    EXPECT_TRUE(reply.contentType.startsWith("application/json"));
    const QJsonObject paths = objectOf(reply).value(QStringLiteral("paths")).toObject();
    std::set<std::pair<QString, QString>> documented, routed;
    for (auto path = paths.begin(); path != paths.end(); ++path)
        for (const QString &method : path.value().toObject().keys())
            if (method != QLatin1String("parameters"))
                documented.emplace(path.key(), method.toUpper());
    for (const ApiRoute &route : apiRoutes())
        routed.emplace(QString::fromLatin1(route.path), QString::fromLatin1(methodName(route.method)));
    EXPECT_EQ(documented, routed);
    const QByteArray wrongToken = "wrong";
    EXPECT_EQ(request("GET", QStringLiteral("/api/v1/openapi.json"), {}, &wrongToken).status, 401);
}

TEST_F(ApiRoutes, EveryRouteRefusesTheSharedCasesAlike)
{
    startWithGroup();
    const QByteArray wrongToken = "not-the-token";
    // The methods of every row whose pattern fits a concrete path ("media/clean" fits "media/{name}" too).
    const auto methodsFitting = [](const QString &path) {
        std::set<QByteArray> methods;
        for (const ApiRoute &row : apiRoutes()) {
            QString pattern = QRegularExpression::escape(QString::fromLatin1(row.path));
            pattern.replace(QRegularExpression(QStringLiteral("\\\\\\{\\w+\\\\\\}")), QStringLiteral("[^/]+"));
            if (QRegularExpression(QStringLiteral("^") + pattern + QStringLiteral("$")).match(path).hasMatch())
                methods.insert(methodName(row.method));
        }
        return methods;
    };

    for (const ApiRoute &route : apiRoutes()) {
        const QByteArray method = methodName(route.method);
        const QString path = pathOf(route.path);
        SCOPED_TRACE(method.toStdString() + " " + path.toStdString());
        const bool isMetrics = path == QLatin1String("/metrics");

        // No token (the loopback metrics need none; signing in is how a browser gets its session).
        if (path != QLatin1String("/api/v1/session")) {
            const HttpReply noToken = request(method, path, "{}", &wrongToken);
            EXPECT_EQ(noToken.status, isMetrics ? 200 : 401) << noToken.body.constData();
        }

        // A method no row of the path has: 405 naming the path's methods.
        const HttpReply patch = request("PATCH", path, "{}");
        EXPECT_EQ(patch.status, 405) << patch.body.constData();
        EXPECT_EQ(methodsOf(patch.allow), methodsFitting(path));
        EXPECT_TRUE(objectOf(patch).value(QStringLiteral("error")).toString().contains(QLatin1String("method")));

        // A library that names no terminal.
        if (QByteArray(route.path).contains("{library}")) {
            const HttpReply unknown = request(method, pathOf(route.path, QStringLiteral("nope")), "{}");
            EXPECT_EQ(unknown.status, 404) << unknown.body.constData();
            EXPECT_EQ(objectOf(unknown).value(QStringLiteral("error")).toString(),
                      QStringLiteral("no terminal nope/1"));
        }

        if (!takesBody(route))
            continue;
        // Not JSON, and JSON that is no object.
        for (const QByteArray &body : {QByteArray("{\"file\":"), QByteArray("[1]")}) {
            const HttpReply bad = request(method, path, body);
            EXPECT_EQ(bad.status, 400) << body.constData() << ": " << bad.body.constData();
            EXPECT_EQ(objectOf(bad).value(QStringLiteral("error")).toString(),
                      QStringLiteral("body: a JSON object is expected"));
        }
        // A field no route takes: named first in the refusal.
        const HttpReply unknownField = request(method, path, R"({"unexpectedField":1})");
        EXPECT_EQ(unknownField.status, 400) << unknownField.body.constData();
        EXPECT_TRUE(objectOf(unknownField)
                        .value(QStringLiteral("error"))
                        .toString()
                        .startsWith(QLatin1String("unexpectedField")))
            << unknownField.body.constData();
    }
}

TEST_F(ApiRoutes, UnknownPathsAreNotFoundAndEncodedSlashesStayInTheirSegment)
{
    startService();
    for (const char *path : {"/api/v1/nothing", "/api/v1/terminals/ks740/1/nothing", "/api/v2/terminals"}) {
        const HttpReply reply = get(QString::fromLatin1(path));
        EXPECT_EQ(reply.status, 404) << path;
        EXPECT_EQ(objectOf(reply).value(QStringLiteral("error")).toString(), QStringLiteral("no such resource"));
    }
    // "a%2Fb" is one group name, refused as a name, never the path groups/a/b.
    const HttpReply slash = request("PUT", QStringLiteral("/api/v1/groups/a%2Fb"), R"({"terminals":[]})");
    EXPECT_EQ(slash.status, 400) << slash.body.constData();
    EXPECT_TRUE(objectOf(slash).value(QStringLiteral("error")).toString().startsWith(QLatin1String("name:")));
}

} // namespace
