#pragma once

#include "content/ImagesFolder.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The advert and pre-image lists: the rows a table holds, what is checked before anything reaches a
// terminal, and the list files' bytes ("images.cfg", "preimg.cfg") in both directions.
//
// Plain functions of their arguments: any thread.

// One advert row as a table holds it, every cell as text.
struct AdvertRow
{
    QString file;
    QString pause;
    QString loop;
    QString location; // KV760-M rows only: "INT_MEM" or "SDCARD" and the card number
};

// Why a list was refused: its row (from 1; 0 for the list as a whole), the field and what is wrong.
struct ListRefusal
{
    int row = 0;
    QString field;
    QString error;
};

class AdvertLists
{
public:
    static constexpr int kMaxRemoteNameBytes = 127; // a terminal file name, without its NUL
    static constexpr int kMaxImagesCfgLine = 253;   // a list line with its CR LF fits 255 bytes
    static constexpr int kMaxCellNumber = 65535;    // pause and loop travel as 16-bit values
    static constexpr int kMaxDriverRows = 254;      // ks710mgr numbers the pictures of a list 1-254
    static constexpr int kMaxReceivedList = 10000;  // the largest pre-image list read back

    static constexpr char kImagesCfg[] = "images.cfg";
    static constexpr char kAdvertRemoteFolder[] = "\\Images\\";
    static constexpr char kAdvertListRemote[] = "\\apps\\images.cfg";
    static constexpr char kPreImageRemoteFolder[] = "\\preimg\\";
    static constexpr char kPreImageListTxt[] = "PREIMG.CFG";
    static constexpr char kPreImageListTxtRemote[] = "\\APPS\\PREIMG.CFG";
    static constexpr char kPreImageListDatabase[] = "preimg.cfg";
    static constexpr char kPreImageListDatabaseRemote[] = "\\APPS\\preimg.cfg";
    static constexpr char kPreImageListRequested[] = "C:\\APPS\\PREIMG.CFG";

    enum class Kind { Kv740, Kv750, Kv760M };

    // A pause or loop cell: empty is 0, otherwise decimal digits up to kMaxCellNumber.
    static std::optional<int> cellNumber(const QString &cell);

    // A file name as it may go to a terminal under remoteFolder: empty when it may, else what is wrong.
    static QString nameProblem(const QString &name, const QByteArray &remoteFolder);

    // Every row of an advert list for the model, before anything is sent. Nothing when it may go.
    static std::optional<ListRefusal> checkAdverts(Kind kind, const QList<AdvertRow> &rows, const ImagesFolder &images);
    // Every pre-image name; an empty list may go (it empties the terminal's pre-images).
    static std::optional<ListRefusal> checkPreImages(const QStringList &names, const ImagesFolder &images);

    // The location chooser's card number box: the digits 1 to 9 among its first two characters, so
    // a card is 1 to 99 and never has a zero ("0" -> "", "12a" -> "12", "345" -> "34").
    static QString cardNumberText(const QString &text);
    // A KV760-M row's location: "INT_MEM", or "SDCARD" and the card number (1 when empty).
    static QString mediaLocation(bool onCard, const QString &cardNumber);

    // "images.cfg": "<", "|file|pause|loop|" per row, ">", Windows-1252, CR LF.
    static QByteArray imagesCfg(const QList<AdvertRow> &rows);
    // "preimg.cfg": "<", one name per line, ">", Windows-1252, CR LF.
    static QByteArray preImageCfg(const QStringList &names);
    // Writes the whole file or leaves the old one: a temporary file renamed over it.
    static bool writeListFile(const QString &path, const QByteArray &bytes, QString *error);

    // A pre-image list read back from a terminal: its names in order (numbered from 0), or why it
    // cannot be used. Lines end in CR LF or LF; "<" lines, ">" and empty lines are skipped.
    struct ReceivedList
    {
        QStringList names;
        QString error;
    };
    static ReceivedList parsePreImageList(const QByteArray &bytes);
};
