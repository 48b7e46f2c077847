#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <deque>
#include <mutex>

// The service's log as one JSON object per line, for log pipelines. The answer path reports each
// terminal event together with the memo line it writes; the headless drain then prints the event's
// object in place of that memo line, and any other memo line as a plain "memo" object, so the JSON
// log holds exactly the memo's lines in the memo's order.
//
// event(): any thread, a pass-through while no JSON log is on. The rest: the engine's thread.
class StructuredLog
{
public:
    struct TerminalEvent
    {
        const char *library = "ks740"; // "ks740" or "ks710mgr"
        int id = 0;
        QString ip;
        QString kind;          // the log table's event kind: "Bar Code Read", "Read Card", "Key Pressed"
        QString value;         // barcode, card code or key
        int found = -1;        // barcodes: 1 found, 0 not found; -1 for other events
        qint64 latencyNs = -1; // from the event's arrival to the end of its answer
    };

    // Switches the JSON log on for the whole process (headless --log-format json).
    static void enable(bool isOn);
    static bool isEnabled() { return s_isEnabled.load(std::memory_order_relaxed); }

    // Reports the event that writes memoLine, and returns memoLine.
    static QString event(const QString &memoLine, const TerminalEvent &event);

    // The JSON line for one memo line: the reported event's object when one wrote it, else
    // {"time","kind":"memo","text"}.
    static QByteArray jsonLine(const QString &memoLine);
    static QByteArray eventJson(const TerminalEvent &event, const QString &memoLine);

private:
    struct Pending
    {
        QString memoLine;
        QByteArray json;
    };
    static constexpr std::size_t kMaxPending = 10000; // a drain that never comes cannot grow it forever
    static std::atomic<bool> s_isEnabled;
    static std::mutex s_mutex;
    static std::deque<Pending> s_pending;
};
