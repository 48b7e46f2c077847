#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <mutex>
#include <set>

class Alerts;
class ConsoleEvents;
class Engine;
class TerminalPresence;

// The engine's side of the console: the event ring, the terminals' presence, the alerts, and what
// feeds them (the terminal list, scans, jobs, memo lines, data sources, lost log rows). No widgets.
//
// The engine's thread, but for the sinks the answer, job and poll threads call (marked).
class ConsoleHub : public QObject
{
    Q_OBJECT

public:
    static constexpr int kJobProgressMs = 250; // at most four progress events a second per job
    static constexpr int kDefaultTerminalGoneSeconds = 300;

    explicit ConsoleHub(Engine &engine);
    ~ConsoleHub() override;

    ConsoleEvents &events() { return *m_events; }
    TerminalPresence &presence() { return *m_presence; }
    Alerts &alerts() { return *m_alerts; }

    // BD.ini's [API] AlertTerminalGoneSeconds and AlertWebhook.
    void readSettings();
    void setTerminalGoneMs(qint64 ms) { m_terminalGoneMs = ms; }

    // Any thread.
    void jobStarted(qint64 id);
    void sourceChanged(const QString &name, bool isUp);
    void logRowsLost(const QString &text);
    void memoAppended(qint64 n, const QString &text);

private:
    void onListRebuilt();
    void onJobFinished(qint64 id);
    void publishJob(qint64 id);
    void reportProgress();

    Engine &m_engine;
    std::unique_ptr<ConsoleEvents> m_events;
    std::unique_ptr<TerminalPresence> m_presence;
    Alerts *m_alerts = nullptr;
    qint64 m_terminalGoneMs = kDefaultTerminalGoneSeconds * 1000LL;
    std::set<qint64> m_running; // jobs whose progress is reported
    std::map<qint64, QByteArray> m_lastShown; // what each running job's last event said
    QTimer m_progress;
};
