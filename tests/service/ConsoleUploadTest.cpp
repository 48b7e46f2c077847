// Pictures uploaded into the Images folder through the API.
#include "ConsoleFixture.h"

#include "engine/ServiceApiImages.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>

namespace {

// Encodes a 32×16 red image in the given format in memory; whether saving worked is not checked.
QByteArray pictureBytes(const char *format)
{
    QImage image(32, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

TEST_F(ConsoleFixture, AnUploadedPictureIsWrittenWholeIntoImagesAndListed)
{
    startService();
    const QByteArray png = pictureBytes("PNG");
    const HeaderList bearer{{"Authorization", "Bearer " + m_token}, {"Content-Type", "image/png"}};
    // "%20" in the path is stored as a space in the file name.
    const RawAnswer created = call("PUT", QStringLiteral("/api/v1/images/Promo%20Week.png"), bearer, png);
    ASSERT_EQ(created.status, 201) << created.body.constData();
    EXPECT_EQ(created.json().value(QStringLiteral("name")).toString(), QStringLiteral("Promo Week.png"));
    // The reported size equals the number of bytes sent.
    EXPECT_EQ(created.json().value(QStringLiteral("size")).toInteger(), png.size());
    QFile written(QDir(m_dir.path()).filePath(QStringLiteral("Images/Promo Week.png")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), png);
    // Hidden files are listed too, so a leftover temporary file would make a second "Promo" match.
    EXPECT_TRUE(QDir(m_dir.path() + QStringLiteral("/Images")).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral("Promo")).size() == 1)
        << "no temporary file left behind";

    // An upper-case ".JPEG" extension is accepted with image/jpeg.
    const RawAnswer jpeg = call("PUT", QStringLiteral("/api/v1/images/shelf.JPEG"),
                                {{"Authorization", "Bearer " + m_token}, {"Content-Type", "image/jpeg"}}, pictureBytes("JPG"));
    EXPECT_EQ(jpeg.status, 201) << jpeg.body.constData();
    const QJsonArray names = call("GET", QStringLiteral("/api/v1/images"), {{"Authorization", "Bearer " + m_token}})
                                 .json()
                                 .value(QStringLiteral("images"))
                                 .toArray();
    EXPECT_TRUE(names.contains(QStringLiteral("Promo Week.png")));
    EXPECT_TRUE(names.contains(QStringLiteral("shelf.JPEG")));
    // logo.jpg was not uploaded here, yet it is listed along with the two uploads.
    EXPECT_TRUE(names.contains(QStringLiteral("logo.jpg")));
}

TEST_F(ConsoleFixture, UploadsWithAWrongNameTypeOrSizeAreRefusedAndWriteNothing)
{
    startService();
    const QByteArray png = pictureBytes("PNG");
    const QByteArray jpeg = pictureBytes("JPG");
    // The picture plus kMaxBytes zero bytes goes over the limit by the size of the picture.
    const QByteArray tooLarge = png + QByteArray(ServiceApiImages::kMaxBytes, '\0');
    const struct
    {
        const char *name;
        const char *path; // after /api/v1/images/
        QByteArray type;
        QByteArray body;
        int status;
    } cases[] = {
        {"a folder climbed", "..%2Fapi-token.png", "image/png", png, 400},
        {"a separator", "sub%2Fx.png", "image/png", png, 400},
        {"a Windows separator", "sub%5Cx.png", "image/png", png, 400},
        {"a leading dot", ".hidden.png", "image/png", png, 400},
        {"a control character", "a%0Ab.png", "image/png", png, 400},
        {"no extension", "picture", "image/png", png, 400},
        {"the extension of another type", "picture.jpg", "image/png", png, 400},
        {"bytes of another type", "picture.png", "image/png", jpeg, 400},
        {"a type not taken", "picture.gif", "image/gif", QByteArray("GIF89a"), 415},
        {"no type", "picture.png", "", png, 415},
        {"a name too long", "", "image/png", png, 400}, // filled in below
        {"over the size limit", "big.png", "image/png", tooLarge, 413},
    };
    // The folder's listing, including hidden files, is taken before the cases run, so it can be
    // compared afterwards.
    const QStringList before = QDir(m_dir.path() + QStringLiteral("/Images")).entryList(QDir::Files | QDir::Hidden);
    for (const auto &c : cases) {
        QString path = QString::fromLatin1(c.path);
        // The "too long" case gets 256 'n' characters plus ".png", 260 in all.
        if (path.isEmpty())
            path = QString(256, QLatin1Char('n')) + QStringLiteral(".png");
        HeaderList headers{{"Authorization", "Bearer " + m_token}};
        // An empty type means no Content-Type header at all, which gets 415.
        if (!c.type.isEmpty())
            headers.emplace_back("Content-Type", c.type);
        const RawAnswer answer = call("PUT", QStringLiteral("/api/v1/images/") + path, headers, c.body);
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body.constData();
        // Every refusal has an error field in its JSON, whatever its status.
        EXPECT_TRUE(answer.json().contains(QStringLiteral("error"))) << c.name;
    }
    // No case added, changed or left behind a file.
    EXPECT_EQ(QDir(m_dir.path() + QStringLiteral("/Images")).entryList(QDir::Files | QDir::Hidden), before);
    // The folder-climbing case wrote nothing beside Images.
    EXPECT_FALSE(QFile::exists(QDir(m_dir.path()).filePath(QStringLiteral("api-token.png"))));
    // Without the bearer token, the upload is refused before any check of the name or bytes.
    EXPECT_EQ(call("PUT", QStringLiteral("/api/v1/images/x.png"), {{"Content-Type", "image/png"}}, png).status, 401);
    // The image list cannot be added to with POST.
    EXPECT_EQ(call("POST", QStringLiteral("/api/v1/images"), {{"Authorization", "Bearer " + m_token}}).status, 405);
}

} // namespace
