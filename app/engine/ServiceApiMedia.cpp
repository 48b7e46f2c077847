/*
 * Turns the KV760-M media routes into calls on the engine's media actions. list and remove hand a
 * lambda to request.submitFor, which gets the terminal; the other handlers resolve the terminal
 * and body themselves and call media() directly. The helpers entriesOf and playlistOf report a
 * problem by filling the caller's ApiReply and returning nullopt, and each handler then returns
 * that reply unchanged. A handler reaches the engine only once all its checks have passed.
 */
#include "engine/ServiceApiMedia.h"

#include "engine/Engine.h"
#include "engine/MediaActions.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {
// Unknown key names are cut to this many characters before being put into the error text.
constexpr int kEchoed = 64; // how much of a refused value an error repeats

// The count is checked before any row is read, and the first bad row ends the whole parse, with
// its index in the message, e.g. "entries[2].media: a file name (text) is expected"; so no partial
// list is ever returned.
std::optional<QList<MediaEntry>> entriesOf(const QJsonObject &fields, ApiReply *refusal)
{
    const QJsonValue value = fields.value(QStringLiteral("entries"));
    if (!value.isArray()) {
        *refusal = ApiReply::error(HttpStatus::BadRequest, QStringLiteral("entries: a list of entries is expected"));
        return std::nullopt;
    }
    const QJsonArray list = value.toArray();
    if (list.size() > MediaPlaylist::kMaxEntries) {
        *refusal = ApiReply::error(
            HttpStatus::BadRequest,
            QStringLiteral("entries: at most %1 entries, %2 given").arg(MediaPlaylist::kMaxEntries).arg(list.size()));
        return std::nullopt;
    }
    QList<MediaEntry> entries;
    // A row may hold only these keys; any other key is refused as unknown.
    static const QStringList known{QStringLiteral("media"), QStringLiteral("time"), QStringLiteral("repeat"),
                                   QStringLiteral("picture")};
    for (int i = 0; i < list.size(); ++i) {
        const QString where = QStringLiteral("entries[%1]").arg(i);
        if (!list[i].isObject()) {
            *refusal = ApiReply::error(HttpStatus::BadRequest, where + QStringLiteral(": an object is expected"));
            return std::nullopt;
        }
        const QJsonObject row = list[i].toObject();
        for (auto it = row.begin(); it != row.end(); ++it)
            if (!known.contains(it.key())) {
                *refusal = ApiReply::error(HttpStatus::BadRequest,
                                           QStringLiteral("%1.%2: unknown field").arg(where, it.key().left(kEchoed)));
                return std::nullopt;
            }
        MediaEntry entry;
        const QJsonValue media = row.value(QStringLiteral("media"));
        const QJsonValue picture = row.value(QStringLiteral("picture"));
        // media is required: a missing key reads as undefined and is refused like a number or an
        // object.
        if (!media.isString()) {
            *refusal = ApiReply::error(HttpStatus::BadRequest,
                                       where + QStringLiteral(".media: a file name (text) is expected"));
            return std::nullopt;
        }
        // picture is optional: missing or null is accepted and becomes empty text through toString
        // below.
        if (!picture.isUndefined() && !picture.isNull() && !picture.isString()) {
            *refusal = ApiReply::error(HttpStatus::BadRequest,
                                       where + QStringLiteral(".picture: a file name (text) is expected"));
            return std::nullopt;
        }
        entry.media = media.toString();
        entry.picture = picture.toString();
        // Whatever integerOrText rejects is refused with the range and "N/A" form named in the
        // message; repeat is read the same way below.
        if (!integerOrText(row.value(QStringLiteral("time")), &entry.time)) {
            *refusal = ApiReply::error(HttpStatus::BadRequest,
                                       where
                                           + QStringLiteral(".time: an integer from 0 to 999 or \"N/A\" is expected"));
            return std::nullopt;
        }
        if (!integerOrText(row.value(QStringLiteral("repeat")), &entry.repeat)) {
            *refusal = ApiReply::error(
                HttpStatus::BadRequest,
                where + QStringLiteral(".repeat: an integer from 0 to 999 or \"N/A\" is expected"));
            return std::nullopt;
        }
        entries.append(entry);
    }
    return entries;
}

// Only "adverts" and "sensor" name a playlist; anything else is 404 with the name cut to 32
// characters.
std::optional<MediaPlaylist::Kind> playlistOf(const ApiRequest &request, ApiReply *refusal)
{
    const QString what = request.capture("kind");
    if (what == QLatin1String("adverts"))
        return MediaPlaylist::Kind::Adverts;
    if (what == QLatin1String("sensor"))
        return MediaPlaylist::Kind::Sensor;
    *refusal = ApiReply::error(HttpStatus::NotFound, QStringLiteral("no playlist %1").arg(what.left(32)));
    return std::nullopt;
}
} // namespace

ApiReply MediaApi::list(ApiContext &context, const ApiRequest &request)
{
    // The lambda captures context by reference and calls media().mediaList with the terminal that
    // submitFor passes in.
    return request.submitFor([&](const JobTerminal &terminal) { return context.engine.media().mediaList(terminal); });
}

ApiReply MediaApi::remove(ApiContext &context, const ApiRequest &request)
{
    return request.submitFor([&](const JobTerminal &terminal) {
        // The name is taken from the path capture and passed on as captured.
        return context.engine.media().deleteMedia(terminal, request.capture("name"));
    });
}

ApiReply MediaApi::clean(ApiContext &context, const ApiRequest &request)
{
    ApiReply refusal;
    // Only "storage" is listed as a field; when it is absent, the value reads as empty text and
    // fails the check below.
    const auto call = request.terminalAndObject(&refusal, QStringList{QStringLiteral("storage")},
                                                ApiRequest::Body::EmptyIsObject);
    if (!call)
        return refusal;
    const QString storage = call->fields.value(QStringLiteral("storage")).toString();
    if (storage != QLatin1String("internal") && storage != QLatin1String("card"))
        return ApiReply::badField(QStringLiteral("storage"), QStringLiteral("\"internal\" or \"card\" is expected"));
    // "internal" selects Storage::Internal; the only other value left at this point, "card",
    // selects Storage::Card.
    return ApiReply::of(context.engine.media().clean(call->terminal, storage == QLatin1String("internal")
                                                                         ? MediaActions::Storage::Internal
                                                                         : MediaActions::Storage::Card));
}

ApiReply MediaApi::play(ApiContext &context, const ApiRequest &request)
{
    ApiReply refusal;
    const auto call = request.terminalAndObject(&refusal, QStringList{QStringLiteral("name")},
                                                ApiRequest::Body::EmptyIsObject);
    if (!call)
        return refusal;
    // Only text passes; a number or a missing name is refused naming the field.
    const QJsonValue name = call->fields.value(QStringLiteral("name"));
    if (!name.isString())
        return ApiReply::badField(QStringLiteral("name"), QStringLiteral("a stored file name (text) is expected"));
    return ApiReply::of(context.engine.media().play(call->terminal, name.toString()));
}

ApiReply MediaApi::readPlaylist(ApiContext &context, const ApiRequest &request)
{
    ApiReply refusal;
    const std::optional<JobTerminal> terminal = request.terminal(&refusal);
    if (!terminal)
        return refusal;
    // The terminal is resolved before the playlist kind, so a request wrong in both is refused for
    // the terminal.
    const std::optional<MediaPlaylist::Kind> kind = playlistOf(request, &refusal);
    return kind ? ApiReply::of(context.engine.media().readPlaylist(*terminal, *kind)) : refusal;
}

ApiReply MediaApi::writePlaylist(ApiContext &context, const ApiRequest &request)
{
    ApiReply refusal;
    const std::optional<JobTerminal> terminal = request.terminal(&refusal);
    if (!terminal)
        return refusal;
    const std::optional<MediaPlaylist::Kind> kind = playlistOf(request, &refusal);
    if (!kind)
        return refusal;
    // The body is read only after the terminal and kind are known, and "entries" is its only
    // allowed field.
    const auto fields = request.object(&refusal, QStringList{QStringLiteral("entries")},
                                       ApiRequest::Body::EmptyIsObject);
    if (!fields)
        return refusal;
    const auto entries = entriesOf(*fields, &refusal);
    if (!entries)
        return refusal;
    // send is reached only with a full list that passed every row check.
    return ApiReply::of(context.engine.media().send(*terminal, *kind, *entries));
}
