/*
 * Checks advert and pre-image lists before they are sent, and turns them into list-file bytes or
 * reads them back. checkAdverts and checkPreImages run each row through nameProblem, and advert
 * rows also through cellNumber. Both stop at the first refusal and only then ask the ImagesFolder
 * for the local file. imagesCfg and preImageCfg build the files with line(), and writeListFile
 * stores them. parsePreImageList reads a terminal's list using the same name rules, and no
 * function keeps state.
 */
#include "content/AdvertLists.h"

#include "core/Windows1252.h"

#include <QRegularExpression>
#include <QSaveFile>

namespace {

ListRefusal refusal(int row, const char *field, const QString &error)
{
    return ListRefusal{row, QString::fromLatin1(field), error};
}

// Every list line is Windows-1252 bytes closed by CR LF, which is why nameProblem refuses names
// that do not encode losslessly.
QByteArray line(const QString &text) { return Windows1252::encode(text) + "\r\n"; }

} // namespace

std::optional<int> AdvertLists::cellNumber(const QString &cell)
{
    if (cell.isEmpty())
        return 0;
    // More than five characters can never be at most 65535, so they are refused before toInt. A
    // leading zero counts toward the length, so "007" gives 7 while "065535" is refused.
    if (cell.size() > 5)
        return std::nullopt;
    for (const QChar c : cell)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    const int value = cell.toInt();
    // Five digits can still pass 16 bits: "65536" gets through the digit loop and is refused here.
    if (value > kMaxCellNumber)
        return std::nullopt;
    return value;
}

QString AdvertLists::nameProblem(const QString &name, const QByteArray &remoteFolder)
{
    if (name.isEmpty())
        return QStringLiteral("no file name");
    // Refuses any path part and any "..", even one inside a name such as "a..b.bmp".
    if (!ImagesFolder::isBareName(name) || name.contains(QLatin1String("..")))
        return QStringLiteral("\"%1\" is not a bare file name").arg(name);
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('|'))
            return QStringLiteral("\"%1\" holds a control character or '|'").arg(name);
    // The length is measured on the encoded bytes, the form the terminal stores.
    bool isLossless = false;
    const QByteArray bytes = Windows1252::encode(name, &isLossless);
    if (!isLossless)
        return QStringLiteral("\"%1\" has characters outside Windows-1252").arg(name);
    // Example: under "\Images\" (8 bytes) a name may take 119 bytes; under "SDCARD12\" (9 bytes)
    // it may take 118.
    if (remoteFolder.size() + bytes.size() > kMaxRemoteNameBytes)
        return QStringLiteral("\"%1\" is too long for the terminal (%2 bytes at most with \"%3\")")
            .arg(name)
            .arg(kMaxRemoteNameBytes)
            .arg(QString::fromLatin1(remoteFolder));
    return QString();
}

std::optional<ListRefusal> AdvertLists::checkAdverts(Kind kind, const QList<AdvertRow> &rows,
                                                     const ImagesFolder &images)
{
    if (rows.isEmpty())
        return refusal(0, "rows", QStringLiteral("no image to be sent"));
    // Only Kind::Kv750 lists are capped here; the other kinds take any row count.
    if (kind == Kind::Kv750 && rows.size() > kMaxDriverRows)
        return refusal(0, "rows",
                       QStringLiteral("%1 rows, at most %2 for one list").arg(rows.size()).arg(kMaxDriverRows));
    // Card numbers use the digits 1 to 9 only, as cardNumberText does, so "SDCARD19" passes while
    // "SDCARD10" is refused.
    static const QRegularExpression location(QStringLiteral("^(INT_MEM|SDCARD[1-9]{1,2})$"));
    for (int i = 0; i < rows.size(); ++i) {
        const AdvertRow &row = rows[i];
        const int number = i + 1;
        QByteArray remoteFolder = kAdvertRemoteFolder;
        if (kind == Kind::Kv760M) {
            if (!location.match(row.location).hasMatch())
                return refusal(number, "location",
                               QStringLiteral("\"%1\" is not INT_MEM or SDCARD1 to SDCARD99").arg(row.location));
            // A KV760-M file goes under its own location, e.g. "SDCARD2\", and that prefix counts
            // toward the name length limit.
            remoteFolder = row.location.toLatin1() + '\\';
        }
        const QString problem = nameProblem(row.file, remoteFolder);
        if (!problem.isEmpty())
            return refusal(number, "file", problem);
        // KV760-M rows carry no pause or loop, so those cells are not read for that model.
        if (kind != Kind::Kv760M) {
            if (!cellNumber(row.pause))
                return refusal(
                    number, "pause",
                    QStringLiteral("\"%1\" is not empty or a number from 0 to %2").arg(row.pause).arg(kMaxCellNumber));
            if (!cellNumber(row.loop))
                return refusal(
                    number, "loop",
                    QStringLiteral("\"%1\" is not empty or a number from 0 to %2").arg(row.loop).arg(kMaxCellNumber));
        }
        if (kind == Kind::Kv740) {
            // Built exactly as imagesCfg writes the line. The count is in characters, which equals
            // bytes once the name encoded losslessly and the cells are digits.
            const QString text = QStringLiteral("|%1|%2|%3|").arg(row.file, row.pause, row.loop);
            if (text.size() > kMaxImagesCfgLine)
                return refusal(number, "file",
                               QStringLiteral("the list line of \"%1\" is longer than %2 characters")
                                   .arg(row.file)
                                   .arg(kMaxImagesCfgLine));
        }
        // Checked last, so a row with a bad name or cell is reported for that rather than as
        // missing.
        if (images.existingFile(row.file).isEmpty())
            return refusal(number, "file", QStringLiteral("Archive not found : %1").arg(row.file));
    }
    return std::nullopt;
}

std::optional<ListRefusal> AdvertLists::checkPreImages(const QStringList &names, const ImagesFolder &images)
{
    // Stops at the first bad name; rows count from 1, as in checkAdverts.
    for (int i = 0; i < names.size(); ++i) {
        const QString problem = nameProblem(names[i], kPreImageRemoteFolder);
        if (!problem.isEmpty())
            return refusal(i + 1, "file", problem);
        if (images.existingFile(names[i]).isEmpty())
            return refusal(i + 1, "file", QStringLiteral("Archive not found : %1").arg(names[i]));
    }
    return std::nullopt;
}

QByteArray AdvertLists::imagesCfg(const QList<AdvertRow> &rows)
{
    QByteArray bytes = line(QStringLiteral("<"));
    for (const AdvertRow &row : rows)
        bytes += line(QStringLiteral("|%1|%2|%3|").arg(row.file, row.pause, row.loop));
    return bytes + line(QStringLiteral(">"));
}

QByteArray AdvertLists::preImageCfg(const QStringList &names)
{
    QByteArray bytes = line(QStringLiteral("<"));
    for (const QString &name : names)
        bytes += line(name);
    return bytes + line(QStringLiteral(">"));
}

bool AdvertLists::writeListFile(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

AdvertLists::ReceivedList AdvertLists::parsePreImageList(const QByteArray &bytes)
{
    ReceivedList list;
    // The size limit comes first, so an oversized answer is never split.
    if (bytes.size() > kMaxReceivedList) {
        list.error = QStringLiteral("the list has %1 bytes, more than %2").arg(bytes.size()).arg(kMaxReceivedList);
        return list;
    }
    // Any line starting with '<' is skipped, not only "<" itself. An exact ">" ends the list, and
    // later lines are ignored.
    for (QByteArray text : bytes.split('\n')) {
        if (text.endsWith('\r'))
            text.chop(1);
        if (text.isEmpty() || text.startsWith('<'))
            continue;
        if (text == ">")
            break;
        const QString name = Windows1252::decode(text);
        const QString problem = nameProblem(name, kPreImageRemoteFolder);
        // The names are cleared, so a caller gets either the whole list or only an error. The
        // number in the message counts from 0: it is the index the bad name would have had.
        if (!problem.isEmpty()) {
            list.error = QStringLiteral("pre-image %1: %2").arg(list.names.size()).arg(problem);
            list.names.clear();
            return list;
        }
        list.names.append(name);
    }
    return list;
}

QString AdvertLists::cardNumberText(const QString &text)
{
    QString digits;
    // Only the first two characters are looked at. A non-digit among them is dropped rather than
    // ending the number.
    for (const QChar c : text.left(2))
        if (c >= QLatin1Char('1') && c <= QLatin1Char('9'))
            digits += c;
    return digits;
}

QString AdvertLists::mediaLocation(bool onCard, const QString &cardNumber)
{
    if (!onCard)
        return QStringLiteral("INT_MEM");
    const QString card = cardNumberText(cardNumber);
    // An empty or zero card number falls back to card 1, so the location always matches the
    // expression checkAdverts uses.
    return QStringLiteral("SDCARD") + (card.isEmpty() ? QStringLiteral("1") : card);
}
