/*
 * Serves the console's compiled-in pages. answer maps the request path to a resource name and
 * refuses anything but plain names. It then reads the resource, sets a type from the last
 * extension, and adds no-cache and Vary headers. For text bodies of at least 1 KiB, when the
 * browser accepts gzip, it swaps in a compressed body. Each resource is compressed at most once
 * and cached in m_gzipped; a failed compression is cached as empty and that resource is then
 * always served plain.
 */
#include "engine/ConsoleFiles.h"

#include <QFile>
#include <QRegularExpression>

#include <zlib.h>

// The engine is a static library: its resources register when asked to.
static void registerConsoleResources() { Q_INIT_RESOURCE(console); }

namespace {
constexpr int kOk = 200;
constexpr int kNotFound = 404;
// Compressing pays off above a packet's worth.
constexpr qsizetype kSmallestGzipped = 1024;
} // namespace

// Registering in the constructor makes the resources readable before the first answer opens one.
ConsoleFiles::ConsoleFiles() { registerConsoleResources(); }

bool ConsoleFiles::isConsolePath(const QString &path)
{
    return path == QLatin1String("/") || path.startsWith(QLatin1String("/console/"));
}

QByteArray ConsoleFiles::contentTypeOf(const QString &name)
{
    static const std::map<QString, QByteArray> types{
        {QStringLiteral("html"), "text/html; charset=utf-8"},
        {QStringLiteral("js"), "text/javascript; charset=utf-8"},
        {QStringLiteral("mjs"), "text/javascript; charset=utf-8"},
        {QStringLiteral("css"), "text/css; charset=utf-8"},
        {QStringLiteral("svg"), "image/svg+xml"},
        {QStringLiteral("json"), "application/json"},
        {QStringLiteral("png"), "image/png"},
        {QStringLiteral("ico"), "image/x-icon"},
        {QStringLiteral("woff2"), "font/woff2"},
        {QStringLiteral("txt"), "text/plain; charset=utf-8"},
    };
    // Only the part after the last dot counts, case-folded: "app.min.JS" looks up "js".
    const auto found = types.find(name.section(QLatin1Char('.'), -1).toLower());
    return found == types.end() ? QByteArray("application/octet-stream") : found->second;
}

QByteArray ConsoleFiles::gzip(const QByteArray &bytes)
{
    z_stream stream{};
    // 16 + window bits: a gzip wrapper, which every browser takes as "gzip".
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound sizes the buffer for the worst case of a single Z_FINISH call, so one deflate
    // call is expected to reach Z_STREAM_END. Any other result returns empty, and the caller then
    // serves the body uncompressed.
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(bytes.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.truncate(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

ConsoleAnswer ConsoleFiles::answer(const QString &path, const QByteArray &acceptEncoding)
{
    // Plain names in folders: nothing that could climb out of the console's files.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]*(/[A-Za-z0-9_-][A-Za-z0-9._-]*)*$"));
    // Expects a path that isConsolePath accepted: "/console/" is nine characters, so
    // "/console/app.js" gives "app.js". "/console/" alone gives an empty name, which the pattern
    // rejects.
    const QString name = path == QLatin1String("/") ? QStringLiteral("index.html") : path.mid(9);
    // No segment may start with a dot, so "." and ".." segments already fail the pattern. The
    // extra check also refuses ".." inside a segment, such as "a..b".
    if (!plain.match(name).hasMatch() || name.contains(QLatin1String("..")))
        return ConsoleAnswer::error(kNotFound, QStringLiteral("no such resource"));
    const QString resource = QStringLiteral(":/console/") + name;
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        return ConsoleAnswer::error(kNotFound, QStringLiteral("no such resource"));
    ConsoleAnswer answer;
    answer.status = kOk;
    answer.body = file.readAll();
    answer.contentType = contentTypeOf(name);
    answer.headers.emplace_back("Cache-Control", "no-cache");
    // Vary is sent whether or not this answer is compressed, so caches keep the plain and gzipped
    // forms apart.
    answer.headers.emplace_back("Vary", "Accept-Encoding");
    const bool takesGzip = acceptEncoding.toLower().contains("gzip");
    const bool isText = answer.contentType.startsWith("text/") || answer.contentType.contains("svg")
                        || answer.contentType.contains("json");
    if (takesGzip && isText && answer.body.size() >= kSmallestGzipped) {
        // try_emplace adds an empty entry the first time a resource is seen, and isNew triggers
        // the one compression. The key is the resource path, whose compiled-in bytes do not
        // change.
        auto [cached, isNew] = m_gzipped.try_emplace(resource);
        if (isNew)
            cached->second = gzip(answer.body);
        // An empty cached value means compression failed; the plain body and its headers stay as
        // they are.
        if (!cached->second.isEmpty()) {
            answer.body = cached->second;
            answer.headers.emplace_back("Content-Encoding", "gzip");
        }
    }
    return answer;
}
