#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// What is left of an answer after its first screen: later sends, each after a wait, and how long
// the terminal keeps the answer before its next one may start. Waits are deadlines on the answer
// scheduler; no thread sleeps through them. Plain C++, so the scheduler needs no Qt.
struct AnswerStep
{
    std::chrono::milliseconds delay{0}; // after the previous send
    // A newer scan or card of the terminal cancels this step (and the answer ends there): the
    // shopper now looks at another product, and an advert painted over it would be wrong.
    bool isPreemptible = false;
    std::function<void()> send;
    // The advert file this step paints (UTF-8), for the proof of what was shown; empty for none.
    std::string shownItem{};
};

struct AnswerSteps
{
    std::vector<AnswerStep> later;
    // The terminal's next answer starts no earlier than this after the last send.
    std::chrono::milliseconds hold{0};
};
