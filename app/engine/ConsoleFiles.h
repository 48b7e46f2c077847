#pragma once

#include "engine/ConsoleAnswer.h"

#include <QByteArray>
#include <QString>

#include <map>

// The console's pages, compiled in under the resource prefix /console: "/" is its index.html,
// "/console/<file>" the rest. Gzipped once per file when the browser takes gzip.
//
// The engine's thread.
class ConsoleFiles
{
public:
    ConsoleFiles();
    // The answer for `path` (GET), nothing when the path is not the console's.
    static bool isConsolePath(const QString &path);
    ConsoleAnswer answer(const QString &path, const QByteArray &acceptEncoding);

    static QByteArray contentTypeOf(const QString &name);
    static QByteArray gzip(const QByteArray &bytes);

private:
    std::map<QString, QByteArray> m_gzipped; // resource path -> its gzip
};
