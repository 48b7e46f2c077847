#pragma once

#include <mutex>
#include <unordered_map>

// Which terminals have a file or image transfer on their socket right now. The library's send
// guard makes any other send to such a terminal wait (up to 10 s); the answer scheduler asks here
// first and keeps that terminal's steps queued instead of parking a worker on the guard.
// Any thread.
class TerminalTransfers
{
public:
    // Marks one transfer for its lifetime.
    class Scope
    {
    public:
        Scope(TerminalTransfers &transfers, int terminal) : m_transfers(transfers), m_terminal(terminal)
        {
            m_transfers.begin(terminal);
        }
        ~Scope() { m_transfers.end(m_terminal); }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        TerminalTransfers &m_transfers;
        int m_terminal;
    };

    void begin(int terminal)
    {
        const std::lock_guard lock(m_mutex);
        ++m_counts[terminal];
    }
    void end(int terminal)
    {
        const std::lock_guard lock(m_mutex);
        auto found = m_counts.find(terminal);
        if (found != m_counts.end() && --found->second <= 0)
            m_counts.erase(found);
    }
    bool isBusy(int terminal) const
    {
        const std::lock_guard lock(m_mutex);
        return m_counts.count(terminal) > 0;
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<int, int> m_counts;
};
