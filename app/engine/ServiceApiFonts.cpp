/*
 * Lists the registry's folder fonts and the names recorded as sent, and sends named fonts to a
 * terminal once the body's files field is found to be an array of strings. The first entry that is
 * not a string is refused by its index, e.g. files[2], and nothing is sent.
 */
#include "engine/ServiceApiFonts.h"

#include "engine/Engine.h"
#include "engine/FontActions.h"

#include <QJsonArray>

namespace {
QJsonArray arrayOf(const QStringList &names)
{
    QJsonArray array;
    for (const QString &name : names)
        array.append(name);
    return array;
}
} // namespace

ApiReply FontApi::list(ApiContext &context, const ApiRequest &)
{
    const FontRegistry &registry = context.engine.fonts().registry();
    return ApiReply::json(HttpStatus::Ok, QJsonObject{{QStringLiteral("folder"), arrayOf(registry.folderFonts())},
                                                      {QStringLiteral("sent"), arrayOf(registry.sent())}});
}

ApiReply FontApi::send(ApiContext &context, const ApiRequest &request)
{
    ApiReply refusal;
    const auto call = request.terminalAndObject(&refusal, QStringList{QStringLiteral("files")});
    if (!call)
        return refusal;
    const QJsonValue files = call->fields.value(QStringLiteral("files"));
    if (!files.isArray())
        return ApiReply::badField(QStringLiteral("files"), QStringLiteral("a list of font names is expected"));
    QStringList names;
    const QJsonArray list = files.toArray();
    // Entries are only checked for being text: an empty list, and names missing from the folder,
    // go on to sendFonts as they are.
    for (int i = 0; i < list.size(); ++i) {
        if (!list[i].isString())
            return ApiReply::badField(QStringLiteral("files[%1]").arg(i),
                                      QStringLiteral("a font name (text) is expected"));
        names.append(list[i].toString());
    }
    return ApiReply::of(context.engine.fonts().sendFonts(call->terminal, names));
}
