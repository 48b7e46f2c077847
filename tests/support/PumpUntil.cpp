/*
 * Polls the predicate between event-loop passes of at most 5 ms each, so the timeout is checked
 * only between passes.
 */
#include "PumpUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace testsupport {

bool pumpUntil(const std::function<bool()> &predicate, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace testsupport
