#pragma once
// One watcher for every connection whose next send must wait for room in its send buffer: a
// terminal that reads slowly parks its step here instead of holding a worker inside a send. The
// thread that calls next() is the only one that waits; watch() and forget() return at once.
#include "net/Socket.h"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace net {

// Bytes the socket's send buffer takes now without a wait (0 when full); -1 when it cannot be read.
long sendRoom(Handle socket);
// The most a send buffer of this socket ever takes at once.
long sendCapacity(Handle socket);
// True when the socket takes `bytes` now without a wait, a request beyond its capacity counting as
// its capacity; also true when its state cannot be read (the send then fails at once).
bool hasRoomFor(Handle socket, long bytes);

class RoomWatcher
{
public:
    RoomWatcher();
    ~RoomWatcher();
    RoomWatcher(const RoomWatcher &) = delete;
    RoomWatcher &operator=(const RoomWatcher &) = delete;

    // Reports key from next() once socket takes `bytes` (at most its capacity), once it fails, or
    // once its peer took no byte for stallMs (the connection is then shut down). owner keeps the
    // descriptor open while it is watched. Watching a key again replaces its entry.
    bool watch(int key, Handle socket, long bytes, int stallMs, std::shared_ptr<void> owner);
    void forget(int key);
    // Blocks at most timeoutMs for a watched key to be due; 0 when none was.
    int next(int timeoutMs);
    int watchedCount() const;
    // Forgets every watch (the server stopped).
    void clear();

private:
    using Clock = std::chrono::steady_clock;
    struct Entry
    {
        Handle socket = kInvalid;
        long bytes = 0;
        std::chrono::milliseconds stall{0};
        long unsent = -1; // bytes the peer had still to take when it last took some
        Clock::time_point progressAt{};
        std::shared_ptr<void> owner;
    };
    // Moves every entry that is due to m_due; the caller holds m_mutex.
    void collectDue();

    int m_epoll = -1;
    mutable std::mutex m_mutex;
    std::unordered_map<int, Entry> m_entries;
    std::deque<int> m_due;
};

} // namespace net
