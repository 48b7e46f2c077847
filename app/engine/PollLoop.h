#pragma once

#include "engine/TerminalPresence.h"

#include "core/Ks740Link.h"
#include "core/LanguageTable.h"
#include "core/Settings.h"
#include "core/TerminalConfiguration.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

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
class TerminalQueues;

// The poll thread ("varnel-poll"): one pass fetches every event of both terminal libraries and
// hands it on; answers run as steps on the answer workers (one queue per terminal connection),
// screens are fed through the queues and the queued signals below. Between passes the thread waits for a KS740 event
// for at most 10 ms, so a scan starts its pass at once while ks710mgr events keep a 10 ms rhythm.
//
// start(), stop(), setLanguage(): the engine's thread. The pass: the poll thread only.
class PollLoop : public QObject
{
    Q_OBJECT

public:
    using SettingsSnapshot = std::shared_ptr<const Settings>;

    // An answer's advert reached the terminal (library "ks740"/"ks710mgr", id, file); any answer worker.
    using AdvertShownSink = std::function<void(const QString &library, int terminal, const QString &item)>;

    struct Parts
    {
        Ks740Link &ks740;
        DriverLink *driver; // null when ks710mgr is not loaded
        EngineQueues &queues;
        TerminalList &terminals;
        SettingsStore &settings;
        LogRowWriter &logRows;
        TerminalQueues &answerQueues;        // KS740 terminals
        TerminalQueues *driverAnswerQueues; // ks710mgr terminals; null when driver is null
        TerminalAnswers &answers;
        KeyPressAnswer &keyPress;
        AdvertShownSink advertShown;
        // Told each scan once its answer is out (or it was logged unanswered), on the answer worker.
        std::function<void(const TerminalPresence::Scan &scan)> scanAnswered{};
    };

    explicit PollLoop(Parts parts, QObject *parent = nullptr);
    ~PollLoop() override;

    void setLanguage(std::shared_ptr<const LanguageTable> language);
    void start();
    // Ends the thread after its current pass and joins it.
    void stop();

    // One pass; public so tests can drive it step by step without the thread. True when it handled
    // an event: the next pass then starts at once, since more may be waiting.
    bool pollOnce();

    // Product data source ready: a product alias, or the TXT source chosen.
    static bool isProductSourceReady(const Settings &settings);
    // The barcode as looked up: the bytes without carriage returns and line feeds.
    static QString barcodeText(const QByteArray &bytes);

    static constexpr int kPassWaitMs = 10;
    // Barcodes one pass takes at most (a terminal's store holds 16).
    static constexpr std::size_t kBarcodesPerPass = 256;
    // How often the pass looks whether a terminal with answers in flight is still the same connection.
    static constexpr std::chrono::milliseconds kConnectionCheck{10};

    // Menu entries of the terminal pop-up menu the pass enables once a terminal is selected.
    std::atomic<bool> isTerminalMenuEnabled{false};
    std::atomic<bool> isMediaListReceived{false};
    // Asks a ks710mgr terminal for its configuration records; the passes collect them one by one
    // and report each with configurationReceived. Any thread.
    void requestDriverConfiguration(int terminal);
    bool isDriverConfigPending() const { return m_driverChainStep.load() > 0; }
    // That terminal's receive is over: its chain no longer waits for records. Any thread.
    void endDriverConfiguration(int terminal);
    // Operator jobs wait here for records, replies (with their value) and acknowledgements of their
    // own terminal; before start().
    void setInbox(TerminalInbox *inbox) { m_inbox = inbox; }

signals:
    void displayTimeReceived(int terminalId, int seconds); // reply 42: tbTempEx
    void mediaListArrived(int terminalId);                 // reply 98
    void driverAcknowledged(int code);                     // 370, 374, 378: indicator shapes go green
    void advertListRequested(int terminal);                // 392: a ks710mgr terminal asks for adverts
    void configurationReceived(const TerminalConfiguration &configuration);
    // Once, when a pass first sees a selected terminal (isTerminalMenuEnabled turns true).
    void terminalMenuEnabled();

private:
    void run();
    bool pollKs740Barcode(const SettingsSnapshot &settings, const LanguageTable &language);
    // Hands an answered scan to the console, with the time from its read to its answer's end.
    void tellScan(bool isKs740, int terminal, const QString &barcode, const QString &description,
                  std::int64_t arrivedNs) const;
    void takeKs740Barcode(const Ks740Link::Barcode &read, bool isNewest, const SettingsSnapshot &settings,
                          const LanguageTable &language);
    bool pollKs740Replies();
    bool pollDriverBarcode(const SettingsSnapshot &settings, const LanguageTable &language);
    bool pollCard(const SettingsSnapshot &settings, const LanguageTable &language);
    bool pollKeyPress(const SettingsSnapshot &settings, const LanguageTable &language);
    bool pollDriverAcknowledgements();
    bool pollKs740Configuration();
    bool pollDriverConfiguration();
    QString driverTerminalIp(int terminal) const;
    // Remembers who holds the id now; false when the connection an event came from (0: any) no
    // longer holds it (its event is not answered). A newcomer on a watched id drops the leaver's answers.
    bool watchKs740(int terminalId, int connection);
    bool watchDriver(int terminal, int connection);
    // Drops the queued answers of every watched terminal whose connection ended.
    void checkConnections();

    // What identifies a connection behind an id: a different terminal (or none) means it ended. The
    // connection number says it alone; model and ident stand in where a library has none.
    struct Holder
    {
        int connection = 0;
        int model = 0;
        unsigned ident = 0;
        bool operator==(const Holder &) const = default;
    };
    Holder ks740Holder(int terminalId);
    Holder driverHolder(int terminal);
    std::unordered_map<int, Holder> m_ks740Holders;  // poll thread only
    std::unordered_map<int, Holder> m_driverHolders; // poll thread only
    std::chrono::steady_clock::time_point m_nextConnectionCheck{};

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
