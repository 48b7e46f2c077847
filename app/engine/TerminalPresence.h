#pragma once

#include "engine/TerminalList.h"

#include <QByteArray>
#include <QJsonArray>
#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <vector>

class ConsoleEvents;

// What the console shows of each terminal beyond the connected list: since when it is connected,
// its last event and scan, its scans today, and, for an hour after it left, since when it is gone.
// Connects and leaves become events and memo lines.
//
// update(): the engine's thread. The rest: any thread.
class TerminalPresence
{
public:
    static constexpr qint64 kOfflineKeptMs = 3600LL * 1000;

    struct Scan
    {
        bool isKs740 = true;
        int id = 0;
        QString barcode;
        bool found = false;
        QString description;
        qint64 latencyMs = 0;
    };
    // A terminal that has been gone for a while, for the alerts.
    struct Gone
    {
        QString terminal; // "ks740/3"
        QString name;
        QString ip;
        qint64 offlineSinceMs = 0;
    };
    using MemoSink = std::function<void(const QString &line)>;

    TerminalPresence(ConsoleEvents &events, MemoSink memo) : m_events(events), m_memo(std::move(memo)) {}

    // The list as it is now: who came, who left.
    void update(const std::vector<TerminalList::Row> &rows);
    void scanAnswered(const Scan &scan);

    // One row per connected terminal, then those that left within the hour.
    QJsonArray rowsJson() const;
    // The per-terminal gauges for /metrics.
    QByteArray metricsText() const;
    // Terminals gone for at least `ms` that were not reported yet; each is reported once per leave.
    std::vector<Gone> takeGoneLongerThan(qint64 ms);
    // Terminals reported gone that are back.
    std::vector<Gone> takeBack();

    static QByteArray libraryOf(int model);

private:
    struct State
    {
        TerminalList::Row row;
        bool isConnected = false;
        qint64 connectedSinceMs = 0;
        qint64 offlineSinceMs = 0;
        qint64 lastEventMs = 0;
        qint64 lastScanMs = 0;
        int scansToday = 0;
        qint64 scanDay = 0; // days since the epoch, local time, of scansToday
        bool hasLastScan = false;
        Scan lastScan;
        bool isReportedGone = false;
        bool isBackToReport = false;
    };
    static QString keyOf(bool isKs740, int id);
    QJsonObject rowJsonLocked(const State &state) const;
    QJsonObject eventJsonLocked(const State &state, const char *what) const;

    ConsoleEvents &m_events;
    MemoSink m_memo;
    mutable std::mutex m_mutex;
    std::map<QString, State> m_terminals; // by "library/id"
    std::vector<QString> m_order;         // the connected ones in the list's order
};
