/*
 * Converts playlist rows between grid cells, MediaEntry values and the bar-separated lines of the
 * terminal's list files, and validates entries before they are written. fromCells splits an audio
 * + picture cell and mediaCell joins it back. entryLine writes a row and fromLine reads one, with
 * isVideo forcing the numbers to "1" on write and to "N/A" on read. check runs each entry through
 * isStoredName, the extension tests, isNumberCell, the Windows-1252 encoding and the encoded
 * length of entryLine's output, and stops at the first failure.
 */
#include "content/MediaPlaylist.h"

#include "core/Windows1252.h"

#include <QDir>
#include <QRegularExpression>

const QString MediaPlaylist::kNotApplicable = QStringLiteral("N/A");

namespace {
const QChar kBar = QLatin1Char('|');
const QString kPictureJoin = QStringLiteral(" + ");
constexpr int kNumberDigits = 3;

bool endsWithAny(const QString &name, std::initializer_list<const char *> endings)
{
    for (const char *ending : endings)
        if (name.endsWith(QLatin1String(ending), Qt::CaseInsensitive))
            return true;
    return false;
}

// Only space and tab count as blanks around the "+"; any other whitespace stays part of a name.
bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

bool hasControl(const QString &text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

// A time or repetitions cell as written: an integer 0-999 or "N/A".
bool isNumberCell(const QString &cell)
{
    // The comparison is exact, so "n/a" or " N/A" is not a number cell.
    if (cell == MediaPlaylist::kNotApplicable)
        return true;
    // One to three ASCII digits, so "007" passes while "1000" or a sign does not.
    if (cell.isEmpty() || cell.size() > kNumberDigits)
        return false;
    for (const QChar c : cell)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}
} // namespace

QString MediaPlaylist::fileName(Kind kind)
{
    return kind == Kind::Adverts ? QStringLiteral("medias.conf") : QStringLiteral("presence_sensor.conf");
}

QString MediaPlaylist::localPath(const QString &dataDir, Kind kind)
{
    return QDir(dataDir).filePath(QStringLiteral("Temp/") + fileName(kind));
}

bool MediaPlaylist::isVideo(const QString &name) { return name.endsWith(QLatin1String(".avi"), Qt::CaseInsensitive); }

bool MediaPlaylist::isAudio(const QString &name) { return endsWithAny(name, {".mp3", ".wav"}); }

bool MediaPlaylist::isPicture(const QString &name)
{
    return endsWithAny(name, {".bmp", ".jpeg", ".jpg", ".gif", ".png", ".tif", ".tiff"});
}

QStringList MediaPlaylist::pictures(const QStringList &media)
{
    QStringList found;
    for (const QString &name : media)
        if (isPicture(name))
            found.append(name);
    return found;
}

MediaEntry MediaPlaylist::fromCells(const QString &mediaCell, const QString &time, const QString &repeat)
{
    MediaEntry entry{mediaCell, time, repeat, QString()};
    // Each "+" is tried in turn, so an audio name that itself contains a "+" still splits
    // correctly. In "a+b.mp3 + p.png" the first "+" leaves "a", which is not an audio name, and
    // the second gives media "a+b.mp3" and picture "p.png". With no match the whole cell stays the
    // media.
    for (qsizetype plus = mediaCell.indexOf(QLatin1Char('+')); plus >= 0;
         plus = mediaCell.indexOf(QLatin1Char('+'), plus + 1)) {
        qsizetype audioEnd = plus;
        while (audioEnd > 0 && isBlank(mediaCell[audioEnd - 1]))
            --audioEnd;
        // Leading blanks of the cell and trailing blanks of the picture are kept; only the blanks
        // touching the "+" are dropped.
        const QString audio = mediaCell.left(audioEnd);
        if (!isAudio(audio))
            continue;
        qsizetype pictureStart = plus + 1;
        while (pictureStart < mediaCell.size() && isBlank(mediaCell[pictureStart]))
            ++pictureStart;
        entry.media = audio;
        entry.picture = mediaCell.mid(pictureStart);
        break;
    }
    return entry;
}

QString MediaPlaylist::mediaCell(const MediaEntry &entry)
{
    return entry.picture.isEmpty() ? entry.media : entry.media + kPictureJoin + entry.picture;
}

QString MediaPlaylist::entryLine(const MediaEntry &entry)
{
    // Example: {"v.avi", "N/A", "N/A", ""} writes "|v.avi|1|1|", and {"a.mp3", "10", "2", "p.png"}
    // writes "|a.mp3|10|2|p.png|".
    const bool once = isVideo(entry.media) || entry.time == kNotApplicable || entry.repeat == kNotApplicable;
    const QString time = once ? QStringLiteral("1") : entry.time;
    const QString repeat = once ? QStringLiteral("1") : entry.repeat;
    QString line = kBar + entry.media + kBar + time + kBar + repeat + kBar;
    if (!entry.picture.isEmpty())
        line += entry.picture + kBar;
    return line;
}

MediaEntry MediaPlaylist::fromLine(const QString &line)
{
    // Only one leading bar is stripped, and the trailing bar leaves an empty last field, so
    // "|a.mp3|10|2|" gives an empty picture; fields.value() gives empty strings for a short line.
    const QStringList fields = (line.startsWith(kBar) ? line.mid(1) : line).split(kBar);
    MediaEntry entry;
    entry.media = fields.value(0);
    entry.time = fields.value(1);
    entry.repeat = fields.value(2);
    entry.picture = fields.value(3);
    if (isVideo(entry.media)) {
        entry.time = kNotApplicable;
        entry.repeat = kNotApplicable;
    }
    return entry;
}

QString MediaPlaylist::filterNumber(const QString &typed)
{
    QString digits;
    // The first three characters are cut before filtering, so "1a23" keeps "12", not "123".
    for (const QChar c : typed.left(kNumberDigits))
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    return digits;
}

bool MediaPlaylist::isStoredName(const QString &name)
{
    // At most one folder part: "SDCARD12/a.png" and "a.png" match, while "Dir/a.png" and
    // "SDCARD1/" do not.
    static const QRegularExpression form(QStringLiteral(R"(^(?:(?:INT_MEM|SDCARD[0-9]{1,2})[\\/])?[^\\/]+$)"));
    // ".." is refused anywhere in the name, so "a..b.png" fails too, and a name of only spaces
    // fails the trimmed check.
    return !name.contains(kBar) && !name.contains(QLatin1String("..")) && !hasControl(name) && !name.trimmed().isEmpty()
           && form.match(name).hasMatch();
}

std::optional<MediaPlaylist::Problem> MediaPlaylist::check(const QList<MediaEntry> &entries)
{
    // Reported with index -1 because the list as a whole is too long; no entry is looked at.
    if (entries.size() > kMaxEntries)
        return Problem{-1, QStringLiteral("entries"),
                       QStringLiteral("at most %1 entries, %2 given").arg(kMaxEntries).arg(entries.size())};
    const QString nameRule = QStringLiteral(
        "a stored file name is expected (a bare name, optionally after INT_MEM\\ or SDCARDn\\; no \"|\", \"..\" or "
        "control characters)");
    for (int i = 0; i < entries.size(); ++i) {
        const MediaEntry &entry = entries[i];
        auto problem = [i](const char *field, const QString &error) {
            return Problem{i, QString::fromLatin1(field), error};
        };
        if (!isStoredName(entry.media))
            return problem("media", QStringLiteral("\"%1\": %2").arg(entry.media.left(64), nameRule));
        if (!entry.picture.isEmpty()) {
            // A picture beside a video or another picture is refused before its own name is
            // checked.
            if (!isAudio(entry.media))
                return problem("picture", QStringLiteral("a picture goes only with an .mp3 or .wav media"));
            if (!isStoredName(entry.picture) || !isPicture(entry.picture))
                return problem("picture", QStringLiteral("\"%1\": a stored picture (.bmp, .jpeg, .jpg, .gif, .png, "
                                                         ".tif, .tiff) is expected")
                                              .arg(entry.picture.left(64)));
        }
        if (!isNumberCell(entry.time))
            return problem("time", QStringLiteral("\"%1\": an integer from 0 to %2 or \"N/A\" is expected")
                                       .arg(entry.time.left(16))
                                       .arg(kMaxNumber));
        if (!isNumberCell(entry.repeat))
            return problem("repeat", QStringLiteral("\"%1\": an integer from 0 to %2 or \"N/A\" is expected")
                                         .arg(entry.repeat.left(16))
                                         .arg(kMaxNumber));
        // Both names are encoded, an empty picture included, and the first field whose encoding
        // reports a loss names the problem.
        for (const auto &[field, text] : {std::pair{"media", entry.media}, std::pair{"picture", entry.picture}}) {
            bool lossless = true;
            Windows1252::encode(text, &lossless);
            if (!lossless)
                return problem(field, QStringLiteral("a character outside Windows-1252"));
        }
        // The length is measured on the encoded line after a video or "N/A" has become "1", so it
        // counts the bytes actually written, bars included; the problem is reported against the
        // media field.
        const QByteArray line = Windows1252::encode(entryLine(entry));
        if (line.size() > kMaxLineBytes)
            return problem("media",
                           QStringLiteral("the line is %1 bytes, at most %2").arg(line.size()).arg(kMaxLineBytes));
    }
    return std::nullopt;
}
