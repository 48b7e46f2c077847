// The screen mirror: what recording a command costs on the answer path, and drawing a screen on
// request (a KV760-M answer: palette image and four texts; a KV740 one; a ks710mgr text answer),
// each the median of ROUNDS draws, with the PNG the API sends and the bytes held per terminal.
//   screen_mirror_bench [ROUNDS]
#include "core/ColourCodes.h"
#include "core/ScreenMirror.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

QByteArray textRecord(int x, int y, const QByteArray &text, int size, int colour)
{
    QByteArray record(170, '\0');
    const auto put16 = [&record](int at, int value) {
        record[at] = static_cast<char>(value & 0xFF);
        record[at + 1] = static_cast<char>((value >> 8) & 0xFF);
    };
    put16(0, x);
    put16(2, y);
    record.replace(4, static_cast<int>(text.size()), text);
    record.replace(132, 14, "DejaVuSans.ttf");
    put16(164, size);
    put16(166, colour);
    put16(168, ColourCodes::kTransparent);
    return record;
}

double medianUs(std::vector<qint64> ns)
{
    std::sort(ns.begin(), ns.end());
    return ns[ns.size() / 2] / 1000.0;
}

void paintAnswer(ScreenMirror &mirror, int terminal, QSize size)
{
    QByteArray palette(768, '\0');
    for (int i = 0; i < 768; ++i)
        palette[i] = static_cast<char>(i * 7);
    QByteArray pixels(size.width() * size.height(), '\0');
    for (int i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<char>((i / 13) % 256);
    mirror.image(ScreenMirror::Library::Ks740, terminal, 1, palette, pixels);
    mirror.text(ScreenMirror::Library::Ks740, terminal, 1, textRecord(65535, 10, "Leite integral 1 L", 28, 256));
    mirror.text(ScreenMirror::Library::Ks740, terminal, 1, textRecord(20, 60, "Marca da casa", 20, 260));
    mirror.text(ScreenMirror::Library::Ks740, terminal, 1, textRecord(300, 180, "R$ 5,49", 40, 265));
    mirror.text(ScreenMirror::Library::Ks740, terminal, 1, textRecord(10, 240, "7891000100103", 14, 263));
}

void drawFigure(const char *name, ScreenMirror::Library library, int terminal, QSize size, bool oneBit, int rounds)
{
    auto &mirror = ScreenMirror::instance();
    std::vector<qint64> draw, png;
    QElapsedTimer timer;
    for (int i = 0; i < rounds; ++i) {
        timer.start();
        const QImage image = mirror.draw(library, terminal, 1, size, oneBit);
        draw.push_back(timer.nsecsElapsed());
        timer.start();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        png.push_back(timer.nsecsElapsed());
    }
    std::printf("%-28s draw %7.3f ms   PNG %7.3f ms   held %6zu bytes\n", name, medianUs(draw) / 1000,
                medianUs(png) / 1000, mirror.bytesHeld(library, terminal));
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    auto &mirror = ScreenMirror::instance();

    // Recording: a text record kept, as the answer path pays it (median of many).
    const QByteArray record = textRecord(65535, 10, "Leite integral 1 L", 28, 256);
    std::vector<qint64> keep;
    QElapsedTimer timer;
    for (int i = 0; i < 20000; ++i) {
        timer.start();
        mirror.text(ScreenMirror::Library::Ks740, 9, 1, record);
        keep.push_back(timer.nsecsElapsed());
    }
    std::printf("recording a text command: median %.0f ns\n", medianUs(keep) * 1000);

    paintAnswer(mirror, 1, QSize(480, 272));
    drawFigure("KV760-M answer 480x272", ScreenMirror::Library::Ks740, 1, QSize(480, 272), false, rounds);
    paintAnswer(mirror, 2, QSize(320, 240));
    drawFigure("KV740 answer 320x240", ScreenMirror::Library::Ks740, 2, QSize(320, 240), false, rounds);
    mirror.textLines(3, 1, "ARROZ 5KG", "R$ 24,90");
    drawFigure("KV750 answer 128x64 1-bit", ScreenMirror::Library::Driver, 3, QSize(128, 64), true, rounds);
    // A terminal at its bound: a full-screen image and the most texts kept after it.
    paintAnswer(mirror, 4, QSize(480, 272));
    for (int i = 0; i < 1000; ++i)
        mirror.text(ScreenMirror::Library::Ks740, 4, 1, record);
    drawFigure("KV760-M at the list bound", ScreenMirror::Library::Ks740, 4, QSize(480, 272), false, rounds);
    return 0;
}
