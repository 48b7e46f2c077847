#pragma once

#include <QString>

// The "Images" folder of the installation, where tables, settings and answers name picture and media
// files by their bare names. A name never leaves the folder: folder parts, "..", absolute paths and
// empty names resolve to nothing.
class ImagesFolder
{
public:
    static constexpr char kFolderName[] = "Images";

    explicit ImagesFolder(const QString &dataDir);

    const QString &path() const { return m_path; }
    // The full path of a bare name inside the folder; empty when the name is not a bare file name.
    QString filePath(const QString &name) const;
    // filePath() of an existing regular file that is in the folder; empty otherwise, and for a link
    // that leads out of it.
    QString existingFile(const QString &name) const;

    static bool isBareName(const QString &name);

private:
    QString m_path;
};
