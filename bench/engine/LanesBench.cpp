// Answer lanes: 100 simulated terminals scan while terminal 1's answer takes 2.2 s (as a KV740 answer
// waiting for its advert image does). Prints the other terminals' scan-to-first-answer-byte figures with
// several lanes and with one lane (every event answered in turn, as a single poll thread would).
#include "engine/Engine.h"
#include "core/Ks740Library.h"
#include "core/Ks740Link.h"
#include "core/TerminalAnswers.h"

#include "LoadRunner.h"
#include "Simulator.h"

#include "FreeTcpPort.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Runs one scan load twice, with four answer lanes and then with one, against an engine whose
// answer handler stalls only for terminal 1, and prints the other terminals' first-byte latency.
// Each runWith builds a fresh engine, library and simulator on a free port. The load runner blocks
// on a worker thread while the main thread runs the Qt event loop, and the worker ends that loop
// when the load is done.
constexpr int kTerminals = 100;
constexpr double kRate = 2.0;          // scans per second per terminal
constexpr double kDurationSeconds = 8;
constexpr int kSlowAnswerMs = 2200;

// Clears the screen at once, except on terminal 1 where the answer first waits 2.2 s.
class SlowOnOneAnswers final : public TerminalAnswers {
public:
    explicit SlowOnOneAnswers(Ks740Link &ks740) : m_ks740(ks740) {}
    QString answerKs740Barcode(int, int terminalId, const QString &, const Settings &) override
    {
        if (terminalId == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(kSlowAnswerMs));
        // Sent only after the sleep, so terminal 1's first answer byte comes at least
        // kSlowAnswerMs after its scan.
        m_ks740.ClearDisplay(terminalId, 271);
        return QString();
    }
    QString answerDriverBarcode(int, int, const QString &, const Settings &) override { return QString(); }
    void answerCard(int, int, const QString &, const Settings &) override {}

private:
    Ks740Link &m_ks740;
};

void runWith(int laneCount)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("BD"));
    const std::uint16_t port = testsupport::freeTcpPort();
    qputenv("KS740_PORT", QByteArray::number(port));
    Ks740Library ks740;
    SlowOnOneAnswers answers(ks740);
    // The second option is the lane count under comparison; ComposerBench passes 4 in the same
    // place.
    Engine engine(Engine::Options{dir.path(), laneCount}, ks740, nullptr);
    engine.setAnswers(&answers);
    QString error;
    if (!engine.start(&error)) {
        std::fprintf(stderr, "lanes_bench: %s\n", qPrintable(error));
        return;
    }
    engine.settings().DataBaseProdType = 1;
    engine.publishSettings();

    kvsim::SimulatorOptions options;
    options.port = port;
    options.terminals = kTerminals;
    options.drawScreens = false;
    options.keepEventsInMemory = false;
    kvsim::Simulator simulator(options);
    kvsim::LoadOptions load;
    load.rate = kRate;
    load.durationSeconds = kDurationSeconds;
    // Set 500 ms above the stall, so the settle time outlasts terminal 1's slowest answer.
    load.settleMs = kSlowAnswerMs + 500;
    kvsim::LoadRunner runner(load);
    runner.attach(simulator);
    std::string simError;
    if (!simulator.start(&simError)) {
        std::fprintf(stderr, "lanes_bench: %s\n", simError.c_str());
        return;
    }
    kvsim::LoadReport report;
    std::atomic<bool> stop{false};
    // run() blocks for the whole load, so it needs its own thread. The quit is queued to qApp so
    // that it runs on the main thread, where exec() is waiting.
    std::thread loadThread([&] {
        report = runner.run(simulator, stop);
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    loadThread.join();
    simulator.stop();
    engine.stop();
    // Called only after the simulator and engine have stopped, before the next runWith starts a
    // new engine on a new port.
    kv_finishserver();

    kvsim::LatencyStats others;
    // Terminal 1 is left out because its own figures carry the 2.2 s stall; only the delay it
    // causes to others is reported.
    for (const kvsim::TerminalLoad &terminal : report.terminals)
        if (terminal.terminal != 1)
            others.merge(terminal.firstByteMs);
    std::printf("(%d of %d terminals identified)\n", report.identified, kTerminals);
    std::printf("lanes %d: %d terminals x %.0f scans/s for %.0f s, terminal 1 answers in %d ms:\n"
                "  other terminals, scan -> first answer byte: p50 %.2f ms  p99 %.2f ms  max %.2f ms  (%llu answers of %llu scans)\n",
                laneCount, kTerminals, kRate, kDurationSeconds, kSlowAnswerMs, others.percentile(50),
                others.percentile(99), others.max(), static_cast<unsigned long long>(others.count()),
                static_cast<unsigned long long>(report.overall.scans));
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    // With one lane, every other terminal's answer queues behind terminal 1's stall, so its p99
    // and max should grow toward 2.2 s.
    runWith(4);
    runWith(1);
    return 0;
}
