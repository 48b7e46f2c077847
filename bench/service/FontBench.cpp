// Font uploads on the shipped defaults, on loopback kvsim KV760-M terminals, in one run: a 20 MB font
// sent to one terminal, then to ten terminals at once (one job each, as "send to every KV760-M"
// starts them), in rounds. The ratio of the ten-terminal time to the single send shows how far the
// terminals' jobs overlap: 10 would mean one after another.
// Usage: font_bench [MB, default 20] [terminals, default 10]
#include "FreeTcpPort.h"
#include "Simulator.h"
#include "core/Ks740Library.h"
#include "engine/Engine.h"
#include "engine/FontActions.h"
#include "engine/JobRunner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

const QString kFont = QStringLiteral("big.ttf");

int g_mostRunning = 0; // the most font jobs seen running at one time

// Sends the font to every terminal at once and waits for all the jobs; milliseconds.
double sendTo(Engine &engine, const QList<int> &ids)
{
    QElapsedTimer timer;
    timer.start();
    QList<qint64> jobs;
    for (const int id : ids) {
        const FontActions::Submission submission = engine.fonts().sendFonts({JobTerminal::Library::Ks740, id}, {kFont});
        if (!submission.isAccepted()) {
            std::fprintf(stderr, "refused: %s: %s\n", qPrintable(submission.field), qPrintable(submission.error));
            std::exit(1);
        }
        jobs.append(submission.job);
    }
    for (const qint64 id : jobs)
        for (;;) {
            g_mostRunning = std::max(g_mostRunning, engine.jobs().counts().running);
            const std::optional<JobSnapshot> job = engine.jobs().snapshot(id);
            if (job && job->isFinished()) {
                if (job->state != JobState::Done) {
                    std::fprintf(stderr, "job %s: %s\n", qPrintable(jobStateName(job->state)), qPrintable(job->error));
                    std::exit(1);
                }
                break;
            }
            QThread::msleep(1);
        }
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int megabytes = argc > 1 ? std::atoi(argv[1]) : 20;
    const int count = argc > 2 ? std::atoi(argv[2]) : 10;
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("Fonts"));
    QDir(dir.path()).mkpath(QStringLiteral("BD"));
    QFile font(dir.filePath(QStringLiteral("Fonts/") + kFont));
    font.open(QIODevice::WriteOnly);
    const QByteArray block(1024 * 1024, 'f');
    for (int i = 0; i < megabytes; ++i)
        font.write(block);
    font.close();

    const quint16 port = testsupport::freeTcpPort();
    qputenv("KS740_PORT", QByteArray::number(port));
    Ks740Library ks740;
    Engine engine(Engine::Options{dir.path()}, ks740, nullptr);
    QString error;
    if (!engine.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // One simulator per terminal: each terminal reads on its own thread, as real ones do.
    std::vector<std::unique_ptr<kvsim::Simulator>> terminals;
    for (int i = 0; i < count; ++i) {
        kvsim::SimulatorOptions options;
        options.port = port;
        options.model = 760;
        options.drawScreens = false;
        options.keepEventsInMemory = false;
        terminals.push_back(std::make_unique<kvsim::Simulator>(options));
        std::string startError;
        if (!terminals.back()->start(&startError) || !terminals.back()->waitAllIdentified(std::chrono::seconds(5))) {
            std::fprintf(stderr, "kvsim: %s\n", startError.c_str());
            return 1;
        }
    }
    const QList<int> ids = engine.fonts().connectedMediaTerminals();
    if (ids.size() != count) {
        std::fprintf(stderr, "%lld KV760-M connected, %d expected\n", static_cast<long long>(ids.size()), count);
        return 1;
    }

    // Rounds of one, then all: the best of each, as a box shared with other work slows single runs.
    constexpr int kRounds = 3;
    std::vector<double> singleMs, allMs;
    for (int round = 0; round < kRounds; ++round) {
        singleMs.push_back(sendTo(engine, {ids.first()}));
        allMs.push_back(sendTo(engine, ids));
    }
    std::sort(singleMs.begin(), singleMs.end());
    std::sort(allMs.begin(), allMs.end());
    std::printf("%d MB font, best of %d rounds (median): one KV760-M %.1f ms (%.1f), %.0f MB/s; %d KV760-M at once "
                "%.1f ms (%.1f), %.0f MB/s in all; ratio %.2f (median %.2f; %d = one after another); at most %d jobs "
                "running at once\n",
                megabytes, kRounds, singleMs.front(), singleMs[kRounds / 2], megabytes / (singleMs.front() / 1000),
                count, allMs.front(), allMs[kRounds / 2], count * megabytes / (allMs.front() / 1000),
                allMs.front() / singleMs.front(), allMs[kRounds / 2] / singleMs[kRounds / 2], count, g_mostRunning);
    terminals.clear();
    engine.stop();
    return 0;
}
