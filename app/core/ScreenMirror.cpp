/*
 * Records what each terminal was last told to show and paints it again on request. Each slot, per
 * library and terminal number, holds a command list under its own mutex. A command that covers the
 * whole screen, or a change of connection number, starts the list anew; partial text is appended,
 * and a cap drops the oldest partial paint. draw() copies the list under the lock and replays it
 * onto a Canvas, an image plus a 256-entry palette, then overlays an advert-loop note when one was
 * marked. Nothing is recorded while m_isOn is unset.
 */
#include "core/ScreenMirror.h"

#include "core/ColourCodes.h"
#include "core/Windows1252.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>

namespace {

// 256 colours of three bytes each: red, green, blue.
constexpr int kPaletteBytes = 768;
// Text record layout: x at 0, y at 2, 128 text bytes at 4, 32 font bytes at 132, size at 164, text
// colour at 166, background at 168, ending at 170.
constexpr int kTextRecordSize = 170;
constexpr int kTextBytes = 128, kFontBytes = 32;
constexpr int kCentredX = 65535;
constexpr int kOldTextSize = 1;        // the size EnviaTexto always writes
constexpr int kDefaultFontPixels = 16; // bitmap fonts without a size in their name
constexpr int kDriverLinePixels = 14;  // ks710mgr text lines
constexpr int kCommandOverhead = 64;   // a Command beside its byte arrays

// The 16 VGA colours in the order the colour codes 256..271 use.
constexpr QRgb kVgaColours[16] = {
    qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(128, 128, 128),
    qRgb(192, 192, 192), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
    qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255),
};

// The palette a terminal starts with: the VGA colours, then a grey ramp.
QByteArray startPalette()
{
    // Example: entry 3 is VGA (128,128,0) and entry 100 is grey (100,100,100).
    QByteArray palette(kPaletteBytes, '\0');
    for (int i = 0; i < 256; ++i) {
        const QRgb c = i < 16 ? kVgaColours[i] : qRgb(i, i, i);
        palette[3 * i] = static_cast<char>(qRed(c));
        palette[3 * i + 1] = static_cast<char>(qGreen(c));
        palette[3 * i + 2] = static_cast<char>(qBlue(c));
    }
    return palette;
}

int read16(const QByteArray &bytes, int at)
{
    // Little-endian: bytes 0x34, 0x12 give 0x1234.
    return static_cast<uchar>(bytes[at]) | (static_cast<uchar>(bytes[at + 1]) << 8);
}

QByteArray field(const QByteArray &bytes, int at, int size)
{
    // The field is cut at its first NUL; with none, all size bytes are kept.
    const QByteArray raw = bytes.mid(at, size);
    const qsizetype end = raw.indexOf('\0');
    return end < 0 ? raw : raw.left(end);
}

void put16(QByteArray &bytes, int at, int value)
{
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

// One screen being replayed: the image and the palette the colour codes 0..255 use.
struct Canvas
{
    QImage image;
    QByteArray palette = startPalette();

    QColor colour(int code) const
    {
        // Codes in the kBlack..kWhite range use the fixed VGA table whatever palette is loaded;
        // codes 0..255 use the palette, and any other code paints black.
        if (code >= ColourCodes::kBlack && code <= ColourCodes::kWhite)
            return QColor(kVgaColours[code - ColourCodes::kBlack]);
        if (code >= 0 && code < 256)
            return QColor(static_cast<uchar>(palette[3 * code]), static_cast<uchar>(palette[3 * code + 1]),
                          static_cast<uchar>(palette[3 * code + 2]));
        return QColor(Qt::black);
    }

    void fill(int code)
    {
        // A transparent fill leaves the image as it was.
        if (code != ColourCodes::kTransparent)
            image.fill(colour(code));
    }

    void text(int x, int y, const QString &text, int pixels, int textColour, int backgroundColour)
    {
        QPainter painter(&image);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(pixels);
        painter.setFont(font);
        const QFontMetrics metrics(font);
        const int width = metrics.horizontalAdvance(text);
        // Example: on a 320-pixel-wide screen, a 100-pixel-wide text sent at kCentredX starts at x
        // 110.
        const int left = x == kCentredX ? (image.width() - width) / 2 : x;
        if (backgroundColour != ColourCodes::kTransparent)
            painter.fillRect(QRect(left, y, width, metrics.height()), colour(backgroundColour));
        painter.setPen(colour(textColour));
        // y is the top of the line, so the baseline sits ascent pixels below it.
        painter.drawText(QPoint(left, y + metrics.ascent()), text);
    }

    void record(const QByteArray &record)
    {
        const QByteArray font = field(record, 4 + kTextBytes, kFontBytes);
        const int size = read16(record, 4 + kTextBytes + kFontBytes);
        text(read16(record, 0), read16(record, 2), Windows1252::decode(field(record, 4, kTextBytes)),
             fontPixels(font, size), read16(record, 6 + kTextBytes + kFontBytes),
             read16(record, 8 + kTextBytes + kFontBytes));
    }

    static int fontPixels(const QByteArray &fontName, int size)
    {
        // Bitmap fonts carry their height in the name ("\fonts\wlucid16.bmp"); scalable ones use the size.
        static const QRegularExpression digits(QStringLiteral("(\\d+)\\.[A-Za-z]+$"));
        const QString font = QString::fromLatin1(fontName);
        // Examples: "wlucid16.bmp" gives 16, a .bmp name with no number gives 16, and a number
        // outside 6..120 is clamped; other fonts use the size up to 120, and sizes 0 or 1, as
        // oldText writes, fall back to 16.
        if (font.endsWith(QLatin1String(".bmp"), Qt::CaseInsensitive)) {
            const auto match = digits.match(font);
            return match.hasMatch() ? std::clamp(match.captured(1).toInt(), 6, 120) : kDefaultFontPixels;
        }
        return size > 1 ? std::min(size, 120) : kDefaultFontPixels;
    }

    void paletteImage(const QByteArray &newPalette, const QByteArray &pixels)
    {
        palette = newPalette;
        // The lookup table is built once from the new palette, so each pixel costs one index.
        QList<QRgb> table(256);
        for (int i = 0; i < 256; ++i)
            table[i] = colour(i).rgb();
        const int width = image.width();
        // A short pixel array paints only its length: on a 320x240 screen, 1000 bytes fill rows 0
        // to 2 and the first 40 pixels of row 3, leaving the rest.
        const qsizetype count = std::min<qsizetype>(pixels.size(), qsizetype(width) * image.height());
        const auto *index = reinterpret_cast<const uchar *>(pixels.constData());
        for (int y = 0; qsizetype(y) * width < count; ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            const int n = static_cast<int>(std::min<qsizetype>(width, count - qsizetype(y) * width));
            for (int x = 0; x < n; ++x)
                line[x] = table[index[y * width + x]];
        }
    }

    // Fitted inside the screen on white, keeping its aspect ratio.
    void picture(const QImage &picture)
    {
        image.fill(Qt::white);
        if (picture.isNull())
            return;
        const int w = image.width(), h = image.height();
        int drawnWidth = w, drawnHeight = h;
        // Example: a 640x240 picture on a 320x240 screen is wider in ratio, so it is drawn 320x120
        // starting at y 60.
        if (double(picture.width()) / picture.height() > double(w) / h)
            drawnHeight = static_cast<int>(picture.height() / (double(picture.width()) / w));
        else
            drawnWidth = static_cast<int>(picture.width() / (double(picture.height()) / h));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(w / 2 - drawnWidth / 2, h / 2 - drawnHeight / 2, drawnWidth, drawnHeight), picture);
    }
};

} // namespace

ScreenMirror &ScreenMirror::instance()
{
    static ScreenMirror mirror;
    return mirror;
}

ScreenMirror::Terminal *ScreenMirror::slot(Library library, int terminal)
{
    // Terminal numbers outside 0..kTerminalSlots-1 have no slot, so callers record or draw nothing
    // for them.
    if (terminal < 0 || terminal >= kTerminalSlots)
        return nullptr;
    return &m_terminals[library == Library::Ks740 ? 0 : 1][static_cast<std::size_t>(terminal)];
}

const ScreenMirror::Terminal *ScreenMirror::slot(Library library, int terminal) const
{
    return const_cast<ScreenMirror *>(this)->slot(library, terminal);
}

void ScreenMirror::keep(Library library, int terminal, int connection, Command command, bool coversScreen)
{
    // While mirroring is off nothing is kept and no lock is taken.
    Terminal *mirror = m_isOn ? slot(library, terminal) : nullptr;
    if (!mirror)
        return;
    const std::lock_guard lock(mirror->mutex);
    // A full-screen command makes everything before it irrelevant, and a new connection number
    // drops the previous connection's screen.
    if (coversScreen || mirror->connection != connection) {
        mirror->commands.clear();
        mirror->connection = connection;
    }
    // Any new paint ends the advert-loop note.
    mirror->advertsSince = QDateTime();
    mirror->commands.push_back(std::move(command));
    // Past the bound the oldest partial paint goes (the full-screen one it stands on stays).
    if (mirror->commands.size() > static_cast<std::size_t>(kMaxCommands))
        mirror->commands.erase(mirror->commands.begin() + 1);
}

void ScreenMirror::fill(Library library, int terminal, int connection, int colour)
{
    // Dropped here, because it would be kept as covering the screen and wipe the list while
    // painting nothing.
    if (colour == ColourCodes::kTransparent)
        return;
    keep(library, terminal, connection, Command{Kind::Fill, colour, {}, {}, {}}, true);
}

void ScreenMirror::text(Library library, int terminal, int connection, const QByteArray &record)
{
    // Only records of exactly 170 bytes are kept, so Canvas::record can read every offset without
    // checks.
    if (record.size() != kTextRecordSize)
        return;
    keep(library, terminal, connection, Command{Kind::Text, 0, record, {}, {}}, false);
}

void ScreenMirror::oldText(int terminal, int connection, int x, int y, const QByteArray &text, const QByteArray &font,
                           int textColour, int backgroundColour)
{
    // Text is cut to 127 bytes and the font to 31, so each field keeps a NUL at its end inside the
    // zeroed record.
    QByteArray record(kTextRecordSize, '\0');
    put16(record, 0, x);
    put16(record, 2, y);
    record.replace(4, static_cast<int>(std::min<qsizetype>(text.size(), kTextBytes - 1)), text.left(kTextBytes - 1));
    record.replace(4 + kTextBytes, static_cast<int>(std::min<qsizetype>(font.size(), kFontBytes - 1)),
                   font.left(kFontBytes - 1));
    put16(record, 4 + kTextBytes + kFontBytes, kOldTextSize);
    put16(record, 6 + kTextBytes + kFontBytes, textColour);
    put16(record, 8 + kTextBytes + kFontBytes, backgroundColour);
    this->text(Library::Ks740, terminal, connection, record);
}

void ScreenMirror::image(Library library, int terminal, int connection, const QByteArray &palette,
                         const QByteArray &pixels)
{
    // A palette not 768 bytes long is ignored, so paletteImage can read every entry.
    if (palette.size() != kPaletteBytes)
        return;
    keep(library, terminal, connection, Command{Kind::Image, 0, palette, pixels, {}}, true);
}

void ScreenMirror::pictureFile(Library library, int terminal, int connection, const QString &path)
{
    keep(library, terminal, connection, Command{Kind::PictureFile, 0, {}, {}, path}, true);
}

void ScreenMirror::storedPicture(int terminal, int connection, int number)
{
    keep(Library::Ks740, terminal, connection, Command{Kind::StoredPicture, number, {}, {}, {}}, true);
}

void ScreenMirror::localMedia(int terminal, int connection, const QByteArray &name)
{
    keep(Library::Ks740, terminal, connection, Command{Kind::LocalMedia, 0, name, {}, {}}, true);
}

void ScreenMirror::textLines(int terminal, int connection, const QByteArray &first, const QByteArray &second)
{
    keep(Library::Driver, terminal, connection, Command{Kind::TextLines, 0, first, second, {}}, true);
}

void ScreenMirror::advertLoop(Library library, int terminal, int connection)
{
    Terminal *mirror = m_isOn ? slot(library, terminal) : nullptr;
    if (!mirror)
        return;
    // Unlike keep(), the list stays for the same connection, so the note is painted over the last
    // screen.
    const std::lock_guard lock(mirror->mutex);
    if (mirror->connection != connection) {
        mirror->commands.clear();
        mirror->connection = connection;
    }
    mirror->advertsSince = QDateTime::currentDateTime();
}

QImage ScreenMirror::draw(Library library, int terminal, int connection, QSize size, bool oneBit,
                          const PictureLookup &pictures) const
{
    Canvas canvas;
    canvas.image = QImage(size, QImage::Format_RGB32);
    canvas.image.fill(Qt::black);
    const Terminal *mirror = slot(library, terminal);
    // A missing slot or an empty size gives the black image.
    if (!mirror || size.isEmpty())
        return canvas.image;

    // A copy of the list (shared byte arrays) so the replay holds no lock the answer path takes.
    std::vector<Command> commands;
    QDateTime advertsSince;
    {
        const std::lock_guard lock(mirror->mutex);
        // A different connection number means the list belongs to another connection, so only
        // black is shown.
        if (mirror->connection != connection)
            return canvas.image;
        commands = mirror->commands;
        advertsSince = mirror->advertsSince;
    }
    // The lookup turns a stored number or a media name into a path; an empty path or no lookup
    // gives a null image.
    const auto pictureAt = [&pictures](int number, const QByteArray &name) {
        const QString path = pictures ? pictures(number, name) : QString();
        return path.isEmpty() ? QImage() : QImage(path);
    };

    for (const Command &command : commands) {
        switch (command.kind) {
        case Kind::Fill: canvas.fill(command.number); break;
        case Kind::Text: canvas.record(command.first); break;
        case Kind::Image: canvas.paletteImage(command.first, command.second); break;
        case Kind::PictureFile: canvas.picture(QImage(command.path)); break;
        case Kind::StoredPicture:
        case Kind::LocalMedia: {
            // Unknown files leave the white the library paints first.
            const QImage picture = command.kind == Kind::StoredPicture ? pictureAt(command.number, {})
                                                                       : pictureAt(-1, command.first);
            if (picture.isNull())
                canvas.fill(ColourCodes::kWhite);
            else
                canvas.picture(picture);
            break;
        }
        case Kind::TextLines: {
            // Examples: at 64 pixels high or more the lines start at y 8 and 36; on a
            // 32-pixel-high screen they start at 2 and 18.
            const bool isGraphic = size.height() >= 64;
            const int gap = isGraphic ? 28 : size.height() / 2;
            canvas.fill(ColourCodes::kWhite);
            int y = isGraphic ? 8 : 2;
            for (const QByteArray &line : {command.first, command.second}) {
                canvas.text(kCentredX, y, Windows1252::decode(line), kDriverLinePixels, ColourCodes::kBlack,
                            ColourCodes::kTransparent);
                y += gap;
            }
            break;
        }
        }
    }
    if (advertsSince.isValid()) {
        const QString note = QStringLiteral("advert loop since %1").arg(advertsSince.toString(QStringLiteral("HH:mm")));
        QPainter painter(&canvas.image);
        QFont font(QStringLiteral("DejaVu Sans"));
        // The font height is a sixteenth of the screen, at least 9 pixels, and the band is 4
        // pixels taller than one line.
        font.setPixelSize(std::max(9, size.height() / 16));
        painter.setFont(font);
        const QFontMetrics metrics(font);
        const QRect band(0, size.height() - metrics.height() - 4, size.width(), metrics.height() + 4);
        // Opaque black for one-bit output; otherwise alpha 160, so the screen shows through.
        painter.fillRect(band, QColor(0, 0, 0, oneBit ? 255 : 160));
        painter.setPen(Qt::white);
        painter.drawText(band, Qt::AlignCenter, note);
    }
    if (oneBit)
        return canvas.image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    return canvas.image;
}

std::size_t ScreenMirror::bytesHeld(Library library, int terminal) const
{
    const Terminal *mirror = slot(library, terminal);
    if (!mirror)
        return 0;
    const std::lock_guard lock(mirror->mutex);
    // An estimate: 64 bytes per command plus its byte arrays and two bytes per path character,
    // e.g. an Image with a 768-byte palette and 76800 pixels counts 77632.
    std::size_t bytes = 0;
    for (const Command &command : mirror->commands)
        bytes += kCommandOverhead + static_cast<std::size_t>(command.first.size() + command.second.size())
                 + static_cast<std::size_t>(command.path.size()) * sizeof(QChar);
    return bytes;
}

void ScreenMirror::clear()
{
    // Each slot is reset under its own lock, and its connection goes back to 0.
    for (auto &library : m_terminals)
        for (Terminal &mirror : library) {
            const std::lock_guard lock(mirror.mutex);
            mirror.commands.clear();
            mirror.connection = 0;
            mirror.advertsSince = QDateTime();
        }
}
