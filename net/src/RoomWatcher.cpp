#include "net/RoomWatcher.h"

#include <algorithm>
#include <cerrno>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

namespace {
// How often a parked connection's room and progress are read again between epoll wake-ups: the
// kernel reports a socket writable long before it has room for a whole answer.
constexpr int kRecheckMs = 10;
} // namespace

long sendCapacity(Handle socket)
{
    int buffer = 0;
    socklen_t size = sizeof buffer;
    if (::getsockopt(socket, SOL_SOCKET, SO_SNDBUF, &buffer, &size) != 0)
        return -1;
    // The kernel reports twice what it lets the bytes themselves take (the rest is bookkeeping).
    return buffer / 2;
}

long sendRoom(Handle socket)
{
    const long capacity = sendCapacity(socket);
    int queued = 0;
    if (capacity < 0 || ::ioctl(socket, SIOCOUTQ, &queued) != 0)
        return -1;
    return std::max(0L, capacity - queued);
}

bool hasRoomFor(Handle socket, long bytes)
{
    const long capacity = sendCapacity(socket);
    const long room = sendRoom(socket);
    return capacity < 0 || room < 0 || room >= std::min(bytes, capacity);
}

RoomWatcher::RoomWatcher() : m_epoll(::epoll_create1(EPOLL_CLOEXEC)) {}

RoomWatcher::~RoomWatcher()
{
    if (m_epoll >= 0)
        ::close(m_epoll);
}

bool RoomWatcher::watch(int key, Handle socket, long bytes, int stallMs, std::shared_ptr<void> owner)
{
    forget(key);
    const std::lock_guard lock(m_mutex);
    epoll_event event{};
    // Edge-triggered: a wake-up when the peer takes bytes; the room itself is read in next().
    event.events = EPOLLOUT | EPOLLET;
    event.data.fd = key;
    if (m_epoll < 0 || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, socket, &event) != 0)
        return false;
    Entry entry;
    entry.socket = socket;
    entry.bytes = bytes;
    entry.stall = std::chrono::milliseconds(stallMs);
    entry.progressAt = Clock::now();
    entry.owner = std::move(owner);
    m_entries[key] = std::move(entry);
    return true;
}

void RoomWatcher::forget(int key)
{
    std::shared_ptr<void> owner; // released after the lock: it may close the descriptor
    const std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(key);
    if (found != m_entries.end()) {
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, found->second.socket, nullptr);
        owner = std::move(found->second.owner);
        m_entries.erase(found);
    }
    m_due.erase(std::remove(m_due.begin(), m_due.end(), key), m_due.end());
}

void RoomWatcher::clear()
{
    std::unordered_map<int, Entry> entries; // released after the lock: they may close descriptors
    const std::lock_guard lock(m_mutex);
    for (const auto &[key, entry] : m_entries)
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, entry.socket, nullptr);
    entries.swap(m_entries);
    m_due.clear();
}

int RoomWatcher::watchedCount() const
{
    const std::lock_guard lock(m_mutex);
    return static_cast<int>(m_entries.size());
}

void RoomWatcher::collectDue()
{
    const Clock::time_point now = Clock::now();
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        Entry &entry = it->second;
        // A connection that ended (by either side) is due at once: its step fails fast.
        pollfd state{entry.socket, POLLOUT, 0};
        const bool hasEnded = ::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        bool isDue = hasEnded || hasRoomFor(entry.socket, entry.bytes);
        if (!isDue) {
            const long unsent = sendCapacity(entry.socket) - sendRoom(entry.socket);
            if (entry.unsent < 0 || unsent < entry.unsent)
                entry.progressAt = now;
            entry.unsent = unsent;
            if (now - entry.progressAt >= entry.stall) {
                // Took nothing for the whole stall: nothing framed can follow, so the connection ends.
                shutdownBoth(entry.socket);
                isDue = true;
            }
        }
        if (!isDue) {
            ++it;
            continue;
        }
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, entry.socket, nullptr);
        m_due.push_back(it->first);
        it = m_entries.erase(it);
    }
}

int RoomWatcher::next(int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    for (;;) {
        bool isWatching = false;
        {
            const std::lock_guard lock(m_mutex);
            collectDue();
            if (!m_due.empty()) {
                const int key = m_due.front();
                m_due.pop_front();
                return key;
            }
            isWatching = !m_entries.empty();
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return 0;
        const int wait = isWatching ? std::min<int>(kRecheckMs, static_cast<int>(left)) : static_cast<int>(left);
        epoll_event events[32];
        if (::epoll_wait(m_epoll, events, 32, wait) < 0 && errno != EINTR)
            return 0;
    }
}

} // namespace net
