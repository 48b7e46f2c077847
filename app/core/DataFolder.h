#pragma once

#include <QString>

// The installation's data folder: --data-dir when given, else the executable's folder when it
// holds BD.ini, else ~/.local/share/varnel.
namespace DataFolder {

QString resolve(const QString &option, const QString &executableDir);
// Empty when the folder can be used, else a text naming the path and what is wrong.
QString check(const QString &path);

} // namespace DataFolder
