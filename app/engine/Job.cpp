/*
 * Turns job terminals to and from their path text and names job states and failed send results. It
 * also sets the fields of a JobReport under the report's mutex, because a worker's steps write
 * them while snapshot reads copy them on another thread.
 */
#include "engine/Job.h"

#include <limits>

QString JobTerminal::libraryName(Library library)
{
    switch (library) {
    case Library::Ks740: return QStringLiteral("ks740");
    case Library::Driver: return QStringLiteral("ks710mgr");
    case Library::None: break;
    }
    // Reached for None, so that library has no name and text() returns empty for it.
    return QString();
}

std::optional<JobTerminal> JobTerminal::fromPath(const QString &library, const QString &id)
{
    JobTerminal terminal;
    if (library == libraryName(Library::Ks740))
        terminal.library = Library::Ks740;
    else if (library == libraryName(Library::Driver))
        terminal.library = Library::Driver;
    else
        return std::nullopt;
    // Ten digits hold any int, and the largest ten-digit id, 9999999999, still fits the qint64
    // read, so the int bound below can refuse it.
    constexpr int kMaxIdDigits = 10; // any int, and never an overflow of the 64-bit read
    if (id.isEmpty() || id.size() > kMaxIdDigits)
        return std::nullopt;
    // Only ASCII digits pass, so a sign, a space or "3a" gives nothing. Leading zeros are
    // accepted: "007" names terminal 7.
    for (const QChar c : id)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    const qint64 number = id.toLongLong();
    // Example: "2147483648" has ten digits and passes the loop, but it exceeds int's maximum and
    // is refused here.
    if (number > std::numeric_limits<int>::max())
        return std::nullopt;
    terminal.id = static_cast<int>(number);
    return terminal;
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

// Results above 0 are bytes sent, not failures. Any code without its own text, positive or below
// -5, falls to the default and shows only its number.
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
