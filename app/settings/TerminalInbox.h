#pragma once

#include "core/TerminalConfiguration.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// What terminals report back that an operator job waits for: configuration records, KS740 replies
// with their value, ks710mgr acknowledgements. The poll pass posts every one; a job subscribes to
// its own terminal before it asks, so another terminal's records, replies and acknowledgements
// never reach it. Events nobody waits for are dropped.
//
// Any thread.
struct TerminalEvent
{
    enum class Kind { Configuration, Reply, Acknowledgement };
    Kind kind = Kind::Reply;
    bool isDriver = false; // ks710mgr terminal number, else KS740 TerminalId
    int terminal = 0;
    int code = 0;  // reply or acknowledgement code
    int value = 0; // the reply's value, taken when the reply was read
    TerminalConfiguration configuration;
};

class TerminalInbox
{
public:
    class Subscription
    {
    public:
        // The next event of the terminal, or nothing once the deadline passed.
        std::optional<TerminalEvent> next(std::chrono::steady_clock::time_point deadline);

    private:
        friend class TerminalInbox;
        Subscription(bool isDriver, int terminal) : m_isDriver(isDriver), m_terminal(terminal) {}
        const bool m_isDriver;
        const int m_terminal;
        std::mutex m_mutex;
        std::condition_variable m_arrived;
        std::deque<TerminalEvent> m_events;
    };

    std::shared_ptr<Subscription> subscribe(bool isDriver, int terminal);
    void post(const TerminalEvent &event);

private:
    std::mutex m_mutex;
    std::vector<std::weak_ptr<Subscription>> m_subscriptions;
};
