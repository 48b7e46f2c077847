/*
 * Feeds the console's event ring and alerts from engine signals and from sinks that other threads
 * call. A rebuilt terminal list updates presence and raises terminal-gone alerts, or their "back"
 * counterparts. Job starts are queued onto the hub's thread and join m_running, which a 250 ms
 * timer re-publishes while any job runs. A finish publishes the final state, drops the job's
 * bookkeeping, and raises an alert for a failed adverts job. publishJob skips an event when its
 * compact JSON equals the one last published for that job.
 */
#include "engine/ConsoleHub.h"

#include "core/SettingsRepository.h"
#include "engine/Alerts.h"
#include "engine/ConsoleEvents.h"
#include "engine/Engine.h"
#include "engine/JobRunner.h"
#include "engine/TerminalPresence.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
// Jobs that are the console's own sign-in checks: no one's work to watch.
bool isShownJob(const QString &action)
{
    // Jobs with either of these two actions never produce "job" events, and so never get an
    // m_lastShown entry.
    return action != QLatin1String("sign-in") && action != QLatin1String("operator-password");
}
} // namespace

ConsoleHub::ConsoleHub(Engine &engine)
    : QObject(&engine), m_engine(engine), m_events(std::make_unique<ConsoleEvents>()),
      m_presence(std::make_unique<TerminalPresence>(*m_events,
                                                    [&engine](const QString &line) { engine.queues().appendLogLine(line); })),
      m_alerts(new Alerts(*m_events, [&engine](const QString &line) { engine.queues().appendLogLine(line); }, this))
{
    connect(&engine, &Engine::terminalListRebuilt, this, &ConsoleHub::onListRebuilt);
    connect(&engine, &Engine::jobFinished, this, &ConsoleHub::onJobFinished);
    m_progress.setInterval(kJobProgressMs);
    connect(&m_progress, &QTimer::timeout, this, &ConsoleHub::reportProgress);
}

ConsoleHub::~ConsoleHub() = default;

void ConsoleHub::readSettings()
{
    const SettingsRepository settings(m_engine.dataDir());
    bool isNumber = false;
    const int seconds = settings.value("AlertTerminalGoneSeconds").toInt(&isNumber);
    // A setting that is not a number, or is zero or negative, falls back to 300 s; "90" gives
    // 90000 ms.
    m_terminalGoneMs = (isNumber && seconds > 0 ? seconds : kDefaultTerminalGoneSeconds) * 1000LL;
    m_alerts->setWebhook(QUrl(settings.value("AlertWebhook").trimmed()));
}

void ConsoleHub::onListRebuilt()
{
    m_presence->update(m_engine.terminalList().rows());
    // The gone time in the message is counted from offlineSinceMs to now, in whole seconds. Gone
    // terminals raise with false and returning ones with true, under the same alert name and
    // terminal key.
    for (const TerminalPresence::Gone &gone : m_presence->takeGoneLongerThan(m_terminalGoneMs))
        m_alerts->raise(QStringLiteral("terminal-gone"),
                        QStringLiteral("Terminal %1 (%2) gone for %3 s")
                            .arg(gone.name.isEmpty() ? gone.terminal : gone.name, gone.ip)
                            .arg((ConsoleEvents::nowMs() - gone.offlineSinceMs) / 1000),
                        gone.terminal, false);
    for (const TerminalPresence::Gone &back : m_presence->takeBack())
        m_alerts->raise(QStringLiteral("terminal-gone"),
                        QStringLiteral("Terminal %1 (%2) is back").arg(back.name.isEmpty() ? back.terminal : back.name, back.ip),
                        back.terminal, true);
}

void ConsoleHub::jobStarted(qint64 id)
{
    // Queued because callers may be on any thread, while m_running, m_lastShown and the timer are
    // only touched on the hub's thread.
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            m_running.insert(id);
            publishJob(id);
            m_progress.start();
        },
        Qt::QueuedConnection);
}

void ConsoleHub::onJobFinished(qint64 id)
{
    // The job leaves m_running before its last publish. A finished job always passes the repeat
    // check in publishJob, so that final state is always sent.
    m_running.erase(id);
    publishJob(id);
    // Dropping the entry after the final publish keeps m_lastShown from growing with every job
    // ever run.
    m_lastShown.erase(id);
    // The timer runs only while at least one job is in m_running.
    if (m_running.empty())
        m_progress.stop();
    const std::optional<JobSnapshot> job = m_engine.jobs().snapshot(id);
    if (job && job->state == JobState::Failed && job->action == QLatin1String("adverts"))
        m_alerts->raise(QStringLiteral("advert-send-failed"),
                        QStringLiteral("Adverts not sent to %1: %2").arg(job->terminal.text(), job->error),
                        job->terminal.text(), false);
}

void ConsoleHub::reportProgress()
{
    for (const qint64 id : std::set<qint64>(m_running))
        publishJob(id);
}

void ConsoleHub::publishJob(qint64 id)
{
    const std::optional<JobSnapshot> job = m_engine.jobs().snapshot(id);
    if (!job || !isShownJob(job->action))
        return;
    // A job that finished as Done reports 100. Otherwise progress comes from bytes, then from
    // steps: 3 of 4 bytes gives 75, and 2 of 8 steps gives 25. Failed or cancelled jobs keep their
    // last computed value.
    int progress = 0;
    if (job->isFinished() && job->state == JobState::Done)
        progress = 100;
    else if (job->totalBytes > 0)
        progress = static_cast<int>(job->bytes * 100 / job->totalBytes);
    else if (job->total > 0)
        progress = job->done * 100 / job->total;
    QJsonObject data{{QStringLiteral("id"), job->id},
                     {QStringLiteral("kind"), job->action},
                     {QStringLiteral("terminal"), job->terminal.text()},
                     {QStringLiteral("state"), jobStateName(job->state)},
                     {QStringLiteral("progress"), progress},
                     {QStringLiteral("done"), job->done},
                     {QStringLiteral("total"), job->total},
                     {QStringLiteral("result"), job->isFinished() ? QJsonValue(job->result) : QJsonValue()},
                     {QStringLiteral("error"), job->error},
                     {QStringLiteral("cancellable"), !job->isFinished() && job->isCancellable}};
    // Progress events only when something moved.
    const QByteArray said = QJsonDocument(data).toJson(QJsonDocument::Compact);
    // operator[] creates an empty entry on the first publish, and that never equals real JSON, so
    // a job's first event always goes out.
    QByteArray &last = m_lastShown[id];
    if (said == last && !job->isFinished())
        return;
    last = said;
    m_events->publish("job", data);
}

void ConsoleHub::sourceChanged(const QString &name, bool isUp)
{
    // Every change produces a "source" event and an alert; isUp true marks the alert as the source
    // being back.
    m_events->publish("source", QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("up"), isUp}});
    m_alerts->raise(QStringLiteral("source-down"),
                    isUp ? QStringLiteral("Data source \"%1\" is back").arg(name)
                         : QStringLiteral("Data source \"%1\" went away").arg(name),
                    QString(), isUp);
}

// Lost log rows raise an alert with no key; the text is passed through as given.
void ConsoleHub::logRowsLost(const QString &text) { m_alerts->raise(QStringLiteral("log-rows-lost"), text, QString(), false); }

void ConsoleHub::memoAppended(qint64 n, const QString &text)
{
    m_events->publish("memo", QJsonObject{{QStringLiteral("n"), n}, {QStringLiteral("text"), text}});
}
