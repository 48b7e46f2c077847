// Image files: names confined to the Images folder, copies into it on the worker, and the picture
// a ks710mgr graphic terminal is sent.
#include "content/ImageFileCopier.h"
#include "content/ImagesFolder.h"
#include "queries/DriverAnswerPicture.h"

#include "QueriesTestSupport.h"

#include <QFont>
#include <QFontMetrics>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace queriestest;

namespace {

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
    const QString path = images.filePath(GetParam().name);
    EXPECT_EQ(!path.isEmpty(), GetParam().isInside) << qPrintable(path);
    if (!path.isEmpty()) {
        EXPECT_EQ(QFileInfo(path).absolutePath(), images.path());
    }
}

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
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("Images/in.png")), dir.filePath(QStringLiteral("Images/alias.png"))));
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("secret.png")), dir.filePath(QStringLiteral("Images/out.png"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("../../") + QFileInfo(outside.path()).fileName() + QStringLiteral("/secret.png"),
                            dir.filePath(QStringLiteral("Images/relative.png"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("BD.ini")), dir.filePath(QStringLiteral("Images/up.png"))));
    writeFile(dir.filePath(QStringLiteral("BD.ini")), "[x]");

    const ImagesFolder images(dir.path());
    EXPECT_FALSE(images.existingFile(QStringLiteral("in.png")).isEmpty());
    EXPECT_FALSE(images.existingFile(QStringLiteral("alias.png")).isEmpty());
    for (const char *name : {"out.png", "relative.png", "up.png", "missing.png"})
        EXPECT_TRUE(images.existingFile(QString::fromLatin1(name)).isEmpty()) << name;
}

TEST(ImageCopies, FilesFromOutsideAreCopiedWholeAndFilesInsideAreLeftAlone)
{
    QTemporaryDir dir;
    QTemporaryDir outside;
    const QByteArray picture(200000, 'p');
    writeFile(outside.filePath(QStringLiteral("promo.png")), picture);
    writeFile(dir.filePath(QStringLiteral("Images/already.png")), "a");

    ImageFileCopier copier(dir.path());
    bool copied = false;
    QString error;
    EXPECT_EQ(copier.copyIntoImages(outside.filePath(QStringLiteral("promo.png")),
                                    [&](bool isCopied, const QString &text) {
                                        copied = isCopied;
                                        error = text;
                                    }),
              QStringLiteral("promo.png"));
    copier.waitIdle();
    EXPECT_TRUE(copied) << qPrintable(error);
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("Images/promo.png"))), picture);
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("Images"))).entryList(QDir::Files | QDir::Hidden),
              QStringList({"already.png", "promo.png"}))
        << "no partial copy is left behind";

    bool inside = false;
    EXPECT_EQ(copier.copyIntoImages(dir.filePath(QStringLiteral("Images/already.png")),
                                    [&](bool isCopied, const QString &) { inside = isCopied; }),
              QStringLiteral("already.png"));
    EXPECT_TRUE(inside);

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
    const QFontMetrics metrics(QFont(QStringLiteral("MS Sans Serif"), 8));
    EXPECT_EQ(DriverAnswerPicture::splitDescription(QStringLiteral("Arroz"), metrics), QStringList({"Arroz"}));

    QString description = QStringLiteral("A");
    while (metrics.horizontalAdvance(description) <= DriverAnswerPicture::kWidth)
        description += QLatin1Char('a' + description.size() % 26);
    // Just too wide: line 1 is tried from two characters short, so two go to line 2.
    const QStringList justOver = DriverAnswerPicture::splitDescription(description, metrics);
    ASSERT_EQ(justOver.size(), 2);
    EXPECT_EQ(justOver[0], description.left(description.size() - 2));
    EXPECT_EQ(justOver[1], description.right(2));

    const QString longer = description + description + description;
    const QStringList lines = DriverAnswerPicture::splitDescription(longer, metrics);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.join(QString()), longer);
    EXPECT_LE(metrics.horizontalAdvance(lines[0]), DriverAnswerPicture::kWidth);
    EXPECT_LE(metrics.horizontalAdvance(lines[1]), DriverAnswerPicture::kWidth);

    const QImage picture = DriverAnswerPicture::draw(longer, QStringLiteral("R$1.00"));
    EXPECT_EQ(picture.size(), QSize(DriverAnswerPicture::kWidth, DriverAnswerPicture::kHeight));
    EXPECT_NE(picture.pixelColor(0, 0), QColor(Qt::black));
}

} // namespace
