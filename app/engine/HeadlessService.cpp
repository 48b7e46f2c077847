#include "engine/HeadlessService.h"

#include "core/Printable.h"
#include "engine/Engine.h"
#include "engine/StructuredLog.h"

namespace {
// Short, so a line shows up about when the event happens; the window drains every 500 ms.
constexpr int kDrainIntervalMs = 50;
} // namespace

HeadlessService::HeadlessService(Engine &engine, std::FILE *memoOut, std::FILE *diagnosticsOut, QObject *parent)
    : QObject(parent), m_engine(engine), m_memoOut(memoOut), m_diagnosticsOut(diagnosticsOut)
{
    connect(&m_engine, &Engine::operatorMessage, this, [this](const QString &text) {
        std::fprintf(m_diagnosticsOut, "varnel: %s\n",
                     Printable::escaped(text, Printable::LineBreaks::Keep).toLocal8Bit().constData());
        std::fflush(m_diagnosticsOut);
    });
    m_drainTimer.setInterval(kDrainIntervalMs);
    connect(&m_drainTimer, &QTimer::timeout, this, &HeadlessService::drain);
    m_drainTimer.start();
}

void HeadlessService::setJsonLog(bool isJson)
{
    m_isJson = isJson;
    StructuredLog::enable(isJson);
}

void HeadlessService::drain()
{
    for (const QString &line : m_engine.queues().takeLogLines()) {
        // Standard output shows what the memo shows: control characters escaped.
        const QStringList shown = m_engine.eventLog().appendMemoLine(line);
        if (m_isJson) {
            std::fprintf(m_memoOut, "%s\n", StructuredLog::jsonLine(line).constData());
        } else {
            for (const QString &part : shown)
                std::fprintf(m_memoOut, "%s\n", part.toLocal8Bit().constData());
        }
        std::fflush(m_memoOut);
    }
    for (const QString &status : m_engine.queues().takeStatusTexts())
        std::fprintf(m_diagnosticsOut, "status: %s\n",
                     Printable::escaped(status, Printable::LineBreaks::Keep).toLocal8Bit().constData());
    std::fflush(m_diagnosticsOut);
    m_engine.queues().takeReplies(); // the terminal pages read these; a service has none
}
