/*
 * Reads a matched request's captures and body for the handlers. Each check that fails writes its
 * refusal into the caller's *refusal and returns nothing, so the handler can answer with that
 * refusal as it stands. terminalAndObject checks the terminal before the body, so a bad path wins
 * over a bad body. The free helpers look for unknown keys in nested objects and read a count cell
 * from JSON.
 */
#include "engine/ApiRequest.h"

#include <QJsonParseError>

QString ApiRequest::capture(const char *name) const
{
    // A linear search in capture order: the first match wins, and an absent name gives a null
    // QString.
    for (const auto &[key, value] : m_captures)
        if (key == QLatin1String(name))
            return value;
    return QString();
}

std::optional<JobTerminal> ApiRequest::terminal(ApiReply *refusal) const
{
    const QString library = capture("library");
    const QString id = capture("id");
    const std::optional<JobTerminal> terminal = JobTerminal::fromPath(library, id);
    if (!terminal)
        *refusal = ApiReply::noTerminal(library, id);
    return terminal;
}

std::optional<QJsonObject> ApiRequest::object(ApiReply *refusal, const std::optional<QStringList> &known,
                                              Body rule) const
{
    const QByteArray body = m_http.body();
    // With EmptyIsObject a whitespace-only body counts as {}; under Required it goes on to the
    // parser and is refused there.
    if (rule == Body::EmptyIsObject && body.trimmed().isEmpty())
        return QJsonObject();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // A body that parses but is an array or a scalar is refused with the same "body" message.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *refusal = ApiReply::badField(QStringLiteral("body"), QStringLiteral("a JSON object is expected"));
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    // Without `known`, any key is accepted.
    if (known) {
        if (std::optional<ApiReply> unknown = refuseUnknownFields(object, *known)) {
            *refusal = std::move(*unknown);
            return std::nullopt;
        }
    }
    return object;
}

std::optional<ApiReply> refuseUnknownFields(const QJsonObject &object, const QStringList &known, const QString &where)
{
    // QJsonObject iterates its keys in sorted order, so the unknown key reported is the first one
    // alphabetically.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!known.contains(it.key()))
            return ApiReply::unknownField(it.key(), where);
    return std::nullopt;
}

std::optional<ApiRequest::TerminalBody>
ApiRequest::terminalAndObject(ApiReply *refusal, const std::optional<QStringList> &known, Body rule) const
{
    const std::optional<JobTerminal> named = terminal(refusal);
    if (!named)
        return std::nullopt;
    std::optional<QJsonObject> fields = object(refusal, known, rule);
    if (!fields)
        return std::nullopt;
    return TerminalBody{*named, std::move(*fields)};
}

bool integerOrText(const QJsonValue &value, QString *cell)
{
    if (value.isString()) {
        *cell = value.toString();
        return true;
    }
    if (value.isDouble()) {
        const double number = value.toDouble();
        // The value must survive a round trip through qint64: 3 gives "3", while 3.5 fails and is
        // refused.
        if (number != static_cast<double>(static_cast<qint64>(number)))
            return false;
        *cell = QString::number(static_cast<qint64>(number));
        return true;
    }
    return false;
}
