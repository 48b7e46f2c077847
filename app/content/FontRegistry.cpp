/*
 * Keeps the Fonts folder and the list of fonts sent to terminals. record() checks a name with
 * nameProblem(), then under one process-wide mutex reads the list and appends the name only when
 * it is absent, so concurrent records neither duplicate nor interleave lines. sent() reads the
 * list back through the same line splitter. copyIn() places a file in the folder through a
 * temporary name and a rename.
 */
#include "content/FontRegistry.h"

#include "content/ImagesFolder.h"
#include "core/Windows1252.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {
// One lock for every registry of the process: the window and the jobs may each hold one.
std::mutex &recordLock()
{
    // A function-local static, built on first use and shared by every FontRegistry.
    static std::mutex lock;
    return lock;
}

// Splits on LF and drops a trailing CR, so files with CR LF or bare LF both read. Empty lines are
// skipped, so a blank line never counts as a name.
QStringList linesOf(const QByteArray &bytes)
{
    QStringList lines;
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            lines.append(Windows1252::decode(line));
    }
    return lines;
}

fs::path fsPath(const QString &path) { return fs::path(QFile::encodeName(path).toStdString()); }
} // namespace

// The folder path is made absolute from dataDir and "Fonts"; nothing is created until record() or
// copyIn() runs.
FontRegistry::FontRegistry(const QString &dataDir)
    : m_folder(QDir(dataDir).absoluteFilePath(QLatin1String(kFolderName)))
{}

QString FontRegistry::sentFilePath() const { return m_folder + QLatin1Char('/') + QLatin1String(kSentFileName); }

QString FontRegistry::filePath(const QString &name) const
{
    return ImagesFolder::isBareName(name) ? m_folder + QLatin1Char('/') + name : QString();
}

// A missing or unreadable list gives an empty list.
QStringList FontRegistry::sent() const
{
    QFile file(sentFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return linesOf(file.readAll());
}

bool FontRegistry::record(const QString &name, QString *error) const
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (const QString problem = nameProblem(name); !problem.isEmpty())
        return fail(problem);
    // The lock covers the read, the duplicate check and the append, so a second recorder sees the
    // first one's line.
    const std::lock_guard lock(recordLock());
    QFile file(sentFilePath());
    QByteArray existing;
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("%1 cannot be read: %2").arg(file.fileName(), file.errorString()));
        existing = file.readAll();
        file.close();
        // Equality is exact, so "Arial.ttf" and "arial.ttf" are two names.
        if (linesOf(existing).contains(name))
            return true;
    }
    QDir().mkpath(m_folder);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return fail(QStringLiteral("%1 cannot be written: %2").arg(file.fileName(), file.errorString()));
    QByteArray line;
    // A last line without its end (a copy edited by hand, a write cut short) keeps its own line.
    if (!existing.isEmpty() && !existing.endsWith("\r\n"))
        line += "\r\n";
    // The name is stored in Windows-1252, which nameProblem has already checked encodes it without
    // loss.
    line += Windows1252::encode(name) + "\r\n";
    if (file.write(line) != line.size() || !file.flush())
        return fail(QStringLiteral("%1 cannot be written: %2").arg(file.fileName(), file.errorString()));
    return true;
}

bool FontRegistry::isTrueTypeName(const QString &name)
{
    return name.endsWith(QLatin1String(".ttf"), Qt::CaseInsensitive);
}

QStringList FontRegistry::folderFonts() const
{
    QStringList names;
    const QFileInfoList entries = QDir(m_folder).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &entry : entries)
        if (isTrueTypeName(entry.fileName()))
            names.append(entry.fileName());
    // Orders case-insensitively and breaks ties case-sensitively: "A.ttf" comes before "a.ttf",
    // and both come before "b.ttf".
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    return names;
}

// Checks run in order: bare name, no control characters, lossless Windows-1252, then length. The
// 10-byte prefix plus the name may take at most 127 bytes, which leaves 117 bytes for the name.
QString FontRegistry::nameProblem(const QString &name)
{
    if (!ImagesFolder::isBareName(name))
        return QStringLiteral("font \"%1\" is not a bare file name").arg(name.left(140));
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("font \"%1\" holds a control character").arg(name.left(140));
    bool isLossless = false;
    const QByteArray bytes = Windows1252::encode(name, &isLossless);
    if (!isLossless)
        return QStringLiteral("font \"%1\" has characters a terminal cannot store (Windows-1252)").arg(name);
    const qsizetype remoteBytes = qsizetype(sizeof kRemotePrefix - 1) + bytes.size();
    if (remoteBytes > kRemoteNameMaxBytes)
        return QStringLiteral("font \"%1\": \"%2\" + the name is %3 bytes, more than %4")
            .arg(name.left(140), QLatin1String(kRemotePrefix))
            .arg(remoteBytes)
            .arg(kRemoteNameMaxBytes);
    // The link library keeps names holding these words for pre-images and Images lists of a KV760-M:
    // such a font would be stored elsewhere or not at all, yet counted as sent.
    for (const char *word : {"PREIMG", "preimg", "IMAGES", "images"})
        if (bytes.contains(word))
            return QStringLiteral("font \"%1\": a name holding \"%2\" is not stored as a font by the terminal")
                .arg(name, QLatin1String(word));
    return QString();
}

QByteArray FontRegistry::remoteName(const QString &name) { return kRemotePrefix + Windows1252::encode(name); }

// canonicalFilePath is empty for a path that does not exist, so a missing Fonts folder never
// matches.
bool FontRegistry::isInFolder(const QString &path) const
{
    const QString parent = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    const QString folder = QFileInfo(m_folder).canonicalFilePath();
    return !folder.isEmpty() && parent == folder;
}

// The temporary file is ".name.copying" beside the target. A failed copy or rename removes it and
// reports the filesystem message. The folder-creation error is cleared; if creation failed, the
// copy into the folder then fails and is reported instead.
bool FontRegistry::copyIn(const QString &sourcePath, QString *error) const
{
    const QString name = QFileInfo(sourcePath).fileName();
    std::error_code code;
    const fs::path target = fsPath(m_folder) / fsPath(name);
    const fs::path partial = fsPath(m_folder) / fsPath(QLatin1Char('.') + name + QStringLiteral(".copying"));
    fs::create_directories(fsPath(m_folder), code);
    code.clear();
    if (fs::copy_file(fsPath(sourcePath), partial, fs::copy_options::overwrite_existing, code))
        fs::rename(partial, target, code);
    if (!code)
        return true;
    std::error_code ignored;
    fs::remove(partial, ignored);
    if (error)
        *error = QStringLiteral("Copying \"%1\" into %2 failed: %3")
                     .arg(sourcePath, m_folder, QString::fromStdString(code.message()));
    return false;
}
