#include "engine/Job.h"

QString JobTerminal::libraryName(Library library)
{
    switch (library) {
    case Library::Ks740: return QStringLiteral("ks740");
    case Library::Driver: return QStringLiteral("ks710mgr");
    case Library::None: break;
    }
    return QString();
}

QString JobTerminal::text() const
{
    if (library == Library::None)
        return QString();
    return libraryName(library) + QLatin1Char('/') + QString::number(id);
}

QString jobStateName(JobState state)
{
    switch (state) {
    case JobState::Queued: return QStringLiteral("queued");
    case JobState::Running: return QStringLiteral("running");
    case JobState::Done: return QStringLiteral("done");
    case JobState::Failed: return QStringLiteral("failed");
    case JobState::Cancelled: return QStringLiteral("cancelled");
    }
    return QString();
}

QString sendResultText(int result)
{
    switch (result) {
    case 0: return QStringLiteral("terminal not connected or command refused (0)");
    case -1: return QStringLiteral("socket error (-1)");
    case -2: return QStringLiteral("terminal busy for 10 s (-2)");
    case -3: return QStringLiteral("no answer from the terminal in time (-3)");
    case -4: return QStringLiteral("the terminal reported a failure (-4)");
    case -5: return QStringLiteral("another terminal's receive kept the ks710mgr chain (-5)");
    default: return QStringLiteral("send result %1").arg(result);
    }
}

void JobReport::setCurrent(const QString &currentFile, int currentPercent)
{
    const std::lock_guard lock(mutex);
    file = currentFile;
    percent = currentPercent;
}

void JobReport::setResult(const QJsonObject &value)
{
    const std::lock_guard lock(mutex);
    result = value;
}

void JobReport::setFailure(const QString &why)
{
    const std::lock_guard lock(mutex);
    failure = why;
}
