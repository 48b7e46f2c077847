/*
 * Turns the JSON bodies of the terminal settings routes into settings values and hands them to
 * JobActions; ApiReply::of turns the result into the reply. Fields reads one typed value at a time
 * and keeps only the first problem it meets. That lets a handler read every field and then check
 * failed() once, answering 400 with "field: problem". The PUT routes first refuse keys that are
 * not writable or not known, then fill a NetworkSettings::Page or TerminalSettings::Options.
 * maintenance picks restart, update or check from the last path segment.
 */
#include "engine/ServiceApiSettings.h"

#include "engine/JobActions.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace {
constexpr int kMaxTextLength = 256; // longer than any field takes; the checks name the real limit

// Reads typed fields of a JSON body, remembering the first field that is not what it should be.
class Fields
{
public:
    explicit Fields(const QJsonObject &object) : m_object(object) {}

    bool has(const char *name) const { return m_object.contains(QLatin1String(name)); }
    // True once any read or any fail call has recorded a problem.
    bool failed() const { return !m_field.isEmpty(); }
    QString error() const { return m_field + QStringLiteral(": ") + m_error; }
    void fail(const QString &field, const QString &error)
    {
        // Later problems are dropped. For example, if mask and dhcp are both wrong, the error
        // names mask, because putNetwork reads it first.
        if (m_field.isEmpty()) {
            m_field = field;
            m_error = error;
        }
    }

    // Gives nullopt for an absent value, and records "missing" only when the value is required.
    std::optional<int> integer(const char *name, bool required)
    {
        const QJsonValue value = m_object.value(QLatin1String(name));
        if (value.isUndefined())
            return missing(name, required), std::nullopt;
        const double number = value.toDouble();
        if (!value.isDouble() || std::floor(number) != number || std::fabs(number) > std::numeric_limits<int>::max()) {
            fail(QString::fromLatin1(name), QStringLiteral("a JSON integer is expected"));
            return std::nullopt;
        }
        return static_cast<int>(number);
    }
    std::optional<bool> boolean(const char *name, bool required)
    {
        const QJsonValue value = m_object.value(QLatin1String(name));
        if (value.isUndefined())
            return missing(name, required), std::nullopt;
        // Only JSON true or false is taken; 0, 1 and the strings "true" and "false" are refused.
        if (!value.isBool()) {
            fail(QString::fromLatin1(name), QStringLiteral("true or false is expected"));
            return std::nullopt;
        }
        return value.toBool();
    }
    std::optional<QString> text(const char *name, bool required)
    {
        const QJsonValue value = m_object.value(QLatin1String(name));
        if (value.isUndefined())
            return missing(name, required), std::nullopt;
        // Texts longer than kMaxTextLength are refused whole, not cut short.
        if (!value.isString() || value.toString().size() > kMaxTextLength) {
            fail(QString::fromLatin1(name),
                 QStringLiteral("a text of at most %1 characters is expected").arg(kMaxTextLength));
            return std::nullopt;
        }
        return value.toString();
    }
    // One of the names; its index.
    std::optional<int> choice(const char *name, const QStringList &names, bool required)
    {
        // A problem from text is already recorded here, so choice only adds the "one of" error.
        const std::optional<QString> value = text(name, required);
        if (!value)
            return std::nullopt;
        // The index in names is the value stored. Reordering a list therefore changes what is
        // stored for the same text. For example, "wpa" gives 3 in the security list.
        const int index = static_cast<int>(names.indexOf(*value));
        if (index < 0)
            fail(QString::fromLatin1(name), QStringLiteral("one of ") + names.join(QStringLiteral(", ")));
        return index < 0 ? std::nullopt : std::optional<int>(index);
    }
    // The raw value, unchecked; it is undefined when the key is absent.
    QJsonValue value(const char *name) const { return m_object.value(QLatin1String(name)); }

private:
    void missing(const char *name, bool required)
    {
        if (required)
            fail(QString::fromLatin1(name), QStringLiteral("missing"));
    }

    // A reference, not a copy, so each Fields must not outlive its object. In putOptions,
    // sensorFields reads the local inner, which lives just as long.
    const QJsonObject &m_object;
    QString m_field, m_error;
};

ApiReply putNetwork(JobActions &actions, const JobTerminal &terminal, const QJsonObject &object)
{
    const bool isKs740 = terminal.library == JobTerminal::Library::Ks740;
    // The fields each library's page writes; anything else the terminal reports is read-only.
    QStringList writable = {QStringLiteral("terminalIp"), QStringLiteral("serverIp"),  QStringLiteral("mask"),
                            QStringLiteral("dhcp"),       QStringLiteral("interface"), QStringLiteral("ssid"),
                            QStringLiteral("security"),   QStringLiteral("key"),       QStringLiteral("channel")};
    if (isKs740)
        writable << QStringLiteral("name") << QStringLiteral("gateway") << QStringLiteral("serverPort")
                 << QStringLiteral("mode") << QStringLiteral("displayTime");
    else
        writable << QStringLiteral("texts") << QStringLiteral("advertTime");
    // Any key outside this library's writable list refuses the whole body before any field is
    // read. The key is cut to 64 characters in the reply.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!writable.contains(it.key()))
            return ApiReply::badField(it.key().left(64),
                                      QStringLiteral("read-only or not a field of this terminal's page"));

    Fields fields(object);
    NetworkSettings::Page page;
    // Assigns only when a value came back, so an absent or refused field leaves the page's own
    // default.
    auto take = [](auto value, auto &into) {
        if (value)
            into = *value;
    };
    // Every required field that is absent records "missing". Only key and serverPort may be left
    // out.
    take(fields.text("terminalIp", true), page.terminalIp);
    take(fields.text("serverIp", true), page.serverIp);
    take(fields.text("mask", true), page.mask);
    take(fields.boolean("dhcp", true), page.dhcp);
    take(fields.choice("interface", {QStringLiteral("ethernet"), QStringLiteral("wifi")}, true), page.networkInterface);
    take(fields.text("ssid", true), page.ssid);
    take(fields.choice("security",
                       {QStringLiteral("none"), QStringLiteral("wep64"), QStringLiteral("wep128"),
                        QStringLiteral("wpa"), QStringLiteral("wpa2")},
                       true),
         page.security);
    take(fields.text("key", false), page.key);
    take(fields.integer("channel", true), page.channel);
    if (isKs740) {
        take(fields.text("name", true), page.name);
        take(fields.text("gateway", true), page.gateway);
        take(fields.integer("serverPort", false), page.serverPort);
        // An absent serverPort is allowed, but an explicit 0 is refused. A serverPort that is not
        // an integer already failed in integer, so that earlier error is the one kept.
        if (fields.has("serverPort") && page.serverPort == 0)
            fields.fail(QStringLiteral("serverPort"), QStringLiteral("1 to 65535"));
        take(fields.choice("mode", {QStringLiteral("infrastructure"), QStringLiteral("adhoc")}, true), page.mode);
        take(fields.integer("displayTime", true), page.displayTime);
    } else {
        take(fields.integer("advertTime", true), page.advertTime);
        const QJsonValue texts = fields.value("texts");
        // texts is required and must be an array of exactly 4 entries; an absent texts fails here
        // too.
        if (!texts.isArray() || texts.toArray().size() != 4) {
            fields.fail(QStringLiteral("texts"), QStringLiteral("an array of 4 texts is expected"));
        } else {
            for (int i = 0; i < 4; ++i) {
                const QJsonValue text = texts.toArray().at(i);
                // Each entry must be a string of at most kMaxTextLength characters. The message
                // numbers entries from 1.
                if (!text.isString() || text.toString().size() > kMaxTextLength)
                    fields.fail(QStringLiteral("texts"), QStringLiteral("text %1: a text is expected").arg(i + 1));
                else
                    page.texts[i] = text.toString();
            }
        }
    }
    // All fields were read before this check, but the reply names only the first problem.
    if (fields.failed())
        return ApiReply::error(HttpStatus::BadRequest, fields.error());
    return ApiReply::of(actions.sendNetwork(terminal, page));
}

ApiReply putOptions(JobActions &actions, const JobTerminal &terminal, const QJsonObject &object)
{
    static const QStringList known = {QStringLiteral("displayTime"), QStringLiteral("keyboard"),
                                      QStringLiteral("cardReader"),  QStringLiteral("sensor"),
                                      QStringLiteral("audio"),       QStringLiteral("volume"),
                                      QStringLiteral("brightness")};
    // Gives back a ready refusal when the body holds a key outside known.
    if (const std::optional<ApiReply> unknown = refuseUnknownFields(object, known))
        return *unknown;
    Fields fields(object);
    TerminalSettings::Options options;
    // Every option is optional. An absent one leaves its member of options empty, and a refused
    // one records the problem through fields.
    options.displayTime = fields.integer("displayTime", false);
    options.keyboard = fields.boolean("keyboard", false);
    options.cardReader = fields.boolean("cardReader", false);
    options.audio = fields.boolean("audio", false);
    options.volume = fields.integer("volume", false);
    options.brightness = fields.integer("brightness", false);
    if (fields.has("sensor")) {
        const QJsonValue sensor = fields.value("sensor");
        // When sensor is not an object, toObject gives an empty object. Then enabled is missing,
        // so every wrong shape ends in the single error below.
        const QJsonObject inner = sensor.toObject();
        Fields sensorFields(inner);
        const std::optional<bool> enabled = sensorFields.boolean("enabled", true);
        const std::optional<bool> active = sensorFields.boolean("active", false);
        bool isUnknown = false;
        for (auto it = inner.begin(); it != inner.end(); ++it)
            isUnknown |= it.key() != QLatin1String("enabled") && it.key() != QLatin1String("active");
        if (!sensor.isObject() || sensorFields.failed() || isUnknown)
            fields.fail(QStringLiteral("sensor"),
                        QStringLiteral("{\"enabled\": true|false, \"active\": true|false} is expected"));
        else
            options.sensor = TerminalSettings::Sensor{*enabled, active.value_or(false)};
    }
    if (fields.failed())
        return ApiReply::error(HttpStatus::BadRequest, fields.error());
    return ApiReply::of(actions.setOptions(terminal, options));
}

} // namespace

ApiReply SettingsApi::receiveNetwork(ApiContext &context, const ApiRequest &request)
{
    // The lambda is given the addressed terminal and starts the read through JobActions. Its reply
    // is what submitFor gives back.
    return request.submitFor([&](const JobTerminal &terminal) { return context.actions.receiveNetwork(terminal); });
}

ApiReply SettingsApi::receiveOptions(ApiContext &context, const ApiRequest &request)
{
    return request.submitFor([&](const JobTerminal &terminal) { return context.actions.receiveOptions(terminal); });
}

ApiReply SettingsApi::sendNetwork(ApiContext &context, const ApiRequest &request)
{
    ApiReply refusal;
    // On failure, terminalAndObject leaves the reply to send in refusal.
    const auto call = request.terminalAndObject(&refusal, std::nullopt);
    return call ? putNetwork(context.actions, call->terminal, call->fields) : refusal;
}

ApiReply SettingsApi::setOptions(ApiContext &context, const ApiRequest &request)
{
    ApiReply refusal;
    const auto call = request.terminalAndObject(&refusal, std::nullopt);
    return call ? putOptions(context.actions, call->terminal, call->fields) : refusal;
}

ApiReply SettingsApi::maintenance(ApiContext &context, const ApiRequest &request)
{
    ApiReply refusal;
    // EmptyIsObject lets these POSTs have no body at all. The fields are read but not used.
    const auto call = request.terminalAndObject(&refusal, QStringList{}, ApiRequest::Body::EmptyIsObject);
    if (!call)
        return refusal;
    const QString &what = request.lastSegment();
    // Any last segment other than restart or update becomes Check. The routes table sends only
    // restart, update and check to this handler.
    const TerminalSettings::Maintenance command = what == QLatin1String("restart")
                                                      ? TerminalSettings::Maintenance::Restart
                                                  : what == QLatin1String("update")
                                                      ? TerminalSettings::Maintenance::Update
                                                      : TerminalSettings::Maintenance::Check;
    return ApiReply::of(context.actions.maintenance(call->terminal, command));
}
