/*
 * Reads and writes one advert schedule entry as JSON: a terminal group, a set of weekdays, a time
 * range within one day, and either advert rows or a media playlist. fromJsonChecking validates the
 * whole body and names the failing field and the reason through fail, while the rowsOf,
 * playlistOf, cellOf and timeOf helpers each check one part. Days are kept as a bit mask with
 * Monday as bit 0, and the end of the day is stored as kEndOfDay. toJson writes what fromJson
 * reads, with "24:00" for the end of the day.
 */
#include "engine/AdvertSchedule.h"

#include "content/ImagesFolder.h"
#include "engine/TerminalGroups.h"

#include <QJsonArray>

#include <algorithm>
#include <utility>

// QTime cannot hold 24:00, so the last millisecond of the day stands for it and is written back as
// "24:00".
const QTime ScheduleEntry::kEndOfDay(23, 59, 59, 999);

namespace {
// The index in this list is the bit in ScheduleEntry::days: "mon" is bit 0 and "sun" is bit 6.
const QStringList kDayNames{QStringLiteral("mon"), QStringLiteral("tue"), QStringLiteral("wed"), QStringLiteral("thu"),
                            QStringLiteral("fri"), QStringLiteral("sat"), QStringLiteral("sun")};

QString timeText(const QTime &time)
{
    return time == ScheduleEntry::kEndOfDay ? QStringLiteral("24:00") : time.toString(u"HH:mm");
}

// Accepts only strings: "24:00", or exactly five characters that parse as "HH:mm", such as
// "09:30"; anything else gives nullopt.
std::optional<QTime> timeOf(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    if (text == QLatin1String("24:00"))
        return ScheduleEntry::kEndOfDay;
    const QTime time = QTime::fromString(text, u"HH:mm");
    if (!time.isValid() || text.size() != 5)
        return std::nullopt;
    return time;
}

// An absent or null cell is accepted as empty. A string, or a whole number such as 5 (stored as
// "5"), must then pass AdvertLists::cellNumber; 2.5 is rejected at once.
bool cellOf(const QJsonValue &value, QString *cell)
{
    if (value.isUndefined() || value.isNull()) {
        cell->clear();
        return true;
    }
    if (value.isString())
        *cell = value.toString();
    else if (value.isDouble() && value.toDouble() == static_cast<double>(value.toInteger()))
        *cell = QString::number(value.toInteger());
    else
        return false;
    return AdvertLists::cellNumber(*cell).has_value();
}

// Always returns false, so a check can report a failure and stop in one return statement.
bool fail(QString *field, QString *error, const QString &whichField, const QString &why)
{
    *field = whichField;
    *error = why;
    return false;
}

// A null images pointer skips the check that each file exists; file names must still be bare
// names.
bool rowsOf(const QJsonValue &value, const ImagesFolder *images, QList<AdvertRow> *rows, QString *field, QString *error)
{
    if (!value.isArray())
        return fail(field, error, QStringLiteral("adverts.rows"), QStringLiteral("a list of rows is expected"));
    const QJsonArray list = value.toArray();
    if (list.isEmpty())
        return fail(field, error, QStringLiteral("adverts.rows"), QStringLiteral("at least one row is expected"));
    for (int i = 0; i < list.size(); ++i) {
        const QString where = QStringLiteral("adverts.rows[%1]").arg(i);
        const QJsonObject row = list[i].toObject();
        if (!list[i].isObject())
            return fail(field, error, where, QStringLiteral("an object is expected"));
        // Only file, pause, loop and location may appear. An unknown key is named in the field
        // path, cut to its first 64 characters.
        for (auto it = row.begin(); it != row.end(); ++it)
            if (!QStringList{QStringLiteral("file"), QStringLiteral("pause"), QStringLiteral("loop"),
                             QStringLiteral("location")}
                     .contains(it.key()))
                return fail(field, error, where + QLatin1Char('.') + it.key().left(64),
                            QStringLiteral("unknown field"));
        AdvertRow advert;
        advert.file = row.value(QStringLiteral("file")).toString();
        if (!ImagesFolder::isBareName(advert.file))
            return fail(field, error, where + QStringLiteral(".file"), QStringLiteral("a bare file name is expected"));
        if (images && images->existingFile(advert.file).isEmpty())
            return fail(field, error, where + QStringLiteral(".file"),
                        QStringLiteral("no picture %1 in Images").arg(advert.file.left(64)));
        if (!cellOf(row.value(QStringLiteral("pause")), &advert.pause))
            return fail(field, error, where + QStringLiteral(".pause"),
                        QStringLiteral("an integer from 0 to %1 is expected").arg(AdvertLists::kMaxCellNumber));
        if (!cellOf(row.value(QStringLiteral("loop")), &advert.loop))
            return fail(field, error, where + QStringLiteral(".loop"),
                        QStringLiteral("an integer from 0 to %1 is expected").arg(AdvertLists::kMaxCellNumber));
        // Location is optional; when present it must be a string, and when absent it is stored as
        // empty.
        const QJsonValue location = row.value(QStringLiteral("location"));
        if (!location.isUndefined() && !location.isString())
            return fail(field, error, where + QStringLiteral(".location"), QStringLiteral("a text is expected"));
        advert.location = location.toString();
        rows->append(advert);
    }
    return true;
}

// A playlist as the playlist route takes it: {"entries":[{"media","time","repeat","picture"}]}, time and
// repeat as numbers or texts ("N/A" for a video).
bool playlistOf(const QJsonValue &value, QList<MediaEntry> *entries, QString *field, QString *error)
{
    const QString where = QStringLiteral("adverts.playlist");
    const QJsonObject object = value.toObject();
    // The playlist object must hold "entries" and nothing else, so any extra key fails here.
    if (!value.isObject() || object.size() != 1 || !object.value(QStringLiteral("entries")).isArray())
        return fail(field, error, where, QStringLiteral("{\"entries\":[...]} is expected"));
    const QJsonArray list = object.value(QStringLiteral("entries")).toArray();
    if (list.isEmpty() || list.size() > MediaPlaylist::kMaxEntries)
        return fail(field, error, where + QStringLiteral(".entries"),
                    QStringLiteral("from 1 to %1 entries are expected").arg(MediaPlaylist::kMaxEntries));
    for (int i = 0; i < list.size(); ++i) {
        const QString at = where + QStringLiteral(".entries[%1]").arg(i);
        if (!list[i].isObject())
            return fail(field, error, at, QStringLiteral("an object is expected"));
        const QJsonObject row = list[i].toObject();
        MediaEntry entry;
        const std::pair<QString, QString *> cells[] = {{QStringLiteral("media"), &entry.media},
                                                       {QStringLiteral("time"), &entry.time},
                                                       {QStringLiteral("repeat"), &entry.repeat},
                                                       {QStringLiteral("picture"), &entry.picture}};
        for (auto it = row.begin(); it != row.end(); ++it)
            if (std::none_of(std::begin(cells), std::end(cells),
                             [&](const auto &cell) { return cell.first == it.key(); }))
                return fail(field, error, at + QLatin1Char('.') + it.key().left(64), QStringLiteral("unknown field"));
        // Media and picture must be strings, while time and repeat may also be whole numbers,
        // stored as text. Only picture may be absent; a missing media, time or repeat fails.
        for (const auto &[key, cell] : cells) {
            const QJsonValue value = row.value(key);
            const bool isCount = cell == &entry.time || cell == &entry.repeat;
            if (value.isString())
                *cell = value.toString();
            else if (isCount && value.isDouble() && value.toDouble() == static_cast<double>(value.toInteger()))
                *cell = QString::number(value.toInteger());
            else if (!(value.isUndefined() && cell == &entry.picture))
                return fail(field, error, at + QLatin1Char('.') + key,
                            isCount ? QStringLiteral("a number or \"N/A\" is expected")
                                    : QStringLiteral("a text is expected"));
        }
        entries->append(entry);
    }
    // Each entry passes the type checks first; then MediaPlaylist::check judges the list as a
    // whole, and its problem is reported under that entry's index and field.
    if (const std::optional<MediaPlaylist::Problem> problem = MediaPlaylist::check(*entries))
        return fail(field, error, where + QStringLiteral(".entries[%1].%2").arg(problem->index).arg(problem->field),
                    problem->error);
    return true;
}
} // namespace

// dayOfWeek runs from 1 for Monday to 7 for Sunday. A Wednesday gives 3, so bit 2 (value 4) is
// tested.
bool ScheduleEntry::isOnDay(const QDate &date) const { return (days & (1 << (date.dayOfWeek() - 1))) != 0; }

// The range includes from but not to, so an entry from 09:00 to 12:00 is closed at 12:00 exactly.
bool ScheduleEntry::isOpenAt(const QDateTime &local) const
{
    const QTime time = local.time();
    return isOnDay(local.date()) && from <= time && time < to;
}

// Writes the days in Monday-to-Sunday order, whatever order they were given in, and includes id,
// which fromJson refuses.
QJsonObject ScheduleEntry::toJson() const
{
    QJsonArray dayList;
    for (int i = 0; i < kDayNames.size(); ++i)
        if (days & (1 << i))
            dayList.append(kDayNames[i]);
    QJsonObject adverts;
    // rows and playlist are optional, so the adverts object holds only the one that is set, or is
    // empty when neither is.
    if (rows) {
        QJsonArray list;
        for (const AdvertRow &row : *rows) {
            QJsonObject object{{QStringLiteral("file"), row.file},
                               {QStringLiteral("pause"), row.pause},
                               {QStringLiteral("loop"), row.loop}};
            if (!row.location.isEmpty())
                object.insert(QStringLiteral("location"), row.location);
            list.append(object);
        }
        adverts.insert(QStringLiteral("rows"), list);
    }
    if (playlist) {
        QJsonArray list;
        for (const MediaEntry &media : *playlist) {
            QJsonObject object{{QStringLiteral("media"), media.media},
                               {QStringLiteral("time"), media.time},
                               {QStringLiteral("repeat"), media.repeat}};
            if (!media.picture.isEmpty())
                object.insert(QStringLiteral("picture"), media.picture);
            list.append(object);
        }
        adverts.insert(QStringLiteral("playlist"), QJsonObject{{QStringLiteral("entries"), list}});
    }
    // from and to go through timeText, so kEndOfDay comes out as "24:00", which timeOf reads back.
    return QJsonObject{{QStringLiteral("id"), id},           {QStringLiteral("group"), group},
                       {QStringLiteral("days"), dayList},    {QStringLiteral("from"), timeText(from)},
                       {QStringLiteral("to"), timeText(to)}, {QStringLiteral("adverts"), adverts}};
}

// Passes the images folder, which makes each row's file have to exist and makes an "id" field
// count as unknown.
bool ScheduleEntry::fromJson(const QJsonObject &body, const ImagesFolder &images, ScheduleEntry *entry, QString *field,
                             QString *error)
{
    return fromJsonChecking(body, &images, entry, field, error);
}

// The result is built in a local and copied to *entry only once every check has passed, so on
// failure *entry keeps its old value.
bool ScheduleEntry::fromJsonChecking(const QJsonObject &body, const ImagesFolder *images, ScheduleEntry *entry,
                                     QString *field, QString *error)
{
    static const QStringList known{QStringLiteral("id"),   QStringLiteral("group"), QStringLiteral("days"),
                                   QStringLiteral("from"), QStringLiteral("to"),    QStringLiteral("adverts")};
    // id is accepted only when no images folder is given; with one, a body holding an id is
    // refused as having an unknown field.
    for (auto it = body.begin(); it != body.end(); ++it)
        if (!known.contains(it.key()) || (images && it.key() == QLatin1String("id")))
            return fail(field, error, it.key().left(64), QStringLiteral("unknown field"));
    ScheduleEntry result;
    result.id = body.value(QStringLiteral("id")).toInteger();
    result.group = body.value(QStringLiteral("group")).toString();
    if (!TerminalGroup::isValidName(result.group))
        return fail(field, error, QStringLiteral("group"), QStringLiteral("a group name is expected"));
    const QJsonValue days = body.value(QStringLiteral("days"));
    // The days list must be a non-empty array; a day named twice only sets the same bit again.
    if (!days.isArray() || days.toArray().isEmpty())
        return fail(field, error, QStringLiteral("days"), QStringLiteral("a list of \"mon\" ... \"sun\" is expected"));
    const QJsonArray dayList = days.toArray();
    for (int i = 0; i < dayList.size(); ++i) {
        const int day = kDayNames.indexOf(dayList[i].toString());
        if (!dayList[i].isString() || day < 0)
            return fail(field, error, QStringLiteral("days[%1]").arg(i),
                        QStringLiteral("one of \"mon\" ... \"sun\" is expected"));
        result.days |= 1 << day;
    }
    const std::optional<QTime> from = timeOf(body.value(QStringLiteral("from")));
    // from may not be "24:00", because nothing could come after it on the same day.
    if (!from || *from == ScheduleEntry::kEndOfDay)
        return fail(field, error, QStringLiteral("from"), QStringLiteral("a time \"HH:MM\" is expected"));
    const std::optional<QTime> to = timeOf(body.value(QStringLiteral("to")));
    if (!to)
        return fail(field, error, QStringLiteral("to"), QStringLiteral("a time \"HH:MM\" up to \"24:00\" is expected"));
    // to must be strictly later, so an entry never crosses midnight and is never empty; "24:00"
    // counts as the latest time.
    if (*to <= *from)
        return fail(field, error, QStringLiteral("to"), QStringLiteral("must be later than from, on the same day"));
    result.from = *from;
    result.to = *to;
    // adverts may be absent, which leaves both rows and playlist unset.
    const QJsonValue adverts = body.value(QStringLiteral("adverts"));
    if (!adverts.isUndefined() && !adverts.isObject())
        return fail(field, error, QStringLiteral("adverts"), QStringLiteral("an object is expected"));
    const QJsonObject advertFields = adverts.toObject();
    for (auto it = advertFields.begin(); it != advertFields.end(); ++it)
        if (it.key() != QLatin1String("rows") && it.key() != QLatin1String("playlist"))
            return fail(field, error, QStringLiteral("adverts.") + it.key().left(64), QStringLiteral("unknown field"));
    // Rows and a playlist are not allowed together; when both are given, the error points at the
    // playlist.
    if (advertFields.contains(QStringLiteral("playlist"))) {
        if (advertFields.contains(QStringLiteral("rows")))
            return fail(field, error, QStringLiteral("adverts.playlist"),
                        QStringLiteral("rows or a playlist, not both"));
        QList<MediaEntry> playlist;
        if (!playlistOf(advertFields.value(QStringLiteral("playlist")), &playlist, field, error))
            return false;
        result.playlist = playlist;
    }
    if (advertFields.contains(QStringLiteral("rows"))) {
        QList<AdvertRow> rows;
        if (!rowsOf(advertFields.value(QStringLiteral("rows")), images, &rows, field, error))
            return false;
        result.rows = rows;
    }
    *entry = result;
    return true;
}
