/*
 * Serves the image routes: route claims paths whose first segment is "images", lists the folder on
 * GET of the bare collection and uploads on PUT of images/{name}, answering 405 with an Allow
 * header otherwise. An upload checks the name, then the Content-Type against imageTypes, then that
 * the extension fits that type, then the body's size and first bytes. Nothing reaches the disk
 * until every check has passed. Every refusal from these checks is built by refused, so its JSON
 * names the field at fault.
 */
#include "engine/ServiceApiImages.h"

#include "content/ImagesFolder.h"

#include <QDir>
#include <QJsonArray>
#include <QSaveFile>

namespace {
constexpr int kOk = 200;
constexpr int kCreated = 201;
constexpr int kBadRequest = 400;
constexpr int kMethodNotAllowed = 405;
constexpr int kPayloadTooLarge = 413;
constexpr int kUnsupportedType = 415;
constexpr int kServerError = 500;
constexpr int kMaxNameLength = 255; // the longest name the folder's file system takes
// list answers with at most this many names, the first ones in case-insensitive name order; any
// further files are left out of the answer without notice.
constexpr int kMaxListed = 10000;

// One accepted upload type: the request's Content-Type must equal contentType, the name's last
// extension must be one of extensions, and the body must start with magic.
struct ImageType
{
    const char *contentType;
    QStringList extensions;
    QByteArray magic; // how such a file begins
};

const std::vector<ImageType> &imageTypes()
{
    // Built once, on the first call, and shared by every later request.
    static const std::vector<ImageType> types{
        {"image/png", {QStringLiteral("png")}, QByteArray("\x89PNG\r\n\x1a\n", 8)},
        {"image/jpeg", {QStringLiteral("jpg"), QStringLiteral("jpeg")}, QByteArray("\xff\xd8\xff", 3)},
        {"image/bmp", {QStringLiteral("bmp")}, QByteArray("BM")},
    };
    return types;
}

// The body carries the text both joined and alone, e.g. refused(400, "name", "may not begin with a
// dot") gives error "name: may not begin with a dot" and field "name".
ConsoleAnswer refused(int status, const QString &field, const QString &text)
{
    return ConsoleAnswer::json(status, QJsonObject{{QStringLiteral("error"), field + QStringLiteral(": ") + text},
                                                   {QStringLiteral("field"), field}});
}

// The checks run in a fixed order, so a request with both a bad name and a wrong Content-Type is
// refused for the name.
ConsoleAnswer upload(const QString &dataDir, const QString &name, const QHttpServerRequest &request)
{
    if (name.isEmpty() || name.size() > kMaxNameLength)
        return refused(kBadRequest, QStringLiteral("name"), QStringLiteral("from 1 to %1 characters").arg(kMaxNameLength));
    // This also refuses "." and "..".
    if (name.startsWith(QLatin1Char('.')))
        return refused(kBadRequest, QStringLiteral("name"), QStringLiteral("may not begin with a dot"));
    // Any character below 0x20, DEL, or a colon refuses the name.
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c == QChar(0x7f) || c == QLatin1Char(':'))
            return refused(kBadRequest, QStringLiteral("name"), QStringLiteral("no control characters or colons"));
    if (!ImagesFolder::isBareName(name))
        return refused(kBadRequest, QStringLiteral("name"), QStringLiteral("a file name without folders"));
    // Parameters after the first semicolon are dropped, then the value is trimmed and lowercased,
    // so "Image/PNG; q=1" compares as "image/png"; a missing header gives empty text, which
    // matches no type and ends in 415.
    const QByteArray contentType = request.value("Content-Type").split(';').first().trimmed().toLower();
    const auto type = std::find_if(imageTypes().begin(), imageTypes().end(),
                                   [&](const ImageType &known) { return contentType == known.contentType; });
    if (type == imageTypes().end())
        return refused(kUnsupportedType, QStringLiteral("Content-Type"),
                       QStringLiteral("image/png, image/jpeg or image/bmp"));
    // section(-1) is the text after the last dot, lowercased, so "photo.JPG" gives "jpg"; a name
    // with no dot would give the whole name, hence the contains check below.
    const QString extension = name.section(QLatin1Char('.'), -1).toLower();
    if (!name.contains(QLatin1Char('.')) || !type->extensions.contains(extension))
        return refused(kBadRequest, QStringLiteral("name"),
                       QStringLiteral("the extension must be .%1 for %2")
                           .arg(type->extensions.join(QStringLiteral(" or .")), QString::fromLatin1(type->contentType)));
    const QByteArray body = request.body();
    // The size is checked on the body already received; kMaxBytes is 8 MiB.
    if (body.size() > ServiceApiImages::kMaxBytes)
        return refused(kPayloadTooLarge, QStringLiteral("body"),
                       QStringLiteral("larger than %1 bytes").arg(ServiceApiImages::kMaxBytes));
    // Each magic is non-empty, so an empty body always fails here.
    if (!body.startsWith(type->magic))
        return refused(kBadRequest, QStringLiteral("body"),
                       QStringLiteral("not a %1 file").arg(QString::fromLatin1(type->contentType)));

    const ImagesFolder images(dataDir);
    // The Images folder is created when missing; the result is not checked, and a failure here
    // shows up as the open error below.
    QDir().mkpath(images.path());
    // Written beside the file and renamed over it: a terminal never gets half a picture.
    QSaveFile file(images.filePath(name));
    // If any of open, a complete write or commit fails, the answer is 500 with QSaveFile's error
    // text; an existing file of the same name is replaced only by a successful commit.
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit())
        return ConsoleAnswer::error(kServerError, QStringLiteral("cannot write %1: %2").arg(name, file.errorString()));
    return ConsoleAnswer::json(kCreated, QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("size"), body.size()}});
}

ConsoleAnswer list(const QString &dataDir)
{
    QJsonArray names;
    // Only plain files are listed, sorted by name without regard to case.
    const QStringList files = QDir(ImagesFolder(dataDir).path()).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString &name : files.mid(0, kMaxListed))
        names.append(name);
    return ConsoleAnswer::json(kOk, QJsonObject{{QStringLiteral("images"), names}});
}
} // namespace

// Requires at least one segment, since first() is read at once; nullopt only when that segment is
// not "images", so every other images path gets an answer here.
std::optional<ConsoleAnswer> ServiceApiImages::route(const QString &dataDir, const QHttpServerRequest &request,
                                                     const QStringList &segments)
{
    if (segments.first() != QLatin1String("images"))
        return std::nullopt;
    const auto method = request.method();
    if (segments.size() == 1) {
        if (method != QHttpServerRequest::Method::Get) {
            ConsoleAnswer answer = ConsoleAnswer::error(kMethodNotAllowed, QStringLiteral("method not allowed; allowed: GET"));
            answer.headers.emplace_back("Allow", "GET");
            return answer;
        }
        return list(dataDir);
    }
    if (method != QHttpServerRequest::Method::Put) {
        ConsoleAnswer answer = ConsoleAnswer::error(kMethodNotAllowed, QStringLiteral("method not allowed; allowed: PUT"));
        answer.headers.emplace_back("Allow", "PUT");
        return answer;
    }
    // An encoded separator in the name splits the path apart.
    if (segments.size() > 2)
        return refused(kBadRequest, QStringLiteral("name"), QStringLiteral("a file name without folders"));
    return upload(dataDir, segments[1], request);
}
