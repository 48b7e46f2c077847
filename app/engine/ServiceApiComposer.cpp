/*
 * Turns a JSON body into a message, an image file or a composition, sent to one terminal or to all
 * of them. toTerminal takes the terminal from the path. toAll passes a default JobTerminal, whose
 * Library::None makes send choose the to-all actions. send picks the kind from the path's last
 * segment and checks the fields before handing them to ComposerActions.
 */
#include "engine/ServiceApiComposer.h"

#include "content/Composition.h"
#include "engine/ComposerActions.h"
#include "engine/Engine.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace {
// seconds: absent keeps *seconds; otherwise a JSON integer.
bool readSeconds(const QJsonObject &fields, int *seconds)
{
    // A missing "seconds" keeps the composer's default. Otherwise only a whole JSON number from 0
    // to kMaxSeconds passes, so 5 and 5.0 are taken while 5.5, -1 and "5" are refused.
    if (!fields.contains(QStringLiteral("seconds")))
        return true;
    const QJsonValue value = fields.value(QStringLiteral("seconds"));
    const double number = value.toDouble();
    if (!value.isDouble() || number != std::floor(number) || number < 0 || number > ComposerActions::kMaxSeconds)
        return false;
    *seconds = static_cast<int>(number);
    return true;
}
} // namespace

ApiReply ComposerApi::send(Engine &engine, const JobTerminal &terminal, const ApiRequest &request)
{
    const QString &action = request.lastSegment();
    // Any last segment other than "message" or "composition" is sent as an image file.
    const bool isMessage = action == QLatin1String("message");
    const bool isComposition = action == QLatin1String("composition");
    ApiReply refusal;
    const std::optional<QJsonObject> body = request.object(&refusal);
    if (!body)
        return refusal;
    const QJsonObject &fields = *body;
    ComposerActions &actions = engine.composerActions();
    const bool isToAll = terminal.library == JobTerminal::Library::None;

    if (isComposition) {
        Composition composition;
        QString field, error;
        // Composition::fromJson checks its own fields and names the one at fault.
        if (!Composition::fromJson(fields, &composition, &field, &error))
            return ApiReply::badField(field, error);
        return ApiReply::of(isToAll ? actions.sendCompositionToAll(std::move(composition))
                                    : actions.sendComposition(terminal, std::move(composition)));
    }

    // A message allows only "lines" and "seconds"; an image file allows only "file" and "seconds".
    const QString main = isMessage ? QStringLiteral("lines") : QStringLiteral("file");
    if (const std::optional<ApiReply> unknown = refuseUnknownFields(fields, {main, QStringLiteral("seconds")}))
        return *unknown;
    int seconds = actions.defaultSeconds();
    if (!readSeconds(fields, &seconds))
        return ApiReply::badField(
            QStringLiteral("seconds"),
            QStringLiteral("an integer from 0 to %1 is expected").arg(ComposerActions::kMaxSeconds));

    if (isMessage) {
        const QJsonValue value = fields.value(main);
        QStringList lines;
        const QJsonArray array = value.toArray();
        // One or two texts are required: [] and ["a", "b", "c"] are refused, and so is ["a", 3],
        // because every element must be text.
        bool isText = value.isArray() && !array.isEmpty() && array.size() <= 2;
        for (const QJsonValue &line : array) {
            isText = isText && line.isString();
            lines.append(line.toString());
        }
        if (!isText)
            return ApiReply::badField(main, QStringLiteral("a list of one or two texts is expected"));
        return ApiReply::of(isToAll ? actions.sendMessageToAll(lines, seconds)
                                    : actions.sendMessage(terminal, lines, seconds));
    }
    const QJsonValue file = fields.value(main);
    // An empty file name is refused just as a missing one is.
    if (!file.isString() || file.toString().isEmpty())
        return ApiReply::badField(main, QStringLiteral("a file name (text) is expected"));
    return ApiReply::of(isToAll ? actions.sendImageFileToAll(file.toString(), seconds)
                                : actions.sendImageFile(terminal, file.toString(), seconds));
}

ApiReply ComposerApi::toTerminal(ApiContext &context, const ApiRequest &request)
{
    ApiReply refusal;
    const std::optional<JobTerminal> terminal = request.terminal(&refusal);
    return terminal ? send(context.engine, *terminal, request) : refusal;
}

ApiReply ComposerApi::toAll(ApiContext &context, const ApiRequest &request)
{
    return send(context.engine, JobTerminal{}, request);
}
