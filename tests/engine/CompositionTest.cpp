// The composer's picture: layers, background fitting, the split render's caches, the JSON form, and
// the message page's 128 x 64 black-and-white picture.
#include "content/Composition.h"
#include "content/ImagesFolder.h"
#include "content/InstantImage.h"

#include <QDir>
#include <QFontMetrics>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A solid, opaque RGB32 image of the given size.
QImage filled(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The initial composition with the given colour and every text layer disabled. Picture layers stay
// as initial() leaves them, and each test enables the ones it needs.
Composition bare(QColor colour = Qt::blue)
{
    Composition composition = Composition::initial();
    composition.colour = colour;
    for (auto &text : composition.texts)
        text.enabled = false;
    return composition;
}

// The box holding every pixel that differs from `background`.
QRect inkBox(const QImage &image, QColor background)
{
    // An empty QRect united with a 1 x 1 rect gives that rect. The box stays empty when no pixel
    // differs.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != background)
                box |= QRect(x, y, 1, 1);
    return box;
}

TEST(CompositionRender, BackgroundIsFittedAndCentredOnTheComposerColour)
{
    const struct
    {
        // The source size, plus two points just inside and two just outside the fitted picture's
        // edges along the side that gets margins.
        QSize picture;
        QPoint insideFirst, insideLast, outsideBefore, outsideAfter;
    } cases[] = {
        // 640 x 240 becomes 320 x 120 at top 60: rows 60..179.
        {{640, 240}, {160, 60}, {160, 179}, {160, 59}, {160, 180}},
        // 180 x 270 becomes 160 x 240 at left 80: columns 80..239.
        {{180, 270}, {80, 120}, {239, 120}, {79, 120}, {240, 120}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.picture.width() << "x" << c.picture.height());
        Composition composition = bare(Qt::blue);
        composition.backgroundPicture = filled(c.picture.width(), c.picture.height(), Qt::red);
        const QImage image = render(composition);
        // The rendered canvas is 320 x 240 whatever size the background has.
        ASSERT_EQ(image.size(), QSize(320, 240));
        EXPECT_EQ(image.pixelColor(c.insideFirst), QColor(Qt::red));
        EXPECT_EQ(image.pixelColor(c.insideLast), QColor(Qt::red));
        EXPECT_EQ(image.pixelColor(c.outsideBefore), QColor(Qt::blue));
        EXPECT_EQ(image.pixelColor(c.outsideAfter), QColor(Qt::blue));
    }
}

TEST(CompositionRender, LayersStackTextOverPicturesAndLowerIndexOnTop)
{
    Composition composition = bare(Qt::white);
    auto &image2 = composition.pictures[2];
    image2.picture = filled(100, 100, Qt::green);
    // Picture 2 covers 20..119 and picture 0 covers 70..169 on both axes, so they overlap on
    // 70..119.
    image2.x = 20, image2.y = 20, image2.enabled = true;
    auto &image0 = composition.pictures[0];
    image0.picture = filled(100, 100, Qt::red);
    image0.x = 70, image0.y = 70, image0.enabled = true;
    auto &text0 = composition.texts[0];
    text0.text = QStringLiteral("MMMM");
    text0.size = 30;
    text0.bold = true;
    text0.colour = Qt::blue;
    text0.x = 72, text0.y = 72, text0.enabled = true;
    const QImage image = render(composition);

    EXPECT_EQ(image.pixelColor(30, 30), QColor(Qt::green));
    // Both pictures cover (110,110), and red shows, so index 0 draws over index 2.
    EXPECT_EQ(image.pixelColor(110, 110), QColor(Qt::red)) << "Image 0 over Image 2";
    EXPECT_EQ(image.pixelColor(160, 160), QColor(Qt::red));
    int glyphOnImage = 0;
    // Counts blue pixels within picture 0's area, where the text layer starting at 72,72 is drawn.
    for (int y = 72; y < 170; ++y)
        for (int x = 72; x < 170; ++x)
            glyphOnImage += image.pixelColor(x, y) == QColor(Qt::blue);
    EXPECT_GT(glyphOnImage, 20) << "Text 0 over Image 0";
}

TEST(CompositionRender, TransparentIsKeyedOnWhiteAndDisabledDrawsNothing)
{
    // A white 40 x 40 picture with a black 20 x 20 square in its middle, at 10..29.
    QImage picture = filled(40, 40, Qt::white);
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 30; ++x)
            picture.setPixelColor(x, y, Qt::black);
    const struct
    {
        bool enabled, transparent;
        QColor corner, middle;
    } cases[] = {
        {true, false, Qt::white, Qt::black},
        {true, true, Qt::blue, Qt::black},
        {false, true, Qt::blue, Qt::blue},
        {false, false, Qt::blue, Qt::blue},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "enabled " << c.enabled << " transparent " << c.transparent);
        Composition composition = bare(Qt::blue);
        auto &layer = composition.pictures[1];
        layer.picture = picture;
        layer.x = 100, layer.y = 100;
        layer.enabled = c.enabled;
        layer.transparent = c.transparent;
        const QImage image = render(composition);
        // (102,102) is picture pixel (2,2) in the white border, and (120,120) is (20,20) inside
        // the black square.
        EXPECT_EQ(image.pixelColor(102, 102), c.corner);
        EXPECT_EQ(image.pixelColor(120, 120), c.middle);
    }
}

TEST(CompositionRender, LinesStackByLineHeightAndCentringUsesTheWidestLine)
{
    Composition one = bare(Qt::white);
    one.texts[1].text = QStringLiteral("Hx");
    one.texts[1].x = 10, one.texts[1].y = 20, one.texts[1].enabled = true;
    Composition two = one;
    // The leading newline moves "Hx" down exactly one line, so the ink's top moves by one line
    // height.
    two.texts[1].text = QStringLiteral("\nHx");
    const QRect first = inkBox(render(one), Qt::white);
    const QRect second = inkBox(render(two), Qt::white);
    ASSERT_FALSE(first.isEmpty());
    QImage probe(1, 1, QImage::Format_RGB32);
    QFont font(one.texts[1].font);
    font.setPointSize(one.texts[1].size);
    // The line height is measured with the same font and point size the layer uses.
    const int lineHeight = QFontMetrics(font, &probe).height();
    EXPECT_EQ(second.top() - first.top(), lineHeight);
    EXPECT_EQ(second.left(), first.left());

    Composition centred = bare(Qt::white);
    auto &layer = centred.texts[0];
    layer.text = QStringLiteral("a\nWWWWWWWW\nbb");
    layer.centred = true;
    layer.x = 3; // a centred layer ignores its own x
    layer.enabled = true;
    const QRect box = inkBox(render(centred), Qt::white);
    ASSERT_FALSE(box.isEmpty());
    const int leftMargin = box.left();
    // The canvas is 320 wide, so its last column is 319.
    const int rightMargin = 319 - box.right();
    // Equal margins within 3 pixels show the block is centred on its widest line, "WWWWWWWW".
    EXPECT_LE(std::abs(leftMargin - rightMargin), 3) << leftMargin << " " << rightMargin;
}

TEST(CompositionRender, CachesAroundEverySelectedLayerEqualTheFullRender)
{
    Composition composition = bare(QColor(200, 180, 20));
    composition.backgroundPicture = filled(300, 100, Qt::darkCyan);
    QImage checker(60, 60, QImage::Format_RGB32);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            checker.setPixelColor(x, y, (x / 6 + y / 6) % 2 ? Qt::white : Qt::magenta);
    for (int n = 0; n < 3; ++n) {
        auto &picture = composition.pictures[static_cast<size_t>(n)];
        picture.picture = checker;
        // Positions are staggered so every picture and text overlaps its neighbours, and a layer
        // drawn in the wrong order changes pixels.
        picture.x = 40 + 30 * n, picture.y = 50 + 20 * n;
        picture.enabled = true;
        picture.transparent = n == 1;
        auto &text = composition.texts[static_cast<size_t>(n)];
        text.text = QStringLiteral("Layer %1\nsecond").arg(n);
        text.x = 50 + 20 * n, text.y = 60 + 15 * n;
        text.size = 20;
        // White glyphs above: a white-keyed front cache would drop them.
        text.colour = n == 0 ? Qt::white : (n == 1 ? Qt::black : Qt::red);
        text.enabled = true;
    }
    const QImage full = render(composition);
    // For each selected layer, redrawing from the caches split around it must equal the full
    // render pixel for pixel.
    for (int selected = 0; selected < kCompositionLayerCount; ++selected) {
        SCOPED_TRACE(selected);
        const CompositionCaches caches = splitRender(composition, selected);
        EXPECT_EQ(fastRedraw(caches, composition), full);
    }
    // A drag moves the selected layer between the same caches.
    const CompositionCaches caches = splitRender(composition, 4);
    // The caches were made before the move, so this checks that fastRedraw draws the selected
    // layer at its new position.
    composition.pictures[1].x += 17;
    EXPECT_EQ(fastRedraw(caches, composition), render(composition));
}

TEST(CompositionJson, RoundTripsAndFillsStartValues)
{
    QString field, error;
    Composition parsed;
    // Items name their kind and layer index. Layers not listed keep initial values but are
    // disabled.
    const QByteArray body = R"({"background":"bg.png","colour":"#102030","seconds":7,"items":[
        {"kind":"text","layer":0,"text":"Hi","x":4,"y":5,"size":22,"colour":"#ff0000","bold":true},
        {"kind":"image","layer":1,"file":"a.png","x":50,"y":80,"transparent":true}]})";
    ASSERT_TRUE(Composition::fromJson(QJsonDocument::fromJson(body).object(), &parsed, &field, &error))
        << field.toStdString() << " " << error.toStdString();
    EXPECT_EQ(parsed.colour, QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(parsed.seconds, 7);
    EXPECT_TRUE(parsed.texts[0].enabled);
    EXPECT_EQ(parsed.texts[0].colour, QColor(Qt::red));
    EXPECT_TRUE(parsed.texts[0].bold);
    EXPECT_FALSE(parsed.texts[1].enabled) << "an unlisted layer is disabled";
    // Text layer 1 is unlisted, so it is disabled yet keeps the start y of 30.
    EXPECT_EQ(parsed.texts[1].y, 30) << "start values stay";
    EXPECT_TRUE(parsed.pictures[1].enabled);
    EXPECT_TRUE(parsed.pictures[1].transparent);
    EXPECT_FALSE(parsed.pictures[0].enabled);

    Composition again;
    ASSERT_TRUE(Composition::fromJson(parsed.toJson(), &again, &field, &error)) << error.toStdString();
    // Parsing toJson's output and serialising again gives the same object.
    EXPECT_EQ(again.toJson(), parsed.toJson());

    Composition empty;
    // An empty object is accepted, giving 3 seconds and a white colour.
    ASSERT_TRUE(Composition::fromJson(QJsonObject(), &empty, &field, &error));
    EXPECT_EQ(empty.seconds, 3);
    EXPECT_EQ(empty.colour, QColor(Qt::white));
}

TEST(CompositionJson, RefusesNamingTheField)
{
    // A 501-character text is one of the refused cases.
    const QString longText(501, QLatin1Char('x'));
    const struct
    {
        const char *name;
        QByteArray body;
        QString field;
    } cases[] = {
        {"repeated layer", R"({"items":[{"kind":"text","layer":1},{"kind":"text","layer":1}]})", "items[1].layer"},
        {"layer out of range", R"({"items":[{"kind":"image","layer":3,"file":"a.png"}]})", "items[0].layer"},
        {"unknown kind", R"({"items":[{"kind":"video","layer":0}]})", "items[0].kind"},
        {"text too long", QByteArray(R"({"items":[{"kind":"text","layer":0,"text":")") + longText.toUtf8() + R"("}]})",
         "items[0].text"},
        {"path outside Images", R"({"items":[{"kind":"image","layer":0,"file":"../x.png"}]})", "items[0].file"},
        {"picture without file", R"({"items":[{"kind":"image","layer":0}]})", "items[0].file"},
        {"background path", R"({"background":"/etc/x.png"})", "background"},
        {"seconds 70000", R"({"seconds":70000})", "seconds"},
        {"seconds as text", R"({"seconds":"12a"})", "seconds"},
        {"seconds not whole", R"({"seconds":1.5})", "seconds"},
        {"colour", R"({"colour":"red"})", "colour"},
        {"unknown field", R"({"items":[],"zoom":2})", "zoom"},
        {"unknown layer field", R"({"items":[{"kind":"text","layer":0,"file":"a.png"}]})", "items[0].file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Composition out;
        QString field, error;
        // Each bad body is refused, and `field` holds the path of the offending value, such as
        // items[1].layer.
        EXPECT_FALSE(Composition::fromJson(QJsonDocument::fromJson(c.body).object(), &out, &field, &error));
        EXPECT_EQ(field, c.field);
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(CompositionJson, PicturesAreCheckedInTheImagesFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Images")));
    // Files are named relative to the temporary directory's Images folder, created above.
    const ImagesFolder images(dir.path());
    ASSERT_TRUE(filled(10, 10, Qt::red).save(images.filePath(QStringLiteral("ok.png"))));
    QFile notes(images.filePath(QStringLiteral("notes.png")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    // A .png name holding text, so the check must read the content, not trust the name.
    notes.write("not a picture");
    notes.close();
    const struct
    {
        const char *name;
        QString background, layerFile;
        bool isAccepted;
    } cases[] = {
        {"both present", "ok.png", "ok.png", true},
        {"missing background", "gone.png", "ok.png", false},
        {"layer not a picture", "ok.png", "notes.png", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Composition composition = bare();
        composition.background = c.background;
        composition.pictures[2].file = c.layerFile;
        composition.pictures[2].enabled = true;
        QString field, error;
        // Fails on a missing background or a layer file that is not a picture. On success the
        // layer's picture is loaded at its 10 x 10 size.
        EXPECT_EQ(composition.loadPictures(images, &field, &error), c.isAccepted) << error.toStdString();
        if (c.isAccepted)
            EXPECT_EQ(composition.pictures[2].picture.size(), QSize(10, 10));
    }
}

TEST(InstantImage, PicturesAreStretchedIntoBlackAndWhite)
{
    QImage wide(256, 64, QImage::Format_RGB32);
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 64; ++y)
            wide.setPixelColor(x, y, x < 128 ? QColor(30, 60, 90) : QColor(250, 200, 230));
    const QImage instant = InstantImage::fromPicture(wide);
    // 256 x 64 is halved in width only.
    ASSERT_EQ(instant.size(), QSize(128, 64)) << "squeezed, aspect not kept";
    ASSERT_EQ(instant.depth(), 1);
    EXPECT_EQ(instant.colorTable(), (QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)}));
    // Columns 10 and 62 come from the dark half and column 66 from the light half.
    EXPECT_EQ(instant.pixelColor(10, 30), QColor(Qt::black));
    EXPECT_EQ(instant.pixelColor(62, 30), QColor(Qt::black));
    EXPECT_EQ(instant.pixelColor(66, 30), QColor(Qt::white));

    // A photo-like gradient keeps both colours and nothing else; saved it stays 1 bit.
    QImage photo(300, 200, QImage::Format_RGB32);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            photo.setPixelColor(x, y, QColor(x * 255 / 299, y * 255 / 199, 128));
    const QImage reduced = InstantImage::fromPicture(photo);
    EXPECT_EQ(reduced.pixelColor(0, 0), QColor(Qt::black));
    EXPECT_EQ(reduced.pixelColor(127, 63), QColor(Qt::white));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("saved.bmp"));
    ASSERT_TRUE(reduced.save(path, "BMP"));
    // Reloaded from disk, the BMP is still 1 bit deep.
    EXPECT_EQ(QImage(path).depth(), 1);
}

TEST(InstantImage, LinesAreCentredOnTheirRowAndAccumulate)
{
    const struct
    {
        QSize text;
        int centreY;
        QPoint topLeft;
    } cases[] = {
        {{40, 16}, InstantImage::kLine1CentreY, {44, 8}},
        {{41, 17}, InstantImage::kLine2CentreY, {44, 40}},
        {{200, 20}, InstantImage::kLine1CentreY, {-36, 6}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(InstantImage::lineTopLeft(c.text, c.centreY), c.topLeft);

    // Both lines are drawn into the same image, so the second must leave the first in place.
    QImage image = InstantImage::blank();
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(12);
    InstantImage::drawLine(&image, QStringLiteral("ABC"), font, InstantImage::kLine1CentreY);
    const QRect first = inkBox(image.convertToFormat(QImage::Format_RGB32), Qt::white);
    InstantImage::drawLine(&image, QStringLiteral("ABC"), font, InstantImage::kLine2CentreY);
    const QRect both = inkBox(image.convertToFormat(QImage::Format_RGB32), Qt::white);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_LT(first.bottom(), 32);
    EXPECT_EQ(both.top(), first.top()) << "line 1 is still there";
    EXPECT_GE(both.bottom(), 40);
    // Drawing keeps the picture at 1 bit per pixel.
    EXPECT_EQ(image.depth(), 1);
}

} // namespace

#include "content/DisplayTimeBox.h"

namespace {

TEST(DisplayTimeBox, BoxesFollowTheNonNumericRuleAndRefuseTheRest)
{
    using DisplayTimeBox::Send;
    // "12a" and "4 " become 3 seconds with the box rewritten to "3". "1A", "1k" and "70000" give
    // -1 and keep the typed text. An empty box gives 0 for text but -1 for a picture. 65535 is the
    // largest value in the cases that is accepted.
    const struct
    {
        QString text;
        Send send;
        int seconds;
        QString box;
    } cases[] = {
        {"12a", Send::Text, 3, "3"},     {"12a", Send::Picture, 3, "3"},     {"4 ", Send::Text, 3, "3"},
        {"", Send::Text, 0, "0"},        {"", Send::Picture, -1, ""},        {"1A", Send::Text, -1, "1A"},
        {"1k", Send::Picture, -1, "1k"}, {"70000", Send::Text, -1, "70000"}, {"65535", Send::Picture, 65535, "65535"},
        {"7", Send::Picture, 7, "7"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Each case checks both the seconds value and the text the box is left showing.
        const DisplayTimeBox::Reading reading = DisplayTimeBox::read(c.text, c.send);
        EXPECT_EQ(reading.seconds, c.seconds);
        EXPECT_EQ(reading.boxText, c.box);
    }
}

} // namespace
