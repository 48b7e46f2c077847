#pragma once

#include "engine/ApiReply.h"
#include "engine/Job.h"

#include <QHttpServerRequest>
#include <QJsonObject>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

class ConsoleSessions;
class Engine;
class JobActions;

// What a handler reaches: the engine, its job actions, the metrics text and the console's sign-in
// (its sessions, the API token, whether the listener speaks TLS).
struct ApiContext
{
    Engine &engine;
    JobActions &actions;
    std::function<QByteArray()> metrics;
    ConsoleSessions *sessions = nullptr;
    const QByteArray *token = nullptr;
    const bool *isTls = nullptr;
};

// A request the route table matched: the HTTP request, its decoded path segments and the values of
// the row's captures ("library", "id", "name", ...).
class ApiRequest
{
public:
    enum class Body { Required, EmptyIsObject };

    ApiRequest(const QHttpServerRequest &http, QStringList segments, std::vector<std::pair<QString, QString>> captures)
        : m_http(http), m_segments(std::move(segments)), m_captures(std::move(captures))
    {}

    const QHttpServerRequest &http() const { return m_http; }
    QHttpServerRequest::Method method() const { return m_http.method(); }
    QByteArray body() const { return m_http.body(); }
    const QStringList &segments() const { return m_segments; }
    const QString &lastSegment() const { return m_segments.last(); }
    QString capture(const char *name) const;

    // The terminal of the path's {library}/{id}; a 404 into *refusal when they name none. Whether it
    // is connected is the action's to say.
    std::optional<JobTerminal> terminal(ApiReply *refusal) const;
    // The body as a JSON object holding no key but `known` (any key when `known` is nothing).
    std::optional<QJsonObject> object(ApiReply *refusal, const std::optional<QStringList> &known = std::nullopt,
                                      Body rule = Body::Required) const;
    // Both: the terminal first, then the body.
    struct TerminalBody
    {
        JobTerminal terminal;
        QJsonObject fields;
    };
    std::optional<TerminalBody> terminalAndObject(ApiReply *refusal, const std::optional<QStringList> &known,
                                                  Body rule = Body::Required) const;
    // The answer of `submit(terminal)` (a Submission), or the 404 of a path that names no terminal.
    template <typename Submit>
    ApiReply submitFor(Submit submit) const
    {
        ApiReply refusal;
        const std::optional<JobTerminal> named = terminal(&refusal);
        return named ? ApiReply::of(submit(*named)) : refusal;
    }

private:
    const QHttpServerRequest &m_http;
    QStringList m_segments;
    std::vector<std::pair<QString, QString>> m_captures;
};

// A route's handler: `ApiHandler list, get;` declares two of them.
using ApiHandler = ApiReply(ApiContext &context, const ApiRequest &request);

// Looks for keys outside `known` in a nested object: the first one's refusal, "where" + key.
std::optional<ApiReply> refuseUnknownFields(const QJsonObject &object, const QStringList &known,
                                            const QString &where = {});
// A count cell: a JSON integer as its digits, or a text as it stands for the checks to read. False
// for anything else.
bool integerOrText(const QJsonValue &value, QString *cell);
