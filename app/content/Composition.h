#pragma once

#include <QColor>
#include <QImage>
#include <QJsonObject>
#include <QString>

#include <array>

class ImagesFolder;

// A composer picture as a value: composer colour, background, three text layers and three picture
// layers, and the display time. The JSON form is both the saved file and the API body.
//
// Any thread; render() needs no GUI thread (QImage and QPainter on images only).
struct Composition
{
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    static constexpr int kLayers = 3;
    static constexpr int kMaxText = 500;
    static constexpr int kDefaultSeconds = 3;

    struct TextLayer
    {
        QString text;
        int x = 0;
        int y = 0;
        bool centred = false;
        QString font = QStringLiteral("Arial");
        int size = 18; // points
        bool bold = false;
        bool italic = false;
        QColor colour = Qt::black;
        bool enabled = true;
    };
    struct PictureLayer
    {
        QString file; // bare name in Images/
        int x = 0;
        int y = 0;
        bool transparent = false; // white pixels are not drawn
        bool enabled = false;
        QImage picture; // decoded from file; not part of the JSON form
    };

    QColor colour = Qt::white;
    QString background; // bare name in Images/
    QImage backgroundPicture;
    std::array<TextLayer, kLayers> texts;
    std::array<PictureLayer, kLayers> pictures;
    int seconds = kDefaultSeconds;

    // The page's start values: "Text n" at (0, 30 n), pictures at (50, 50 + 30 n) disabled.
    static Composition initial();

    // The JSON form. Missing fields take the start values; a layer the items do not list is
    // disabled; a repeated layer, an unknown field or a value out of range is refused, naming it.
    static bool fromJson(const QJsonObject &object, Composition *out, QString *field, QString *error);
    QJsonObject toJson() const;

    // Decodes the background and the enabled picture layers from the Images folder. False naming
    // the first file that is not a bare name, is missing or is not a picture.
    bool loadPictures(const ImagesFolder &images, QString *field, QString *error);
};

// The 320 x 240 picture, bottom to top: colour, background fitted and centred, enabled picture
// layers 2, 1, 0, enabled text layers 2, 1, 0.
QImage render(const Composition &composition);

// Layer index as the page lists them: 0..2 text layers 0..2, 3..5 picture layers 0..2. A lower
// index lies above every higher one.
constexpr int kCompositionLayerCount = 6;

// The split render of a selection: everything below the selected layer on the colour and background
// (back), everything above it on transparency (front). A drag redraws only the selected layer
// between the two.
struct CompositionCaches
{
    QImage back;  // RGB32
    QImage front; // ARGB32 premultiplied, transparent where no layer above draws
    int selected = 0;
};
CompositionCaches splitRender(const Composition &composition, int selected);
// back + the selected layer (if enabled) + front; equals render() for the same composition.
QImage fastRedraw(const CompositionCaches &caches, const Composition &composition);

// The background box: the picture fitted into 320 x 240 keeping its aspect (fractions dropped).
QSize fittedBackgroundSize(QSize picture);
// The x a centred text layer takes: trunc((320 - widest line) / 2).
int centredTextX(const Composition::TextLayer &layer);
