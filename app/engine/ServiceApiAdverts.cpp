/*
 * Turns JSON bodies for one terminal's adverts and pre-images into the values AdvertActions takes,
 * and wraps what it returns with ApiReply::of. Each handler first gets the terminal and the body
 * object from terminalAndObject, with the fields it allows and an empty body read as {}. A refusal
 * names the exact field at fault, such as rows[2].pause. A missing files or rows list is passed as
 * nullopt, which differs from an empty list.
 */
#include "engine/ServiceApiAdverts.h"

#include "engine/AdvertActions.h"
#include "engine/Engine.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {
// A pause or loop cell: an integer, or a text the checks read (digits, or empty).
bool cellOf(const QJsonValue &value, QString *cell)
{
    // A missing or null pause or loop is an empty cell. Anything else is left to integerOrText.
    if (value.isUndefined() || value.isNull()) {
        cell->clear();
        return true;
    }
    return integerOrText(value, cell);
}

constexpr ApiRequest::Body kEmptyIsObject = ApiRequest::Body::EmptyIsObject;
} // namespace

ApiReply AdvertApi::command(ApiContext &context, const ApiRequest &request)
{
    ApiReply refusal;
    const auto call = request.terminalAndObject(&refusal, QStringList{}, kEmptyIsObject);
    if (!call)
        return refusal;
    const QString &command = request.lastSegment();
    // Any last segment other than "stop" or "start" is taken as Delete.
    const AdvertSequences::Command which = command == QLatin1String("stop")    ? AdvertSequences::Command::Stop
                                           : command == QLatin1String("start") ? AdvertSequences::Command::Start
                                                                               : AdvertSequences::Command::Delete;
    return ApiReply::of(context.engine.adverts().advertCommand(call->terminal, which));
}

ApiReply AdvertApi::receivePreImages(ApiContext &context, const ApiRequest &request)
{
    ApiReply refusal;
    const auto call = request.terminalAndObject(&refusal, QStringList{}, kEmptyIsObject);
    return call ? ApiReply::of(context.engine.adverts().receivePreImages(call->terminal)) : refusal;
}

ApiReply AdvertApi::sendPreImages(ApiContext &context, const ApiRequest &request)
{
    ApiReply refusal;
    const auto call = request.terminalAndObject(&refusal, QStringList{QStringLiteral("files")}, kEmptyIsObject);
    if (!call)
        return refusal;
    AdvertActions &actions = context.engine.adverts();
    // Without "files" nullopt is passed, while "files": [] passes an empty list of names.
    if (!call->fields.contains(QStringLiteral("files")))
        return ApiReply::of(actions.sendPreImages(call->terminal, std::nullopt));
    const QJsonValue files = call->fields.value(QStringLiteral("files"));
    if (!files.isArray())
        return ApiReply::badField(QStringLiteral("files"), QStringLiteral("a list of file names is expected"));
    QStringList names;
    const QJsonArray list = files.toArray();
    // The first element that is not text refuses the whole request and names its index, as in
    // files[3].
    for (int i = 0; i < list.size(); ++i) {
        if (!list[i].isString())
            return ApiReply::badField(QStringLiteral("files[%1]").arg(i),
                                      QStringLiteral("a file name (text) is expected"));
        names.append(list[i].toString());
    }
    return ApiReply::of(actions.sendPreImages(call->terminal, names));
}

ApiReply AdvertApi::sendAdverts(ApiContext &context, const ApiRequest &request)
{
    ApiReply refusal;
    const auto call = request.terminalAndObject(&refusal, QStringList{QStringLiteral("rows")}, kEmptyIsObject);
    if (!call)
        return refusal;
    AdvertActions &actions = context.engine.adverts();
    if (!call->fields.contains(QStringLiteral("rows")))
        return ApiReply::of(actions.sendAdverts(call->terminal, std::nullopt));
    const QJsonValue rowsValue = call->fields.value(QStringLiteral("rows"));
    if (!rowsValue.isArray())
        return ApiReply::badField(QStringLiteral("rows"), QStringLiteral("a list of rows is expected"));
    QList<AdvertRow> rows;
    const QJsonArray list = rowsValue.toArray();
    for (int i = 0; i < list.size(); ++i) {
        const QString where = QStringLiteral("rows[%1]").arg(i);
        if (!list[i].isObject())
            return ApiReply::badField(where, QStringLiteral("an object is expected"));
        const QJsonObject row = list[i].toObject();
        // Unknown keys are reported under the row's prefix, as in rows[0].colour.
        if (const auto unknown = refuseUnknownFields(
                row,
                {QStringLiteral("file"), QStringLiteral("pause"), QStringLiteral("loop"), QStringLiteral("location")},
                where + QLatin1Char('.')))
            return *unknown;
        AdvertRow advert;
        const QJsonValue file = row.value(QStringLiteral("file"));
        // The file must be text, though an empty text passes here.
        if (!file.isString())
            return ApiReply::badField(where + QStringLiteral(".file"),
                                      QStringLiteral("a file name (text) is expected"));
        advert.file = file.toString();
        if (!cellOf(row.value(QStringLiteral("pause")), &advert.pause))
            return ApiReply::badField(where + QStringLiteral(".pause"),
                                      QStringLiteral("an integer or a text of digits is expected"));
        if (!cellOf(row.value(QStringLiteral("loop")), &advert.loop))
            return ApiReply::badField(where + QStringLiteral(".loop"),
                                      QStringLiteral("an integer or a text of digits is expected"));
        const QJsonValue location = row.value(QStringLiteral("location"));
        // A missing location becomes an empty text, but an explicit null is refused because it is
        // neither missing nor text.
        if (!location.isUndefined() && !location.isString())
            return ApiReply::badField(where + QStringLiteral(".location"), QStringLiteral("a text is expected"));
        advert.location = location.toString();
        rows.append(advert);
    }
    return ApiReply::of(actions.sendAdverts(call->terminal, rows));
}
