/*
 * Chooses the data folder and tests that it is usable. An explicit option wins, then the
 * executable's folder when it holds BD.ini, then a home fallback that is created when missing.
 * check() reports only the first failing condition.
 */
#include "core/DataFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace DataFolder {

QString resolve(const QString &option, const QString &executableDir)
{
    // A relative option is made absolute against the current directory at the moment of this call.
    if (!option.isEmpty())
        return QDir(option).absolutePath();
    if (QFileInfo::exists(QDir(executableDir).filePath(QStringLiteral("BD.ini"))))
        return QDir(executableDir).absolutePath();
    const QString fallback = QDir::home().filePath(QStringLiteral(".local/share/varnel"));
    QDir().mkpath(fallback); // a first run has nothing there yet
    return fallback;
}

QString check(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("data folder \"%1\" does not exist").arg(path);
    if (!info.isDir())
        return QStringLiteral("data folder \"%1\" is not a folder").arg(path);
    // A folder's execute bit is what allows files inside it to be opened, so both bits are
    // required.
    if (!info.isReadable() || !info.isExecutable())
        return QStringLiteral("data folder \"%1\" cannot be read").arg(path);
    if (!info.isWritable())
        return QStringLiteral("data folder \"%1\" cannot be written").arg(path);
    return QString();
}

} // namespace DataFolder
