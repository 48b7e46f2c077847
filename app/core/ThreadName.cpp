/*
 * Sets the system thread name and the Qt object name together.
 */
#include "core/ThreadName.h"

#include "net/Thread.h"

#include <QThread>

void nameEngineThread(const QString &name)
{
    net::nameThisThread(name.toStdString());
    QThread::currentThread()->setObjectName(name);
}
