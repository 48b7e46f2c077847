#pragma once

#include <QString>
#include <QStringList>

// The "Fonts" folder of the installation and its list of the fonts that reached a terminal,
// "Fonts_Sent.txt": one bare name per CR LF line, in the order of each name's first upload, each
// name once (letter case counts). The list only ever grows; a missing file is an empty list and the
// first record creates it.
//
// Any thread. Records are serialised across the process: two jobs recording at once never write a
// name twice nor run their lines together.
class FontRegistry
{
public:
    static constexpr char kFolderName[] = "Fonts";
    static constexpr char kSentFileName[] = "Fonts_Sent.txt";
    // A terminal stores a font as this prefix and its bare name, in a 128-byte field with its NUL.
    static constexpr char kRemotePrefix[] = "FONTS_DIR/";
    static constexpr int kRemoteNameMaxBytes = 127;

    explicit FontRegistry(const QString &dataDir);

    const QString &folder() const { return m_folder; }
    QString sentFilePath() const;
    // The path of a bare name inside the folder; empty for anything else.
    QString filePath(const QString &name) const;

    // The names recorded, in file order.
    QStringList sent() const;
    // Appends name unless a line already equals it. False with the reason when it cannot be written.
    bool record(const QString &name, QString *error = nullptr) const;

    // The *.ttf files of the folder, any letter case, sorted by name.
    QStringList folderFonts() const;

    // Empty when name can be sent as a font and recorded; otherwise why not, naming it.
    static QString nameProblem(const QString &name);
    static bool isTrueTypeName(const QString &name); // "*.ttf", any letter case
    // The terminal's name for a font, in Windows-1252.
    static QByteArray remoteName(const QString &name);

    // Whether path's folder is the Fonts folder, by canonical paths (links and "." parts resolved).
    bool isInFolder(const QString &path) const;
    // Copies a file into the folder under its own name, replacing a file of that name. The copy is
    // made under a temporary name and renamed: a send never reads half a font. False with the reason.
    bool copyIn(const QString &sourcePath, QString *error) const;

private:
    QString m_folder;
};
