/*
 * Draws, parses and serialises the composer picture held in a Composition. fromJson builds a value
 * from initial() and the item list and refuses the first bad field. loadPictures then decodes the
 * named files, and only after that do render() and splitRender() show pictures, because drawing
 * reads the decoded images and skips null ones. Every draw goes through drawBase and drawLayer, so
 * render() and the pair splitRender() plus fastRedraw() paint the same layers in the same order,
 * highest index first. Text placement shares fontOf() and linesOf() with centredTextX(), which
 * keeps measured and drawn widths in step.
 */
#include "content/Composition.h"

#include "content/ImagesFolder.h"

#include <QFont>
#include <QFontMetrics>
#include <QImageReader>
#include <QJsonArray>
#include <QPainter>

#include <cmath>
#include <set>

namespace {
constexpr int kTextLineStep = 30;
constexpr int kPictureX = 50;
constexpr int kPictureTop = 50;
constexpr int kMaxSeconds = 65535; // the terminal's display time field has 16 bits
// Upper bound for a text layer's "size" in fromJson; the lower bound is 1.
constexpr int kMaxFontSize = 400;
constexpr int kMaxCoordinate = 100000; // far outside the screen either way

// Builds the one font that both measuring (centredTextX) and drawing (drawText) use, so a centred
// layer's computed x matches the width it is drawn at.
QFont fontOf(const Composition::TextLayer &layer)
{
    QFont font(layer.font);
    font.setPointSize(layer.size);
    font.setBold(layer.bold);
    font.setItalic(layer.italic);
    // Whole glyph pixels in the layer's colour: the front cache and render() then agree exactly.
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

// CR LF becomes LF before splitting, so a Windows text leaves no stray CR glyph; a lone CR is
// kept. A trailing newline gives an empty last line: "a\n" yields "a" and "".
QStringList linesOf(const QString &text)
{
    QString unified = text;
    unified.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return unified.split(QLatin1Char('\n'));
}

// Each line's top is y plus one line height per line before it: with height h, line k has its
// baseline at y + k h + ascent. The metrics take the painter's device, so they match the image
// being painted.
void drawText(QPainter &painter, const Composition::TextLayer &layer)
{
    // Empty text draws nothing and also skips the measuring in centredTextX.
    if (layer.text.isEmpty())
        return;
    const QFont font = fontOf(layer);
    const QFontMetrics metrics(font, painter.device());
    // A centred layer ignores its stored x; only the horizontal position is computed, and y still
    // comes from the layer.
    const int x = layer.centred ? centredTextX(layer) : layer.x;
    painter.setFont(font);
    painter.setPen(layer.colour);
    int top = layer.y;
    for (const QString &line : linesOf(layer.text)) {
        painter.drawText(x, top + metrics.ascent(), line);
        top += metrics.height();
    }
}

// Returns an ARGB32 copy in which each pixel whose RGB is pure white becomes fully transparent
// (0), while every other pixel keeps its colour. Pictures from loadOne are RGB32, so after the
// conversion every remaining pixel is opaque.
QImage keyedOnWhite(const QImage &picture)
{
    QImage keyed = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < keyed.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(keyed.scanLine(y));
        for (int x = 0; x < keyed.width(); ++x)
            if ((row[x] & 0xFFFFFFu) == 0xFFFFFFu)
                row[x] = 0;
    }
    return keyed;
}

void drawPicture(QPainter &painter, const Composition::PictureLayer &layer)
{
    if (layer.picture.isNull())
        return;
    // The key is applied on each draw, so the stored picture stays unkeyed and toggling
    // transparent needs no reload.
    painter.drawImage(layer.x, layer.y, layer.transparent ? keyedOnWhite(layer.picture) : layer.picture);
}

// Layer index (0..5) drawn when enabled.
void drawLayer(QPainter &painter, const Composition &composition, int index)
{
    // Indices below kLayers (0..2) are text layers; 3..5 map to picture layer index - 3, e.g.
    // index 4 draws picture layer 1. Callers pass only 0..kCompositionLayerCount - 1.
    if (index < Composition::kLayers) {
        const auto &layer = composition.texts[static_cast<size_t>(index)];
        if (layer.enabled)
            drawText(painter, layer);
    } else {
        const auto &layer = composition.pictures[static_cast<size_t>(index - Composition::kLayers)];
        if (layer.enabled)
            drawPicture(painter, layer);
    }
}

// Fills the whole canvas with the composer colour, then scales a decoded background to the fitted
// box and centres it. For example, a 640 x 240 picture fits 320 x 120 and is drawn at (0, 60).
void drawBase(QPainter &painter, const Composition &composition)
{
    painter.fillRect(0, 0, Composition::kWidth, Composition::kHeight, composition.colour);
    if (composition.backgroundPicture.isNull())
        return;
    const QSize box = fittedBackgroundSize(composition.backgroundPicture.size());
    if (box.isEmpty())
        return;
    const QImage fitted = composition.backgroundPicture.scaled(box, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    painter.drawImage((Composition::kWidth - box.width()) / 2, (Composition::kHeight - box.height()) / 2, fitted);
}

// White RGB32 start image. drawBase covers it fully with the composer colour, and splitRender uses
// it as the back cache.
QImage canvas()
{
    QImage image(Composition::kWidth, Composition::kHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// Leaves *value untouched when the key is absent, so the caller's default stays. JSON numbers
// arrive as double: 2.0 passes as 2, 2.5 fails the floor test, and a string or bool fails
// isDouble. Every failure sets the range message, and the caller names the field.
bool readInt(const QJsonObject &object, const QString &key, int low, int high, int *value, QString *error)
{
    if (!object.contains(key))
        return true;
    const QJsonValue v = object.value(key);
    const double d = v.toDouble();
    if (!v.isDouble() || d != std::floor(d) || d < low || d > high) {
        *error = QStringLiteral("an integer from %1 to %2 is expected").arg(low).arg(high);
        return false;
    }
    *value = static_cast<int>(d);
    return true;
}

bool readBool(const QJsonObject &object, const QString &key, bool *value, QString *error)
{
    if (!object.contains(key))
        return true;
    if (!object.value(key).isBool()) {
        *error = QStringLiteral("true or false is expected");
        return false;
    }
    *value = object.value(key).toBool();
    return true;
}

// Accepts only '#' followed by exactly six hex digits in either case; a non-string reads as empty
// text and fails. "#ff8000" passes, while "#f80" and "red" are refused.
bool readColour(const QJsonObject &object, const QString &key, QColor *value, QString *error)
{
    if (!object.contains(key))
        return true;
    const QString text = object.value(key).toString();
    static const QString digits = QStringLiteral("0123456789abcdefABCDEF");
    bool isHex = text.size() == 7 && text.startsWith(QLatin1Char('#'));
    for (int i = 1; isHex && i < text.size(); ++i)
        isHex = digits.contains(text[i]);
    if (!isHex) {
        *error = QStringLiteral("a colour \"#RRGGBB\" is expected");
        return false;
    }
    *value = QColor(text);
    return true;
}

// An empty string passes and clears the name, meaning no picture. Any other value must be a bare
// name of the Images folder, and the error quotes at most 100 characters of it.
bool readName(const QJsonObject &object, const QString &key, QString *value, QString *error)
{
    if (!object.contains(key))
        return true;
    if (!object.value(key).isString()) {
        *error = QStringLiteral("a file name (text) is expected");
        return false;
    }
    const QString name = object.value(key).toString();
    if (!name.isEmpty() && !ImagesFolder::isBareName(name)) {
        *error = QStringLiteral("\"%1\" is not a bare file name of the Images folder").arg(name.left(100));
        return false;
    }
    *value = name;
    return true;
}

// Refuses at the first key not in known and reports it as prefix + key, with the key cut to 64
// characters, e.g. "items[1].colr". It sets field itself, so callers return false without fail().
bool onlyKnown(const QJsonObject &object, const QStringList &known, const QString &prefix, QString *field,
               QString *error)
{
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!known.contains(it.key())) {
            *field = prefix + it.key().left(64);
            *error = QStringLiteral("unknown field");
            return false;
        }
    return true;
}

QString colourText(const QColor &colour) { return colour.name(QColor::HexRgb); }

// Resolves name through the Images folder, decodes it and stores it as RGB32, so any alpha is
// dropped. An absent file, or an undecodable or zero-sized image, fails with the name quoted and
// leaves *out unchanged.
bool loadOne(const ImagesFolder &images, const QString &name, QImage *out, QString *error)
{
    const QString path = images.existingFile(name);
    if (path.isEmpty()) {
        *error = QStringLiteral("\"%1\" is not in the Images folder").arg(name);
        return false;
    }
    QImageReader reader(path);
    const QImage picture = reader.read();
    if (picture.isNull() || picture.width() == 0 || picture.height() == 0) {
        *error = QStringLiteral("\"%1\" is not a picture").arg(name);
        return false;
    }
    *out = picture.convertToFormat(QImage::Format_RGB32);
    return true;
}
} // namespace

// Text layers keep TextLayer's enabled default of true; picture layers have no file and stay
// disabled.
Composition Composition::initial()
{
    Composition composition;
    for (int n = 0; n < kLayers; ++n) {
        auto &text = composition.texts[static_cast<size_t>(n)];
        text.text = QStringLiteral("Text %1").arg(n);
        text.y = kTextLineStep * n;
        auto &picture = composition.pictures[static_cast<size_t>(n)];
        picture.x = kPictureX;
        picture.y = kPictureTop + kTextLineStep * n;
    }
    return composition;
}

// Works on a local copy and moves it to *out only at the end, so on any refusal *out is unchanged
// while field and error name the first bad value.
bool Composition::fromJson(const QJsonObject &object, Composition *out, QString *field, QString *error)
{
    Composition composition = initial();
    // Text layers start disabled here so that only layers the items list are shown; picture layers
    // are already disabled by default.
    for (auto &text : composition.texts)
        text.enabled = false;
    // Sets field and returns false; the reader called just before has already set error.
    auto fail = [&](const QString &name) {
        *field = name;
        return false;
    };
    if (!onlyKnown(object,
                   {QStringLiteral("background"), QStringLiteral("colour"), QStringLiteral("seconds"),
                    QStringLiteral("items")},
                   QString(), field, error))
        return false;
    if (!readName(object, QStringLiteral("background"), &composition.background, error))
        return fail(QStringLiteral("background"));
    if (!readColour(object, QStringLiteral("colour"), &composition.colour, error))
        return fail(QStringLiteral("colour"));
    if (!readInt(object, QStringLiteral("seconds"), 0, kMaxSeconds, &composition.seconds, error))
        return fail(QStringLiteral("seconds"));
    // A missing "items" is an empty list, which gives a composition with every layer disabled.
    const QJsonValue items = object.value(QStringLiteral("items"));
    if (!items.isUndefined() && !items.isArray()) {
        *error = QStringLiteral("a list of layers is expected");
        return fail(QStringLiteral("items"));
    }
    std::set<QString> seen;
    const QJsonArray list = items.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString at = QStringLiteral("items[%1].").arg(i);
        if (!list[i].isObject()) {
            *error = QStringLiteral("a layer object is expected");
            return fail(QStringLiteral("items[%1]").arg(i));
        }
        const QJsonObject item = list[i].toObject();
        const QString kind = item.value(QStringLiteral("kind")).toString();
        // A missing or non-string kind reads as empty and is refused like any other unknown kind.
        if (kind != QLatin1String("text") && kind != QLatin1String("image")) {
            *error = QStringLiteral("\"text\" or \"image\" is expected");
            return fail(at + QStringLiteral("kind"));
        }
        int layer = -1;
        // Whether "layer" is missing, not an integer or outside 0..2, the range message replaces
        // readInt's.
        if (!item.contains(QStringLiteral("layer"))
            || !readInt(item, QStringLiteral("layer"), 0, kLayers - 1, &layer, error)) {
            *error = QStringLiteral("a layer from 0 to %1 is expected").arg(kLayers - 1);
            return fail(at + QStringLiteral("layer"));
        }
        // Duplicates are keyed by kind and number, e.g. "text1". Text 1 and image 1 are different
        // layers, but a second "text1" item is refused.
        if (!seen.insert(kind + QString::number(layer)).second) {
            *error = QStringLiteral("%1 layer %2 is listed twice").arg(kind).arg(layer);
            return fail(at + QStringLiteral("layer"));
        }
        const auto index = static_cast<size_t>(layer);
        if (kind == QLatin1String("text")) {
            if (!onlyKnown(item,
                           {QStringLiteral("kind"), QStringLiteral("layer"), QStringLiteral("text"),
                            QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("centred"), QStringLiteral("font"),
                            QStringLiteral("size"), QStringLiteral("bold"), QStringLiteral("italic"),
                            QStringLiteral("colour"), QStringLiteral("enabled")},
                           at, field, error))
                return false;
            TextLayer &text = composition.texts[index];
            // Listing a layer enables it; an explicit "enabled": false, read below, overrides
            // this.
            text.enabled = true;
            if (item.contains(QStringLiteral("text"))) {
                const QJsonValue value = item.value(QStringLiteral("text"));
                if (!value.isString() || value.toString().size() > kMaxText) {
                    *error = QStringLiteral("a text of at most %1 characters is expected").arg(kMaxText);
                    return fail(at + QStringLiteral("text"));
                }
                text.text = value.toString();
            }
            if (item.contains(QStringLiteral("font"))) {
                const QJsonValue value = item.value(QStringLiteral("font"));
                // A font family name must be 1 to 64 characters.
                if (!value.isString() || value.toString().isEmpty() || value.toString().size() > 64) {
                    *error = QStringLiteral("a font family name is expected");
                    return fail(at + QStringLiteral("font"));
                }
                text.font = value.toString();
            }
            if (!readInt(item, QStringLiteral("x"), -kMaxCoordinate, kMaxCoordinate, &text.x, error))
                return fail(at + QStringLiteral("x"));
            if (!readInt(item, QStringLiteral("y"), -kMaxCoordinate, kMaxCoordinate, &text.y, error))
                return fail(at + QStringLiteral("y"));
            if (!readInt(item, QStringLiteral("size"), 1, kMaxFontSize, &text.size, error))
                return fail(at + QStringLiteral("size"));
            // Reads the four flags in this order and reports the first non-bool one, e.g.
            // "items[0].bold".
            for (const auto &[key, flag] :
                 {std::pair{QStringLiteral("centred"), &text.centred}, std::pair{QStringLiteral("bold"), &text.bold},
                  std::pair{QStringLiteral("italic"), &text.italic},
                  std::pair{QStringLiteral("enabled"), &text.enabled}})
                if (!readBool(item, key, flag, error))
                    return fail(at + key);
            if (!readColour(item, QStringLiteral("colour"), &text.colour, error))
                return fail(at + QStringLiteral("colour"));
        } else {
            if (!onlyKnown(item,
                           {QStringLiteral("kind"), QStringLiteral("layer"), QStringLiteral("file"),
                            QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("transparent"),
                            QStringLiteral("enabled")},
                           at, field, error))
                return false;
            PictureLayer &picture = composition.pictures[index];
            picture.enabled = true;
            if (!readName(item, QStringLiteral("file"), &picture.file, error))
                return fail(at + QStringLiteral("file"));
            if (!readInt(item, QStringLiteral("x"), -kMaxCoordinate, kMaxCoordinate, &picture.x, error))
                return fail(at + QStringLiteral("x"));
            if (!readInt(item, QStringLiteral("y"), -kMaxCoordinate, kMaxCoordinate, &picture.y, error))
                return fail(at + QStringLiteral("y"));
            if (!readBool(item, QStringLiteral("transparent"), &picture.transparent, error))
                return fail(at + QStringLiteral("transparent"));
            if (!readBool(item, QStringLiteral("enabled"), &picture.enabled, error))
                return fail(at + QStringLiteral("enabled"));
            // Checked after all fields are read, so a file given in the same item counts. A layer
            // with "enabled": false may have no file.
            if (picture.enabled && picture.file.isEmpty()) {
                *error = QStringLiteral("an enabled picture layer needs a file");
                return fail(at + QStringLiteral("file"));
            }
        }
    }
    *out = std::move(composition);
    return true;
}

// Writes all three text layers whether enabled or not, so a disabled text keeps its settings
// through a save. Colours are written as lower-case "#rrggbb", the form readColour accepts.
QJsonObject Composition::toJson() const
{
    QJsonArray items;
    for (int n = 0; n < kLayers; ++n) {
        const TextLayer &text = texts[static_cast<size_t>(n)];
        items.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("text")},
                                 {QStringLiteral("layer"), n},
                                 {QStringLiteral("text"), text.text},
                                 {QStringLiteral("x"), text.x},
                                 {QStringLiteral("y"), text.y},
                                 {QStringLiteral("centred"), text.centred},
                                 {QStringLiteral("font"), text.font},
                                 {QStringLiteral("size"), text.size},
                                 {QStringLiteral("bold"), text.bold},
                                 {QStringLiteral("italic"), text.italic},
                                 {QStringLiteral("colour"), colourText(text.colour)},
                                 {QStringLiteral("enabled"), text.enabled}});
    }
    for (int n = 0; n < kLayers; ++n) {
        const PictureLayer &picture = pictures[static_cast<size_t>(n)];
        // A layer without a file cannot be enabled; it is left out and so stays disabled.
        if (picture.file.isEmpty())
            continue;
        items.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("image")},
                                 {QStringLiteral("layer"), n},
                                 {QStringLiteral("file"), picture.file},
                                 {QStringLiteral("x"), picture.x},
                                 {QStringLiteral("y"), picture.y},
                                 {QStringLiteral("transparent"), picture.transparent},
                                 {QStringLiteral("enabled"), picture.enabled}});
    }
    // Only names are written; the decoded pictures are not part of the JSON.
    return QJsonObject{{QStringLiteral("background"), background},
                       {QStringLiteral("colour"), colourText(colour)},
                       {QStringLiteral("seconds"), seconds},
                       {QStringLiteral("items"), items}};
}

// Stops at the first failure, and pictures decoded before it stay set. Disabled picture layers are
// not decoded, and drawLayer never draws them.
bool Composition::loadPictures(const ImagesFolder &images, QString *field, QString *error)
{
    if (!background.isEmpty() && !loadOne(images, background, &backgroundPicture, error)) {
        *field = QStringLiteral("background");
        return false;
    }
    for (int n = 0; n < kLayers; ++n) {
        PictureLayer &picture = pictures[static_cast<size_t>(n)];
        if (picture.enabled && !loadOne(images, picture.file, &picture.picture, error)) {
            *field = QStringLiteral("image layer %1 file").arg(n);
            return false;
        }
    }
    return true;
}

// Scales by the limiting side: a picture wider than 4:3 fills the width, otherwise it fills the
// height, and the other side is truncated. 640 x 240 gives 320 x 120; 100 x 200 gives 100 / (200 /
// 240) = 120 x 240. A non-positive side gives an empty size, which drawBase skips.
QSize fittedBackgroundSize(QSize picture)
{
    if (picture.width() <= 0 || picture.height() <= 0)
        return {};
    const double width = picture.width();
    const double height = picture.height();
    if (width / height > 4.0 / 3.0)
        return QSize(Composition::kWidth, static_cast<int>(height / (width / Composition::kWidth)));
    return QSize(static_cast<int>(width / (height / Composition::kHeight)), Composition::kHeight);
}

// Measures on a 1 x 1 RGB32 image rather than a screen, so the result matches drawing on the
// canvas and needs no GUI. A widest line of 101 pixels gives x = 109; a line wider than 320 gives
// a negative x, e.g. 400 gives -40.
int centredTextX(const Composition::TextLayer &layer)
{
    const QImage probe(1, 1, QImage::Format_RGB32);
    const QFontMetrics metrics(fontOf(layer), &probe);
    int widest = 0;
    for (const QString &line : linesOf(layer.text))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return (Composition::kWidth - widest) / 2;
}

// Paints colour and background, then indices 5 down to 0, with later paints covering earlier ones:
// picture layers lie under text layers, and lower indices lie on top.
QImage render(const Composition &composition)
{
    QImage image = canvas();
    QPainter painter(&image);
    drawBase(painter, composition);
    for (int index = kCompositionLayerCount - 1; index >= 0; --index)
        drawLayer(painter, composition, index);
    return image;
}

// Back holds the base plus the indices above selected, and front holds the indices below it on
// transparency. For example, selected 2 puts indices 5, 4, 3 in back and 1, 0 in front. Each
// QPainter sits in its own block, so it ends before its image is used or returned. The caches
// match render() only while layers other than the selected one stay unchanged.
CompositionCaches splitRender(const Composition &composition, int selected)
{
    CompositionCaches caches;
    // An out-of-range selection is clamped, e.g. 9 becomes 5 and -1 becomes 0.
    caches.selected = std::clamp(selected, 0, kCompositionLayerCount - 1);
    caches.back = canvas();
    {
        QPainter painter(&caches.back);
        drawBase(painter, composition);
        for (int index = kCompositionLayerCount - 1; index > caches.selected; --index)
            drawLayer(painter, composition, index);
    }
    caches.front = QImage(Composition::kWidth, Composition::kHeight, QImage::Format_ARGB32_Premultiplied);
    caches.front.fill(Qt::transparent);
    {
        QPainter painter(&caches.front);
        for (int index = caches.selected - 1; index >= 0; --index)
            drawLayer(painter, composition, index);
    }
    return caches;
}

// Copies back, draws the selected layer with the composition's current values, then lays front
// over it. A drag changes only the selected layer, so the others are not redrawn.
QImage fastRedraw(const CompositionCaches &caches, const Composition &composition)
{
    QImage image = caches.back;
    QPainter painter(&image);
    drawLayer(painter, composition, caches.selected);
    painter.drawImage(0, 0, caches.front);
    return image;
}
