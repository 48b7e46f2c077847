// varnel: the operator application. On a display it opens the operator window; with --headless (or
// without a display) it runs the engine as a service and prints the event log on standard output.
#include "core/DataFolder.h"
#include "core/Ks710DriverLink.h"
#include "core/Ks740Library.h"
#include "core/Version.h"
#include "engine/Engine.h"
#include "engine/HeadlessService.h"
#include "engine/JobActions.h"
#include "engine/ServiceApi.h"
#include "engine/ServiceMetrics.h"
#include "engine/SystemdNotify.h"
#include "window/DesktopKeyring.h"
#include "window/TfrmVarnel.h"

#include <QApplication>

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Printed as is for --help and after every usage error. It documents --workers but not the hidden
// --lanes alias, and it lists --help and --version, which main answers before the parser runs.
const char kUsage[] =
    "Usage: varnel [--headless] [--data-dir DIR] [--api [HOST:]PORT [--api-cert FILE --api-key FILE]]\n"
    "              [--page NAME]\n"
    "\n"
    "Varnel serves networked price-checker terminals: KV740 and KV760-M terminals on TCP port 16510\n"
    "(KS740_PORT moves it) and the ks710mgr models through their driver library.\n"
    "\n"
    "  --headless       run without a window; the event log goes to standard output\n"
    "  --data-dir DIR   the installation's data folder (BD.ini, aliases.ini, BD/, Images/, Fonts/);\n"
    "                   default: the program's folder when it holds BD.ini, else ~/.local/share/varnel\n"
    "  --workers N      answer workers (default: the number of cores, at least 4)\n"
    "  --db-timeout S   seconds a database connect or lookup may take before the terminal shows the\n"
    "                   connection-failure screen (default: 3)\n"
    "  --picture-cache MB  memory for pictures converted for the terminals' screens, least recently\n"
    "                   used dropped first; SIGHUP empties it (default: 64, 0 converts every time)\n"
    "  --api [HOST:]PORT  serve the HTTP API (terminals, log, jobs, metrics) on that address;\n"
    "                   loopback when no host is given; the bearer token is in DIR/api-token;\n"
    "                   the browser console is at / on the same address\n"
    "  --api-cert FILE --api-key FILE  serve the API and the console over HTTPS with this PEM\n"
    "                   certificate (chain) and unencrypted PEM private key\n"
    "  --log-format text|json  the service's log on standard output: the memo lines (text), or one\n"
    "                   JSON object per line with the terminal, event, barcode, found and latency\n"
    "  --page NAME      the window opens on that page (gbLog, gbProd, gbDefault, ...)\n"
    "  --help           this text\n"
    "  --version        the version\n";

// A socket pair: onSignal writes to [1], and the notifier in main reads [0]. Both stay -1 until
// socketpair succeeds, and the handlers are installed only after that.
int g_signalPipe[2] = {-1, -1};

// The handler only passes the signal's number on; the main thread acts on it.
void onSignal(int signal)
{
    // The handled signals (SIGINT, SIGTERM, SIGHUP) have small numbers, so the number fits in a
    // single byte that the main thread reads back.
    const char byte = static_cast<char>(signal);
    // Within a signal handler, write is one of the few calls that may be made. If it fails there
    // is nowhere to report it, so the result is dropped.
    [[maybe_unused]] const ssize_t ignored = ::write(g_signalPipe[1], &byte, 1);
}

// Looks for an exact whole-argument match from argv[1] on, skipping the program name. "--help=x"
// and abbreviations do not match. This lets help, version and headless be decided before Qt sees
// argv.
bool hasOption(int argc, char **argv, const char *option)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], option) == 0)
            return true;
    return false;
}

} // namespace

// Runs these in order: help and version, the headless environment, the application object, option
// checks (exit 2), the engine and then either the service or the window (exit 1 on failure), the
// API, signal routing, the event loop and an ordered shutdown.
int main(int argc, char **argv)
{
    // Answered before any display is touched.
    if (hasOption(argc, argv, "--help") || hasOption(argc, argv, "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (hasOption(argc, argv, "--version")) {
        std::printf("varnel %s\n", kVarnelVersion);
        return 0;
    }
    // Either an X11 or a Wayland display variable that is set and non-empty counts as a display.
    const bool hasDisplay = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    const bool isHeadless = hasOption(argc, argv, "--headless") || !hasDisplay;
    if (isHeadless) {
        // The platform is read when the application object is constructed, so it must be set
        // before the construction a few lines below.
        qputenv("QT_QPA_PLATFORM", "offscreen"); // fonts and painting, no screen
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
            // A service started outside a login session has none; Qt wants a private one.
            const QByteArray runtime = "/tmp/varnel-runtime-" + QByteArray::number(::getuid());
            ::mkdir(runtime.constData(), 0700);
            // Only set when missing; an XDG_RUNTIME_DIR that is already set is left alone.
            qputenv("XDG_RUNTIME_DIR", runtime);
        }
    }

    // The window needs QApplication; the service only QtGui (fonts and painting).
    std::unique_ptr<QGuiApplication> applicationOwner;
    // QApplication derives from QGuiApplication, so one owner and one reference serve both modes.
    if (isHeadless)
        applicationOwner = std::make_unique<QGuiApplication>(argc, argv);
    else
        applicationOwner = std::make_unique<QApplication>(argc, argv);
    QGuiApplication &application = *applicationOwner;
    QGuiApplication::setApplicationName(QStringLiteral("Varnel "));
    QGuiApplication::setApplicationVersion(QString::fromLatin1(kVarnelVersion));
    // Every option in kUsage except help and version is registered here. Any other option makes
    // parse fail.
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("headless"), QString()});
    parser.addOption({QStringLiteral("data-dir"), QString(), QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("workers"), QString(), QStringLiteral("N")});
    parser.addOption({QStringLiteral("db-timeout"), QString(), QStringLiteral("S")});
    parser.addOption({QStringLiteral("picture-cache"), QString(), QStringLiteral("MB")});
    QCommandLineOption lanes(QStringLiteral("lanes"), QString(), QStringLiteral("N")); // the old name
    lanes.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(lanes);
    parser.addOption({QStringLiteral("page"), QString(), QStringLiteral("NAME")});
    parser.addOption({QStringLiteral("api"), QString(), QStringLiteral("ADDRESS")});
    parser.addOption({QStringLiteral("log-format"), QString(), QStringLiteral("FORMAT")});
    parser.addOption({QStringLiteral("api-cert"), QString(), QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("api-key"), QString(), QStringLiteral("FILE")});
    // Usage errors return 2 throughout main, while runtime failures return 1.
    if (!parser.parse(application.arguments())) {
        std::fprintf(stderr, "varnel: %s\n%s", parser.errorText().toLocal8Bit().constData(), kUsage);
        return 2;
    }

    // Filled only when --api is given; otherwise they stay unused.
    QHostAddress apiAddress;
    quint16 apiPort = 0;
    const bool hasApi = parser.isSet(QStringLiteral("api"));
    if (hasApi) {
        QString problem;
        if (!ServiceApi::parseListenAddress(parser.value(QStringLiteral("api")), &apiAddress, &apiPort, &problem)) {
            std::fprintf(stderr, "varnel: %s\n", problem.toLocal8Bit().constData());
            return 2;
        }
    }

    const bool hasCertificate = parser.isSet(QStringLiteral("api-cert"));
    // Both of cert and key, or neither, and never without --api. For example, "--api-cert a.pem"
    // alone fails, and so do both files without --api.
    if (hasCertificate != parser.isSet(QStringLiteral("api-key")) || (hasCertificate && !hasApi)) {
        std::fprintf(stderr, "varnel: --api-cert and --api-key go together, with --api\n%s", kUsage);
        return 2;
    }

    const QString logFormat = parser.value(QStringLiteral("log-format"));
    if (!logFormat.isEmpty() && logFormat != QLatin1String("text") && logFormat != QLatin1String("json")) {
        std::fprintf(stderr, "varnel: --log-format takes text or json, not \"%s\"\n%s",
                     logFormat.toLocal8Bit().constData(), kUsage);
        return 2;
    }

    Engine::Options options;
    options.dataDir = DataFolder::resolve(parser.value(QStringLiteral("data-dir")),
                                          QCoreApplication::applicationDirPath());
    // "workers" is read after "lanes", so it wins when both are given. A value that is not a
    // number or is below one ends up as 1, since toInt gives 0 and qMax lifts it to 1.
    for (const QString &name : {QStringLiteral("lanes"), QStringLiteral("workers")})
        if (parser.isSet(name))
            options.workerCount = qMax(1, parser.value(name).toInt());

    if (parser.isSet(QStringLiteral("db-timeout"))) {
        bool isNumber = false;
        const double seconds = parser.value(QStringLiteral("db-timeout")).toDouble(&isNumber);
        // Rejects zero and anything above ten minutes. Small positive values pass here and are
        // raised to 100 ms below: "2.5" gives 2500 ms, while "0.04" gives 40 ms, which becomes 100
        // ms.
        if (!isNumber || seconds <= 0 || seconds > 600) {
            std::fprintf(stderr, "varnel: --db-timeout takes seconds from 0.1 to 600, not \"%s\"\n%s",
                         parser.value(QStringLiteral("db-timeout")).toLocal8Bit().constData(), kUsage);
            return 2;
        }
        options.databaseTimeout = std::chrono::milliseconds(std::max<qint64>(100, qRound64(seconds * 1000)));
    }

    if (parser.isSet(QStringLiteral("picture-cache"))) {
        bool isNumber = false;
        const int megabytes = parser.value(QStringLiteral("picture-cache")).toInt(&isNumber);
        if (!isNumber || megabytes < 0 || megabytes > 65536) {
            std::fprintf(stderr, "varnel: --picture-cache takes megabytes from 0 to 65536, not \"%s\"\n%s",
                         parser.value(QStringLiteral("picture-cache")).toLocal8Bit().constData(), kUsage);
            return 2;
        }
        // The cast comes before the multiplication because 65536 MB is 2^36 bytes, which does not
        // fit in an int. For example, 64 gives 67108864 bytes.
        options.pictureCacheBytes = static_cast<qint64>(megabytes) * 1024 * 1024;
    }

    // Runs before the first notify call below.
    SystemdNotify::init();
    Ks740Library ks740;
    QString driverProblem;
    // A missing driver library is not fatal. KS740 terminals are still served, and the engine
    // receives a null driver.
    std::unique_ptr<Ks710DriverLink> driver = Ks710DriverLink::load(&driverProblem);
    if (!driver)
        std::fprintf(stderr, "varnel: ks710mgr terminals are not served: %s\n",
                     driverProblem.toLocal8Bit().constData());
    // Declared before the engine, which uses it to its end.
    std::unique_ptr<DesktopKeyring> keyring;
    // ks740 and driver are declared earlier, so they are destroyed after the engine that refers to
    // them.
    Engine engine(options, ks740, driver.get());
    std::unique_ptr<HeadlessService> service;
    std::unique_ptr<TfrmVarnel> window;
    QString error;
    // The service is created before the engine starts. If start fails, main returns 1 with nothing
    // else running.
    if (isHeadless) {
        service = std::make_unique<HeadlessService>(engine);
        service->setJsonLog(logFormat == QLatin1String("json"));
        if (!engine.start(&error)) {
            std::fprintf(stderr, "varnel: %s\n", error.toLocal8Bit().constData());
            return 1;
        }
    } else {
        // The window hides into the notification area: only FormClose ends the program.
        QApplication::setQuitOnLastWindowClosed(false);
        // The operator's desktop keeps the database passwords; the service never touches it.
        keyring = std::make_unique<DesktopKeyring>();
        // Only the window mode gives the engine a keyring. In headless mode none is set.
        engine.databaseSecrets().setKeyring(keyring.get());
        window = std::make_unique<TfrmVarnel>(engine);
        // With quit-on-last-window turned off, this connection is the window's only way to end the
        // event loop.
        QObject::connect(window.get(), &TfrmVarnel::formClosed, &application, &QCoreApplication::quit);
        if (!window->FormCreate(&error)) {
            std::fprintf(stderr, "varnel: %s\n", error.toLocal8Bit().constData());
            return 1;
        }
        // An unknown page is only reported; the window still opens on its default page.
        if (parser.isSet(QStringLiteral("page")) && !window->openPage(parser.value(QStringLiteral("page"))))
            std::fprintf(stderr, "varnel: no page named %s\n",
                         parser.value(QStringLiteral("page")).toLocal8Bit().constData());
        window->show();
    }

    // The API is created after the engine and the window exist. Each failure below stops the
    // engine before returning 1.
    std::unique_ptr<ServiceApi> api;
    if (hasApi) {
        api = std::make_unique<ServiceApi>(engine, engine.jobActions());
        // Captures the engine by reference. This holds because api is reset before engine.stop and
        // before the engine is destroyed.
        api->setMetrics([&engine] { return serviceMetricsText(engine); });
        // TLS must be configured before start, so start already listens over HTTPS.
        if (hasCertificate && !api->useTls(parser.value(QStringLiteral("api-cert")),
                                           parser.value(QStringLiteral("api-key")), &error)) {
            std::fprintf(stderr, "varnel: %s\n", error.toLocal8Bit().constData());
            engine.stop();
            return 1;
        }
        if (!api->start(apiAddress, apiPort, &error)) {
            std::fprintf(stderr, "varnel: %s\n", error.toLocal8Bit().constData());
            engine.stop();
            return 1;
        }
        // Written to standard error, so a headless service's event log on standard output stays
        // unmixed.
        std::fprintf(stderr, "varnel: API on %s port %u%s\n", apiAddress.toString().toLocal8Bit().constData(),
                     static_cast<unsigned>(api->port()), api->isTls() ? " (HTTPS)" : "");
        if (!apiAddress.isLoopback() && !api->isTls())
            std::fprintf(stderr, "varnel: warning: the API and the console listen beyond this machine without TLS; "
                                 "sign-ins and the token cross the network readable (see --api-cert)\n");
    }

    // SIGINT and SIGTERM end the event loop from the main thread, so shutdown runs in order; the
    // service's SIGHUP reads BD.ini and the tables again.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return 1;
    // Its activated signal is delivered on the main thread's event loop, which is where the
    // signal's work actually runs.
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &application, [&] {
        char signal = 0;
        // Reads one byte, that is one signal, per activation. A short or failed read is ignored.
        if (::read(g_signalPipe[0], &signal, 1) != 1)
            return;
        if (signal == SIGHUP) {
            SystemdNotify::notify("RELOADING=1");
            engine.reloadConfiguration();
            SystemdNotify::notify("READY=1");
            return;
        }
        // The window's close asks the operator first; a signal is not an operator.
        if (window)
            window->closeUnasked();
        QCoreApplication::quit();
    });
    // Installed only after the socket pair exists, so the handler never writes to -1.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    if (isHeadless)
        std::signal(SIGHUP, onSignal);

    // Listeners and API are up: systemd may start what waits for us.
    SystemdNotify::notify("READY=1");
    // Returns the status passed to quit/exit; this becomes the process exit code.
    const int status = application.exec();
    SystemdNotify::notify("STOPPING=1");
    api.reset();   // no request reaches an engine that is stopping
    engine.stop(); // the poll thread ends before the window and the queues go
    // The service drains only after the engine has stopped.
    if (service)
        service->drain();
    // The window goes after the engine stops and before the locals are destroyed in reverse order.
    window.reset();
    return status;
}
