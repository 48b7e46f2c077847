#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// A Windows-style profile file: "[section]" lines and "key=value" lines in
// Windows-1252. Section and key names match without regard to case and to
// surrounding blanks; a value runs to the end of its line (surrounding blanks
// dropped, as the profile functions do). Every line the program does not
// change - comments, unknown keys and sections - is written back as it was
// read, so a hand-edited file keeps its extras across a save.
//
// Not thread-safe; each load or save works on its own instance.
class IniFile
{
public:
    // Reads the file; a missing file is an empty file and not an error.
    // Returns false (with *error naming the path and the cause) only when the
    // file exists but cannot be read.
    bool load(const QString &path, QString *error = nullptr);

    // Writes the file atomically (temporary file in the same folder, then a
    // rename), readable and writable by the owner only, with CR LF line ends.
    bool save(const QString &path, QString *error = nullptr) const;

    static IniFile fromBytes(QByteArrayView bytes);
    QByteArray toBytes() const;

    // True when load() found a file.
    bool existed() const { return m_existed; }
    // The offset of the first byte no text file holds (NUL and the other control bytes but tab,
    // line ends, form feed and the old end-of-file mark), or -1: a profile file is text.
    qsizetype firstBinaryByte() const { return m_firstBinaryByte; }
    QByteArray::value_type binaryByte() const { return m_binaryByte; }

    bool contains(const QString &section, const QString &key) const;
    std::optional<QString> value(const QString &section, const QString &key) const;
    QString value(const QString &section, const QString &key, const QString &fallback) const;

    // Replaces the first matching key in place; otherwise adds the key at the
    // end of its section, creating the section at the end of the file.
    void setValue(const QString &section, const QString &key, const QString &value);

    QStringList sectionNames() const;
    QStringList keys(const QString &section) const;

private:
    enum class LineKind { Other, Section, Entry };
    struct Line
    {
        LineKind kind = LineKind::Other;
        QString raw;   // the text as read, or as rebuilt after a change
        QString name;  // section name or key, trimmed, original spelling
        QString value; // entry value, trimmed
    };

    static Line parseLine(const QString &text);
    static bool sameName(const QString &a, const QString &b);
    int findEntry(const QString &section, const QString &key) const;

    std::vector<Line> m_lines;
    bool m_existed = false;
    qsizetype m_firstBinaryByte = -1;
    QByteArray::value_type m_binaryByte = 0;
};
