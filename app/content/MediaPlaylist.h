#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One row of a KV760-M playlist: a media file stored on the terminal (or an audio file with the
// picture shown while it plays), its display time and its repetitions; "N/A" for videos.
struct MediaEntry
{
    QString media;
    QString time;
    QString repeat;
    QString picture; // only with an audio media
    bool operator==(const MediaEntry &other) const = default;
};

// The KV760-M playlists ("Propaganda", "Sensor de Presença") as the grids, the API and the
// terminal's list files hold them: grid cells to entries, entries to the lines the library
// writes, lines read back to entries, and the checks every entry passes before a list is written.
//
// Plain functions; any thread.
class MediaPlaylist
{
public:
    enum class Kind { Adverts, Sensor };

    static constexpr int kMaxEntries = 99;    // the library's table of 100 slots ends at an empty one
    static constexpr int kMaxLineBytes = 255; // a slot is 256 bytes with its NUL
    static constexpr int kMaxNumber = 999;    // time and repetitions: up to three digits
    static const QString kNotApplicable;      // "N/A": a video plays once, for its own length

    // "medias.conf" / "presence_sensor.conf": the file the library sends and receives in Temp.
    static QString fileName(Kind kind);
    // The playlist's file in the data folder's Temp folder.
    static QString localPath(const QString &dataDir, Kind kind);

    // ".avi", ".mp3" / ".wav", and the picture endings, any letter case.
    static bool isVideo(const QString &name);
    static bool isAudio(const QString &name);
    static bool isPicture(const QString &name);
    // The pictures of a media list, in its order.
    static QStringList pictures(const QStringList &media);

    // A grid row as an entry. An audio + picture cell is split at the "+" after the audio name,
    // blanks dropped only around it: names keep their own spaces.
    static MediaEntry fromCells(const QString &mediaCell, const QString &time, const QString &repeat);
    // The grid's media cell: the media, or "audio + picture".
    static QString mediaCell(const MediaEntry &entry);

    // "|media|time|repeat|" (and "picture|" after it); a video or an "N/A" writes 1 and 1.
    static QString entryLine(const MediaEntry &entry);
    // A stored line read back as it is: the fields between the bars, "N/A" for a video's numbers,
    // a fourth field as the picture.
    static MediaEntry fromLine(const QString &line);

    // What a time or repetitions cell keeps of what was typed or pasted: the digits among its
    // first three characters ("12a4" keeps "12").
    static QString filterNumber(const QString &typed);

    // A stored media name: a bare name, optionally after "INT_MEM" or "SDCARD" + 1-2 digits and
    // "\" or "/"; no "|", "..", control characters or empty parts.
    static bool isStoredName(const QString &name);

    struct Problem
    {
        int index = -1; // the entry, from 0; -1 for the list as a whole
        QString field;  // "media", "time", "repeat", "picture"; "entries" for the list
        QString error;
    };
    // The first entry that cannot be written as it is, naming its field; nothing when all pass.
    static std::optional<Problem> check(const QList<MediaEntry> &entries);
};
