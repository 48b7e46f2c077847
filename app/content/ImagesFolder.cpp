#include "content/ImagesFolder.h"

#include <QDir>
#include <QFileInfo>

ImagesFolder::ImagesFolder(const QString &dataDir) : m_path(QDir(dataDir).absoluteFilePath(QLatin1String(kFolderName)))
{}

bool ImagesFolder::isBareName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // Older installations wrote Windows separators; neither kind may name a folder here.
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return false;
    return !QDir::isAbsolutePath(name) && !(name.size() >= 2 && name[1] == QLatin1Char(':'));
}

QString ImagesFolder::filePath(const QString &name) const
{
    return isBareName(name) ? m_path + QLatin1Char('/') + name : QString();
}

QString ImagesFolder::existingFile(const QString &name) const
{
    const QString path = filePath(name);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return QString();
    // A link may name another picture of the folder, never a file outside it.
    const QString real = QFileInfo(path).canonicalFilePath();
    const QString folder = QFileInfo(m_path).canonicalFilePath();
    return !real.isEmpty() && !folder.isEmpty() && real.startsWith(folder + QLatin1Char('/')) ? path : QString();
}
