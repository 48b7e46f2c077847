#include "engine/ServiceApiFonts.h"

#include "engine/FontActions.h"

#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

using Method = QHttpServerRequest::Method;
constexpr int kOk = 200, kAccepted = 202, kBadRequest = 400, kNotFound = 404, kMethodNotAllowed = 405;

ServiceApiFonts::Answer error(int status, const QString &text)
{
    return ServiceApiFonts::Answer{status, QJsonObject{{QStringLiteral("error"), text}}, {}};
}

ServiceApiFonts::Answer methodNotAllowed(const QByteArray &allowed)
{
    ServiceApiFonts::Answer answer = error(kMethodNotAllowed, QStringLiteral("method not allowed; allowed: ")
                                                                  + QString::fromLatin1(allowed));
    answer.allow = allowed;
    return answer;
}

ServiceApiFonts::Answer submitted(const FontActions::Submission &submission)
{
    switch (submission.refusal) {
    case FontActions::Submission::Refusal::None:
        return ServiceApiFonts::Answer{kAccepted, QJsonObject{{QStringLiteral("job"), submission.job}}, {}};
    case FontActions::Submission::Refusal::UnknownTerminal: return error(kNotFound, submission.error);
    case FontActions::Submission::Refusal::BadField: break;
    }
    return error(kBadRequest, submission.field + QStringLiteral(": ") + submission.error);
}

ServiceApiFonts::Answer send(FontActions &fonts, const QStringList &segments, const QByteArray &body)
{
    const std::optional<JobTerminal> named = JobTerminal::fromPath(segments[1], segments[2]);
    if (!named)
        return error(kNotFound, QStringLiteral("no terminal %1/%2").arg(segments[1].left(16), segments[2].left(16)));
    const JobTerminal terminal = *named;

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return error(kBadRequest, QStringLiteral("body: a JSON object is expected"));
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.key() != QLatin1String("files"))
            return error(kBadRequest, QStringLiteral("%1: unknown field").arg(it.key().left(64)));
    const QJsonValue files = object.value(QStringLiteral("files"));
    if (!files.isArray())
        return error(kBadRequest, QStringLiteral("files: a list of font names is expected"));
    QStringList names;
    const QJsonArray list = files.toArray();
    for (int i = 0; i < list.size(); ++i) {
        if (!list[i].isString())
            return error(kBadRequest, QStringLiteral("files[%1]: a font name (text) is expected").arg(i));
        names.append(list[i].toString());
    }
    return submitted(fonts.sendFonts(terminal, names));
}

QJsonArray arrayOf(const QStringList &names)
{
    QJsonArray array;
    for (const QString &name : names)
        array.append(name);
    return array;
}

} // namespace

std::optional<ServiceApiFonts::Answer> ServiceApiFonts::route(FontActions &fonts, const QHttpServerRequest &request,
                                                              const QStringList &segments)
{
    const Method method = request.method();
    if (segments.size() == 1 && segments[0] == QLatin1String("fonts")) {
        if (method != Method::Get)
            return methodNotAllowed("GET");
        const FontRegistry &registry = fonts.registry();
        return Answer{kOk,
                      QJsonObject{{QStringLiteral("folder"), arrayOf(registry.folderFonts())},
                                  {QStringLiteral("sent"), arrayOf(registry.sent())}},
                      {}};
    }
    // terminals/{library}/{id}/fonts
    if (segments.size() != 4 || segments[0] != QLatin1String("terminals") || segments[3] != QLatin1String("fonts"))
        return std::nullopt;
    if (method != Method::Post)
        return methodNotAllowed("POST");
    return send(fonts, segments, request.body());
}
