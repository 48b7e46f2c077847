/*
 * Keeps every connection that has not yet introduced itself in one epoll set, keyed by a serial
 * that grows with each admission, so m_waiting iterates oldest first and a connection's serial
 * orders both its grace and its turn. admit() decides under m_mutex whom to admit and whom to end.
 * run() waits on epoll, calls read() outside the lock, and then sweeps the map in order, handing
 * over introduced entries and ending late ones. turnAway() and handOver() are always called after
 * m_mutex is released. stop() empties the map first, wakes the thread through the eventfd, joins
 * it, and only then turns the entries away.
 */
#include "net/Doorway.h"

#include "net/Thread.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace net {

namespace {
// Serials start at 1, so the eventfd's key never collides with a connection.
constexpr std::uint64_t kWakeKey = 0;
// Caps each epoll_wait, so m_isStopping and the oldest deadline are checked again at least every
// 100 ms.
constexpr int kLongestWaitMs = 100;
// Epoll is level-triggered here, so sockets beyond this many in one wait are reported again by the
// next wait.
constexpr int kEventsPerWait = 64;
} // namespace

Doorway::Doorway(std::string threadName, Limits limits) : m_threadName(std::move(threadName)), m_limits(limits) {}

// stop() joins the thread before the descriptors it waits on are closed.
Doorway::~Doorway()
{
    stop();
    if (m_epoll >= 0)
        ::close(m_epoll);
    if (m_wake >= 0)
        ::close(m_wake);
}

// The epoll and eventfd descriptors are created once and kept across stop() and start(); only the
// thread is new each time.
bool Doorway::start(std::string *error)
{
    if (m_epoll < 0)
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_wake < 0)
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll < 0 || m_wake < 0) {
        if (error)
            *error = std::string("cannot watch new connections: ") + std::strerror(errno);
        return false;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeKey;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event);
    {
        const std::lock_guard lock(m_mutex);
        // Cleared before the thread starts, or run() would return at once after an earlier stop()
        // and admit() would refuse everyone.
        m_isStopping = false;
    }
    // std::thread reports a thread that cannot be created by throwing std::system_error.
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error &e) {
        if (error)
            *error = std::string("cannot start the thread for new connections: ") + e.what();
        return false;
    }
    return true;
}

// Entries are removed under the lock, so the sweep in run() can no longer hand them over. They are
// turned away only after the join, so turnAway() never overlaps a read() still running on the
// doorway's thread.
void Doorway::stop()
{
    std::vector<std::shared_ptr<Newcomer>> ended;
    {
        const std::lock_guard lock(m_mutex);
        m_isStopping = true;
        while (!m_waiting.empty())
            ended.push_back(removeLocked(m_waiting.begin()));
    }
    if (m_wake >= 0) {
        const std::uint64_t one = 1;
        // Adds 1 to the eventfd counter, which makes the descriptor readable and ends the thread's
        // epoll_wait; the descriptor is non-blocking, so this write never blocks.
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
    }
    // Not joinable when start() never ran or its thread failed to start, so stop() may be called
    // twice.
    if (m_thread.joinable())
        m_thread.join();
    for (const auto &newcomer : ended)
        newcomer->turnAway();
}

int Doorway::waitingCount() const
{
    const std::lock_guard lock(m_mutex);
    return static_cast<int>(m_waiting.size());
}

// Introduced entries already lost their epoll watch in run(), so only waiting ones are removed
// from the set. An address's count is erased at zero, so m_perAddress holds only addresses that
// still wait.
std::shared_ptr<Doorway::Newcomer> Doorway::removeLocked(std::map<std::uint64_t, Waiting>::iterator entry)
{
    std::shared_ptr<Newcomer> who = std::move(entry->second.who);
    if (!entry->second.isIntroduced)
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, who->socket(), nullptr);
    const auto count = m_perAddress.find(who->address());
    if (count != m_perAddress.end() && --count->second <= 0)
        m_perAddress.erase(count);
    m_waiting.erase(entry);
    return who;
}

// Serials and `since` are both taken under the same lock in admit(), so admission times rise with
// the serial and the scan can stop at the first entry still inside its grace. Introduced entries
// are skipped, so they are never chosen to make room.
template <typename Match>
std::map<std::uint64_t, Doorway::Waiting>::iterator Doorway::oldestPastGrace(Clock::time_point now, Match match)
{
    const auto grace = std::chrono::milliseconds(m_limits.graceMs);
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
        if (now - it->second.since < grace)
            break; // the rest came later still
        if (!it->second.isIntroduced && match(*it->second.who))
            return it;
    }
    return m_waiting.end();
}

// Every decision is made under the lock, and both turnAway() calls come after it is released. For
// example, with maxWaiting 512 and all 512 still inside their 500 ms grace, no victim is found and
// the newcomer itself is turned away.
bool Doorway::admit(const std::shared_ptr<Newcomer> &newcomer)
{
    std::shared_ptr<Newcomer> madeRoom;
    bool isAdmitted = false;
    {
        const std::lock_guard lock(m_mutex);
        const Clock::time_point now = Clock::now();
        const std::uint32_t address = newcomer->address();
        auto victim = m_waiting.end();
        // Introduced entries that wait for their turn count toward the limit too.
        const bool isFull = static_cast<int>(m_waiting.size()) >= m_limits.maxWaiting;
        if (isFull) {
            // Who pays for the newcomer: an address over its share first, then one that never
            // introduced a terminal, then anyone; never a connection still inside its grace.
            const auto overShare = [&](const Newcomer &who) {
                const auto count = m_perAddress.find(who.address());
                return count != m_perAddress.end() && count->second >= m_limits.maxPerAddress;
            };
            victim = oldestPastGrace(now, overShare);
            if (victim == m_waiting.end())
                victim = oldestPastGrace(now, [&](const Newcomer &who) { return m_known.count(who.address()) == 0; });
            if (victim == m_waiting.end())
                victim = oldestPastGrace(now, [](const Newcomer &) { return true; });
        }
        // While stopping, no one is admitted.
        if (!m_isStopping && (!isFull || victim != m_waiting.end())) {
            if (victim != m_waiting.end())
                madeRoom = removeLocked(victim);
            const std::uint64_t serial = m_nextSerial++;
            epoll_event event{};
            // EPOLLRDHUP also wakes the thread when the peer half-closes, so read() sees the end
            // of stream.
            event.events = EPOLLIN | EPOLLRDHUP;
            event.data.u64 = serial;
            if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, newcomer->socket(), &event) == 0) {
                // `since` is the admission time, from which both the deadline and the grace are
                // counted.
                m_waiting.emplace(serial, Waiting{newcomer, now});
                ++m_perAddress[address];
                isAdmitted = true;
            }
        }
    }
    if (madeRoom)
        madeRoom->turnAway();
    if (!isAdmitted)
        newcomer->turnAway();
    return isAdmitted;
}

void Doorway::run()
{
    nameThisThread(m_threadName);
    epoll_event events[kEventsPerWait];
    std::vector<std::shared_ptr<Newcomer>> ended, welcomed;
    for (;;) {
        int waitMs = kLongestWaitMs;
        {
            const std::lock_guard lock(m_mutex);
            if (m_isStopping)
                return;
            if (!m_waiting.empty()) {
                // For example, with a 2000 ms deadline and the oldest admitted 1950 ms ago, left
                // is 50 and the wait is 51 ms. The +1 makes the wake-up land after the deadline,
                // not just before it because of truncation. A deadline already passed gives 0, an
                // immediate poll.
                const auto oldestDeadline = m_waiting.begin()->second.since + std::chrono::milliseconds(m_limits.deadlineMs);
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(oldestDeadline - Clock::now());
                waitMs = std::clamp(static_cast<int>(left.count()) + 1, 0, kLongestWaitMs);
                for (const auto &[serial, waiting] : m_waiting)
                    if (waiting.isIntroduced) {
                        waitMs = std::min(waitMs, 10); // an introduced one waits only briefly for its turn
                        break;
                    }
            }
        }
        // EINTR still runs the sweep below; any other failure ends the loop.
        const int ready = ::epoll_wait(m_epoll, events, kEventsPerWait, waitMs);
        if (ready < 0 && errno != EINTR)
            return;
        // std::max turns EINTR's -1 into no events.
        for (int i = 0; i < std::max(ready, 0); ++i) {
            const std::uint64_t serial = events[i].data.u64;
            if (serial == kWakeKey) {
                std::uint64_t count = 0;
                // Draining the counter stops level-triggered epoll from reporting the eventfd
                // again.
                [[maybe_unused]] const ssize_t got = ::read(m_wake, &count, sizeof count);
                continue;
            }
            std::shared_ptr<Newcomer> who;
            {
                const std::lock_guard lock(m_mutex);
                const auto found = m_waiting.find(serial);
                // The entry may have been removed since the wait (room made, or stop());
                // introduced entries are no longer read here.
                if (found == m_waiting.end() || found->second.isIntroduced)
                    continue;
                who = found->second.who;
            }
            // Reads without the lock, so admit() and stop() are not held up; the entry is
            // therefore looked up again afterwards.
            const Progress progress = who->read();
            if (progress == Progress::More)
                continue;
            const std::lock_guard lock(m_mutex);
            const auto found = m_waiting.find(serial);
            if (found == m_waiting.end()) {
                // Made room for a newcomer while it answered: turned away already, but once more
                // now, so what its answer took (a terminal number) is given back too.
                if (progress == Progress::Introduced)
                    ended.push_back(who);
                continue;
            }
            if (progress == Progress::Failed) {
                ended.push_back(removeLocked(found));
            } else {
                found->second.isIntroduced = true;
                found->second.introducedAt = Clock::now();
                ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, who->socket(), nullptr); // its owner reads from now on
            }
        }
        {
            const std::lock_guard lock(m_mutex);
            const Clock::time_point now = Clock::now();
            const auto deadline = std::chrono::milliseconds(m_limits.deadlineMs);
            const auto orderWait = std::chrono::milliseconds(m_limits.orderWaitMs);
            // For example, if A (serial 5) still waits and B (serial 6) has introduced itself, B
            // leaves once A leaves or 250 ms after its introduction. If A is ended in the same
            // sweep, isFront stays true and B leaves in that sweep.
            bool isFront = true; // every earlier connection has gone
            for (auto it = m_waiting.begin(); it != m_waiting.end();) {
                Waiting &waiting = it->second;
                if (waiting.isIntroduced && (isFront || now - waiting.introducedAt >= orderWait)) {
                    // Bounds the remembered addresses by forgetting all of them at once when the
                    // limit is reached.
                    if (m_known.size() >= m_limits.knownAddresses)
                        m_known.clear();
                    m_known.insert(waiting.who->address());
                    welcomed.push_back(removeLocked(it++));
                } else if (!waiting.isIntroduced && now - waiting.since >= deadline) {
                    ended.push_back(removeLocked(it++));
                } else {
                    isFront = false;
                    ++it;
                }
            }
        }
        // Endings come before hand-overs. The vectors live across iterations, so their storage is
        // reused.
        for (const auto &newcomer : ended)
            newcomer->turnAway();
        ended.clear();
        for (const auto &newcomer : welcomed)
            newcomer->handOver();
        welcomed.clear();
    }
}

} // namespace net
