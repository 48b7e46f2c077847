// Image files: names confined to the Images folder, copies into it on the worker, and the picture
// a ks710mgr graphic terminal is sent.
#include "content/ImageFileCopier.h"
#include "content/ImagesFolder.h"
#include "queries/DriverAnswerPicture.h"
#include "queries/DriverPictureCache.h"

#include "QueriesTestSupport.h"

#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace queriestest;

namespace {

// One row of the name table: label names the test instance, name goes to ImagesFolder::filePath,
// and isInside says whether a non-empty path is expected back.
struct NameCase
{
    const char *label;
    QString name;
    bool isInside;
};

class ImageNames : public ::testing::TestWithParam<NameCase>
{};

TEST_P(ImageNames, OnlyBareNamesResolveInsideTheFolder)
{
    QTemporaryDir dir;
    const ImagesFolder images(dir.path());
    // filePath refuses a name by returning an empty string, so non-emptiness is what must match
    // isInside.
    const QString path = images.filePath(GetParam().name);
    EXPECT_EQ(!path.isEmpty(), GetParam().isInside) << qPrintable(path);
    if (!path.isEmpty()) {
        // Comparing the parent folder with images.path() catches a name that was accepted but
        // resolved into a subfolder or anywhere else.
        EXPECT_EQ(QFileInfo(path).absolutePath(), images.path());
    }
}

// Rows cover both kinds of separator, an absolute path, a name with a drive letter, a subfolder, a
// bare "..", and an empty string. Only the two plain names are expected to resolve, and one of
// those has a space and non-ASCII letters. The last lambda turns each label into the instance
// name, so labels must stay unique and usable as test names.
INSTANTIATE_TEST_SUITE_P(Names, ImageNames,
                         ::testing::Values(NameCase{"Bare", QStringLiteral("arroz.png"), true},
                                           NameCase{"Accented", QStringLiteral("pão doce.jpg"), true},
                                           NameCase{"ParentFolder", QStringLiteral("../BD.ini"), false},
                                           NameCase{"WindowsParent", QStringLiteral("..\\BD.ini"), false},
                                           NameCase{"Absolute", QStringLiteral("/etc/passwd"), false},
                                           NameCase{"DriveLetter", QStringLiteral("C:secret.bmp"), false},
                                           NameCase{"SubFolder", QStringLiteral("sub/x.png"), false},
                                           NameCase{"DotDot", QStringLiteral(".."), false},
                                           NameCase{"Empty", QString(), false}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(ImageLinks, ALinkMayNameAPictureOfTheFolderButNeverOneOutside)
{
    QTemporaryDir dir;
    QTemporaryDir outside;
    writeFile(dir.filePath(QStringLiteral("Images/in.png")), "in");
    writeFile(outside.filePath(QStringLiteral("secret.png")), "out");
    // alias.png links to a file inside the folder and must be accepted. The three links after it
    // lead out: by absolute path, by a relative path, and to BD.ini one level up.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("Images/in.png")), dir.filePath(QStringLiteral("Images/alias.png"))));
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("secret.png")), dir.filePath(QStringLiteral("Images/out.png"))));
    // A relative target is read from the link's own folder, Images. "../../" climbs to the parent
    // shared by both temporary folders, and the other folder's name then leads into it.
    ASSERT_TRUE(QFile::link(QStringLiteral("../../") + QFileInfo(outside.path()).fileName() + QStringLiteral("/secret.png"),
                            dir.filePath(QStringLiteral("Images/relative.png"))));
    // The link to BD.ini is made before BD.ini exists, and the next line gives it a target. So
    // up.png must be refused for where it points, not for dangling.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("BD.ini")), dir.filePath(QStringLiteral("Images/up.png"))));
    writeFile(dir.filePath(QStringLiteral("BD.ini")), "[x]");

    const ImagesFolder images(dir.path());
    EXPECT_FALSE(images.existingFile(QStringLiteral("in.png")).isEmpty());
    EXPECT_FALSE(images.existingFile(QStringLiteral("alias.png")).isEmpty());
    // A name with no file at all gives the same empty answer as a link that escapes the folder.
    for (const char *name : {"out.png", "relative.png", "up.png", "missing.png"})
        EXPECT_TRUE(images.existingFile(QString::fromLatin1(name)).isEmpty()) << name;
}

TEST(ImageCopies, FilesFromOutsideAreCopiedWholeAndFilesInsideAreLeftAlone)
{
    QTemporaryDir dir;
    QTemporaryDir outside;
    // A body of 200000 identical bytes lets the byte-for-byte comparison below show a copy that
    // was cut short.
    const QByteArray picture(200000, 'p');
    writeFile(outside.filePath(QStringLiteral("promo.png")), picture);
    writeFile(dir.filePath(QStringLiteral("Images/already.png")), "a");

    ImageFileCopier copier(dir.path());
    bool copied = false;
    QString error;
    // copyIntoImages returns at once the bare name the file gets in Images, and reports the
    // outcome through the callback. waitIdle must therefore run before copied or error is read.
    EXPECT_EQ(copier.copyIntoImages(outside.filePath(QStringLiteral("promo.png")),
                                    [&](bool isCopied, const QString &text) {
                                        copied = isCopied;
                                        error = text;
                                    }),
              QStringLiteral("promo.png"));
    copier.waitIdle();
    EXPECT_TRUE(copied) << qPrintable(error);
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("Images/promo.png"))), picture);
    // QDir::Hidden is included so that any temporary or hidden file left beside the copy would
    // break the expected pair of names.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("Images"))).entryList(QDir::Files | QDir::Hidden),
              QStringList({"already.png", "promo.png"}))
        << "no partial copy is left behind";

    // inside is read without waitIdle, so for a file already in Images the callback is expected to
    // run before copyIntoImages returns, reporting true with nothing to copy.
    bool inside = false;
    EXPECT_EQ(copier.copyIntoImages(dir.filePath(QStringLiteral("Images/already.png")),
                                    [&](bool isCopied, const QString &) { inside = isCopied; }),
              QStringLiteral("already.png"));
    EXPECT_TRUE(inside);

    // missing starts true so that only a callback reporting failure can make the check below pass.
    bool missing = true;
    copier.copyIntoImages(outside.filePath(QStringLiteral("gone.png")), [&](bool isCopied, const QString &text) {
        missing = isCopied;
        error = text;
    });
    copier.waitIdle();
    EXPECT_FALSE(missing);
    EXPECT_TRUE(error.contains(QStringLiteral("gone.png"))) << qPrintable(error);
}

TEST(DriverPicture, LongDescriptionsSplitIntoLinesThatFit)
{
    // splitDescription measures with the metrics it is given; a single short word fits and stays
    // one line.
    const QFontMetrics metrics(QFont(QStringLiteral("MS Sans Serif"), 8));
    EXPECT_EQ(DriverAnswerPicture::splitDescription(QStringLiteral("Arroz"), metrics), QStringList({"Arroz"}));

    // Grows the text one letter at a time, cycling through the alphabet by length, until it is
    // wider than kWidth. The result is the shortest string of this pattern that does not fit on
    // one line.
    QString description = QStringLiteral("A");
    while (metrics.horizontalAdvance(description) <= DriverAnswerPicture::kWidth)
        description += QLatin1Char('a' + description.size() % 26);
    // Just too wide: line 1 is tried from two characters short, so two go to line 2.
    const QStringList justOver = DriverAnswerPicture::splitDescription(description, metrics);
    ASSERT_EQ(justOver.size(), 2);
    EXPECT_EQ(justOver[0], description.left(description.size() - 2));
    EXPECT_EQ(justOver[1], description.right(2));

    // Tripled, the text needs three lines. Joining them must give back every character, with
    // nothing dropped or added at the breaks. Only the first two lines are held to kWidth.
    const QString longer = description + description + description;
    const QStringList lines = DriverAnswerPicture::splitDescription(longer, metrics);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.join(QString()), longer);
    EXPECT_LE(metrics.horizontalAdvance(lines[0]), DriverAnswerPicture::kWidth);
    EXPECT_LE(metrics.horizontalAdvance(lines[1]), DriverAnswerPicture::kWidth);

    // The drawn picture is exactly kWidth by kHeight, and a non-black corner shows the background
    // is not black.
    const QImage picture = DriverAnswerPicture::draw(longer, QStringLiteral("R$1.00"));
    EXPECT_EQ(picture.size(), QSize(DriverAnswerPicture::kWidth, DriverAnswerPicture::kHeight));
    EXPECT_NE(picture.pixelColor(0, 0), QColor(Qt::black));
}

// Drawn once: the same key hands back the same bytes without drawing; any input of the drawing
// that changed is another key; the oldest pictures go once the bound is reached.
TEST(DriverPictures, AreDrawnOncePerProductPriceAndText)
{
    DriverPictureCache cache;
    // cache.bmp calls the drawing lambda only when the key is missing; drawnCount counts those
    // calls.
    auto answer = [&](const QString &description, const QString &price) {
        return cache.bmp(DriverPictureCache::answerKey(description, price),
                         [&] { return DriverAnswerPicture::draw(description, price); });
    };
    const QByteArray first = answer(QStringLiteral("Arroz Tipo 1 5kg"), QStringLiteral("R$21.90"));
    ASSERT_EQ(cache.drawnCount(), 1);
    // bmp hands back encoded bytes that must decode as a BMP at the picture's full size.
    const QImage decoded = QImage::fromData(first, "BMP");
    EXPECT_EQ(decoded.size(), QSize(DriverAnswerPicture::kWidth, DriverAnswerPicture::kHeight));
    EXPECT_EQ(answer(QStringLiteral("Arroz Tipo 1 5kg"), QStringLiteral("R$21.90")), first);
    EXPECT_EQ(cache.drawnCount(), 1) << "the second answer draws nothing";

    struct Change
    {
        const char *label;
        QString key;
    };
    // Each key differs from the first in one way. "Split elsewhere" has the same concatenated
    // letters, so answerKey must keep description and price apart. textKey over that same
    // concatenation must also be a different key.
    const Change changes[] = {
        {"another price", DriverPictureCache::answerKey(QStringLiteral("Arroz Tipo 1 5kg"), QStringLiteral("R$19.90"))},
        {"another currency", DriverPictureCache::answerKey(QStringLiteral("Arroz Tipo 1 5kg"), QStringLiteral("$21.90"))},
        {"another description", DriverPictureCache::answerKey(QStringLiteral("Arroz Tipo 2 5kg"), QStringLiteral("R$21.90"))},
        {"the same letters split elsewhere",
         DriverPictureCache::answerKey(QStringLiteral("Arroz Tipo 1 5k"), QStringLiteral("gR$21.90"))},
        {"the text alone", DriverPictureCache::textKey(QStringLiteral("Arroz Tipo 1 5kgR$21.90"))},
    };
    int drawn = 1;
    for (const Change &change : changes) {
        // What the lambda draws does not matter here; only whether it is called.
        cache.bmp(change.key, [] { return DriverAnswerPicture::drawText(QStringLiteral("x")); });
        EXPECT_EQ(cache.drawnCount(), ++drawn) << change.label << " draws anew";
    }

    // Room for two pictures: the least recently used one is drawn again.
    DriverPictureCache small(2 * first.size());
    auto text = [&](const char *words) {
        return small.bmp(DriverPictureCache::textKey(QString::fromLatin1(words)),
                         [&] { return DriverAnswerPicture::drawText(QString::fromLatin1(words)); });
    };
    // Trace: "one" and "two" are drawn (2). "one" hits and becomes most recent. "three" is drawn
    // (3) and pushes out "two", the least recently used. "one" still hits (3), and "two" must be
    // drawn again (4).
    text("one");
    text("two");
    text("one");
    text("three"); // "two" goes
    EXPECT_EQ(small.drawnCount(), 3);
    text("one");
    EXPECT_EQ(small.drawnCount(), 3);
    text("two");
    EXPECT_EQ(small.drawnCount(), 4);
}


// The picture a KV750 shows for a scan, as its 1-bit display shows it: pure black and white
// (no grey edge left for the cut to one bit to lose), pixel for pixel the golden one. The golden
// pictures were checked by eye ("R$21.90" reads as such); VARNEL_UPDATE_REFERENCES=1 rewrites them
// after a deliberate change of font or layout.
struct GoldenCase
{
    const char *name;
    QString description, price; // an empty price: drawText of the description
};

class DriverPictureGolden : public ::testing::TestWithParam<GoldenCase>
{};

TEST_P(DriverPictureGolden, IsOneBitAndMatchesItsGoldenPicture)
{
    const GoldenCase &c = GetParam();
    // An empty price selects drawText, which draws the description alone.
    const QImage picture = c.price.isEmpty() ? DriverAnswerPicture::drawText(c.description)
                                             : DriverAnswerPicture::draw(c.description, c.price);
    ASSERT_EQ(picture.size(), QSize(DriverAnswerPicture::kWidth, DriverAnswerPicture::kHeight));
    int black = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            // Masking with 0xffffff drops alpha so only the colour is compared. Any pixel that is
            // neither pure black nor pure white fails the case at once.
            const QRgb pixel = picture.pixel(x, y) & 0xffffff;
            ASSERT_TRUE(pixel == 0 || pixel == 0xffffff) << "grey at " << x << "," << y << " in " << c.name;
            black += pixel == 0;
        }
    // More than 60 black pixels shows that text was drawn and the picture is not blank.
    EXPECT_GT(black, 60) << "the text is drawn";

    // After the check above only black and white remain, so a threshold cut to one bit loses
    // nothing. This mono picture is the one saved and compared.
    const QImage mono = picture.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    const QString path = QStringLiteral(VARNEL_REFERENCE_DIR "/%1.png").arg(QLatin1String(c.name));
    // With the variable set, the test writes the golden file and skips. A run with it set never
    // fails on a difference.
    if (qEnvironmentVariableIsSet("VARNEL_UPDATE_REFERENCES")) {
        QDir().mkpath(QStringLiteral(VARNEL_REFERENCE_DIR));
        ASSERT_TRUE(mono.save(path));
        GTEST_SKIP() << "golden picture written: " << path.toStdString();
    }
    // Both sides are converted to RGB32 so their pixel values compare regardless of the format
    // each was stored in.
    const QImage golden = QImage(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(golden.isNull()) << "missing golden picture " << path.toStdString();
    const QImage drawn = mono.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(drawn.size(), golden.size());
    QStringList differing;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (drawn.pixel(x, y) != golden.pixel(x, y))
                differing << QStringLiteral("%1,%2").arg(x).arg(y);
    // Reports how many pixels differ and the coordinates of at most the first eight.
    EXPECT_TRUE(differing.isEmpty()) << c.name << ": " << differing.size() << " pixels differ from "
                                     << path.toStdString() << ", first " << qPrintable(differing.mid(0, 8).join(' '));
}

// Each case name is both the instance name and the file name of its golden picture in the
// reference folder.
INSTANTIATE_TEST_SUITE_P(
    Pictures, DriverPictureGolden,
    ::testing::Values(GoldenCase{"kv750_price", QStringLiteral("Arroz Tipo 1 5kg"), QStringLiteral("R$21.90")},
                      GoldenCase{"kv750_three_lines",
                                 QStringLiteral("Feijão Carioca Tipo 1 Pacote Econômico Família 2kg"),
                                 QStringLiteral("R$ 13,49")},
                      GoldenCase{"kv750_not_found", QStringLiteral("Produto não encontrado"), QString()}),
    [](const ::testing::TestParamInfo<GoldenCase> &info) { return std::string(info.param.name); });

} // namespace
