#pragma once

#include "core/LanguageTable.h"
#include "core/Settings.h"
#include "core/TerminalConfiguration.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

class AnswerLanes;
class DriverLink;
class EngineQueues;
class EventLog;
class KeyPressAnswer;
class Ks740Link;
class LogRowWriter;
class SettingsStore;
class TerminalAnswers;
class TerminalInbox;
class TerminalList;

// The poll thread ("varnel-poll"): one pass fetches every event of both terminal libraries and
// hands it on; answers run on the answer lanes, screens are fed through the queues and the queued
// signals below. Between passes the thread waits for a KS740 event for at most 10 ms, so a scan
// starts its pass at once while ks710mgr events keep a 10 ms rhythm.
//
// start(), stop(), setLanguage(): the engine's thread. The pass: the poll thread only.
class PollLoop : public QObject
{
    Q_OBJECT

public:
    using SettingsSnapshot = std::shared_ptr<const Settings>;

    struct Parts {
        Ks740Link &ks740;
        DriverLink *driver;  // null when ks710mgr is not loaded
        EngineQueues &queues;
        TerminalList &terminals;
        SettingsStore &settings;
        LogRowWriter &logRows;
        AnswerLanes &lanes;
        TerminalAnswers &answers;
        KeyPressAnswer &keyPress;
    };

    explicit PollLoop(Parts parts, QObject *parent = nullptr);
    ~PollLoop() override;

    void setLanguage(std::shared_ptr<const LanguageTable> language);
    void start();
    // Ends the thread after its current pass and joins it.
    void stop();

    // One pass; public so tests can drive it step by step without the thread. True when it handled
    // an event: the next pass then starts at once, since more may be waiting.
    bool tmRecGeralTimer();

    // Product data source ready: a product alias, or the TXT source chosen.
    static bool isProductSourceReady(const Settings &settings);
    // The barcode as looked up: the bytes without carriage returns and line feeds.
    static QString barcodeText(const QByteArray &bytes);

    static constexpr int kPassWaitMs = 10;

    // Menu entries of the terminal pop-up menu the pass enables once a terminal is selected.
    std::atomic<bool> isTerminalMenuEnabled{false};
    std::atomic<bool> isMediaListReceived{false};
    // Asks a ks710mgr terminal for its configuration records; the passes collect them one by one
    // and report each with configurationReceived. Any thread.
    void requestDriverConfiguration(int terminal);
    bool isDriverConfigPending() const { return m_driverChainStep.load() > 0; }
    // Operator jobs wait here for records, replies (with their value) and acknowledgements of their
    // own terminal; before start().
    void setInbox(TerminalInbox *inbox) { m_inbox = inbox; }

signals:
    void displayTimeReceived(int terminalId, int seconds);  // reply 42: tbTempEx
    void mediaListArrived(int terminalId);                  // reply 98
    void driverAcknowledged(int code);                      // 370, 374, 378: indicator shapes go green
    void advertListRequested(int terminal);                 // 392: a ks710mgr terminal asks for adverts
    void configurationReceived(const TerminalConfiguration &configuration);
    // Once, when a pass first sees a selected terminal (isTerminalMenuEnabled turns true).
    void terminalMenuEnabled();

private:
    void run();
    bool pollKs740Barcode(const SettingsSnapshot &settings, const LanguageTable &language);
    bool pollKs740Replies();
    bool pollDriverBarcode(const SettingsSnapshot &settings, const LanguageTable &language);
    bool pollCard(const SettingsSnapshot &settings, const LanguageTable &language);
    bool pollKeyPress(const SettingsSnapshot &settings, const LanguageTable &language);
    bool pollDriverAcknowledgements();
    bool pollKs740Configuration();
    bool pollDriverConfiguration();
    QString driverTerminalIp(int terminal) const;

    Parts m_parts;
    std::thread m_thread;
    std::atomic<bool> m_stopFlag{false};
    // The ks710mgr receive chain: 0 idle, 1..4 the record awaited next.
    std::atomic<int> m_driverChainStep{0};
    std::atomic<int> m_driverChainTerminal{-1};
    TerminalInbox *m_inbox = nullptr;
    void postToInbox(bool isDriver, int terminal, int kind, int code, int value,
                     const TerminalConfiguration *configuration = nullptr);
    mutable std::mutex m_languageMutex;
    std::shared_ptr<const LanguageTable> m_language;
};
