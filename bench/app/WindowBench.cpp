// app_window_bench [startup|bigtable|log|all] [terminals] [scans per second] [seconds]
//   startup:  window creation (engine start included) to the first paint, demo data, median of 5.
//   bigtable: the same with a TXT product table of a million rows, then the product page's first
//             paint of the grid.
//   log:     N kvsim terminals scanning R times a second for S seconds while the Log page follows;
//            the GUI thread's CPU time over the wall time, and the slowest drain of the queues.
// Runs on the offscreen platform unless a display is given (QT_QPA_PLATFORM).
#include "LoadRunner.h"
#include "Simulator.h"
#include "core/Ks740Library.h"
#include "engine/Engine.h"
#include "ks740.h"
#include "queries/TxtTable.h"
#include "window/LogPage.h"
#include "window/PageStrip.h"
#include "window/ProductPage.h"
#include "window/TfrmVarnel.h"

#include "FreeTcpPort.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Five start-up runs; after sorting, the median is element 5 / 2 = 2, the third.
constexpr int kStartupRuns = 5;
// The same period as the window's own drain timer.
constexpr int kDrainIntervalMs = 500;

double threadCpuSeconds()
{
    // CLOCK_THREAD_CPUTIME_ID counts only the calling thread, here the GUI thread, and is
    // converted to seconds.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Copies the demo installation, so a run never changes the repository.
bool copyDemo(const QString &from, const QString &to)
{
    // A missing source fails the copy, and the first file or folder that fails to copy stops it.
    QDir source(from);
    if (!source.exists())
        return false;
    for (const QFileInfo &entry : source.entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
        const QString target = QDir(to).filePath(entry.fileName());
        if (entry.isDir()) {
            // The target folder is created before the recursive call copies into it.
            QDir().mkpath(target);
            if (!copyDemo(entry.filePath(), target))
                return false;
        } else if (!QFile::copy(entry.filePath(), target)) {
            return false;
        }
    }
    return true;
}

class PaintWatcher : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Any paint on the watched widget sets the flag; returning false lets the paint go ahead.
        if (event->type() == QEvent::Paint)
            isPainted = true;
        return false;
    }
    bool isPainted = false;
};

constexpr int kBigTableRows = 1000000;

// A product table of a million short rows: under the size limit the program keeps for TXT tables.
void writeBigProductTable(const QString &dataDir)
{
    QDir(dataDir).mkpath(QStringLiteral("BD"));
    QFile file(QDir(dataDir).filePath(QStringLiteral("BD/pricetab.txt")));
    file.open(QIODevice::WriteOnly);
    QByteArray chunk;
    for (int row = 0; row < kBigTableRows; ++row) {
        // Rows run from code 1000000 upward, e.g. row 0 is "1000000|P0|9.99|||||||||||" with CRLF.
        chunk += QByteArray::number(1000000 + row) + "|P" + QByteArray::number(row) + "|9.99|||||||||||\r\n";
        // Written in chunks of just over 1 MiB, so the whole table is never held in memory at
        // once.
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    // The last partial chunk still has to be written.
    file.write(chunk);
    QFile settings(QDir(dataDir).filePath(QStringLiteral("BD.ini")));
    settings.open(QIODevice::WriteOnly);
    // Product type 1 points the product table at the TXT file written above.
    settings.write("[ODBC]\r\nDataBaseProdType=1\r\n");
}

// Returns the milliseconds from just before engine construction to the log memo's first paint, or
// -1 on a failed start or after 10 s with no paint.
double startupMs(const QString &demoDir, double *productPageMs = nullptr)
{
    QTemporaryDir dir;
    if (productPageMs)
        writeBigProductTable(dir.path());
    else
        copyDemo(demoDir, dir.path());
    // The BD folder is made in both cases, also for the demo copy.
    QDir(dir.path()).mkpath(QStringLiteral("BD"));
    // Each run gets its own free port for the KS740 listener.
    qputenv("KS740_PORT", QByteArray::number(testsupport::freeTcpPort()));
    QElapsedTimer clock;
    clock.start();
    Ks740Library ks740;
    double ms = -1;
    {
        Engine engine(Engine::Options{dir.path(), 4}, ks740, nullptr);
        TfrmVarnel::Options options;
        options.showsMessageBoxes = false;
        TfrmVarnel window(engine, options);
        PaintWatcher watcher;
        // First paint is measured on the Log page's memo viewport.
        window.strip->gbLog->Memo1->viewport()->installEventFilter(&watcher);
        QString error;
        if (!window.FormCreate(&error)) {
            std::fprintf(stderr, "app_window_bench: %s\n", qPrintable(error));
            return -1;
        }
        window.show();
        // Events are processed in 5 ms slices until the paint arrives or 10 s pass.
        while (!watcher.isPainted && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ms = watcher.isPainted ? static_cast<double>(clock.nsecsElapsed()) / 1e6 : -1;
        if (productPageMs) {
            // A wrong row count is reported, but the timing still goes ahead.
            if (engine.productTable().dataRowCount() != kBigTableRows)
                std::fprintf(stderr, "app_window_bench: the product table has %d rows\n",
                             engine.productTable().dataRowCount());
            PaintWatcher gridWatcher;
            window.strip->gbProd->sgProd->viewport()->installEventFilter(&gridWatcher);
            QElapsedTimer page;
            page.start();
            // The product page opens through the strip's own button handler; the time runs until
            // the grid's first paint.
            window.strip->btOpProdClick();
            while (!gridWatcher.isPainted && page.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            *productPageMs = gridWatcher.isPainted ? static_cast<double>(page.nsecsElapsed()) / 1e6 : -1;
            // Scrolling to the end must not walk the rows either.
            QElapsedTimer scroll;
            scroll.start();
            window.strip->gbProd->sgProd->scrollToBottom();
            QCoreApplication::processEvents();
            std::printf("scroll to the last of %d rows: %.1f ms\n", kBigTableRows,
                        static_cast<double>(scroll.nsecsElapsed()) / 1e6);
        }
        engine.stop();
    }
    kv_finishserver();
    return ms;
}

void runStartup(const QString &demoDir)
{
    std::vector<double> runs;
    for (int i = 0; i < kStartupRuns; ++i)
        runs.push_back(startupMs(demoDir));
    // Sorting gives the median, the fastest run (front) and the slowest run (back).
    std::sort(runs.begin(), runs.end());
    std::printf("start-up to first paint (demo data): median %.1f ms, min %.1f ms, max %.1f ms over %d runs\n",
                runs[runs.size() / 2], runs.front(), runs.back(), kStartupRuns);
}

void runBigTable()
{
    double productPageMs = 0;
    // No demo folder is needed: the big-table path writes its own data instead of copying.
    const double ms = startupMs(QString(), &productPageMs);
    std::printf(
        "start-up to first paint with a %d-row TXT product table: %.1f ms; product page to first grid paint: %.1f ms\n",
        kBigTableRows, ms, productPageMs);
}

void runLog(int terminals, double rate, double seconds)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("BD"));
    const quint16 port = testsupport::freeTcpPort();
    qputenv("KS740_PORT", QByteArray::number(port));
    Ks740Library ks740;
    {
        Engine engine(Engine::Options{dir.path(), 4}, ks740, nullptr);
        TfrmVarnel::Options options;
        options.showsMessageBoxes = false;
        TfrmVarnel window(engine, options);
        QString error;
        if (!window.FormCreate(&error)) {
            std::fprintf(stderr, "app_window_bench: %s\n", qPrintable(error));
            return;
        }
        // Set after FormCreate and then published, so the running engine answers every scan from
        // the TXT source.
        engine.settings().DataBaseProdType = 1; // the TXT source: every scan is answered and logged
        engine.publishSettings();
        window.show();
        // The drain runs as the window's 500 ms timer would, timed one by one.
        window.TAtualizatela.stop();
        double slowestDrainMs = 0;
        int drains = 0;
        QTimer drain;
        drain.setInterval(kDrainIntervalMs);
        QObject::connect(&drain, &QTimer::timeout, [&] {
            QElapsedTimer timer;
            timer.start();
            window.TAtualizatelaTimer();
            slowestDrainMs = std::max(slowestDrainMs, static_cast<double>(timer.nsecsElapsed()) / 1e6);
            ++drains;
        });
        drain.start();

        // Terminals join in groups of ten (the listener's backlog), each group with its own load runner.
        constexpr int kGroupSize = 10;
        kvsim::LoadOptions load;
        load.rate = rate;
        load.durationSeconds = seconds;
        load.barcodes = {"7891000100103", "7891000053508", "7896004000855"};
        std::vector<std::unique_ptr<kvsim::Simulator>> groups;
        std::vector<std::unique_ptr<kvsim::LoadRunner>> runners;
        QElapsedTimer identifying;
        identifying.start();
        // E.g. 25 terminals give groups of 10, 10 and 5.
        for (int first = 0; first < terminals; first += kGroupSize) {
            kvsim::SimulatorOptions simulatorOptions;
            simulatorOptions.port = port;
            simulatorOptions.terminals = std::min(kGroupSize, terminals - first);
            simulatorOptions.keepEventsInMemory = false;
            simulatorOptions.drawScreens = false;
            auto simulator = std::make_unique<kvsim::Simulator>(simulatorOptions);
            auto runner = std::make_unique<kvsim::LoadRunner>(load);
            runner->attach(*simulator);
            std::string startError;
            if (!simulator->start(&startError)) {
                std::fprintf(stderr, "app_window_bench: %s\n", startError.c_str());
                return;
            }
            // Each group is identified before the next starts, with one shared 60 s budget;
            // processing events meanwhile keeps the GUI thread and the drains running.
            while (!simulator->waitAllIdentified(std::chrono::milliseconds(0)) && identifying.elapsed() < 60000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            groups.push_back(std::move(simulator));
            runners.push_back(std::move(runner));
        }
        std::printf("%d terminals identified in %.1f s\n", terminals,
                    static_cast<double>(identifying.elapsed()) / 1000);

        std::atomic<bool> stop{false};
        // Counts the load threads still running; each one decrements it when its run returns.
        std::atomic<int> running{static_cast<int>(groups.size())};
        std::vector<kvsim::LoadReport> reports(groups.size());
        // CPU time is read on this GUI thread just before the load threads start.
        const double cpuStart = threadCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        std::vector<std::thread> loadThreads;
        for (std::size_t i = 0; i < groups.size(); ++i)
            loadThreads.emplace_back([&, i] {
                reports[i] = runners[i]->run(*groups[i], stop);
                --running;
            });
        QEventLoop loop;
        QTimer poll;
        // The nested loop keeps drains and GUI work going while the loads run, and the 50 ms poll
        // quits it once every thread has finished.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (running == 0)
                loop.quit();
        });
        poll.start(50);
        loop.exec();
        for (std::thread &thread : loadThreads)
            thread.join();
        kvsim::LoadReport report;
        // Only scans and answers are summed across the groups.
        for (const kvsim::LoadReport &part : reports) {
            report.overall.scans += part.overall.scans;
            report.overall.answers += part.overall.answers;
        }
        // One last drain, so lines still queued reach the memo before its lines are counted.
        window.TAtualizatelaTimer();
        const double wallSeconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
        // E.g. 2.5 s of CPU over 10 s of wall time prints as 25.0% busy.
        const double cpu = threadCpuSeconds() - cpuStart;
        std::printf("log page, %d terminals x %.1f scans/s x %.1f s: %llu scans, %llu answered\n", terminals, rate,
                    seconds, static_cast<unsigned long long>(report.overall.scans),
                    static_cast<unsigned long long>(report.overall.answers));
        std::printf(
            "GUI thread busy %.1f%% (%.2f s CPU over %.2f s), slowest drain %.1f ms over %d drains, memo %d lines\n",
            100.0 * cpu / wallSeconds, cpu, wallSeconds, slowestDrainMs, drains,
            static_cast<int>(window.strip->gbLog->lines().size()));
        // The simulators are destroyed before the engine stops.
        groups.clear();
        engine.stop();
    }
    kv_finishserver();
}

} // namespace

int main(int argc, char **argv)
{
    // The offscreen platform is used only when no platform is set.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Closing or destroying a window between runs does not quit the application.
    QApplication::setQuitOnLastWindowClosed(false);
    // Defaults: mode all, 50 terminals, 10 scans per second, 10 seconds; a non-numeric argument
    // reads as 0.
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("all");
    const int terminals = argc > 2 ? std::atoi(argv[2]) : 50;
    const double rate = argc > 3 ? std::atof(argv[3]) : 10;
    const double seconds = argc > 4 ? std::atof(argv[4]) : 10;
    if (mode == QLatin1String("startup") || mode == QLatin1String("all"))
        runStartup(QStringLiteral(VARNEL_DEMO_DIR));
    if (mode == QLatin1String("bigtable") || mode == QLatin1String("all"))
        runBigTable();
    if (mode == QLatin1String("log") || mode == QLatin1String("all"))
        runLog(terminals, rate, seconds);
    return 0;
}
