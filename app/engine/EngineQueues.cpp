/*
 * Each of the three queues has its own mutex, so a log append never waits on a reply drain. A take
 * call swaps the whole list out under the lock and leaves an empty one for later appends.
 */
#include "engine/EngineQueues.h"

#include <utility>

void EngineQueues::appendLogLine(const QString &line)
{
    const std::lock_guard lock(m_logMutex);
    m_logLines.append(line);
}

void EngineQueues::appendStatusText(const QString &text)
{
    const std::lock_guard lock(m_statusMutex);
    m_statusTexts.append(text);
}

void EngineQueues::appendReply(int eventCode, int terminalId, int slot)
{
    const std::lock_guard lock(m_replyMutex);
    m_replies.push_back({eventCode, terminalId, slot});
}

QStringList EngineQueues::takeLogLines()
{
    const std::lock_guard lock(m_logMutex);
    // Only the swap happens under the lock, not the caller's handling of the lines.
    return std::exchange(m_logLines, {});
}

QStringList EngineQueues::takeStatusTexts()
{
    const std::lock_guard lock(m_statusMutex);
    return std::exchange(m_statusTexts, {});
}

std::vector<EngineQueues::ReplyTriple> EngineQueues::takeReplies()
{
    const std::lock_guard lock(m_replyMutex);
    return std::exchange(m_replies, {});
}
