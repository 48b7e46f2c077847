// Advert uploads on the shipped defaults, against the bare library sends they are made of, in the
// same run on loopback kvsim terminals:
//   1. a KV760-M advert job of one 50 MB media file, against kv_sendfile of the same file;
//   2. a KV740 advert job of 20 pictures, against the 20 kv_sendfile calls plus the list file summed.
// The job figures include everything the job adds (checks, the list file, the updating and loading
// screens, the progress polls). Usage: advert_bench [MB, default 50]
#include "FreeTcpPort.h"
#include "Simulator.h"
#include "core/Ks740Library.h"
#include "engine/AdvertActions.h"
#include "engine/Engine.h"
#include "engine/JobRunner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

double runJob(Engine &engine, const JobTerminal &terminal, const QList<AdvertRow> &rows)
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
    const int megabytes = argc > 1 ? std::atoi(argv[1]) : 50;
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
        engine.btUpDateTermClick();
        return sim;
    };

    // 1. KV760-M media.
    auto media760 = terminals(760);
    const int mediaId = 1;
    QElapsedTimer bare;
    bare.start();
    const int sent = ks740.kv_sendfile(mediaId, images + QStringLiteral("movie.mp4"), "INT_MEM\\bare.mp4");
    const double bareMs = bare.nsecsElapsed() / 1e6;
    const double jobMs = runJob(engine, {JobTerminal::Library::Ks740, mediaId},
                                {AdvertRow{QStringLiteral("movie.mp4"), {}, {}, QStringLiteral("INT_MEM")}});
    // The bare send again, so neither side alone profits from a warm page cache.
    bare.restart();
    ks740.kv_sendfile(mediaId, images + QStringLiteral("movie.mp4"), "INT_MEM\\bare2.mp4");
    const double bareAgainMs = bare.nsecsElapsed() / 1e6;
    const double bareBestMs = std::min(bareMs, bareAgainMs);
    std::printf("KV760-M media file, %d MB: kv_sendfile %.1f / %.1f ms (result %d); advert job %.1f ms (%.0f MB/s); "
                "job/bare throughput %.2f (against the faster bare send)\n",
                megabytes, bareMs, bareAgainMs, sent, jobMs, megabytes / (jobMs / 1000), bareBestMs / jobMs);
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
    bare.restart();
    for (const AdvertRow &row : pictures)
        ks740.kv_sendfile(kv740Id, images + row.file, "\\Images\\" + row.file.toLatin1());
    ks740.kv_sendfile(kv740Id, list.fileName(), "\\apps\\images.cfg");
    const double bareListMs = bare.nsecsElapsed() / 1e6;
    const double listJobMs = runJob(engine, {JobTerminal::Library::Ks740, kv740Id}, pictures);
    std::printf("KV740 list of 20 pictures: bare sends summed %.1f ms; advert job %.1f ms (with DeleteAdv, StopAdv, "
                "two full-screen pictures, AtualizaAdv)\n",
                bareListMs, listJobMs);
    list740.reset();
    engine.stop();
    return 0;
}
