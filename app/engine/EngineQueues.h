#pragma once

#include <QString>
#include <QStringList>

#include <mutex>
#include <vector>

// The hand-off from the poll thread and the answer workers to the screens: log lines for the memo,
// status texts for the status bar, and reply triples (event code, TerminalId, reply slot) for the
// terminal pages. Any thread appends; the GUI thread (or the headless runner) drains.
class EngineQueues
{
public:
    struct ReplyTriple
    {
        int eventCode = 0;
        int terminalId = 0;
        int slot = 0;
    };

    void appendLogLine(const QString &line);
    void appendStatusText(const QString &text);
    void appendReply(int eventCode, int terminalId, int slot);

    QStringList takeLogLines();
    QStringList takeStatusTexts();
    std::vector<ReplyTriple> takeReplies();

private:
    std::mutex m_logMutex;
    QStringList m_logLines;
    std::mutex m_statusMutex;
    QStringList m_statusTexts;
    std::mutex m_replyMutex;
    std::vector<ReplyTriple> m_replies;
};
