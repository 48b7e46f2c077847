/*
 * Tracks each terminal's presence across list updates, keyed as "library/id". It turns changes
 * into "terminal" events and memo lines, and turns answered scans into "scan" events. update()
 * compares the new rows with the stored states under the mutex, collects what changed, and
 * publishes after releasing the lock. rowsJson() and metricsText() read the states for the API and
 * a Prometheus text. takeGoneLongerThan() and takeBack() hand out each departure and each return
 * once, through the isReportedGone and isBackToReport flags that update() sets and clears.
 */
#include "engine/TerminalPresence.h"

#include "core/EventLog.h"
#include "engine/ConsoleEvents.h"

#include <QDateTime>
#include <QJsonObject>

namespace {
qint64 localDay(qint64 ms)
{
    // Day number of the local date, so daily scan counts restart at local midnight.
    return QDateTime::fromMSecsSinceEpoch(ms).date().toJulianDay();
}

// A time of 0 or less means never set and becomes JSON null.
QJsonValue timeOrNull(qint64 ms) { return ms > 0 ? QJsonValue(ms) : QJsonValue(); }

QByteArray labelText(const QString &text)
{
    // A Prometheus label value: backslash, quote and line feed escaped.
    QByteArray out;
    for (const char c : text.toUtf8()) {
        // Only backslash, quote and line feed are escaped; every other byte, including other
        // control characters, passes unchanged.
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}
} // namespace

QByteArray TerminalPresence::libraryOf(int model)
{
    return TerminalList::isKs740Model(model) ? QByteArray("ks740") : QByteArray("ks710mgr");
}

QString TerminalPresence::keyOf(bool isKs740, int id)
{
    // Gives the same library text as libraryOf(), but from a flag instead of a model, since a Scan
    // carries only the flag.
    return QStringLiteral("%1/%2").arg(isKs740 ? QStringLiteral("ks740") : QStringLiteral("ks710mgr")).arg(id);
}

QJsonObject TerminalPresence::eventJsonLocked(const State &state, const char *what) const
{
    const TerminalList::Row &row = state.row;
    return QJsonObject{{QStringLiteral("library"), QString::fromLatin1(libraryOf(row.model))},
                       {QStringLiteral("id"), row.id},
                       {QStringLiteral("model"), row.model},
                       {QStringLiteral("label"), row.label},
                       {QStringLiteral("name"), row.name},
                       {QStringLiteral("ip"), row.address()},
                       {QStringLiteral("state"), QString::fromLatin1(what)}};
}

QJsonObject TerminalPresence::rowJsonLocked(const State &state) const
{
    QJsonObject row = eventJsonLocked(state, state.isConnected ? "connected" : "offline");
    row.insert(QStringLiteral("connectedSince"), state.isConnected ? timeOrNull(state.connectedSinceMs) : QJsonValue());
    row.insert(QStringLiteral("lastEventAt"), timeOrNull(state.lastEventMs));
    row.insert(QStringLiteral("lastScanAt"), timeOrNull(state.lastScanMs));
    // offlineSince appears only on offline rows, while connectedSince is null there.
    if (!state.isConnected)
        row.insert(QStringLiteral("offlineSince"), state.offlineSinceMs);
    // A count from an earlier day reads as 0 here, without resetting the stored count;
    // scanAnswered() resets it on the next scan.
    const bool isToday = state.scanDay == localDay(ConsoleEvents::nowMs());
    row.insert(QStringLiteral("scansToday"), isToday ? state.scansToday : 0);
    row.insert(QStringLiteral("lastScan"), state.hasLastScan ? QJsonValue(QJsonObject{
                                                                   {QStringLiteral("barcode"), state.lastScan.barcode},
                                                                   {QStringLiteral("found"), state.lastScan.found},
                                                                   {QStringLiteral("description"), state.lastScan.description},
                                                                   {QStringLiteral("latencyMs"), state.lastScan.latencyMs}})
                                                             : QJsonValue());
    return row;
}

void TerminalPresence::update(const std::vector<TerminalList::Row> &rows)
{
    const qint64 now = ConsoleEvents::nowMs();
    const QString d = EventLog::timestamp(QDateTime::currentDateTime());
    // Events and memo lines are only collected under the lock; they are published and passed to
    // m_memo after it is released, so neither runs with the mutex held.
    std::vector<std::pair<QJsonObject, QString>> told; // events and memo lines, sent outside the lock
    {
        const std::lock_guard lock(m_mutex);
        std::map<QString, const TerminalList::Row *> present;
        m_order.clear();
        for (const TerminalList::Row &row : rows) {
            m_order.push_back(keyOf(TerminalList::isKs740Model(row.model), row.id));
            // Holds pointers into rows, which stay valid only for this call.
            present[m_order.back()] = &row;
        }
        for (auto &[key, state] : m_terminals) {
            const auto found = present.find(key);
            // Another terminal under a departed one's id is a leave and a connect.
            const bool isSame = found != present.end() && found->second->ip == state.row.ip;
            if (state.isConnected && !isSame) {
                state.isConnected = false;
                state.offlineSinceMs = now;
                told.emplace_back(eventJsonLocked(state, "left"),
                                  EventLog::terminalLine(d, state.row.address(),
                                                         QStringLiteral("Terminal left: %1 %2").arg(state.row.label, state.row.name)));
            }
        }
        for (const auto &[key, row] : present) {
            State &state = m_terminals[key];
            // A state still connected here has the same address, since any other was marked
            // offline above.
            if (state.isConnected) {
                state.row = *row; // a new name is shown at once
                continue;
            }
            if (state.row.ip != row->ip) {
                // Resetting also drops the daily scans, the last scan and both report flags of the
                // terminal that had this id before.
                state = State{}; // another terminal: nothing of the one before
            } else if (state.isReportedGone) {
                // A return after takeGoneLongerThan() reported the departure; takeBack() will
                // report it once.
                state.isBackToReport = true;
                state.isReportedGone = false;
            }
            state.row = *row;
            state.isConnected = true;
            state.connectedSinceMs = now;
            state.lastEventMs = now;
            state.offlineSinceMs = 0;
            told.emplace_back(eventJsonLocked(state, "connected"),
                              EventLog::terminalLine(d, row->address(),
                                                     QStringLiteral("Terminal connected: %1 %2").arg(row->label, row->name)));
        }
        std::erase_if(m_terminals, [&](const auto &entry) {
            // Offline states older than kOfflineKeptMs are dropped along with their flags, so a
            // terminal that returns after that starts fresh.
            return !entry.second.isConnected && now - entry.second.offlineSinceMs > kOfflineKeptMs;
        });
    }
    // All departures are published before all connects, each in the order it was found.
    for (auto &[event, line] : told) {
        m_events.publish("terminal", event);
        if (m_memo)
            m_memo(line);
    }
}

void TerminalPresence::scanAnswered(const Scan &scan)
{
    const qint64 now = ConsoleEvents::nowMs();
    QJsonObject event{{QStringLiteral("library"), scan.isKs740 ? QStringLiteral("ks740") : QStringLiteral("ks710mgr")},
                      {QStringLiteral("id"), scan.id},
                      {QStringLiteral("barcode"), scan.barcode},
                      {QStringLiteral("found"), scan.found},
                      {QStringLiteral("description"), scan.description},
                      {QStringLiteral("price"), QJsonValue()},
                      {QStringLiteral("latencyMs"), scan.latencyMs},
                      {QStringLiteral("at"), now}};
    {
        const std::lock_guard lock(m_mutex);
        // A scan from an untracked terminal is still published, with an empty name, but no counts
        // are kept for it.
        const auto found = m_terminals.find(keyOf(scan.isKs740, scan.id));
        if (found != m_terminals.end()) {
            State &state = found->second;
            const qint64 day = localDay(now);
            if (state.scanDay != day) {
                state.scanDay = day;
                state.scansToday = 0;
            }
            ++state.scansToday;
            state.lastScanMs = now;
            state.lastEventMs = now;
            state.hasLastScan = true;
            state.lastScan = scan;
            event.insert(QStringLiteral("name"), state.row.name);
        } else {
            event.insert(QStringLiteral("name"), QString());
        }
    }
    m_events.publish("scan", event);
}

QJsonArray TerminalPresence::rowsJson() const
{
    QJsonArray rows;
    const std::lock_guard lock(m_mutex);
    // Connected terminals come first, in list order, then offline ones in key order.
    for (const QString &key : m_order)
        if (const auto found = m_terminals.find(key); found != m_terminals.end() && found->second.isConnected)
            rows.append(rowJsonLocked(found->second));
    for (const auto &[key, state] : m_terminals)
        if (!state.isConnected)
            rows.append(rowJsonLocked(state));
    return rows;
}

QByteArray TerminalPresence::metricsText() const
{
    QByteArray up = "# HELP varnel_terminal_up Whether the terminal is connected (1) or left within the hour (0).\n"
                    "# TYPE varnel_terminal_up gauge\n";
    QByteArray seen = "# HELP varnel_terminal_last_seen_seconds Seconds since the terminal's last event, or since it left.\n"
                      "# TYPE varnel_terminal_last_seen_seconds gauge\n";
    const qint64 now = ConsoleEvents::nowMs();
    const std::lock_guard lock(m_mutex);
    for (const auto &[key, state] : m_terminals) {
        const QByteArray labels = "{library=\"" + libraryOf(state.row.model) + "\",id=\"" + QByteArray::number(state.row.id)
                                  + "\",name=\"" + labelText(state.row.name) + "\"} ";
        up += "varnel_terminal_up" + labels + (state.isConnected ? "1" : "0") + '\n';
        // A connected terminal uses the later of its last event and its connect time; an offline
        // one uses the time it left. The age is clamped at 0 and truncated to whole seconds.
        const qint64 last = state.isConnected ? std::max(state.lastEventMs, state.connectedSinceMs) : state.offlineSinceMs;
        seen += "varnel_terminal_last_seen_seconds" + labels + QByteArray::number(std::max<qint64>(0, now - last) / 1000)
                + '\n';
    }
    return up + seen;
}

std::vector<TerminalPresence::Gone> TerminalPresence::takeGoneLongerThan(qint64 ms)
{
    std::vector<Gone> gone;
    const qint64 now = ConsoleEvents::nowMs();
    const std::lock_guard lock(m_mutex);
    for (auto &[key, state] : m_terminals) {
        // Each departure is reported once; the flag stays set until the same terminal returns or
        // its state is dropped.
        if (state.isConnected || state.isReportedGone || now - state.offlineSinceMs < ms)
            continue;
        state.isReportedGone = true;
        gone.push_back(Gone{key, state.row.name, state.row.address(), state.offlineSinceMs});
    }
    return gone;
}

std::vector<TerminalPresence::Gone> TerminalPresence::takeBack()
{
    std::vector<Gone> back;
    const std::lock_guard lock(m_mutex);
    for (auto &[key, state] : m_terminals) {
        if (!state.isBackToReport)
            continue;
        state.isBackToReport = false;
        // A return carries 0 as its offline time.
        back.push_back(Gone{key, state.row.name, state.row.address(), 0});
    }
    return back;
}
