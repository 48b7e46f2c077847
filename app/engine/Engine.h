#pragma once

#include "core/EventLog.h"
#include "core/LanguageTable.h"
#include "core/Settings.h"
#include "core/SettingsOutcome.h"
#include "core/SettingsStore.h"
#include "core/TerminalConfiguration.h"
#include "content/PictureCache.h"
#include "engine/EngineQueues.h"
#include "engine/TerminalList.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

class AdvertActions;
class AdvertSchedule;
class TerminalGroups;
class CardAnswers;
class ComposerBackground;
class ConsoleHub;
class DataSourceRegistry;
class DatabaseActions;
class DatabaseSecrets;
class ImageFileCopier;
class JobActions;
class ComposerActions;
class JobRunner;
class ReportActions;
class RoomWaiter;
class ProductAnswers;
class ProductLookup;
class ScreenImages;
class TxtTable;
class DriverLink;
class FontActions;
class KeyPressAnswer;
class Ks740Link;
class LogRowWriter;
class MediaActions;
class PollLoop;
class StepScheduler;
class TerminalAnswers;
class TerminalQueues;
class RoomWaiter;
class TerminalInbox;
class TerminalSettings;

// The application without its window: both terminal libraries, the settings, the language, the
// data sources, the queues, the poll thread and the answer workers, and the timers' work. The window and
// the headless service both drive one Engine.
//
// Lives on the thread that creates it (the GUI thread); start() and stop() are called there.
class Engine : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString dataDir;
        // Answer workers: answers are short steps, their waits are deadlines, so a few threads
        // serve every terminal. As many again serve the ks710mgr terminals when it is loaded. Each
        // worker holds at most one connection to a product source.
        int workerCount = defaultWorkerCount();
        // Connect and statement timeout of every data source; 0 keeps the built-in default.
        std::chrono::milliseconds databaseTimeout{0};
        // Memory for pictures converted for the terminals' screens (least recently used go first).
        qint64 pictureCacheBytes = PictureCache::kDefaultMaxBytes;
    };
    // The number of cores, at least 4.
    static int defaultWorkerCount();
    // How long stop() lets running answer steps finish before it closes the terminal connections
    // that keep them in a send.
    static constexpr std::chrono::milliseconds kStopGrace{2000};

    Engine(Options options, Ks740Link &ks740, DriverLink *driver, QObject *parent = nullptr);
    ~Engine() override;

    // The creation sequence. False with a reason when the terminals cannot be served at all
    // (the KS740 port cannot be listened on, or the data folder cannot be used).
    bool start(QString *error);
    // Why a terminal port could not be listened on, and the two ways out, for the operator.
    static QString portTakenText(const char *terminals, const char *variable, int defaultPort);
    // Stops the poll thread before anything it touches goes, then the answer workers (no step runs
    // after this) and the log writer.
    void stop();

    // Replaces the built-in answer (the product answers plug in here); before start().
    void setAnswers(TerminalAnswers *answers);

    const QString &dataDir() const { return m_options.dataDir; }
    EngineQueues &queues() { return m_queues; }
    EventLog &eventLog() { return m_eventLog; }
    TerminalList &terminalList() { return m_terminalList; }
    SettingsStore &settingsStore() { return m_settingsStore; }
    // The settings the operator edits (GUI thread); publishSettings() hands a copy to the others.
    Settings &settings() { return m_settings; }
    void publishSettings();
    // Publishes the settings and writes their general part to BD.ini (the Default page's "Record",
    // closing the window). The outcome carries the error and notices for the operator.
    SettingsOutcome saveGeneralSettings();
    // Reads the general part of BD.ini back over the settings and publishes them ("Received").
    SettingsOutcome reloadGeneralSettings();
    const LanguageTable &language() const { return *m_language; }
    void loadLanguage();
    DataSourceRegistry &dataSources() { return *m_dataSources; }
    Ks740Link &ks740() { return m_ks740; }
    DriverLink *driver() { return m_driver; }
    PollLoop &pollLoop() { return *m_pollLoop; }
    // The browser console's events, terminal presence and alerts.
    ConsoleHub &console() { return *m_console; }
    KeyPressAnswer &keyPress() { return *m_keyPress; }
    LogRowWriter &logRows() { return *m_logRows; }
    TerminalQueues &answerQueues() { return *m_answerQueues; }
    int workerCount() const { return m_options.workerCount; }
    bool isDriverServing() const { return m_isDriverServing; }
    // Operator actions as jobs on their own workers; the runner exists from construction on.
    JobRunner &jobs() { return *m_jobs; }
    JobActions &jobActions() { return *m_jobActions; }
    // Advert lists and pre-images (jobs too).
    AdvertActions &adverts() { return *m_advertActions; }
    // KV760-M stored media and playlists (jobs too).
    MediaActions &media() { return *m_mediaActions; }
    // Terminal groups and the advert lists scheduled for them by time of day.
    TerminalGroups &terminalGroups() { return *m_terminalGroups; }
    AdvertSchedule &advertSchedule() { return *m_advertSchedule; }

    // Database passwords, out of BD.ini. The window may give the store a desktop keyring before
    // start(); the service never does.
    DatabaseSecrets &databaseSecrets() { return *m_databaseSecrets; }
    // The database pages' and the SELECT builder's actions; from start() on.
    DatabaseActions &databaseActions() { return *m_databaseActions; }
    enum class DatabaseSide { General, Product };
    // A database Send's settings taken over (after its job wrote the files): the side's keys into
    // the settings, published, the TXT tables and data sources set up again. A lookup already
    // running finishes on its connection; the next one uses the new source. Queues bdatualiza.
    void applyDatabaseSettings(const Settings &candidate, DatabaseSide side);

    ReportActions &reportActions() { return *m_reportActions; }

    ComposerActions &composerActions() { return *m_composerActions; }
    // Font uploads to KV760-M terminals and the Fonts folder's list (jobs too).
    FontActions &fonts() { return *m_fontActions; }

    // Network, options and maintenance of one terminal, as the job actions run them.
    TerminalSettings &terminalSettings() { return *m_terminalSettings; }

    // Rebuilds the connected-terminal list now (also every 3 s).
    void refreshTerminalList();

    // The TXT tables of the "BD" folder, as the grids show them.
    TxtTable &productTable() { return *m_productTable; }
    TxtTable &cardTable() { return *m_cardTable; }
    TxtTable &preImageTable() { return *m_preImageTable; }
    TxtTable &advert740Table() { return *m_advert740Table; }
    TxtTable &advert750Table() { return *m_advert750Table; }
    // Loads a table from its file; quiet = false queues the "data base brought up to date" status.
    bool loadTxtTable(TxtTable &table, const char *fileName, bool quiet);
    // Loads the TXT tables the settings use (start-up, database page applied).
    void setUpTxtTables();
    // Checks both aliases, connects the databases and prepares the product source (start-up and
    // after a connection page is confirmed).
    void connectDataSources();
    // The product refresh (every 9 minutes, and when the product page opens on a SELECT or
    // procedure source): reloads the product TXT table or makes every answer worker reconnect and prepare the
    // product source again, then emits productsRefreshed.
    void refreshProducts();
    // The service's SIGHUP: BD.ini read again, then the language, the TXT tables and the data
    // sources as at start-up, and the product refresh.
    void reloadConfiguration();

    ProductLookup &productLookup() { return *m_productLookup; }
    ProductAnswers &productAnswers() { return *m_productAnswers; }
    ScreenImages &screenImages() { return *m_screenImages; }
    // Null before start().
    PictureCache *pictureCache();
    ComposerBackground &composerBackground() { return *m_composerBackground; }
    ImageFileCopier &imageCopier() { return *m_imageCopier; }
    // The product and general aliases as connected; empty while not connected.
    QString productAlias() const { return m_productAlias; }
    QString generalAlias() const { return m_generalAlias; }

signals:
    void terminalListRebuilt();
    // The product data was reloaded: views of it read it again.
    void productsRefreshed();
    // The poll pass saw a selected terminal for the first time: the terminal pop-up menu's entries
    // may be enabled.
    void terminalMenuEnabled();
    // A message a window shows in a box; the headless service prints it.
    void operatorMessage(const QString &text);
    // A KS740 Wi-Fi record a receive job took apart from its address record (the address record
    // with its Wi-Fi part comes through the poll loop's configurationReceived).
    void ks740WifiReceived(const TerminalConfiguration &configuration);
    // An operator job has finished (its memo line is out): answers waiting for it can be given.
    void jobFinished(qint64 id);

private:
    void loadSettingsFile();
    void reenableKeyboards();

    Options m_options;
    Ks740Link &m_ks740;
    DriverLink *m_driver;
    Settings m_settings;
    SettingsStore m_settingsStore;
    std::shared_ptr<LanguageTable> m_language;
    EngineQueues m_queues;
    EventLog m_eventLog;
    TerminalList m_terminalList;
    std::unique_ptr<DataSourceRegistry> m_dataSources;
    std::unique_ptr<LogRowWriter> m_logRows;
    std::unique_ptr<StepScheduler> m_scheduler;
    std::unique_ptr<TerminalQueues> m_answerQueues;
    // The ks710mgr terminals' answers, on workers of their own; null without ks710mgr.
    std::unique_ptr<StepScheduler> m_driverScheduler;
    std::unique_ptr<TerminalQueues> m_driverAnswerQueues;
    // Hands KS740 terminals whose sockets have room again back to their queues.
    std::unique_ptr<RoomWaiter> m_roomWaiter;
    std::unique_ptr<KeyPressAnswer> m_keyPress;
    std::unique_ptr<TxtTable> m_productTable;
    std::unique_ptr<TxtTable> m_cardTable;
    std::unique_ptr<TxtTable> m_preImageTable;
    std::unique_ptr<TxtTable> m_advert740Table;
    std::unique_ptr<TxtTable> m_advert750Table;
    std::unique_ptr<ComposerBackground> m_composerBackground;
    std::unique_ptr<ScreenImages> m_screenImages;
    std::unique_ptr<ImageFileCopier> m_imageCopier;
    std::unique_ptr<ProductLookup> m_productLookup;
    std::unique_ptr<CardAnswers> m_cardAnswers;
    std::unique_ptr<ProductAnswers> m_productAnswers;
    TerminalAnswers *m_answers = nullptr;
    QString m_productAlias;
    QString m_generalAlias;
    // Outlive the poll loop and the job runner that use them.
    std::unique_ptr<TerminalInbox> m_inbox;
    std::unique_ptr<TerminalSettings> m_terminalSettings;
    std::unique_ptr<PollLoop> m_pollLoop;
    ConsoleHub *m_console = nullptr; // a child: outlives the threads that tell it
    std::unique_ptr<FontActions> m_fontActions; // its jobs' steps signal through it
    std::unique_ptr<JobRunner> m_jobs;
    std::unique_ptr<JobActions> m_jobActions;
    std::unique_ptr<DatabaseSecrets> m_databaseSecrets;
    std::unique_ptr<DatabaseActions> m_databaseActions;
    std::unique_ptr<AdvertActions> m_advertActions;
    std::unique_ptr<MediaActions> m_mediaActions;
    std::unique_ptr<TerminalGroups> m_terminalGroups;
    std::unique_ptr<AdvertSchedule> m_advertSchedule;
    std::unique_ptr<ReportActions> m_reportActions;
    std::unique_ptr<ComposerActions> m_composerActions;
    QTimer m_timer2;           // connected-terminal list, 3 s
    QTimer m_tmTeclado;        // keyboards back on, 100 ms
    QTimer m_timerRefreshProd; // product refresh, 9 min
    bool m_isDriverServing = false;
    bool m_isStarted = false;
};
