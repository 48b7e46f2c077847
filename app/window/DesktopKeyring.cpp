/*
 * Reads and writes database passwords in the desktop keyring through QtKeychain, under the key
 * "database/" plus the side's name. run() turns QtKeychain's asynchronous jobs into blocking
 * calls: it starts the job on this object's thread and waits up to kTimeout for the job's finished
 * signal. If no answer comes in time, it returns a timed-out outcome.
 */
#include "window/DesktopKeyring.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <future>
#include <memory>

DesktopKeyring::DesktopKeyring(QObject *parent) : QObject(parent) {}

QString DesktopKeyring::keyOf(DatabaseSecrets::Side side)
{
    return QStringLiteral("database/") + DatabaseSecrets::sideName(side);
}

DesktopKeyring::Outcome DesktopKeyring::run(const std::function<QKeychain::Job *()> &makeJob)
{
    // The promise is shared with the finished handler, so it stays alive when run() has already
    // returned on a timeout.
    auto promise = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> answer = promise->get_future();
    auto start = [this, makeJob, promise] {
        QKeychain::Job *job = makeJob();
        job->setAutoDelete(true);
        // With the insecure fallback off, a keyring failure becomes an error instead of the
        // password being kept outside the keyring.
        job->setInsecureFallback(false);
        connect(job, &QKeychain::Job::finished, this, [promise](QKeychain::Job *done) {
            Outcome outcome;
            outcome.isDone = done->error() == QKeychain::NoError;
            outcome.error = done->errorString();
            if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(done))
                outcome.text = read->textData();
            promise->set_value(outcome);
        });
        job->start();
    };
    const auto timedOut = Outcome{false, {}, QStringLiteral("the desktop keyring did not answer")};
    // On the object's own thread a blocking wait would stop the job from ever finishing, so events
    // are processed until the answer arrives or the timer stops.
    if (QThread::currentThread() == thread()) {
        // On the GUI thread the job's answer comes through this loop.
        QEventLoop loop;
        QTimer timeout;
        timeout.setSingleShot(true);
        connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        start();
        timeout.start(kTimeout);
        while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready && timeout.isActive())
            loop.processEvents(QEventLoop::WaitForMoreEvents);
        return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? answer.get() : timedOut;
    }
    // From another thread the start is queued to the object's thread; this relies on that thread
    // running its event loop within kTimeout.
    QMetaObject::invokeMethod(this, start, Qt::QueuedConnection);
    return answer.wait_for(kTimeout) == std::future_status::ready ? answer.get() : timedOut;
}

std::optional<QString> DesktopKeyring::read(DatabaseSecrets::Side side)
{
    const Outcome outcome = run([side] {
        auto *job = new QKeychain::ReadPasswordJob(QLatin1String(kService));
        job->setKey(keyOf(side));
        return job;
    });
    // A missing entry and a keyring error both come back as nullopt.
    if (!outcome.isDone)
        return std::nullopt;
    return outcome.text;
}

bool DesktopKeyring::write(DatabaseSecrets::Side side, const QString &password, QString *error)
{
    const Outcome outcome = run([side, password] {
        auto *job = new QKeychain::WritePasswordJob(QLatin1String(kService));
        job->setKey(keyOf(side));
        job->setTextData(password);
        return job;
    });
    if (!outcome.isDone && error)
        *error = outcome.error;
    return outcome.isDone;
}
