#include "engine/ServiceApiComposer.h"

#include "content/Composition.h"
#include "engine/ComposerActions.h"
#include "engine/Engine.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace {
constexpr int kAccepted = 202;
constexpr int kBadRequest = 400;
constexpr int kNotFound = 404;

ComposerApiReply bad(const QString &field, const QString &error)
{
    return {kBadRequest, QJsonObject{{QStringLiteral("error"), field + QStringLiteral(": ") + error}}};
}

// seconds: absent keeps *seconds; otherwise a JSON integer.
bool readSeconds(const QJsonObject &fields, int *seconds)
{
    if (!fields.contains(QStringLiteral("seconds")))
        return true;
    const QJsonValue value = fields.value(QStringLiteral("seconds"));
    const double number = value.toDouble();
    if (!value.isDouble() || number != std::floor(number) || number < 0 || number > ComposerActions::kMaxSeconds)
        return false;
    *seconds = static_cast<int>(number);
    return true;
}

ComposerApiReply replyOf(const JobActions::Submission &submission)
{
    switch (submission.refusal) {
    case JobActions::Submission::Refusal::None:
        return {kAccepted, QJsonObject{{QStringLiteral("job"), submission.job}}};
    case JobActions::Submission::Refusal::UnknownTerminal:
        return {kNotFound, QJsonObject{{QStringLiteral("error"), submission.error}}};
    case JobActions::Submission::Refusal::BadField: break;
    }
    return bad(submission.field, submission.error);
}
} // namespace

std::optional<ComposerApiReply> composerApiAction(Engine &engine, const JobTerminal &terminal, const QString &action,
                                                  const QByteArray &body)
{
    const bool isMessage = action == QLatin1String("message");
    const bool isImage = action == QLatin1String("image");
    const bool isComposition = action == QLatin1String("composition");
    if (!isMessage && !isImage && !isComposition)
        return std::nullopt;

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return bad(QStringLiteral("body"), QStringLiteral("a JSON object is expected"));
    const QJsonObject fields = document.object();
    ComposerActions &actions = engine.composerActions();
    const bool isToAll = terminal.library == JobTerminal::Library::None;

    if (isComposition) {
        Composition composition;
        QString field, error;
        if (!Composition::fromJson(fields, &composition, &field, &error))
            return bad(field, error);
        return replyOf(isToAll ? actions.sendCompositionToAll(std::move(composition))
                               : actions.sendComposition(terminal, std::move(composition)));
    }

    const QString main = isMessage ? QStringLiteral("lines") : QStringLiteral("file");
    for (auto it = fields.begin(); it != fields.end(); ++it)
        if (it.key() != main && it.key() != QLatin1String("seconds"))
            return bad(it.key().left(64), QStringLiteral("unknown field"));
    int seconds = actions.defaultSeconds();
    if (!readSeconds(fields, &seconds))
        return bad(QStringLiteral("seconds"),
                   QStringLiteral("an integer from 0 to %1 is expected").arg(ComposerActions::kMaxSeconds));

    if (isMessage) {
        const QJsonValue value = fields.value(main);
        QStringList lines;
        const QJsonArray array = value.toArray();
        bool isText = value.isArray() && !array.isEmpty() && array.size() <= 2;
        for (const QJsonValue &line : array) {
            isText = isText && line.isString();
            lines.append(line.toString());
        }
        if (!isText)
            return bad(main, QStringLiteral("a list of one or two texts is expected"));
        return replyOf(isToAll ? actions.sendMessageToAll(lines, seconds)
                               : actions.sendMessage(terminal, lines, seconds));
    }
    const QJsonValue file = fields.value(main);
    if (!file.isString() || file.toString().isEmpty())
        return bad(main, QStringLiteral("a file name (text) is expected"));
    return replyOf(isToAll ? actions.sendImageFileToAll(file.toString(), seconds)
                           : actions.sendImageFile(terminal, file.toString(), seconds));
}
