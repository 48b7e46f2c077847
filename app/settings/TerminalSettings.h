#pragma once

#include "core/EventLog.h"
#include "settings/NetworkSettings.h"
#include "settings/TerminalInbox.h"

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class DriverLink;
class Ks740Link;

// The terminal-settings actions as plans of named steps: network and Wi-Fi records, options, the
// KV760-M panel, restart/update/check. Everything is checked when the plan is made, so a refused
// action sends nothing; the steps then run on a job worker, pinned to the terminal the plan was made
// for. Each step returns a send result: above 0 done, anything else fails the step.
//
// Plans are made on the engine's thread; their steps run on one job worker.
class TerminalSettings
{
public:
    // Step results beside the libraries' own (0, -1, -2).
    static constexpr int kNoAnswer = -3;          // nothing came back in time
    static constexpr int kRefusedByTerminal = -4; // the terminal answered with a failure
    static constexpr int kChainBusy = -5;         // another ks710mgr receive kept the chain too long

    static constexpr int kModelKv740 = 740;
    static constexpr int kModelKv760M = 760;

    enum class Library { Ks740, Driver };
    enum class Maintenance { Restart, Update, Check };

    struct Timeouts
    {
        int answerMs = 5000;       // each record or reply asked for
        int acknowledgeMs = 10000; // ks710mgr maintenance acknowledgements
    };

    struct Sensor
    {
        bool enabled = false;
        bool active = false;
    };

    struct Options
    {
        std::optional<int> displayTime;
        std::optional<bool> keyboard, cardReader;
        std::optional<Sensor> sensor;
        std::optional<bool> audio;
        std::optional<int> volume, brightness;
    };

    struct Step
    {
        QString name;
        std::function<int()> run;
    };

    struct Plan
    {
        QString action;   // "network", "options", "restart" ...
        QString sentText; // memo text once every step succeeded
        std::vector<Step> steps;
        std::function<QJsonObject()> result; // what the job answers once done; may be empty
        std::vector<EventLog::EventKind> rows; // the log rows written once every step succeeded
        bool goesToTheEndOnceSent = false;     // no Cancel once the first step has run
        QString field;                       // a refusal: the field and why
        QString error;
        bool isAccepted() const { return field.isEmpty(); }
    };

    // requestDriverChain starts the ks710mgr receive chain that the poll pass carries on.
    TerminalSettings(Ks740Link &ks740, DriverLink *driver, TerminalInbox &inbox,
                     std::function<void(int terminal)> requestDriverChain);

    void setTimeouts(Timeouts timeouts) { m_timeouts = timeouts; }
    // Told when a ks710mgr receive is over (done, failed or cancelled): the poll pass stops asking the
    // library for that terminal's records.
    void setDriverChainEnded(std::function<void(int terminal)> ended) { m_driverChainEnded = std::move(ended); }
    // Told of a KS740 Wi-Fi record that came apart from its address record (a job worker calls it).
    void setWifiTaken(std::function<void(const TerminalConfiguration &)> wifiTaken)
    {
        m_wifiTaken = std::move(wifiTaken);
    }
    Timeouts timeouts() const { return m_timeouts; }
    TerminalInbox &inbox() { return m_inbox; }

    // model: the KS740 model code (740, 760); ignored for ks710mgr terminals.
    Plan receiveNetwork(Library library, int id);
    Plan sendNetwork(Library library, int id, const NetworkSettings::Page &page);
    Plan receiveOptions(int id, int model);
    Plan setOptions(int id, int model, const Options &options);
    Plan maintenance(Library library, int id, Maintenance command);
    // The pop-up's hidden "ConfigSerial": the terminal's first serial port at 9600 baud, 8 data bits.
    Plan openSerialPort(int id);

    // The ks710mgr receive chain, one terminal at a time: the library hands every terminal's records
    // out of one queue. Waits until the chain is free or the deadline passed. Any thread.
    bool claimDriverChain(int terminal, std::chrono::steady_clock::time_point deadline);
    void releaseDriverChain(int terminal);
    // The terminal whose receive holds the chain; -1 when none.
    int driverChainHolder() const;

    // Sensor as sent (0 off, 1 enabled, 257 enabled and active) and as read back.
    static int sensorValue(Sensor sensor);
    static std::optional<Sensor> sensorFromStatus(int status);
    // The API's names of the encryption a terminal reported.
    static QString securityName(Library library, int code, int keyLength);

private:
    Ks740Link &m_ks740;
    DriverLink *m_driver;
    TerminalInbox &m_inbox;
    std::function<void(int)> m_requestDriverChain;
    Timeouts m_timeouts;
    std::function<void(const TerminalConfiguration &)> m_wifiTaken;
    std::function<void(int)> m_driverChainEnded;
    mutable std::mutex m_chainMutex;
    std::condition_variable m_chainFree;
    int m_chainHolder = -1;
};
