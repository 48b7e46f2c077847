// kvsim: simulated KV740 / KV760-M terminals for tests, demos and load runs.
#include "LoadRunner.h"
#include "ScreenWindow.h"
#include "ScriptRunner.h"
#include "Simulator.h"

#include <QApplication>
#include <QGuiApplication>
#include <QJsonDocument>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <pthread.h>
#include <thread>

using namespace kvsim;

namespace {

// Printed by --help, after which the program exits with status 0. The defaults and ranges it
// states are plain text that nothing here derives, so a change to an option's range or default in
// parse has to be repeated here by hand.
const char *const kHelp =
    R"(kvsim - simulated KV740 (320x240), KV760-M (480x272) and KV710/720/730/750/770 price-checker terminals

Usage:
  kvsim [--host H] [--port P] [--terminals N] [--model M] [--capability C]
        [--script FILE] [--events FILE] [--verbose] [--no-screen]
  kvsim --window [--host H] [--port P] [--model M]
  kvsim --load [--host H] [--port P] [--terminals N] [--model M] --rate R --duration S
        [--barcodes FILE] [--json FILE] [--no-screen]

Options:
  --host H         host to connect to (default 127.0.0.1)
  --port P         port (default 16510; 16511 for the models 710 to 770)
  --terminals N    number of terminals, 1..254 (default 1); kvsim numbers them 1..N
  --model M        740 (KV740, 320x240) or 760 (KV760-M, 480x272) (default 740), or a terminal
                   of the ks710mgr protocol: 710, 720, 730 (two text lines of 20 characters),
                   750 (KV750) or 770 (KV760), 128x64 one-bit graphic
  --capability C   capability level reported in the identification (default 32)
  --script FILE    run the verbs of FILE instead of reading standard input; kvsim ends at its end
  --events FILE    write one JSON object per packet sent or received: t (seconds), terminal,
                   dir ("in" host->terminal, "out" terminal->host), command, length and the decoded
                   fields of known commands (a text: x, y, text, font, size, fg, bg)
  --verbose        log connections, drops and unknown commands to standard error
  --no-screen      decode and log screen commands without drawing them (saves CPU in load runs;
                   shot then shows an empty screen)
  --window         show terminal 1's screen in a window (needs a display), redrawn as the host
                   paints it, with a box to type a barcode it scans; ends when the window closes
  --load           load mode (below)
  --rate R         load: scans per second per terminal (default 1)
  --duration S     load: seconds of scanning (default 10)
  --barcodes FILE  load: barcodes to scan, one per line (default 7891000100103)
  --json FILE      load: also write the report as JSON: scans, answers, first_byte_ms and
                   last_packet_ms (each with p50, p90, p99, max), per terminal under "terminals"
  --help           this text

Verbs (standard input or a script; T is a terminal number 1..N):
  scan T CODE [reader]        scan a barcode (reader 1: command 83, reader 2: command 89)
  card T FIRST SECOND FLAGS   swipe a card (command 69); "-" is an empty string; FLAGS bit 0
                              marks the first string present, bit 1 the second
  key T K                     press a key (command 53); K is a code 0..255 or one character
  disconnect T                close the connection; it stays closed until reconnect
  reconnect T                 close (if open) and connect again
  silence T SECONDS           stop answering for SECONDS (packets are still read and logged)
  raw T HEXBYTES              send bytes exactly as given, e.g. for hostile-peer tests:
                                raw 1 01530000000000            a header with a bad start byte
                                raw 1 025300ffffffff            a scan announcing 4 GiB
                                raw 1 0253000a000000 08003132   half a packet (4 of 10 bytes)
  shot T FILE.png             write the terminal's screen at its exact size as PNG
  file T NAME LOCALFILE       put a local file in the terminal's files under NAME, e.g. a list the
                              host asks for: file 1 CONF_DIR/medias.conf medias.conf
  savefile T NAME LOCALFILE   write a file the terminal holds (one the host sent) to LOCALFILE
  wait SECONDS                pause before the next line
  quit                        end kvsim
  A line may start with a time: "1.5 scan 1 7891000100103" runs 1.5 s after the start; a line
  without a time runs right after the previous one. "#" starts a comment.

kvsim ends on quit, at the end of its input, or on SIGINT/SIGTERM, after flushing the events file.
Terminals answer the handshake (19 -> 20, then 21), keep-alives, the MAC/name request (22 -> 27 -> 28)
and every request of the host's command set from their own state, which the host's set-commands
change. Texts, fills, images, image blocks, palettes and stored pictures are drawn on a virtual
screen; files the host sends are kept and can be requested again.
)";

// Holds everything parse gathers from the command line. The simulator and load settings are passed
// on whole, while script, barcodesFile and jsonFile are used by main itself; an empty string means
// the option was not given.
struct Arguments
{
    // Its port is overwritten after parsing with the model's default port unless --port was given.
    SimulatorOptions sim;
    std::string script;
    // load and window choose the run mode, and parse rejects window together with load or a
    // script. With neither set, main reads verbs from the script or from standard input.
    bool load = false;
    bool window = false;
    LoadOptions loadOptions;
    std::string barcodesFile;
    std::string jsonFile;
};

// Status 2 marks a command-line error; main uses status 1 for failures at run time.
[[noreturn]] void usageError(const std::string &text)
{
    std::fprintf(stderr, "kvsim: %s (kvsim --help lists the options)\n", text.c_str());
    std::exit(2);
}

// Accepts only when the whole of value is a decimal integer in low..high inclusive; otherwise it
// ends the program. std::stoll throws on text with no digits or on overflow, and the catch turns
// that into used = 0, so one test rejects every bad case. For example, "12abc" stops with used =
// 2, which differs from its size of 5.
long long integerOption(const std::string &name, const std::string &value, long long low, long long high)
{
    std::size_t used = 0;
    long long v = 0;
    try {
        v = std::stoll(value, &used);
    } catch (...) {
        used = 0;
    }
    // An empty string throws, which leaves used at 0, equal to its size of 0. The explicit empty
    // test is therefore what rejects it, since v = 0 would otherwise pass when low is 0, as it is
    // for --model and --capability.
    if (used != value.size() || value.empty() || v < low || v > high)
        usageError(name + " \"" + value + "\" is not a number in " + std::to_string(low) + ".." + std::to_string(high));
    return v;
}

// Uses the same scheme for decimal values. !(v > 0) rejects zero and negative values, and also
// NaN, because any comparison with NaN is false.
double numberOption(const std::string &name, const std::string &value)
{
    std::size_t used = 0;
    double v = 0;
    try {
        v = std::stod(value, &used);
    } catch (...) {
        used = 0;
    }
    if (used != value.size() || value.empty() || !(v > 0))
        usageError(name + " \"" + value + "\" is not a positive number");
    return v;
}

// Walks argv once, and each option overwrites what an earlier repeat of it set. The value lambda
// consumes the next argument by advancing i, so an option's value is never taken for an option.
// Checks that involve more than one option run only after the loop.
Arguments parse(int argc, char **argv)
{
    Arguments a;
    bool portGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        // Ends the program when opt is the last argument, as in "kvsim --port".
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usageError(opt + " needs a value");
            return argv[++i];
        };
        if (opt == "--help" || opt == "-h") {
            std::fputs(kHelp, stdout);
            std::exit(0);
        } else if (opt == "--host") {
            a.sim.host = value();
        } else if (opt == "--port") {
            a.sim.port = static_cast<std::uint16_t>(integerOption(opt, value(), 1, 65535));
            portGiven = true;
        } else if (opt == "--terminals") {
            a.sim.terminals = static_cast<int>(integerOption(opt, value(), 1, Simulator::kMaxTerminals));
        } else if (opt == "--model") {
            // The range here only bounds the number before the int cast. byCode decides which
            // codes are real models.
            a.sim.model = static_cast<int>(integerOption(opt, value(), 0, 100000));
            if (!TerminalModel::byCode(a.sim.model))
                usageError("--model " + std::to_string(a.sim.model) + " is not 740, 760, 710, 720, 730, 750 or 770");
        } else if (opt == "--capability") {
            a.sim.capability = static_cast<int>(integerOption(opt, value(), 0, 255));
        } else if (opt == "--script") {
            a.script = value();
        } else if (opt == "--events") {
            a.sim.eventsFile = value();
        } else if (opt == "--verbose") {
            a.sim.echoLogToStderr = true;
        } else if (opt == "--no-screen") {
            a.sim.drawScreens = false;
        } else if (opt == "--window") {
            a.window = true;
        } else if (opt == "--load") {
            a.load = true;
        } else if (opt == "--rate") {
            a.loadOptions.rate = numberOption(opt, value());
        } else if (opt == "--duration") {
            a.loadOptions.durationSeconds = numberOption(opt, value());
        } else if (opt == "--barcodes") {
            a.barcodesFile = value();
        } else if (opt == "--json") {
            a.jsonFile = value();
        } else {
            usageError("unknown option \"" + opt + "\"");
        }
    }
    // Applied after the loop, so the port follows the model whatever order --model and --port come
    // in. Dereferencing byCode relies on it knowing the model, which the --model check ensures
    // whenever the option is given.
    if (!portGiven)
        a.sim.port = TerminalModel::byCode(a.sim.model)->defaultPort;
    // --rate, --duration, --barcodes and --json given without --load are accepted but have no
    // effect.
    if (a.window && (a.load || !a.script.empty()))
        usageError("--window runs on its own, not with --load or --script");
    return a;
}

// Reads one barcode per line and trims trailing carriage returns and spaces, so files with CRLF
// line endings work; leading spaces are kept and blank lines are skipped. An unreadable file, or
// one with no barcode, ends the program with status 2.
std::vector<std::string> readBarcodes(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        usageError("cannot read barcodes file \"" + path + "\"");
    std::vector<std::string> codes;
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty())
            codes.push_back(line);
    }
    if (codes.empty())
        usageError("barcodes file \"" + path + "\" holds no barcode");
    return codes;
}

} // namespace

// The order of steps matters. The platform variable must be set before the application object
// exists, and the signal mask must be set before any thread is created, because new threads
// inherit the creating thread's mask.
int main(int argc, char **argv)
{
    Arguments args = parse(argc, argv);

    // Text drawing needs QtGui's fonts; only --window shows a window.
    if (!args.window && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A QT_QPA_PLATFORM value the user already set is left alone. Only --window gets a
    // QApplication, since the window needs widgets; both kinds are held through the
    // QGuiApplication pointer.
    std::unique_ptr<QGuiApplication> app = args.window ? std::make_unique<QApplication>(argc, argv)
                                                       : std::make_unique<QGuiApplication>(argc, argv);

    // SIGINT/SIGTERM are taken by one thread with sigwait, so every other thread runs undisturbed.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocking the signals here, before any other thread exists, makes sigwait in the signal
    // thread the only place that receives them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    if (args.load) {
        // Load mode turns off keeping events in memory. Barcodes from a file replace the list in
        // the load options, which otherwise keeps its own value.
        args.sim.keepEventsInMemory = false;
        if (!args.barcodesFile.empty())
            args.loadOptions.barcodes = readBarcodes(args.barcodesFile);
    }
    Simulator simulator(args.sim);
    // The LoadRunner is built in every mode, but it is attached only with --load, and that happens
    // before the simulator starts.
    LoadRunner loadRunner(args.loadOptions);
    if (args.load)
        loadRunner.attach(simulator);
    std::string error;
    // On failure, error holds the reason, and the program exits with status 1.
    if (!simulator.start(&error)) {
        std::fprintf(stderr, "kvsim: %s\n", error.c_str());
        return 1;
    }

    // The signal thread sets this flag, and it is passed to loadRunner.run so that a signal can
    // end a load run early.
    std::atomic<bool> stopLoad{false};
    ScriptRunner runner(simulator);
    // Waits for SIGINT or SIGTERM, then asks the script runner and any load run to stop. It
    // captures main's locals by reference.
    std::thread signalThread([&] {
        pthread_setname_np(pthread_self(), "kvsim-signal");
        int received = 0;
        sigwait(&stopSignals, &received);
        stopLoad = true;
        runner.requestStop();
        // quit is queued onto the application's thread so that the event loop is left from there;
        // app->exec then returns and main finishes normally.
        if (args.window) {
            QMetaObject::invokeMethod(
                app.get(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
            return;
        }
        // Standard input may be blocked in a read that nothing can interrupt: end here.
        if (!args.load && args.script.empty()) {
            simulator.stop();
            // simulator.stop runs first because _Exit ends the process without running destructors
            // or atexit handlers.
            std::_Exit(0);
        }
    });
    // The thread is detached because, without a signal, it never returns.
    signalThread.detach();

    int rc = 0;
    if (args.window) {
        // Only terminal 1 is shown, whatever --terminals says.
        ScreenWindow window(simulator, 1);
        window.setWindowTitle(
            QStringLiteral("kvsim: model %1, terminal 1, port %2").arg(args.sim.model).arg(args.sim.port));
        window.show();
        // The event loop's exit code becomes the process status.
        rc = app->exec();
    } else if (args.load) {
        // Blocks until the duration ends or stopLoad is set. The table is printed even when the
        // JSON write fails.
        const LoadReport report = loadRunner.run(simulator, stopLoad);
        std::fputs(report.table().c_str(), stdout);
        if (!args.jsonFile.empty()) {
            std::ofstream out(args.jsonFile);
            out << QJsonDocument(report.toJson()).toJson(QJsonDocument::Indented).constData();
            // The stream is tested after writing, so a file that fails to open and a write that
            // fails both give status 1.
            if (!out) {
                std::fprintf(stderr, "kvsim: cannot write JSON report \"%s\"\n", args.jsonFile.c_str());
                rc = 1;
            }
        }
    } else if (!args.script.empty()) {
        std::ifstream in(args.script);
        if (!in) {
            std::fprintf(stderr, "kvsim: cannot read script \"%s\"\n", args.script.c_str());
            rc = 1;
        } else {
            runner.runStream(in, args.script);
        }
    } else {
        // Also passes whether standard input is a terminal.
        runner.runStream(std::cin, "input", isatty(0));
    }
    // Reached in every mode except the signal thread's _Exit path.
    simulator.stop();
    return rc;
}
