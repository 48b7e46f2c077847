#pragma once

#include "engine/Job.h"
#include "settings/TerminalSettings.h"

#include <QString>

class Engine;

// The operator actions that run as jobs: each checks everything before the first packet goes out
// and then hands its steps to the engine's job runner. The window and the service API both come
// through here, so neither can skip a check.
//
// The engine's thread (the window's GUI thread, where the API's handlers run too).
class JobActions
{
public:
    // The outcome of asking for an action: a job id, or a refusal naming the field.
    struct Submission
    {
        enum class Refusal { None, UnknownTerminal, BadField };
        qint64 job = 0;
        Refusal refusal = Refusal::None;
        QString field; // the refused field: "file", "library"
        QString error; // says what is wrong, with the value
        bool isAccepted() const { return refusal == Refusal::None; }
    };

    explicit JobActions(Engine &engine);

    // The terminal named by its library's path text ("ks740", "ks710mgr") and id, if it is connected.
    bool isConnected(const JobTerminal &terminal) const;

    // A picture of the Images folder sent full-screen to a KV740 or KV760-M terminal.
    Submission sendScreenImage(const JobTerminal &terminal, const QString &fileName);

    // Terminal settings (network and Wi-Fi, options, KV760-M panel, maintenance). The job is pinned
    // to `terminal` when it is made.
    Submission receiveNetwork(const JobTerminal &terminal);
    Submission sendNetwork(const JobTerminal &terminal, const NetworkSettings::Page &page);
    Submission receiveOptions(const JobTerminal &terminal);
    Submission setOptions(const JobTerminal &terminal, const TerminalSettings::Options &options);
    Submission maintenance(const JobTerminal &terminal, TerminalSettings::Maintenance command);
    // The pop-up's hidden "ConfigSerial" on a KV740 or KV760-M.
    Submission openSerialPort(const JobTerminal &terminal);

private:
    // Checks the terminal, then submits the plan or passes its refusal on.
    Submission submitPlan(const JobTerminal &terminal, const std::function<TerminalSettings::Plan()> &makePlan);
    QString ipOf(const JobTerminal &terminal) const;

    Engine &m_engine;
};
