/*
 * Starts and stops the answer path. start() checks the data folder and makes it current, then
 * starts the KS740 server and the driver library. It then loads data sources, settings and
 * language, and finally builds the log writer, lanes, key-press answer and poll loop, which holds
 * references to all of them. Two Qt timers rebuild the terminal list every 3 s and poll keys every
 * 100 ms. stop() halts the timers and the poll loop before the lanes and log writer, so no new
 * answer reaches a stopped part.
 */
#include "Engine.h"

#include "AnswerLanes.h"
#include "DataFolder.h"
#include "DataSourceRegistry.h"
#include "DriverLink.h"
#include "EchoAnswers.h"
#include "KeyPressAnswer.h"
#include "Ks740Link.h"
#include "LogRowWriter.h"
#include "PollLoop.h"
#include "SettingsFile.h"

#include <QDateTime>
#include <QDir>

namespace {
constexpr int kTerminalListIntervalMs = 3000;
constexpr int kKeyboardIntervalMs = 100;
} // namespace

Engine::Engine(Options options, Ks740Link &ks740, DriverLink *driver, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_ks740(ks740)
    , m_driver(driver)
    , m_language(std::make_shared<LanguageTable>())
{
    m_timer2.setInterval(kTerminalListIntervalMs);
    connect(&m_timer2, &QTimer::timeout, this, &Engine::Timer2Timer);
    m_tmTeclado.setInterval(kKeyboardIntervalMs);
    connect(&m_tmTeclado, &QTimer::timeout, this, &Engine::tmTecladoTimer);
}

// Stopping first ends the poll loop and lanes in their required order before the owned members are
// destroyed.
Engine::~Engine() { stop(); }

// Takes effect only before start(). The poll loop is built with a reference to the answers, so a
// later call does not reach it.
void Engine::setAnswers(TerminalAnswers *answers) { m_answers = answers; }

void Engine::publishSettings() { m_settingsStore.publish(m_settings); }

void Engine::loadLanguage()
{
    // A fresh table is filled and then swapped in, so anyone still holding the previous shared
    // pointer keeps a complete table.
    auto language = std::make_shared<LanguageTable>();
    const QString path = QDir(m_options.dataDir).filePath(m_settings.language);
    // Both steps always run, and every non-empty problem text is reported; an empty text means
    // that step succeeded.
    for (const QString &problem : {language->ApplyLanguage(path), language->LoadMessages(path)})
        if (!problem.isEmpty())
            emit operatorMessage(problem);
    m_language = language;
    // Before start() there is no poll loop yet; it gets the table when start() creates it.
    if (m_pollLoop)
        m_pollLoop->setLanguage(m_language);
}

bool Engine::start(QString *error)
{
    // A second start() does nothing and reports success.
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
    if (!m_ks740.StartServerKV740()) {
        // The port shown comes from KS740_PORT, or 16510 when the variable is empty or unset.
        const QByteArray port = qgetenv("KS740_PORT");
        *error = QStringLiteral("cannot listen for KS740 terminals on TCP port %1")
                     .arg(port.isEmpty() ? QStringLiteral("16510") : QString::fromLatin1(port));
        return false;
    }
    if (m_driver)
        m_driver->vInitialize();

    // The data sources and log writer report diagnostics through this, as timestamped status lines
    // in the queued log.
    auto diagnostics = [this](const QString &line) {
        m_queues.appendLogLine(EventLog::statusLine(EventLog::timestamp(QDateTime::currentDateTime()), line));
    };
    m_dataSources = std::make_unique<DataSourceRegistry>(m_options.dataDir, diagnostics);
    for (const QString &problem : m_dataSources->reload())
        emit operatorMessage(problem);

    const SettingsFile file(QDir(m_options.dataDir).filePath(QString::fromLatin1(SettingsFile::kFileName)));
    // A failed load is reported with its notices, and start-up continues with whatever the
    // settings hold.
    for (const SettingsOutcome &outcome : {file.LoadGeneralSettings(m_settings), file.LoadGeneralDatabaseSettings(m_settings),
                                           file.LoadProductDatabaseSettings(m_settings)}) {
        if (!outcome.ok())
            emit operatorMessage(outcome.error);
        for (const QString &notice : outcome.notices)
            emit operatorMessage(notice);
    }
    publishSettings();
    // The language is loaded after the settings because its file name comes from
    // m_settings.language.
    loadLanguage();

    // A driver that does not serve is not fatal: only a message is shown, and m_isDriverServing
    // stays false, so the terminal list leaves driver terminals out.
    if (m_driver && m_driver->kv_startserver()) {
        m_isDriverServing = true;
        m_queues.appendLogLine(m_language->message(LanguageTable::MessageSlot::serverstartok));
    } else {
        emit operatorMessage(m_language->message(LanguageTable::MessageSlot::serverstarfail));
    }

    m_logRows = std::make_unique<LogRowWriter>(*m_dataSources, diagnostics);
    m_lanes = std::make_unique<AnswerLanes>(m_options.laneCount);
    m_keyPress = std::make_unique<KeyPressAnswer>(m_ks740);
    if (!m_answers) {
        m_echoAnswers = std::make_unique<EchoAnswers>(m_ks740, m_driver);
        m_answers = m_echoAnswers.get();
    }
    // Every part passed here must already exist; the poll loop uses them until stop().
    m_pollLoop = std::make_unique<PollLoop>(PollLoop::Parts{m_ks740, m_driver, m_queues, m_terminalList,
                                                            m_settingsStore, *m_logRows, *m_lanes, *m_answers,
                                                            *m_keyPress});
    m_pollLoop->setLanguage(m_language);
    m_pollLoop->start();
    m_timer2.start();
    m_tmTeclado.start();
    m_isStarted = true;
    return true;
}

void Engine::stop()
{
    if (!m_isStarted)
        return;
    m_isStarted = false;
    // The timers stop first, so no list rebuild or key poll runs while the parts behind them shut
    // down.
    m_timer2.stop();
    m_tmTeclado.stop();
    m_pollLoop->stop();  // no new answers from here on
    m_lanes->stop();
    m_logRows->stop();
}

void Engine::btUpDateTermClick() { Timer2Timer(); }

void Engine::Timer2Timer()
{
    // The driver is offered only while its server runs.
    m_terminalList.rebuild(m_ks740, m_isDriverServing ? m_driver : nullptr);
    emit terminalListRebuilt();
}

void Engine::tmTecladoTimer()
{
    const auto table = m_terminalList.ks740Table();
    // The count is clamped to 0..256, so a table reporting 300 terminals is read as 256 and a
    // negative count as 0.
    m_keyPress->tmTecladoTimer(table->ids, qBound(0, table->count, 256));
}
