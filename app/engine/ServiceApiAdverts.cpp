#include "engine/ServiceApiAdverts.h"

#include "engine/AdvertActions.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <limits>

namespace {
constexpr int kAccepted = 202, kBadRequest = 400, kNotFound = 404, kMethodNotAllowed = 405;

ApiAnswer error(int status, const QString &text)
{
    return ApiAnswer{status, QJsonObject{{QStringLiteral("error"), text}}};
}

// A pause or loop cell: an integer, or a text the checks read (digits, or empty).
bool cellOf(const QJsonValue &value, QString *cell)
{
    if (value.isUndefined() || value.isNull()) {
        cell->clear();
        return true;
    }
    if (value.isString()) {
        *cell = value.toString();
        return true;
    }
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (number != static_cast<double>(static_cast<qint64>(number)))
            return false;
        *cell = QString::number(static_cast<qint64>(number));
        return true;
    }
    return false;
}

// The body's object; an empty body counts as {}.
std::optional<QJsonObject> objectOf(const QByteArray &body, ApiAnswer *refusal)
{
    if (body.trimmed().isEmpty())
        return QJsonObject();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *refusal = error(kBadRequest, QStringLiteral("body: a JSON object is expected"));
        return std::nullopt;
    }
    return document.object();
}

std::optional<ApiAnswer> unknownField(const QJsonObject &object, const QStringList &known, const QString &where)
{
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!known.contains(it.key()))
            return error(kBadRequest, QStringLiteral("%1%2: unknown field").arg(where, it.key().left(64)));
    return std::nullopt;
}

ApiAnswer answer(const AdvertActions::Submission &submission)
{
    switch (submission.refusal) {
    case AdvertActions::Submission::Refusal::None:
        return ApiAnswer{kAccepted, QJsonObject{{QStringLiteral("job"), submission.job}}};
    case AdvertActions::Submission::Refusal::UnknownTerminal: return error(kNotFound, submission.error);
    case AdvertActions::Submission::Refusal::BadField: break;
    }
    return error(kBadRequest, submission.field + QStringLiteral(": ") + submission.error);
}
} // namespace

std::optional<ApiAnswer> advertRoute(AdvertActions &actions, const QStringList &segments, bool isPost,
                                     const QByteArray &body)
{
    // terminals/{library}/{id}/{adverts|preimages}[/{command}]
    if (segments.size() < 4 || segments.size() > 5 || segments[0] != QLatin1String("terminals"))
        return std::nullopt;
    const QString &group = segments[3];
    const QString command = segments.value(4);
    const bool isAdverts = group == QLatin1String("adverts");
    const bool isPreImages = group == QLatin1String("preimages");
    if (!isAdverts && !isPreImages)
        return std::nullopt;
    static const QStringList advertCommands{QStringLiteral("stop"), QStringLiteral("start"), QStringLiteral("delete")};
    if (segments.size() == 5 && !(isAdverts && advertCommands.contains(command))
        && !(isPreImages && command == QLatin1String("receive")))
        return error(kNotFound, QStringLiteral("no action %1/%2").arg(group, command.left(32)));
    if (!isPost)
        return ApiAnswer{kMethodNotAllowed, {}};

    const std::optional<JobTerminal> named = JobTerminal::fromPath(segments[1], segments[2]);
    if (!named)
        return error(kNotFound, QStringLiteral("no terminal %1/%2").arg(segments[1].left(16), segments[2].left(16)));
    const JobTerminal terminal = *named;

    ApiAnswer refusal;
    const std::optional<QJsonObject> fields = objectOf(body, &refusal);
    if (!fields)
        return refusal;

    if (!command.isEmpty()) {
        if (const auto unknown = unknownField(*fields, {}, QString()))
            return unknown;
        if (command == QLatin1String("receive"))
            return answer(actions.receivePreImages(terminal));
        const AdvertSequences::Command which = command == QLatin1String("stop")    ? AdvertSequences::Command::Stop
                                               : command == QLatin1String("start") ? AdvertSequences::Command::Start
                                                                                   : AdvertSequences::Command::Delete;
        return answer(actions.advertCommand(terminal, which));
    }

    if (isPreImages) {
        if (const auto unknown = unknownField(*fields, {QStringLiteral("files")}, QString()))
            return unknown;
        if (!fields->contains(QStringLiteral("files")))
            return answer(actions.sendPreImages(terminal, std::nullopt));
        const QJsonValue files = fields->value(QStringLiteral("files"));
        if (!files.isArray())
            return error(kBadRequest, QStringLiteral("files: a list of file names is expected"));
        QStringList names;
        const QJsonArray list = files.toArray();
        for (int i = 0; i < list.size(); ++i) {
            if (!list[i].isString())
                return error(kBadRequest, QStringLiteral("files[%1]: a file name (text) is expected").arg(i));
            names.append(list[i].toString());
        }
        return answer(actions.sendPreImages(terminal, names));
    }

    if (const auto unknown = unknownField(*fields, {QStringLiteral("rows")}, QString()))
        return unknown;
    if (!fields->contains(QStringLiteral("rows")))
        return answer(actions.sendAdverts(terminal, std::nullopt));
    const QJsonValue rowsValue = fields->value(QStringLiteral("rows"));
    if (!rowsValue.isArray())
        return error(kBadRequest, QStringLiteral("rows: a list of rows is expected"));
    QList<AdvertRow> rows;
    const QJsonArray list = rowsValue.toArray();
    for (int i = 0; i < list.size(); ++i) {
        const QString where = QStringLiteral("rows[%1].").arg(i);
        if (!list[i].isObject())
            return error(kBadRequest, QStringLiteral("rows[%1]: an object is expected").arg(i));
        const QJsonObject row = list[i].toObject();
        if (const auto unknown = unknownField(
                row,
                {QStringLiteral("file"), QStringLiteral("pause"), QStringLiteral("loop"), QStringLiteral("location")},
                where))
            return unknown;
        AdvertRow advert;
        const QJsonValue file = row.value(QStringLiteral("file"));
        if (!file.isString())
            return error(kBadRequest, where + QStringLiteral("file: a file name (text) is expected"));
        advert.file = file.toString();
        if (!cellOf(row.value(QStringLiteral("pause")), &advert.pause))
            return error(kBadRequest, where + QStringLiteral("pause: an integer or a text of digits is expected"));
        if (!cellOf(row.value(QStringLiteral("loop")), &advert.loop))
            return error(kBadRequest, where + QStringLiteral("loop: an integer or a text of digits is expected"));
        const QJsonValue location = row.value(QStringLiteral("location"));
        if (!location.isUndefined() && !location.isString())
            return error(kBadRequest, where + QStringLiteral("location: a text is expected"));
        advert.location = location.toString();
        rows.append(advert);
    }
    return answer(actions.sendAdverts(terminal, rows));
}
