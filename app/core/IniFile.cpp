/*
 * Keeps a profile file as a vector of parsed lines, each holding its raw text plus a kind, a name
 * and a value, so lookups use the parsed parts and a save writes the raw text back. load reads the
 * bytes and passes them to fromBytes, which records the first byte no text file holds, decodes
 * Windows-1252 and splits the text into lines; toBytes encodes each raw line and ends it with CR
 * LF. Lookups walk the lines in order and track whether the last section header matched, so a key
 * is found only under a header of that name. Keys above the first header belong to no section.
 */
#include "core/IniFile.h"

#include "core/Windows1252.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {
// Every line gets this ending on save, the last one included, so a file read without a final line
// break gains one.
constexpr char kLineEnd[] = "\r\n";
}

bool IniFile::load(const QString &path, QString *error)
{
    // Reset first, so a missing or unreadable file leaves an empty instance rather than the lines
    // of an earlier load.
    m_lines.clear();
    m_existed = false;
    QFile file(path);
    // A missing file loads as empty with existed() false; a later save creates it.
    if (!file.exists())
        return true;
    // A folder passes exists() but cannot be read as a file, so it is reported with its own cause
    // rather than the open error.
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Cannot read \"%1\": %2")
                         .arg(path, QFileInfo(path).isDir() ? QStringLiteral("it is a folder") : file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got even when the read fails partway, so this check keeps a
    // truncated file from loading as if it were whole.
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = QStringLiteral("Cannot read \"%1\": %2").arg(path, file.errorString());
        return false;
    }
    *this = fromBytes(bytes);
    // Set after the assignment, because fromBytes returns an instance whose flag is false.
    m_existed = true;
    return true;
}

bool IniFile::save(const QString &path, QString *error) const
{
    QSaveFile file(path);
    const QByteArray bytes = toBytes();
    // The file may hold database passwords: the temporary file gets owner-only
    // permissions before the first byte is written, and keeps them on rename.
    const bool written = file.open(QIODevice::WriteOnly)
                         && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                         && file.write(bytes) == bytes.size() && file.commit();
    if (!written) {
        if (error)
            *error = QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString());
        // Dropping the temporary file leaves the file at path as it was before the call.
        file.cancelWriting();
        return false;
    }
    return true;
}

IniFile IniFile::fromBytes(QByteArrayView bytes)
{
    IniFile ini;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // Only the first such byte is recorded; the scan stops there. Example: the bytes "a=1"
        // followed by a NUL give offset 3 and byte 0.
        if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f' && byte != 0x1A)
            || byte == 0x7F) {
            ini.m_firstBinaryByte = i;
            ini.m_binaryByte = bytes[i];
            break;
        }
    }
    const QString text = Windows1252::decode(bytes);
    qsizetype start = 0;
    // Example: "a=1\r\nb=2" gives the lines "a=1" and "b=2". A final LF adds no empty last line,
    // because the loop stops once start reaches the size, while "a\n\n" gives "a" and "". Empty
    // input gives no lines.
    while (start < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        QString line = text.mid(start, end - start);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        ini.m_lines.push_back(parseLine(line));
        start = end + 1;
    }
    return ini;
}

QByteArray IniFile::toBytes() const
{
    QByteArray bytes;
    for (const Line &line : m_lines) {
        bytes += Windows1252::encode(line.raw);
        bytes += kLineEnd;
    }
    return bytes;
}

IniFile::Line IniFile::parseLine(const QString &text)
{
    Line line;
    line.raw = text;
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1Char('['))) {
        const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
        line.kind = LineKind::Section;
        // An unclosed header still counts as a section: "[Main" gives the name Main, and "[ Db ]x"
        // gives Db.
        line.name = trimmed.mid(1, close < 0 ? -1 : close - 1).trimmed();
        return line;
    }
    if (trimmed.startsWith(QLatin1Char(';')))
        return line;
    const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
    // This rejects both a line with no '=' and a line that starts with '='; such lines stay Other
    // and are written back unchanged.
    if (equals <= 0)
        return line;
    line.name = trimmed.left(equals).trimmed();
    if (line.name.isEmpty())
        return line;
    line.kind = LineKind::Entry;
    // Only the first '=' splits the line: "k = a=b " gives the key k and the value "a=b".
    line.value = trimmed.mid(equals + 1).trimmed();
    return line;
}

bool IniFile::sameName(const QString &a, const QString &b)
{
    // Both sides are trimmed and compared without regard to case, so " Db" matches "db".
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

// Returns the first match, so a duplicated key reads its first value. A section whose header
// appears twice is searched under both headers, the earlier one first.
int IniFile::findEntry(const QString &section, const QString &key) const
{
    bool inSection = false;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const Line &line = m_lines[i];
        if (line.kind == LineKind::Section)
            inSection = sameName(line.name, section);
        else if (inSection && line.kind == LineKind::Entry && sameName(line.name, key))
            return static_cast<int>(i);
    }
    return -1;
}

bool IniFile::contains(const QString &section, const QString &key) const { return findEntry(section, key) >= 0; }

std::optional<QString> IniFile::value(const QString &section, const QString &key) const
{
    const int index = findEntry(section, key);
    if (index < 0)
        return std::nullopt;
    return m_lines[static_cast<std::size_t>(index)].value;
}

QString IniFile::value(const QString &section, const QString &key, const QString &fallback) const
{
    return value(section, key).value_or(fallback);
}

void IniFile::setValue(const QString &section, const QString &key, const QString &value)
{
    // A value is one line: a line break typed into a control would otherwise
    // turn the rest of the text into a stray line of the file.
    QString oneLine = value;
    // CR LF is replaced first so that each Windows line break becomes one blank rather than two.
    oneLine.replace(QLatin1String("\r\n"), QLatin1String(" "));
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' '));
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));

    const int existing = findEntry(section, key);
    if (existing >= 0) {
        Line &line = m_lines[static_cast<std::size_t>(existing)];
        line.value = oneLine.trimmed();
        // The rebuilt raw line uses the stored key spelling, no blanks around '=' and the
        // untrimmed value, so any indentation or spacing the original line had is lost.
        line.raw = line.name + QLatin1Char('=') + oneLine;
        return;
    }

    Line entry;
    entry.kind = LineKind::Entry;
    entry.name = key.trimmed();
    entry.value = oneLine.trimmed();
    entry.raw = entry.name + QLatin1Char('=') + oneLine;

    // After the last key of the last section of that name, so blank lines and
    // comments that separate sections stay where they are.
    int insertAt = -1;
    // Example: for the lines [A], x=1, ;note, [B], insertAt ends at 2, just after x=1, so the
    // comment stays above [B]. If a second [A] comes later, the new key goes under that one.
    bool inSection = false;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const Line &line = m_lines[i];
        if (line.kind == LineKind::Section) {
            inSection = sameName(line.name, section);
            if (inSection)
                insertAt = static_cast<int>(i) + 1;
        } else if (inSection && line.kind == LineKind::Entry) {
            insertAt = static_cast<int>(i) + 1;
        }
    }
    if (insertAt >= 0) {
        m_lines.insert(m_lines.begin() + insertAt, entry);
        return;
    }
    // With no such section, the header and the entry are appended at the very end, with no blank
    // line before them.
    Line header;
    header.kind = LineKind::Section;
    header.name = section.trimmed();
    header.raw = QLatin1Char('[') + header.name + QLatin1Char(']');
    m_lines.push_back(header);
    m_lines.push_back(entry);
}

QStringList IniFile::sectionNames() const
{
    QStringList names;
    for (const Line &line : m_lines) {
        if (line.kind != LineKind::Section)
            continue;
        // Names are deduplicated without regard to case, and the first spelling met is the one
        // kept.
        bool known = false;
        for (const QString &name : names)
            known = known || sameName(name, line.name);
        if (!known)
            names << line.name;
    }
    return names;
}

// Collects keys from every header of that name in file order, duplicates included.
QStringList IniFile::keys(const QString &section) const
{
    QStringList names;
    bool inSection = false;
    for (const Line &line : m_lines) {
        if (line.kind == LineKind::Section)
            inSection = sameName(line.name, section);
        else if (inSection && line.kind == LineKind::Entry)
            names << line.name;
    }
    return names;
}
