// Advert uploads on the shipped defaults, against the bare library sends they are made of, in the
// same run on loopback kvsim terminals:
//   1. a KV760-M advert job of one 50 MB media file, against kv_sendfile of the same file;
//   1b. a KV760-M advert job of twenty 1 MB files, against the twenty kv_sendfile calls summed;
//   2. a KV740 advert job of 20 pictures, against the 20 kv_sendfile calls plus the list file summed.
// The job figures include everything the job adds (checks, the list file, the updating and loading
// screens, the progress polls). Usage: advert_bench [MB, default 50] [rounds, default 5]
#include "FreeTcpPort.h"
#include "Simulator.h"
#include "core/Ks740Library.h"
#include "engine/AdvertActions.h"
#include "engine/Engine.h"
#include "engine/JobRunner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Where a job's time went, as its snapshots show it (ms from the request).
struct Phases
{
    double running = -1;  // a worker took it
    double firstByte = -1; // the file's percentage moved
    double lastByte = -1;  // the file reached 100
};

double runJob(Engine &engine, const JobTerminal &terminal, const QList<AdvertRow> &rows, Phases *phases = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    const AdvertActions::Submission submission = engine.adverts().sendAdverts(terminal, rows);
    if (!submission.isAccepted()) {
        std::fprintf(stderr, "refused: %s\n", qPrintable(submission.error));
        std::exit(1);
    }
    for (;;) {
        const std::optional<JobSnapshot> job = engine.jobs().snapshot(submission.job);
        if (phases && job) {
            const double now = timer.nsecsElapsed() / 1e6;
            if (phases->running < 0 && job->state != JobState::Queued)
                phases->running = now;
            if (phases->firstByte < 0 && job->percent > 0)
                phases->firstByte = now;
            if (phases->lastByte < 0 && job->percent >= 100)
                phases->lastByte = now;
        }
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

constexpr int kClips = 20;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int megabytes = argc > 1 ? std::atoi(argv[1]) : 50;
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("Images"));
    QDir(dir.path()).mkpath(QStringLiteral("BD"));
    const QString images = dir.filePath(QStringLiteral("Images/"));
    QFile media(images + QStringLiteral("movie.mp4"));
    media.open(QIODevice::WriteOnly);
    const QByteArray block(1024 * 1024, 'm');
    for (int i = 0; i < megabytes; ++i)
        media.write(block);
    media.close();
    for (const char *name : {"updadv.bmp", "loading.bmp"}) {
        QImage screen(320, 240, QImage::Format_RGB32);
        screen.fill(Qt::blue);
        screen.save(images + QLatin1String(name));
    }
    QList<AdvertRow> pictures;
    for (int i = 0; i < 20; ++i) {
        QImage picture(320, 240, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i * 17, 200, 200));
        const QString name = QStringLiteral("promo%1.png").arg(i);
        picture.save(images + name);
        pictures.append(AdvertRow{name, QStringLiteral("5"), QStringLiteral("1"), QString()});
    }

    const quint16 port = testsupport::freeTcpPort();
    qputenv("KS740_PORT", QByteArray::number(port));
    Ks740Library ks740;
    Engine engine(Engine::Options{dir.path()}, ks740, nullptr);
    QString error;
    if (!engine.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    auto terminals = [&](int model) {
        kvsim::SimulatorOptions options;
        options.port = port;
        options.model = model;
        options.drawScreens = false;
        auto sim = std::make_unique<kvsim::Simulator>(options);
        std::string startError;
        if (!sim->start(&startError) || !sim->waitAllIdentified(std::chrono::seconds(5))) {
            std::fprintf(stderr, "kvsim: %s\n", startError.c_str());
            std::exit(1);
        }
        engine.refreshTerminalList();
        return sim;
    };

    // 1. KV760-M media: rounds of one bare send and one job, taking turns at going first so neither
    // profits from the page cache or the terminal's memory; each file is taken off the terminal
    // once it has arrived, so every round starts alike.
    auto media760 = terminals(760);
    const int mediaId = 1;
    kvsim::Terminal &mediaTerminal = media760->terminal(1);
    auto arrived = [&](const char *name) {
        while (!mediaTerminal.files().remove(name))
            QThread::msleep(1);
    };
    auto bareSend = [&] {
        QElapsedTimer timer;
        timer.start();
        const int sent = ks740.kv_sendfile(mediaId, images + QStringLiteral("movie.mp4"), "INT_MEM\\bare.mp4");
        const double ms = timer.nsecsElapsed() / 1e6;
        if (sent <= 0) {
            std::fprintf(stderr, "kv_sendfile: %d\n", sent);
            std::exit(1);
        }
        arrived("INT_MEM\\bare.mp4");
        return ms;
    };
    std::vector<double> bareTimes, jobTimes, ratios;
    for (int round = 0; round < rounds; ++round) {
        Phases phases;
        auto jobSend = [&] {
            const double ms =
                runJob(engine, {JobTerminal::Library::Ks740, mediaId},
                       {AdvertRow{QStringLiteral("movie.mp4"), {}, {}, QStringLiteral("INT_MEM")}}, &phases);
            arrived("INT_MEM\\movie.mp4");
            return ms;
        };
        double bareMs = 0, jobMs = 0;
        if (round % 2 == 0) {
            bareMs = bareSend();
            jobMs = jobSend();
        } else {
            jobMs = jobSend();
            bareMs = bareSend();
        }
        bareTimes.push_back(bareMs);
        jobTimes.push_back(jobMs);
        ratios.push_back(bareMs / jobMs);
        std::printf("  round %d: kv_sendfile %.1f ms, job %.1f ms (taken by a worker at %.1f, first percent %.1f, 100%% "
                    "%.1f), job/bare %.2f\n",
                    round + 1, bareMs, jobMs, phases.running, phases.firstByte, phases.lastByte, bareMs / jobMs);
    }
    const double bareMedian = median(bareTimes), jobMedian = median(jobTimes);
    std::printf("KV760-M media file, %d MB, %d rounds: kv_sendfile median %.1f ms; advert job median %.1f ms (%.0f MB/s); "
                "job/bare throughput %.2f (medians), rounds %.2f-%.2f\n",
                megabytes, rounds, bareMedian, jobMedian, megabytes / (jobMedian / 1000), bareMedian / jobMedian,
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));

    // 1b. Twenty media files of 1 MB: what the job adds per file (the start, the end of each file
    // noticed), against the twenty bare sends summed.
    QList<AdvertRow> clips;
    for (int i = 0; i < kClips; ++i) {
        QFile clip(images + QStringLiteral("clip%1.mp4").arg(i));
        clip.open(QIODevice::WriteOnly);
        clip.write(block);
        clips.append(AdvertRow{QFileInfo(clip).fileName(), {}, {}, QStringLiteral("INT_MEM")});
    }
    std::vector<double> bareClipTimes, jobClipTimes;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (const AdvertRow &clip : clips)
            if (ks740.kv_sendfile(mediaId, images + clip.file, "INT_MEM\\bare-" + clip.file.toLatin1()) <= 0) {
                std::fprintf(stderr, "kv_sendfile %s failed\n", qPrintable(clip.file));
                std::exit(1);
            }
        bareClipTimes.push_back(timer.nsecsElapsed() / 1e6);
        jobClipTimes.push_back(runJob(engine, {JobTerminal::Library::Ks740, mediaId}, clips));
        mediaTerminal.files().removeUnder("INT_MEM");
    }
    const double bareClips = median(bareClipTimes), jobClips = median(jobClipTimes);
    std::printf("KV760-M list of %d media files of 1 MB, %d rounds: bare sends summed median %.1f ms; advert job "
                "median %.1f ms; job/bare throughput %.2f\n",
                kClips, rounds, bareClips, jobClips, bareClips / jobClips);
    media760.reset();

    // 2. KV740 list of 20 pictures.
    auto list740 = terminals(740);
    int kv740Id = 0;
    for (int id = 1; id < 4 && !kv740Id; ++id)
        if (ks740.modelOf(id) == 740)
            kv740Id = id;
    QFile list(dir.filePath(QStringLiteral("bare.cfg")));
    list.open(QIODevice::WriteOnly);
    list.write(AdvertLists::imagesCfg(pictures));
    list.close();
    QElapsedTimer bare;
    bare.start();
    int failedSends = 0;
    for (const AdvertRow &row : pictures)
        failedSends += ks740.kv_sendfile(kv740Id, images + row.file, "\\Images\\" + row.file.toLatin1()) <= 0;
    failedSends += ks740.kv_sendfile(kv740Id, list.fileName(), "\\apps\\images.cfg") <= 0;
    const double bareListMs = bare.nsecsElapsed() / 1e6;
    if (failedSends > 0) {
        std::fprintf(stderr, "%d bare KV740 sends failed\n", failedSends);
        return 1;
    }
    const double listJobMs = runJob(engine, {JobTerminal::Library::Ks740, kv740Id}, pictures);
    std::printf("KV740 list of 20 pictures: bare sends summed %.1f ms; advert job %.1f ms (with DeleteAdv, StopAdv, "
                "two full-screen pictures, AtualizaAdv)\n",
                bareListMs, listJobMs);
    list740.reset();
    engine.stop();
    return 0;
}
