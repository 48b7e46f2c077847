/*
 * Builds JSON answers by serializing the object compactly into the body and keeping the default
 * JSON content type; error() wraps the text as {"error": text}.
 */
#include "engine/ConsoleAnswer.h"

#include <QJsonDocument>

ConsoleAnswer ConsoleAnswer::json(int status, const QJsonObject &object)
{
    ConsoleAnswer answer;
    answer.status = status;
    answer.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return answer;
}

ConsoleAnswer ConsoleAnswer::error(int status, const QString &text)
{
    return json(status, QJsonObject{{QStringLiteral("error"), text}});
}
