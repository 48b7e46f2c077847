/*
 * Pairs each memo line with a JSON record. When logging is enabled, event() builds the record for
 * a terminal event and queues it in a bounded deque together with the memo text. jsonLine() later
 * takes the queued record for that text out of the deque, or builds a plain "memo" record when
 * none is queued. All of this state is static and guarded by s_mutex; enable(false) empties the
 * queue.
 */
#include "engine/StructuredLog.h"

#include "core/Printable.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

std::atomic<bool> StructuredLog::s_isEnabled{false};
std::mutex StructuredLog::s_mutex;
std::deque<StructuredLog::Pending> StructuredLog::s_pending;

namespace {
QString isoNow() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }
constexpr double kNsPerMs = 1e6;
} // namespace

void StructuredLog::enable(bool isOn)
{
    s_isEnabled = isOn;
    if (!isOn) {
        const std::lock_guard lock(s_mutex);
        s_pending.clear();
    }
}

QByteArray StructuredLog::eventJson(const TerminalEvent &event, const QString &memoLine)
{
    // The values as the memo shows them, control characters escaped: a log viewer prints them too.
    const QString value = Printable::escaped(event.value);
    QJsonObject object{
        {QStringLiteral("time"), isoNow()},     {QStringLiteral("library"), QString::fromLatin1(event.library)},
        {QStringLiteral("terminal"), event.id}, {QStringLiteral("ip"), event.ip},
        {QStringLiteral("kind"), event.kind},   {QStringLiteral("value"), value},
        {QStringLiteral("text"), Printable::escaped(memoLine, Printable::LineBreaks::Keep)}};
    if (event.kind == QLatin1String("Bar Code Read"))
        object.insert(QStringLiteral("barcode"), value);
    // A negative found leaves the key out; 1 is written as true and any other value as false.
    if (event.found >= 0)
        object.insert(QStringLiteral("found"), event.found == 1);
    // Nanoseconds to milliseconds: 2,500,000 ns becomes 2.5.
    if (event.latencyNs >= 0)
        object.insert(QStringLiteral("latency_ms"), static_cast<double>(event.latencyNs) / kNsPerMs);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString StructuredLog::event(const QString &memoLine, const TerminalEvent &event)
{
    if (!isEnabled())
        return memoLine;
    // The JSON is built before the lock is taken, so the lock covers only the queue update.
    Pending pending{memoLine, eventJson(event, memoLine)};
    const std::lock_guard lock(s_mutex);
    // When the queue is full the oldest record is dropped, and its memo line later gets the plain
    // memo record.
    if (s_pending.size() >= kMaxPending)
        s_pending.pop_front();
    s_pending.push_back(std::move(pending));
    return memoLine;
}

QByteArray StructuredLog::jsonLine(const QString &memoLine)
{
    {
        const std::lock_guard lock(s_mutex);
        // The search starts at the front, so with two identical memo lines the older record is
        // returned first.
        for (auto it = s_pending.begin(); it != s_pending.end(); ++it) {
            if (it->memoLine == memoLine) {
                QByteArray json = std::move(it->json);
                s_pending.erase(it);
                return json;
            }
        }
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("time"), isoNow()},
                                     {QStringLiteral("kind"), QStringLiteral("memo")},
                                     {QStringLiteral("text"), Printable::escaped(memoLine, Printable::LineBreaks::Keep)}})
        .toJson(QJsonDocument::Compact);
}
