/*
 * Builds, starts and stops the program's terminal service: the constructor creates the timers,
 * in-memory tables, job runner, console and action objects, and wires their callbacks back to the
 * engine; start() brings up the link servers, data sources, settings, language, answer workers,
 * queues and poll loop in dependency order. stop() tears them down in an order that first stops
 * new work, then drains or abandons what is running. Settings live in m_settings and reach other
 * threads only through publishSettings(). The database side can be swapped at run time through
 * applyDatabaseSettings, and the whole configuration through reloadConfiguration, both only taking
 * effect on live parts after start.
 */
#include "engine/Engine.h"
#include "settings/TerminalInbox.h"
#include "settings/TerminalSettings.h"

#include "content/ComposerBackground.h"
#include "content/ImageFileCopier.h"
#include "content/ScreenImages.h"
#include "core/ConnectionBinding.h"
#include "core/DataFolder.h"
#include "core/DatabaseSecrets.h"
#include "core/DriverLink.h"
#include "engine/EngineMetrics.h"
#include "core/Ks740Link.h"
#include "core/SettingsRepository.h"
#include "engine/AdvertActions.h"
#include "engine/AdvertSchedule.h"
#include "engine/ComposerActions.h"
#include "engine/DatabaseActions.h"
#include "engine/FontActions.h"
#include "engine/JobActions.h"
#include "engine/ConsoleHub.h"
#include "engine/JobRunner.h"
#include "engine/TerminalPresence.h"
#include "engine/KeyPressAnswer.h"
#include "engine/LogRowWriter.h"
#include "engine/RoomWaiter.h"
#include "engine/MediaActions.h"
#include "engine/PollLoop.h"
#include "engine/ReportActions.h"
#include "engine/StepScheduler.h"
#include "engine/TerminalGroups.h"
#include "engine/TerminalQueues.h"
#include "queries/CardAnswers.h"
#include "queries/DataSourceRegistry.h"
#include "queries/EmbeddedDatabase.h"
#include "queries/ProductAnswers.h"
#include "queries/ProductLookup.h"
#include "queries/TxtTable.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <thread>

namespace {
// m_timer2 fires refreshTerminalList at this interval, so the terminal list is rebuilt every 3 s.
constexpr int kTerminalListIntervalMs = 3000;
// m_tmTeclado fires reenableKeyboards at this interval.
constexpr int kKeyboardIntervalMs = 100;
// m_timerRefreshProd fires refreshProducts at this interval.
constexpr int kRefreshProdIntervalMs = 540000; // the product view is refreshed every 9 minutes
// The most one answer step sends: a full-screen picture of the largest screen (480 x 272 pixels and
// its palette) with the texts around it.
constexpr int kAnswerStepBytes = 136 * 1024;

// Answers' adverts go to the proof of what was shown.
PollLoop::AdvertShownSink recordAnswerAdverts(AdvertSchedule::ShownSink shown)
{
    // A (library, id) pair that JobTerminal::fromPath cannot turn into a terminal is dropped
    // unrecorded; otherwise one advert row carrying only the item is recorded, marked as coming
    // from an answer.
    return [shown = std::move(shown)](const QString &library, int id, const QString &item) {
        if (const std::optional<JobTerminal> terminal = JobTerminal::fromPath(library, QString::number(id)))
            shown(*terminal, QStringLiteral("advert"), {AdvertRow{item, {}, {}, {}}}, QStringLiteral("answer"));
    };
}
} // namespace

Engine::Engine(Options options, Ks740Link &ks740, DriverLink *driver, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_ks740(ks740), m_driver(driver),
      m_language(std::make_shared<LanguageTable>())
{
    qRegisterMetaType<TerminalConfiguration>(); // crosses from the poll thread by value
    m_timer2.setInterval(kTerminalListIntervalMs);
    connect(&m_timer2, &QTimer::timeout, this, &Engine::refreshTerminalList);
    m_tmTeclado.setInterval(kKeyboardIntervalMs);
    connect(&m_tmTeclado, &QTimer::timeout, this, &Engine::reenableKeyboards);
    m_timerRefreshProd.setInterval(kRefreshProdIntervalMs);
    connect(&m_timerRefreshProd, &QTimer::timeout, this, &Engine::refreshProducts);
    m_productTable = std::make_unique<TxtTable>(TxtTable::kProductColumns);
    m_cardTable = std::make_unique<TxtTable>(TxtTable::kCardColumns);
    m_preImageTable = std::make_unique<TxtTable>(TxtTable::kPreImageColumns);
    m_advert740Table = std::make_unique<TxtTable>(TxtTable::kAdvertColumns);
    m_advert750Table = std::make_unique<TxtTable>(TxtTable::kAdvertColumns);
    m_composerBackground = std::make_unique<ComposerBackground>();
    m_inbox = std::make_unique<TerminalInbox>();
    // The poll loop exists only after start(), so driver configuration requests or chain ends
    // reported before then are dropped.
    m_terminalSettings = std::make_unique<TerminalSettings>(m_ks740, m_driver, *m_inbox, [this](int terminal) {
        if (m_pollLoop)
            m_pollLoop->requestDriverConfiguration(terminal);
    });
    m_terminalSettings->setDriverChainEnded([this](int terminal) {
        if (m_pollLoop)
            m_pollLoop->endDriverConfiguration(terminal);
    });
    // The Wi-Fi callback may run off the engine's thread; the configuration is captured by value
    // and the signal is emitted from a queued lambda, so receivers get it on the engine's thread.
    m_terminalSettings->setWifiTaken([this](const TerminalConfiguration &configuration) {
        QMetaObject::invokeMethod(
            this, [this, configuration] { emit ks740WifiReceived(configuration); }, Qt::QueuedConnection);
    });
    // Job log lines go to the event queues; the finish callback runs on a worker, so jobFinished
    // is posted to the engine's thread rather than emitted directly.
    m_jobs = std::make_unique<JobRunner>([this](const QString &line) { m_queues.appendLogLine(line); },
                                         JobRunner::kDefaultWorkers,
                                         [this](qint64 id) {
                                             QMetaObject::invokeMethod(
                                                 this, [this, id] { emit jobFinished(id); }, Qt::QueuedConnection);
                                         });
    // Created before the sinks below because each of them dereferences m_console.
    m_console = new ConsoleHub(*this);
    m_eventLog.setAppendedSink([this](qint64 n, const QString &line) { m_console->memoAppended(n, line); });
    m_jobs->setStartedSink([this](qint64 id) { m_console->jobStarted(id); });
    // The first callback maps a terminal to its connection number: KS740 terminals through
    // m_ks740, driver terminals only when a driver is present, anything else 0.
    m_jobs->setConnections(JobRunner::Connections{
        [this](const JobTerminal &terminal) {
            if (terminal.library == JobTerminal::Library::Ks740)
                return m_ks740.connectionOf(terminal.id);
            return terminal.library == JobTerminal::Library::Driver && m_driver ? m_driver->connectionOf(terminal.id)
                                                                                : 0;
        },
        [this](const JobTerminal &terminal, int connection, const std::function<void()> &send) {
            // A terminal of neither library, or a driver terminal with no driver, gets the send
            // run directly and counts as present; otherwise sendOnConnection decides.
            bool isThere = true;
            if (terminal.library == JobTerminal::Library::Ks740)
                isThere = sendOnConnection(m_ks740, terminal.id, connection, send);
            else if (terminal.library == JobTerminal::Library::Driver && m_driver)
                isThere = sendOnConnection(*m_driver, terminal.id, connection, send);
            else
                send();
            // A send to a terminal that has gone is counted in the metrics under its library, with
            // everything not KS740 counted as driver.
            if (!isThere)
                EngineMetrics::departedSendDropped(terminal.library == JobTerminal::Library::Ks740
                                                       ? EngineMetrics::Library::Ks740
                                                       : EngineMetrics::Library::Driver);
            return isThere;
        }});
    m_jobActions = std::make_unique<JobActions>(*this);
    m_databaseSecrets = std::make_unique<DatabaseSecrets>(m_options.dataDir);
    m_advertActions = std::make_unique<AdvertActions>(*this);
    m_mediaActions = std::make_unique<MediaActions>(*this, *m_inbox);
    // Terminal groups are built before the advert schedule, which holds a reference to them.
    m_terminalGroups = std::make_unique<TerminalGroups>(m_options.dataDir);
    m_advertSchedule = std::make_unique<AdvertSchedule>(*this, *m_terminalGroups);
    m_reportActions = std::make_unique<ReportActions>(*this);
    m_composerActions = std::make_unique<ComposerActions>(*this);
    m_fontActions = std::make_unique<FontActions>(*this);
}

Engine::~Engine() { stop(); }

// hardware_concurrency() may report 0; the max keeps at least 4, so 2 cores give 4 and 8 cores
// give 8.
int Engine::defaultWorkerCount() { return std::max(4, static_cast<int>(std::thread::hardware_concurrency())); }

void Engine::setAnswers(TerminalAnswers *answers) { m_answers = answers; }

// Null until start() has created the screen images.
PictureCache *Engine::pictureCache() { return m_screenImages ? &m_screenImages->pictures() : nullptr; }

void Engine::publishSettings() { m_settingsStore.publish(m_settings); }

// Published before writing, so readers see the values even if the save fails; the outcome is the
// write's.
SettingsOutcome Engine::saveGeneralSettings()
{
    publishSettings();
    return SettingsRepository(m_options.dataDir).SaveGeneralSettings(m_settings);
}

// The loaded values are published whatever the load outcome says.
SettingsOutcome Engine::reloadGeneralSettings()
{
    const SettingsOutcome outcome = SettingsRepository(m_options.dataDir).LoadGeneralSettings(m_settings);
    publishSettings();
    return outcome;
}

void Engine::loadLanguage()
{
    // A fresh table is filled and then swapped in, so anyone still holding the old shared pointer
    // keeps a complete table.
    auto language = std::make_shared<LanguageTable>();
    const QString path = QDir(m_options.dataDir).filePath(m_settings.language);
    QStringList problems{language->ApplyLanguage(path), language->LoadMessages(path)};
    // Each read returns an empty string when it finds nothing wrong; those are dropped before
    // logging.
    problems.removeAll(QString());
    problems.removeDuplicates(); // both reads of one file find the same fault
    for (const QString &problem : std::as_const(problems))
        m_queues.appendLogLine(EventLog::statusLine(EventLog::timestamp(QDateTime::currentDateTime()), problem));
    m_language = language;
    // The answer parts and poll loop exist only after start(); before that only m_language
    // changes.
    if (m_productAnswers)
        m_productAnswers->setLanguage(m_language);
    if (m_pollLoop)
        m_pollLoop->setLanguage(m_language);
}

QString Engine::portTakenText(const char *terminals, const char *variable, int defaultPort)
{
    // The port shown is the environment variable's value when set, otherwise the default passed
    // in.
    const QByteArray set = qgetenv(variable);
    const QString port = set.isEmpty() ? QString::number(defaultPort) : QString::fromLatin1(set);
    // systemd keeps this link while the unit runs.
    const bool isServiceRunning = QFileInfo::exists(QStringLiteral("/run/systemd/units/invocation:varnel.service"));
    // The holder text depends only on whether the unit link exists under /run; the port itself is
    // not probed.
    const QString holder = isServiceRunning
                               ? QStringLiteral("the Varnel service (varnel.service) is running and holds it")
                               : QStringLiteral("another program holds it, usually the Varnel service "
                                                "(varnel.service) or another Varnel window");
    return QStringLiteral("Cannot listen for %1 terminals on TCP port %2: %3.\n"
                          "Stop that one (sudo systemctl stop varnel) and start Varnel again, or start this one "
                          "on other ports: KS740_PORT=16520 KS710MGR_PORT=16521 varnel")
        .arg(QLatin1String(terminals), port, holder);
}

bool Engine::start(QString *error)
{
    // A second start() is a no-op that reports success.
    if (m_isStarted)
        return true;
    const QString folderProblem = DataFolder::check(m_options.dataDir);
    if (!folderProblem.isEmpty()) {
        *error = folderProblem;
        return false;
    }
    // The data folder is the program's folder: the link library keeps its Temp copies there and
    // relative names in the settings resolve against it.
    QDir::setCurrent(m_options.dataDir);

    m_ks740.InitKV740();
    // A failed KS740 server aborts start with m_isStarted still false, so stop() will not touch
    // the parts that were never built.
    if (!m_ks740.StartServerKV740()) {
        *error = portTakenText("KS740", "KS740_PORT", 16510);
        return false;
    }
    if (m_driver)
        m_driver->vInitialize();

    // Shared by the registry, lookup, answers and log writer: each line is logged with the current
    // time.
    auto diagnostics = [this](const QString &line) {
        m_queues.appendLogLine(EventLog::statusLine(EventLog::timestamp(QDateTime::currentDateTime()), line));
    };
    m_console->readSettings();
    m_dataSources = std::make_unique<DataSourceRegistry>(
        m_options.dataDir, diagnostics, [this](const QString &name, bool isUp) { m_console->sourceChanged(name, isUp); });
    // A zero or negative timeout leaves the registry's own default in place.
    if (m_options.databaseTimeout.count() > 0)
        m_dataSources->setTimeout(m_options.databaseTimeout);
    for (const QString &problem : m_dataSources->reload())
        emit operatorMessage(problem);

    // Created only here, once the data sources it works against exist.
    m_databaseActions = std::make_unique<DatabaseActions>(*this);
    // Settings are read, published and the language loaded before the driver server's result is
    // reported, so that message uses the configured language.
    loadSettingsFile();
    publishSettings();
    loadLanguage();

    // A driver server that fails to start is not fatal: m_isDriverServing stays false, and
    // refreshTerminalList then leaves driver terminals out.
    if (m_driver && m_driver->kv_startserver()) {
        m_isDriverServing = true;
        m_queues.appendLogLine(m_language->message(LanguageTable::MessageSlot::serverstartok));
    } else if (m_driver) {
        emit operatorMessage(m_language->message(LanguageTable::MessageSlot::serverstarfail) + QLatin1Char('\n')
                             + portTakenText("ks710mgr", "KS710MGR_PORT", 16511));
    } else {
        emit operatorMessage(m_language->message(LanguageTable::MessageSlot::serverstarfail));
    }

    // Screen images, lookup and card answers are built before ProductAnswers, which takes
    // references to all of them.
    m_screenImages = std::make_unique<ScreenImages>(m_ks740, m_options.dataDir, m_composerBackground.get(),
                                                    m_options.pictureCacheBytes);
    m_imageCopier = std::make_unique<ImageFileCopier>(m_options.dataDir);
    m_productLookup = std::make_unique<ProductLookup>(*m_dataSources, *m_productTable, m_options.dataDir, diagnostics);
    m_cardAnswers = std::make_unique<CardAnswers>(m_ks740, *m_dataSources, *m_cardTable, *m_screenImages, diagnostics);
    m_productAnswers = std::make_unique<ProductAnswers>(
        ProductAnswers::Parts{m_ks740, m_driver, *m_productLookup, *m_cardAnswers, *m_screenImages, diagnostics});
    m_productAnswers->setLanguage(m_language);
    setUpTxtTables();
    // Runs after the text tables are set up and before connectDataSources, so a newly created
    // embedded database is there to be found.
    EmbeddedDatabase::createIfEmpty(*m_dataSources, m_settings, m_options.dataDir, diagnostics);
    connectDataSources();

    m_logRows = std::make_unique<LogRowWriter>(*m_dataSources, diagnostics,
                                               [this](const QString &line) { m_console->logRowsLost(line); });
    // A worker count of 0 or less becomes 1.
    const int workerCount = std::max(1, m_options.workerCount);
    // Each scheduler's worker numbering starts at firstWorker, and the thread name carries that
    // number.
    auto answerWorkers = [](int count, int firstWorker) {
        StepScheduler::Options workers;
        workers.workers = count;
        workers.firstWorker = firstWorker;
        workers.namePrefix = "varnel-answer-";
        // Database connection names carry the worker's name.
        workers.onWorkerStart = [](int worker) {
            QThread::currentThread()->setObjectName(QStringLiteral("varnel-answer-%1").arg(worker));
        };
        return std::make_unique<StepScheduler>(std::move(workers));
    };
    // With workerCount 4, the KS740 scheduler starts at 0 and the driver scheduler below at 4, so
    // thread names do not clash.
    m_scheduler = answerWorkers(workerCount, 0);
    TerminalQueues::Options queues;
    // A terminal in the middle of a transfer is reported busy to its queue.
    queues.isBusy = [this](TerminalQueues::Key key) { return m_ks740.isTransferring(key); };
    // A step starts only when the terminal's socket takes a whole answer at once: a terminal that
    // reads slowly waits parked, not in a worker's send.
    queues.hasRoom = [this](TerminalQueues::Key key) { return m_ks740.hasRoom(key, kAnswerStepBytes); };
    // Both room checks use the same 139264-byte (136 KiB) threshold.
    queues.watchRoom = [this](TerminalQueues::Key key) { return m_ks740.watchRoom(key, kAnswerStepBytes); };
    // Each superseded scan is counted under its library in the metrics.
    queues.onSuperseded = [](TerminalQueues::Key) { EngineMetrics::scanSuperseded(EngineMetrics::Library::Ks740); };
    m_answerQueues = std::make_unique<TerminalQueues>(*m_scheduler, std::move(queues));
    // A dedicated thread waits on the link for terminals whose socket has room again and unparks
    // that terminal's queue.
    m_roomWaiter = std::make_unique<RoomWaiter>(
        "varnel-room", [this](int timeoutMs) { return m_ks740.nextRoom(timeoutMs); },
        [this](int terminalId) { m_answerQueues->unpark(TerminalQueues::ks740Key(terminalId)); });
    if (m_driver) {
        // ks710mgr terminals get workers of their own: a KV750 answer holds its worker until the
        // terminal confirms the picture (up to 5 s), and KV740 answers must never queue behind that.
        m_driverScheduler = answerWorkers(workerCount, workerCount);
        TerminalQueues::Options driverQueues;
        // Driver queue keys are turned back into the driver's terminal number by subtracting
        // driverKey(0); these queues get no room checks, so they never park.
        driverQueues.isBusy = [this](TerminalQueues::Key key) {
            return m_driver->isTransferring(key - TerminalQueues::driverKey(0));
        };
        driverQueues.onSuperseded = [](TerminalQueues::Key) {
            EngineMetrics::scanSuperseded(EngineMetrics::Library::Driver);
        };
        m_driverAnswerQueues = std::make_unique<TerminalQueues>(*m_driverScheduler, std::move(driverQueues));
    }
    // The queue depth gauge sums both queues; it reads m_answerQueues, so stop() clears it before
    // those queues go.
    EngineMetrics::instance().setAnswerQueueDepth([this] {
        return static_cast<int>(m_answerQueues->queuedEvents()
                                + (m_driverAnswerQueues ? m_driverAnswerQueues->queuedEvents() : 0));
    });
    m_keyPress = std::make_unique<KeyPressAnswer>(m_ks740);
    // An answer object given through setAnswers before start() is kept; otherwise the product
    // answers serve.
    if (!m_answers)
        m_answers = m_productAnswers.get();
    m_pollLoop = std::make_unique<PollLoop>(PollLoop::Parts{m_ks740, m_driver, m_queues, m_terminalList,
                                                            m_settingsStore, *m_logRows, *m_answerQueues,
                                                            m_driverAnswerQueues.get(), *m_answers,
                                                            *m_keyPress,
                                                            recordAnswerAdverts(m_advertSchedule->shownSink()),
                                                            [this](const TerminalPresence::Scan &scan) {
                                                                m_console->presence().scanAnswered(scan);
                                                            }});
    // Language and inbox are handed over before start(), so the poll thread begins with them set.
    m_pollLoop->setLanguage(m_language);
    m_pollLoop->setInbox(m_inbox.get());
    connect(m_pollLoop.get(), &PollLoop::terminalMenuEnabled, this, &Engine::terminalMenuEnabled);
    // The poll thread only hands the number over; the job is queued here.
    connect(m_pollLoop.get(), &PollLoop::advertListRequested, m_advertActions.get(),
            &AdvertActions::terminalAskedForAdverts, Qt::QueuedConnection);
    // The poll loop runs before the schedules are loaded; a schedule problem does not stop start()
    // from succeeding.
    m_pollLoop->start();
    QString scheduleProblem;
    // The || short-circuits: when the groups fail to load, the advert schedule is not loaded at
    // all.
    if (!m_terminalGroups->load(&scheduleProblem) || !m_advertSchedule->load(&scheduleProblem))
        m_queues.appendLogLine(scheduleProblem); // the damaged file is reported; nothing is scheduled from it
    m_advertSchedule->start();
    m_timer2.start();
    m_tmTeclado.start();
    m_timerRefreshProd.start();
    // Set last, so only a start that got this far is torn down by stop().
    m_isStarted = true;
    return true;
}

void Engine::stop()
{
    // Does nothing unless start() completed, which also makes the destructor's call harmless.
    if (!m_isStarted)
        return;
    m_isStarted = false;
    // Schedules and timers stop first so nothing new is queued while the rest winds down.
    m_advertSchedule->stop();
    m_timer2.stop();
    m_tmTeclado.stop();
    m_timerRefreshProd.stop();
    m_jobs->stop();     // queued jobs end cancelled, running ones after their step
    m_pollLoop->stop(); // no new answers from here on
    // Cleared before the queues stop, because the gauge callback dereferences them.
    EngineMetrics::instance().setAnswerQueueDepth({});
    // The room waiter unparks queues, so it is destroyed before they are stopped.
    m_roomWaiter.reset();
    m_answerQueues->stop();
    if (m_driverAnswerQueues)
        m_driverAnswerQueues->stop();
    bool isDatabaseHung = false;
    // The driver scheduler is null when there is no driver and is skipped.
    for (StepScheduler *scheduler : {m_scheduler.get(), m_driverScheduler.get()}) {
        // A scheduler that stops within kStopGrace needs nothing more.
        if (!scheduler || scheduler->stop(kStopGrace))
            continue;
        // A step is still in a send to a terminal that stopped reading, or waits for a database
        // server that hangs: closing the connections ends either wait, so shutdown never waits on
        // a peer. (A picture's confirmation wait ends on its own within 5 s.)
        isDatabaseHung = m_dataSources->abandonWaits() || isDatabaseHung;
        m_ks740.kv_finishserver();
        // After closing connections and finishing the server a second grace period is given; a
        // step still running after that is abandoned.
        if (!scheduler->stop(kStopGrace))
            scheduler->abandon();
    }
    // The log writer's statements end by their deadline; with a server known to hang, at once (its
    // rows are then given up with one line).
    if (isDatabaseHung)
        m_dataSources->abandonWaits();
    m_logRows->stop();
}

void Engine::loadSettingsFile()
{
    // A file that is missing or broken as a whole gives one line, and the per-value errors are
    // then suppressed; notices are kept either way.
    const SettingsRepository file(m_options.dataDir);
    // One line for a file that is missing or broken as a whole, and one per refused value.
    QStringList lines;
    const QString problem = file.problem();
    if (!problem.isEmpty())
        lines << problem;
    for (const SettingsOutcome &outcome :
         {file.LoadGeneralSettings(m_settings), file.LoadGeneralDatabaseSettings(m_settings),
          file.LoadProductDatabaseSettings(m_settings)}) {
        if (!outcome.ok() && problem.isEmpty())
            lines << outcome.error;
        lines << outcome.notices;
    }
    // The file's exposure is read before migrateAndLoad runs on it.
    const DatabaseSecrets::Exposure exposure = DatabaseSecrets::exposure(file.path());
    // Passwords left in BD.ini by older versions move to the secret store.
    lines << m_databaseSecrets->migrateAndLoad(file, m_settings);
    if (exposure.isExposed)
        lines << DatabaseSecrets::exposureWarning(file.path(), exposure);
    // The same text from several loads is logged once.
    lines.removeDuplicates();
    for (const QString &line : std::as_const(lines))
        m_queues.appendLogLine(EventLog::statusLine(EventLog::timestamp(QDateTime::currentDateTime()), line));
}

void Engine::applyDatabaseSettings(const Settings &candidate, DatabaseSide side)
{
    Settings &s = m_settings;
    // Only one side's keys are copied from the candidate; everything else in m_settings is left as
    // it was.
    if (side == DatabaseSide::General) {
        s.Alias = candidate.Alias;
        s.User = candidate.User;
        s.Password = candidate.Password;
        s.TbLog = candidate.TbLog;
        s.ckHabLog = candidate.ckHabLog;
        s.TbAdv = candidate.TbAdv;
        s.ckHabAdv = candidate.ckHabAdv;
        s.ckTxtAdv = candidate.ckTxtAdv;
        s.TbCard = candidate.TbCard;
        s.ckHabCard = candidate.ckHabCard;
        s.ckTxtCard = candidate.ckTxtCard;
        s.TbPre = candidate.TbPre;
        s.ckHabPre = candidate.ckHabPre;
        s.ckTxtPre = candidate.ckTxtPre;
        // TrueODBC is only ever switched on here, never off.
        if (DatabaseSetup::usesGeneralDatabase(candidate))
            s.TrueODBC = true;
    } else {
        s.DataBaseProdType = candidate.DataBaseProdType;
        s.AliasProd = candidate.AliasProd;
        s.TbProd = candidate.TbProd;
        s.UserProd = candidate.UserProd;
        s.PasswordProd = candidate.PasswordProd;
        s.SELECT = candidate.SELECT;
        s.productViewSelect = candidate.productViewSelect;
        // The current product table follows TbProd, and the product button is enabled exactly when
        // a product alias is set.
        s.currentProductTable = candidate.TbProd;
        s.btOpProdEnabled = !candidate.AliasProd.isEmpty();
    }
    publishSettings();
    // Before start() the values are only published; tables and connections are set up later by
    // start() itself.
    if (!m_isStarted)
        return;
    setUpTxtTables();
    connectDataSources();
    emit productsRefreshed();
    m_queues.appendStatusText(m_language->message(LanguageTable::MessageSlot::bdatualiza));
}

void Engine::reloadConfiguration()
{
    // Does nothing before start().
    if (!m_isStarted)
        return;
    // Resetting first means a key removed from the file reverts to its default instead of keeping
    // the old value.
    m_settings = Settings(); // keys missing from the file fall back to their defaults, as at start-up
    loadSettingsFile();
    m_console->readSettings();
    publishSettings();
    loadLanguage();
    setUpTxtTables();
    connectDataSources();
    refreshProducts();
    // Pictures replaced in bulk (even with their old size and time) are converted anew.
    m_screenImages->pictures().clear();
    // Groups and schedules edited by hand take effect now; a damaged file leaves what was in force.
    QString scheduleProblem;
    // The || short-circuits: a groups file that fails to load leaves the schedule unreloaded too.
    if (!m_terminalGroups->load(&scheduleProblem) || !m_advertSchedule->reload(&scheduleProblem))
        m_queues.appendLogLine(scheduleProblem + QStringLiteral("; the groups and schedules in force are kept"));
    m_queues.appendLogLine(EventLog::statusLine(EventLog::timestamp(QDateTime::currentDateTime()),
                                                QStringLiteral("Configuration read again from BD.ini")));
}

void Engine::refreshTerminalList()
{
    // Driver terminals are included only while the driver server started successfully.
    m_terminalList.rebuild(m_ks740, m_isDriverServing ? m_driver : nullptr);
    emit terminalListRebuilt();
}

void Engine::reenableKeyboards()
{
    const auto table = m_terminalList.ks740Table();
    // The count is clamped to 0..256 before use: 300 becomes 256 and -1 becomes 0.
    m_keyPress->reenableKeyboards(table->ids, qBound(0, table->count, 256));
}

bool Engine::loadTxtTable(TxtTable &table, const char *fileName, bool quiet)
{
    QString error;
    const TxtTable::LoadStatus status = table.load(QDir(m_options.dataDir).filePath(QLatin1String(fileName)), &error);
    // Returns true only for a loaded table; quiet suppresses the success status text, as the
    // periodic product refresh uses it.
    switch (status) {
    case TxtTable::LoadStatus::Loaded:
        if (!quiet)
            m_queues.appendStatusText(m_language->message(LanguageTable::MessageSlot::bdatualiza));
        return true;
    // A table too large gives the operator two messages: the size message and the database
    // failure.
    case TxtTable::LoadStatus::TooLarge:
        emit operatorMessage(m_language->message(LanguageTable::MessageSlot::filesize));
        emit operatorMessage(m_language->message(LanguageTable::MessageSlot::FAILBD));
        break;
    case TxtTable::LoadStatus::Unreadable: emit operatorMessage(error); break;
    }
    return false;
}

void Engine::setUpTxtTables()
{
    // Each table is loaded only when its feature and its text-file option are both on; adverts
    // load both the 750 and 740 files.
    if (m_settings.ckHabCard && m_settings.ckTxtCard)
        loadTxtTable(*m_cardTable, TxtTable::kCardFile, false);
    if (m_settings.ckHabPre && m_settings.ckTxtPre)
        loadTxtTable(*m_preImageTable, TxtTable::kPreImageFile, false);
    if (m_settings.ckHabAdv && m_settings.ckTxtAdv) {
        loadTxtTable(*m_advert750Table, TxtTable::kAdvert750File, false);
        loadTxtTable(*m_advert740Table, TxtTable::kAdvert740File, false);
    }
    if (m_settings.DataBaseProdType == ProductLookup::TxtFile)
        loadTxtTable(*m_productTable, TxtTable::kProductFile, false);
}

void Engine::connectDataSources()
{
    // Cleared first, so a side that fails any check below ends with an empty alias.
    m_generalAlias.clear();
    m_productAlias.clear();
    const QString notFound = m_language->message(LanguageTable::MessageSlot::aliasnotfound);
    const bool isAliasKind = m_settings.DataBaseProdType == ProductLookup::AliasTable;
    // Returns true once the alias exists in the registry, even if opening the connection then
    // fails; the missing-alias messages are shown only when products come from an alias table, for
    // either side.
    auto connectSide = [&](const QString &alias, const QString &user, const QString &password, const char *purpose,
                           bool connects) {
        if (alias.isEmpty()) {
            if (isAliasKind)
                emit operatorMessage(QStringLiteral("Alias ") + notFound);
            return false;
        }
        if (!m_dataSources->find(alias)) {
            if (isAliasKind)
                emit operatorMessage(QStringLiteral("Alias  ") + alias + QLatin1Char(' ') + notFound);
            return false;
        }
        if (connects) {
            // This thread's connection, for the grids; the answer workers open their own.
            QString error;
            if (!m_dataSources->open(alias, user, password, QLatin1String(purpose), &error).isOpen())
                emit operatorMessage(error);
        }
        return true;
    };
    // The general side always opens a connection on this thread.
    if (connectSide(m_settings.Alias, m_settings.User, m_settings.Password, CardAnswers::kPurpose, true))
        m_generalAlias = m_settings.Alias;
    const bool isTxt = m_settings.DataBaseProdType == ProductLookup::TxtFile;
    // With products from a text file, the product alias is still recorded if it exists, but no
    // connection is opened.
    if (connectSide(m_settings.AliasProd, m_settings.UserProd, m_settings.PasswordProd, ProductLookup::kPurpose,
                    !isTxt))
        m_productAlias = m_settings.AliasProd;
    // The lookup is prepared whatever happened above; a problem is logged and the operator also
    // sees the database failure message.
    const QString problem = m_productLookup->prepare(m_settings);
    if (!problem.isEmpty()) {
        m_queues.appendLogLine(problem);
        emit operatorMessage(m_language->message(LanguageTable::MessageSlot::FAILBD));
    }
}

void Engine::refreshProducts()
{
    // A text-file product table is reloaded quietly; every other kind has its lookup prepared
    // again, and the view is told in both cases.
    if (m_settings.DataBaseProdType == ProductLookup::TxtFile) {
        loadTxtTable(*m_productTable, TxtTable::kProductFile, true);
    } else {
        // Workers drop their statements and connections and open them afresh on their next lookup.
        const QString problem = m_productLookup->prepare(m_settings);
        if (!problem.isEmpty())
            m_queues.appendLogLine(problem);
    }
    emit productsRefreshed();
}
