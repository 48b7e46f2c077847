#include "engine/ServiceApiMedia.h"

#include "engine/MediaActions.h"

#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <limits>

namespace {
constexpr int kAccepted = 202, kBadRequest = 400, kNotFound = 404, kMethodNotAllowed = 405;
constexpr int kEchoed = 64; // how much of a refused value an error repeats

using Method = QHttpServerRequest::Method;

MediaApiAnswer error(int status, const QString &text)
{
    return MediaApiAnswer{status, QJsonObject{{QStringLiteral("error"), text}}, {}};
}

MediaApiAnswer notAllowed(const QByteArray &allowed)
{
    MediaApiAnswer answer = error(kMethodNotAllowed,
                                  QStringLiteral("method not allowed; allowed: ") + QString::fromLatin1(allowed));
    answer.allow = allowed;
    return answer;
}

MediaApiAnswer answer(const MediaActions::Submission &submission)
{
    switch (submission.refusal) {
    case MediaActions::Submission::Refusal::None:
        return MediaApiAnswer{kAccepted, QJsonObject{{QStringLiteral("job"), submission.job}}, {}};
    case MediaActions::Submission::Refusal::UnknownTerminal: return error(kNotFound, submission.error);
    case MediaActions::Submission::Refusal::BadField: break;
    }
    return error(kBadRequest, submission.field + QStringLiteral(": ") + submission.error);
}

// The body's object (an empty body counts as {}), with no field but the known ones.
std::optional<QJsonObject> fieldsOf(const QByteArray &body, const QStringList &known, MediaApiAnswer *refusal)
{
    if (body.trimmed().isEmpty())
        return QJsonObject();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *refusal = error(kBadRequest, QStringLiteral("body: a JSON object is expected"));
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!known.contains(it.key())) {
            *refusal = error(kBadRequest, QStringLiteral("%1: unknown field").arg(it.key().left(kEchoed)));
            return std::nullopt;
        }
    return object;
}

// A time or repetitions value: an integer, or a text ("N/A", digits) the checks read.
bool numberCell(const QJsonValue &value, QString *cell)
{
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

std::optional<QList<MediaEntry>> entriesOf(const QJsonObject &fields, MediaApiAnswer *refusal)
{
    const QJsonValue value = fields.value(QStringLiteral("entries"));
    if (!value.isArray()) {
        *refusal = error(kBadRequest, QStringLiteral("entries: a list of entries is expected"));
        return std::nullopt;
    }
    const QJsonArray list = value.toArray();
    if (list.size() > MediaPlaylist::kMaxEntries) {
        *refusal = error(
            kBadRequest,
            QStringLiteral("entries: at most %1 entries, %2 given").arg(MediaPlaylist::kMaxEntries).arg(list.size()));
        return std::nullopt;
    }
    QList<MediaEntry> entries;
    static const QStringList known{QStringLiteral("media"), QStringLiteral("time"), QStringLiteral("repeat"),
                                   QStringLiteral("picture")};
    for (int i = 0; i < list.size(); ++i) {
        const QString where = QStringLiteral("entries[%1]").arg(i);
        if (!list[i].isObject()) {
            *refusal = error(kBadRequest, where + QStringLiteral(": an object is expected"));
            return std::nullopt;
        }
        const QJsonObject row = list[i].toObject();
        for (auto it = row.begin(); it != row.end(); ++it)
            if (!known.contains(it.key())) {
                *refusal = error(kBadRequest,
                                 QStringLiteral("%1.%2: unknown field").arg(where, it.key().left(kEchoed)));
                return std::nullopt;
            }
        MediaEntry entry;
        const QJsonValue media = row.value(QStringLiteral("media"));
        const QJsonValue picture = row.value(QStringLiteral("picture"));
        if (!media.isString()) {
            *refusal = error(kBadRequest, where + QStringLiteral(".media: a file name (text) is expected"));
            return std::nullopt;
        }
        if (!picture.isUndefined() && !picture.isNull() && !picture.isString()) {
            *refusal = error(kBadRequest, where + QStringLiteral(".picture: a file name (text) is expected"));
            return std::nullopt;
        }
        entry.media = media.toString();
        entry.picture = picture.toString();
        if (!numberCell(row.value(QStringLiteral("time")), &entry.time)) {
            *refusal = error(kBadRequest,
                             where + QStringLiteral(".time: an integer from 0 to 999 or \"N/A\" is expected"));
            return std::nullopt;
        }
        if (!numberCell(row.value(QStringLiteral("repeat")), &entry.repeat)) {
            *refusal = error(kBadRequest,
                             where + QStringLiteral(".repeat: an integer from 0 to 999 or \"N/A\" is expected"));
            return std::nullopt;
        }
        entries.append(entry);
    }
    return entries;
}
} // namespace

std::optional<MediaApiAnswer> mediaApiRoute(MediaActions &actions, const QHttpServerRequest &request)
{
    // Split before decoding: a name's "%2F" stays inside its segment.
    static const QString prefix = QStringLiteral("/api/v1/");
    const QString encodedPath = request.url().path(QUrl::FullyEncoded);
    if (!encodedPath.startsWith(prefix))
        return std::nullopt;
    QStringList segments;
    for (const QString &part : encodedPath.mid(prefix.size()).split(QLatin1Char('/')))
        segments.append(QUrl::fromPercentEncoding(part.toUtf8()));
    // terminals/{library}/{id}/{media|playlists}[/{what}]
    if (segments.size() < 4 || segments.size() > 5 || segments[0] != QLatin1String("terminals"))
        return std::nullopt;
    const QString &group = segments[3];
    const bool isMedia = group == QLatin1String("media");
    const bool isPlaylists = group == QLatin1String("playlists");
    if (!isMedia && !isPlaylists)
        return std::nullopt;
    const QString what = segments.value(4);
    const Method method = request.method();

    const std::optional<JobTerminal> named = JobTerminal::fromPath(segments[1], segments[2]);
    if (!named)
        return error(kNotFound, QStringLiteral("no terminal %1/%2").arg(segments[1].left(16), segments[2].left(16)));
    const JobTerminal terminal = *named;

    MediaApiAnswer refusal;
    const QByteArray body = request.body();
    if (isPlaylists) {
        if (what != QLatin1String("adverts") && what != QLatin1String("sensor"))
            return error(kNotFound, QStringLiteral("no playlist %1").arg(what.left(32)));
        const MediaPlaylist::Kind kind = what == QLatin1String("adverts") ? MediaPlaylist::Kind::Adverts
                                                                          : MediaPlaylist::Kind::Sensor;
        if (method == Method::Get)
            return answer(actions.readPlaylist(terminal, kind));
        if (method != Method::Put)
            return notAllowed("GET, PUT");
        const auto fields = fieldsOf(body, {QStringLiteral("entries")}, &refusal);
        if (!fields)
            return refusal;
        const auto entries = entriesOf(*fields, &refusal);
        if (!entries)
            return refusal;
        return answer(actions.send(terminal, kind, *entries));
    }

    if (segments.size() == 4) {
        if (method != Method::Get)
            return notAllowed("GET");
        return answer(actions.mediaList(terminal));
    }
    if (method == Method::Delete)
        return answer(actions.deleteMedia(terminal, what));
    if (what == QLatin1String("clean")) {
        if (method != Method::Post)
            return notAllowed("POST, DELETE");
        const auto fields = fieldsOf(body, {QStringLiteral("storage")}, &refusal);
        if (!fields)
            return refusal;
        const QString storage = fields->value(QStringLiteral("storage")).toString();
        if (storage != QLatin1String("internal") && storage != QLatin1String("card"))
            return error(kBadRequest, QStringLiteral("storage: \"internal\" or \"card\" is expected"));
        return answer(actions.clean(terminal, storage == QLatin1String("internal") ? MediaActions::Storage::Internal
                                                                                   : MediaActions::Storage::Card));
    }
    if (what == QLatin1String("play")) {
        if (method != Method::Post)
            return notAllowed("POST, DELETE");
        const auto fields = fieldsOf(body, {QStringLiteral("name")}, &refusal);
        if (!fields)
            return refusal;
        const QJsonValue name = fields->value(QStringLiteral("name"));
        if (!name.isString())
            return error(kBadRequest, QStringLiteral("name: a stored file name (text) is expected"));
        return answer(actions.play(terminal, name.toString()));
    }
    return notAllowed("DELETE");
}
