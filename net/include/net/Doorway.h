#pragma once
// One thread for every connection that has not introduced itself yet (identification, hello): it
// reads what they answer and hands each one that did over to its owner, so strangers cost a socket
// and a few bytes, never a thread. When the waiting room is full a newcomer takes the place of the
// oldest waiting connection that has had its grace to answer (first one from an address over its
// share, then one from an address that never introduced a terminal, then any); a connection inside
// its grace is never ended for a newcomer, so a peer that answers promptly always gets through.
#include "net/Socket.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace net {

class Doorway
{
public:
    enum class Progress { More, Introduced, Failed };

    // One waiting connection. read() and handOver() run on the doorway's thread; turnAway() on the
    // thread that ends it (the doorway's, or the admitting or stopping thread).
    class Newcomer
    {
    public:
        virtual ~Newcomer() = default;
        virtual Handle socket() const = 0;
        virtual std::uint32_t address() const = 0;
        // The socket has bytes (or an end of stream): takes them without blocking.
        virtual Progress read() = 0;
        // It introduced itself and its turn came (in order of arrival while earlier ones answer).
        virtual void handOver() = 0;
        // It missed its deadline, made room for a newcomer, failed, or the server stops.
        virtual void turnAway() = 0;
    };

    struct Limits
    {
        int deadlineMs = 2000;     // to introduce itself, from its admission
        int maxWaiting = 512;      // connections waiting at once
        int maxPerAddress = 256;   // an address's share: past it, its own make room first
        int graceMs = 500;         // never ended for a newcomer before this
        int orderWaitMs = 250;     // an introduced one waits at most this for earlier ones to go first
        std::size_t knownAddresses = 4096; // addresses remembered as having introduced a terminal
    };

    Doorway(std::string threadName, Limits limits);
    ~Doorway();
    Doorway(const Doorway &) = delete;
    Doorway &operator=(const Doorway &) = delete;

    // Starts the thread. False with a reason.
    bool start(std::string *error);
    // Any thread: lets the newcomer wait for its introduction, or turns it away at once (false).
    bool admit(const std::shared_ptr<Newcomer> &newcomer);
    // Turns every waiting connection away and joins the thread; start() may follow.
    void stop();
    int waitingCount() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Waiting
    {
        std::shared_ptr<Newcomer> who;
        Clock::time_point since;
        bool isIntroduced = false;
        Clock::time_point introducedAt{};
    };

    void run();
    // The caller holds m_mutex. Removes the entry (and its epoll watch) and returns its newcomer.
    std::shared_ptr<Newcomer> removeLocked(std::map<std::uint64_t, Waiting>::iterator entry);
    // The oldest waiting connection past its grace that matches, or end().
    template <typename Match>
    std::map<std::uint64_t, Waiting>::iterator oldestPastGrace(Clock::time_point now, Match match);

    const std::string m_threadName;
    const Limits m_limits;
    int m_epoll = -1;
    int m_wake = -1; // eventfd: stop() wakes the thread
    std::thread m_thread;

    mutable std::mutex m_mutex;
    bool m_isStopping = false;
    std::uint64_t m_nextSerial = 1;
    std::map<std::uint64_t, Waiting> m_waiting; // by serial: oldest first
    std::unordered_map<std::uint32_t, int> m_perAddress;
    std::unordered_set<std::uint32_t> m_known;
};

} // namespace net
