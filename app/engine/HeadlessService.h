#pragma once

#include <QObject>
#include <QTimer>

#include <cstdio>

class Engine;

// The engine as a service: memo lines go to standard output one per line as the window's log memo
// would show them (and into the engine's bounded memo buffer); status texts and operator messages
// go to standard error.
class HeadlessService : public QObject
{
    Q_OBJECT

public:
    explicit HeadlessService(Engine &engine, std::FILE *memoOut = stdout, std::FILE *diagnosticsOut = stderr,
                             QObject *parent = nullptr);

    // --log-format json: one JSON object per memo line (StructuredLog) instead of the line itself.
    void setJsonLog(bool isJson);

    // Prints whatever is queued now; also runs on a short timer.
    void drain();

private:
    Engine &m_engine;
    std::FILE *m_memoOut;
    std::FILE *m_diagnosticsOut;
    QTimer m_drainTimer;
    bool m_isJson = false;
};
