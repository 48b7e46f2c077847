#pragma once

#include <QString>

#include "core/AnswerSteps.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

class Ks740Link;

// A key pressed on a KS740 terminal: the keyboard goes off, the first press since the last
// re-enable gets an on-screen answer, and the next tmTeclado tick turns every keyboard back on.
//
// answer(): an answer worker. reenableKeyboards(): the engine's thread, every 100 ms.
class KeyPressAnswer
{
public:
    using MemoLine = std::function<void(const QString &ip)>;

    explicit KeyPressAnswer(Ks740Link &ks740);

    // pressText: the interface text of key `press`; memoLine queues the "Key Pressed" memo line.
    // The hold of an answer shown on screen (the terminal's next answer waits for it); none otherwise.
    AnswerSteps answer(int terminalId, const QString &key, const QString &pressText, const MemoLine &memoLine);
    // Re-enables the pressed terminal's keyboard and every listed one; skipped while an answer runs
    // or its message is still held.
    void reenableKeyboards(const int *ks740Ids, int count);

    int keyPressCount() const;
    // How long the answer keeps the message up before the keyboards may come back.
    static constexpr int kAnswerHoldMs = 400;

private:
    Ks740Link &m_ks740;
    mutable std::mutex m_mutex;
    int m_keyPressTerminal = 0;
    int m_keyPressCount = 0;
    std::atomic<int> m_answersRunning{0};                // tmTeclado is "disabled" while this is above 0
    std::chrono::steady_clock::time_point m_heldUntil{}; // and until the message's hold has passed
};
