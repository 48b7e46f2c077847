// The KV760-M playlist rules on their own: grid cells to the lines the library writes, what an
// entry may hold before anything is written, and stored lines read back.
#include "content/MediaPlaylist.h"

#include <gtest/gtest.h>

namespace {

// One grid row holds the media, time and repeat cells as typed, and the line expected in the file.
struct LineCase
{
    const char *media;
    const char *time;
    const char *repeat;
    const char *line;
};

// An entry that check must refuse, and the field its problem must name.
struct RefusalCase
{
    const char *what;
    MediaEntry entry;
    const char *field;
};

// A stored line and the entry that fromLine must give for it.
struct ReadCase
{
    const char *line;
    MediaEntry entry;
};

} // namespace

// Failures show the entry's fields.
void PrintTo(const MediaEntry &entry, std::ostream *out)
{
    *out << "{" << entry.media.toStdString() << ", " << entry.time.toStdString() << ", " << entry.repeat.toStdString()
         << ", " << entry.picture.toStdString() << "}";
}

TEST(MediaPlaylistRules, GridRowsBecomeEntryLines)
{
    // Pictures and audio keep their typed numbers. A video row, or a row with "N/A" in either
    // cell, is written as 1|1. For example, "x.JPG" with time "N/A" and repeat 5 becomes
    // |x.JPG|1|1|. Names with an audio extension may carry "+ picture", which becomes a fifth
    // field.
    const LineCase cases[] = {
        {"a.jpg", "10", "3", "|a.jpg|10|3|"},
        {"b.avi", "N/A", "N/A", "|b.avi|1|1|"},
        {"B.AVI", "7", "2", "|B.AVI|1|1|"},
        {"x.JPG", "N/A", "5", "|x.JPG|1|1|"},
        {"INT_MEM\\c.png", "4", "N/A", "|INT_MEM\\c.png|1|1|"},
        // Names keep their spaces; only the blanks around the "+" go.
        {"song one.mp3 + pic.jpg", "5", "2", "|song one.mp3|5|2|pic.jpg|"},
        {"SDCARD1/tune.WAV+my pic.png", "N/A", "2", "|SDCARD1/tune.WAV|1|1|my pic.png|"},
        // A "+" that does not follow an audio name is part of the name.
        {"a+b.jpg", "1", "1", "|a+b.jpg|1|1|"},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.media);
        const MediaEntry entry = MediaPlaylist::fromCells(QString::fromUtf8(c.media), QString::fromUtf8(c.time),
                                                          QString::fromUtf8(c.repeat));
        EXPECT_EQ(MediaPlaylist::entryLine(entry), QString::fromUtf8(c.line));
        // The grid's own conversion never produces an entry that check refuses, for every row
        // here.
        EXPECT_FALSE(MediaPlaylist::check({entry})) << "a row the grid allows is written";
        // Writing a line and reading it back must give the same media cell, including the "audio +
        // picture" form.
        EXPECT_EQ(MediaPlaylist::mediaCell(entry),
                  MediaPlaylist::mediaCell(MediaPlaylist::fromLine(MediaPlaylist::entryLine(entry))))
            << "the cell reads back as it was typed, picture included";
    }
}

TEST(MediaPlaylistRules, RefusalsNameTheEntryAndField)
{
    // 250 letters plus ".jpg" make 254 characters. The line "|name|1|1|" then has 1 + 254 + 5 =
    // 260 bytes, over 255.
    const QString longName = QString(250, QLatin1Char('n')) + QStringLiteral(".jpg");
    // Storage prefixes pass only as one folder level such as INT_MEM or SDCARD1. A picture is
    // refused for media that are not audio, or when it has no picture extension. "N/A" passes only
    // in upper case.
    const RefusalCase cases[] = {
        {"empty media", {"", "1", "1", ""}, "media"},
        {"bar in a name", {"a|b.jpg", "1", "1", ""}, "media"},
        {"parent folder", {"INT_MEM\\..\\a.jpg", "1", "1", ""}, "media"},
        {"dots", {"..", "1", "1", ""}, "media"},
        {"unknown storage", {"USB\\a.jpg", "1", "1", ""}, "media"},
        {"three-digit card", {"SDCARD123\\a.jpg", "1", "1", ""}, "media"},
        {"two folders", {"INT_MEM\\x\\a.jpg", "1", "1", ""}, "media"},
        {"carriage return", {"a.jpg\r", "1", "1", ""}, "media"},
        {"line feed", {"a\nb.jpg", "1", "1", ""}, "media"},
        {"tab", {"a\tb.jpg", "1", "1", ""}, "media"},
        {"outside Windows-1252", {QStringLiteral("a\u4e2d.jpg"), "1", "1", ""}, "media"},
        {"line over 255 bytes", {longName, "1", "1", ""}, "media"},
        {"picture with a picture", {"a.jpg", "1", "1", "b.jpg"}, "picture"},
        {"picture that is no picture", {"a.mp3", "1", "1", "b.txt"}, "picture"},
        {"picture with a bar", {"a.mp3", "1", "1", "b|.jpg"}, "picture"},
        {"empty time", {"a.jpg", "", "1", ""}, "time"},
        {"letters in time", {"a.jpg", "12a", "1", ""}, "time"},
        {"time over 999", {"a.jpg", "1000", "1", ""}, "time"},
        {"negative repetitions", {"a.jpg", "1", "-1", ""}, "repeat"},
        {"empty repetitions of a video", {"a.avi", "1", "", ""}, "repeat"},
        {"lower-case n/a", {"a.jpg", "1", "n/a", ""}, "repeat"},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The valid first entry puts every problem at index 1, showing that check reports the
        // offending entry's position.
        const auto problem = MediaPlaylist::check({MediaEntry{"first.jpg", "1", "1", ""}, c.entry});
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->index, 1);
        EXPECT_EQ(problem->field, QString::fromLatin1(c.field)) << problem->error.toStdString();
    }
    // kMaxEntries + 1 entries are refused under the field "entries". mid(1) drops one entry to
    // give exactly kMaxEntries, which must pass.
    const QList<MediaEntry> tooMany(MediaPlaylist::kMaxEntries + 1, MediaEntry{"a.jpg", "1", "1", ""});
    const auto problem = MediaPlaylist::check(tooMany);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->field, QStringLiteral("entries"));
    EXPECT_FALSE(MediaPlaylist::check(tooMany.mid(1))) << "99 entries fit";
}

TEST(MediaPlaylistRules, StoredLinesReadBackAsTheyAre)
{
    // A video line reads back with "N/A" whatever numbers it holds. "c|" shows that a line with
    // only a trailing bar keeps its text as the media and leaves the other cells empty.
    const ReadCase cases[] = {
        {"|a.jpg|10|3|", {"a.jpg", "10", "3", ""}},
        {"|PROMO.AVI|5|2|", {"PROMO.AVI", "N/A", "N/A", ""}},
        {"|song one.mp3|5|2|pic.jpg|", {"song one.mp3", "5", "2", "pic.jpg"}},
        {"|SDCARD1\\b.png|1|1|", {"SDCARD1\\b.png", "1", "1", ""}},
        // The library keeps lines that only end with a bar.
        {"c|", {"c", "", "", ""}},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(MediaPlaylist::fromLine(QString::fromUtf8(c.line)), c.entry);
    }
}

TEST(MediaPlaylistRules, NumberCellsKeepDigitsOfTheirFirstThreeCharacters)
{
    // Only digits within the first three characters are kept. "1234" gives "123", and "12a4" gives
    // "12" because its 4 is the fourth character. Leading zeros and a leading space's following
    // digit survive.
    const std::pair<const char *, const char *> cases[] = {{"12a4", "12"}, {"1234", "123"}, {"a12", "12"}, {"", ""},
                                                           {"x", ""},      {" 7", "7"},     {"007", "007"}};
    for (const auto &[typed, kept] : cases)
        EXPECT_EQ(MediaPlaylist::filterNumber(QString::fromLatin1(typed)), QString::fromLatin1(kept)) << typed;
}

TEST(MediaPlaylistRules, PicturesOfAListAreOfferedForAudio)
{
    const QStringList media{"INT_MEM\\a.mp3",  "INT_MEM\\b.JPG", "SDCARD1\\c.avi",
                            "INT_MEM\\d.tiff", "INT_MEM\\e.Png", "INT_MEM\\f.wav"};
    // pictures keeps names with picture extensions in input order, ignoring case. isAudio accepts
    // mp3 and wav in any case, but not mp4.
    EXPECT_EQ(MediaPlaylist::pictures(media), (QStringList{"INT_MEM\\b.JPG", "INT_MEM\\d.tiff", "INT_MEM\\e.Png"}));
    EXPECT_TRUE(MediaPlaylist::isAudio("x.MP3"));
    EXPECT_TRUE(MediaPlaylist::isAudio("x.wav"));
    EXPECT_FALSE(MediaPlaylist::isAudio("x.mp4"));
}
