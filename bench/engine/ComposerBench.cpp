// The composer's figures, on the shipped defaults (the real libks740, kvsim terminals on loopback):
//   1. Dragging: one fast redraw between the cached pictures against a full render() of six layers
//      on a background. Goal: at most 0.3 x.
//   2. A composition sent to all: job start to the last whole image on 50 KV740 (then 25 KV740 +
//      25 KV760-M), against one image reduced beforehand and sent 50 times with kv_sendimage in the
//      same run, and against one file conversion per terminal (kv_sendimgfromfile). Goal: at most
//      2 x the pre-reduced baseline. The same job sent again shows a running service's next one.
// Usage: composer_bench [drag frames, default 300]
#include "content/Composition.h"
#include "core/Ks740Library.h"
#include "engine/ComposerActions.h"
#include "engine/Engine.h"
#include "engine/JobRunner.h"
#include "engine/TerminalList.h"

#include "FreeTcpPort.h"
#include "PumpUntil.h"
#include "Simulator.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint16_t kFullImageCommand = 37;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

QImage photoLike(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7 + y * 3) % 256, (x * x / 97 + y) % 256, (y * 5 + x / 3) % 256));
    return image;
}

Composition sixLayers()
{
    Composition composition = Composition::initial();
    composition.backgroundPicture = photoLike(640, 480);
    for (int n = 0; n < Composition::kLayers; ++n) {
        auto &text = composition.texts[static_cast<size_t>(n)];
        text.text = QStringLiteral("Oferta da semana %1\nLeve 3 pague 2").arg(n);
        text.size = 20;
        text.x = 10 + 20 * n;
        text.y = 20 + 60 * n;
        auto &picture = composition.pictures[static_cast<size_t>(n)];
        picture.picture = photoLike(120, 90);
        picture.x = 30 + 60 * n;
        picture.y = 40 + 40 * n;
        picture.transparent = n == 1;
        picture.enabled = true;
    }
    return composition;
}

void dragBenchmark(int frames)
{
    Composition composition = sixLayers();
    auto start = Clock::now();
    for (int i = 0; i < frames; ++i) {
        composition.pictures[1].x = 30 + i % 50;
        const QImage image = render(composition);
        Q_UNUSED(image);
    }
    const double fullMs = msSince(start) / frames;
    const CompositionCaches caches = splitRender(composition, 4);
    start = Clock::now();
    for (int i = 0; i < frames; ++i) {
        composition.pictures[1].x = 30 + i % 50;
        const QImage image = fastRedraw(caches, composition);
        Q_UNUSED(image);
    }
    const double fastMs = msSince(start) / frames;
    std::printf("drag: full render %.3f ms/frame, fast redraw %.3f ms/frame, ratio %.2f (goal <= 0.30)\n", fullMs,
                fastMs, fastMs / fullMs);
}

struct SendRun
{
    double jobMs = 0;
    double nextJobMs = 0;
    double baselineMs = 0;
    double perFileMs = 0;
};

// Waits until every terminal has received one more full image than `before` counted.
bool waitImages(std::vector<std::unique_ptr<kvsim::Simulator>> &sims, const std::vector<std::size_t> &before)
{
    return testsupport::pumpUntil(
        [&] {
            for (std::size_t s = 0; s < sims.size(); ++s) {
                std::size_t count = 0;
                for (const kvsim::PacketEvent &event : sims[s]->events().events())
                    count += event.dir == kvsim::Direction::In && event.command == kFullImageCommand;
                if (count < before[s] + static_cast<std::size_t>(sims[s]->terminalCount()))
                    return false;
            }
            return true;
        },
        120000);
}

std::vector<std::size_t> imageCounts(std::vector<std::unique_ptr<kvsim::Simulator>> &sims)
{
    std::vector<std::size_t> counts;
    for (auto &sim : sims) {
        std::size_t count = 0;
        for (const kvsim::PacketEvent &event : sim->events().events())
            count += event.dir == kvsim::Direction::In && event.command == kFullImageCommand;
        counts.push_back(count);
    }
    return counts;
}

bool sendBenchmark(const std::vector<std::pair<int, int>> &groups, SendRun *run)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("BD"));
    QDir(dir.path()).mkpath(QStringLiteral("Images"));
    const std::uint16_t port = testsupport::freeTcpPort();
    qputenv("KS740_PORT", QByteArray::number(port));
    Ks740Library ks740;
    Engine engine(Engine::Options{dir.path(), 4}, ks740, nullptr);
    QString error;
    if (!engine.start(&error)) {
        std::fprintf(stderr, "engine: %s\n", qPrintable(error));
        return false;
    }
    std::vector<std::unique_ptr<kvsim::Simulator>> sims;
    int total = 0;
    for (const auto &[count, model] : groups) {
        kvsim::SimulatorOptions options;
        options.port = port;
        options.terminals = count;
        options.model = model;
        options.keepEventsInMemory = true;
        sims.push_back(std::make_unique<kvsim::Simulator>(options));
        std::string simError;
        if (!sims.back()->start(&simError) || !sims.back()->waitAllIdentified(std::chrono::seconds(20))) {
            std::fprintf(stderr, "kvsim: %s\n", simError.c_str());
            return false;
        }
        total += count;
    }
    if (!testsupport::pumpUntil(
            [&] {
                engine.refreshTerminalList();
                return static_cast<int>(engine.terminalList().rows().size()) == total;
            },
            20000))
        return false;

    Composition composition = sixLayers();
    QImage background = photoLike(640, 480);
    background.save(QDir(dir.path()).filePath(QStringLiteral("Images/bg.png")));
    composition.background = QStringLiteral("bg.png");
    for (auto &picture : composition.pictures)
        picture.enabled = false; // the API's form: pictures come from files; the background is enough

    // The job, as the API and the page start it; then once more, as the next composition of a
    // running service (the first one also loads the fonts and warms the caches).
    std::vector<std::size_t> before;
    Clock::time_point start;
    for (double *ms : {&run->jobMs, &run->nextJobMs}) {
        before = imageCounts(sims);
        start = Clock::now();
        const auto submission = engine.composerActions().sendCompositionToAll(composition);
        if (!submission.isAccepted() || !waitImages(sims, before))
            return false;
        testsupport::pumpUntil([&] { return engine.jobs().snapshot(submission.job)->isFinished(); }, 60000);
        *ms = msSince(start);
        composition.seconds += 1;
    }

    // One image reduced beforehand, sent to each terminal.
    const QImage rendered = render(composition);
    std::vector<std::pair<int, int>> terminals; // id, model
    for (const TerminalList::Row &row : engine.terminalList().rows())
        terminals.push_back({row.id, row.model});
    QByteArray palettes[2], pixelSets[2];
    const QSize screens[2] = {QSize(320, 240), QSize(480, 272)};
    for (int i = 0; i < 2; ++i) {
        const QImage image = ks740.reduceImage(rendered, screens[i]);
        for (const QRgb colour : image.colorTable())
            palettes[i].append(char(qRed(colour))).append(char(qGreen(colour))).append(char(qBlue(colour)));
        palettes[i].resize(768, '\0');
        for (int y = 0; y < image.height(); ++y)
            pixelSets[i].append(reinterpret_cast<const char *>(image.constScanLine(y)), image.width());
    }
    before = imageCounts(sims);
    start = Clock::now();
    for (const auto &[id, model] : terminals) {
        const int i = model == 760 ? 1 : 0;
        ks740.kv_sendimage(id, palettes[i], pixelSets[i]);
    }
    if (!waitImages(sims, before))
        return false;
    run->baselineMs = msSince(start);

    // One file conversion per terminal.
    const QString file = QDir(dir.path()).filePath(QStringLiteral("Images/temp.bmp"));
    rendered.save(file);
    before = imageCounts(sims);
    start = Clock::now();
    for (const auto &[id, model] : terminals)
        ks740.kv_sendimgfromfile(id, file);
    if (!waitImages(sims, before))
        return false;
    run->perFileMs = msSince(start);

    sims.clear();
    engine.stop();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const struct
    {
        const char *name;
        std::vector<std::pair<int, int>> groups;
    } runs[] = {{"50 KV740", {{50, 740}}}, {"25 KV740 + 25 KV760-M", {{25, 740}, {25, 760}}}};
    // The library serves one KS740 port per process: each send run is a process of its own.
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--send")) {
        const auto &r = runs[arguments[2].toInt() == 1 ? 1 : 0];
        SendRun run;
        if (!sendBenchmark(r.groups, &run)) {
            std::printf("%s: failed\n", r.name);
            return 1;
        }
        std::printf("%s: composition job %.0f ms, pre-reduced kv_sendimage %.0f ms (ratio %.2f, goal <= 2.00), "
                    "the next composition job %.0f ms (ratio %.2f), file conversion per terminal %.0f ms\n",
                    r.name, run.jobMs, run.baselineMs, run.jobMs / run.baselineMs, run.nextJobMs,
                    run.nextJobMs / run.baselineMs, run.perFileMs);
        return 0;
    }
    const int frames = argc > 1 ? std::max(1, atoi(argv[1])) : 300;
    dragBenchmark(frames);
    std::fflush(stdout);
    int status = 0;
    for (int index = 0; index < 2; ++index) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--send"), QString::number(index)});
        if (!child.waitForFinished(300000) || child.exitCode() != 0)
            status = 1;
    }
    return status;
}
