#pragma once

#include <atomic>
#include <functional>
#include <thread>

// The one thread that waits for room in parked terminals' sockets, for one terminal library: it
// takes the next terminal the library reports (its epoll watcher) and hands it to the answer
// queues, so answer workers never wait on a slow reader. Plain C++.
//
// Constructed and destroyed on the engine's thread; onRoom runs on this thread.
class RoomWaiter
{
public:
    // next: blocks at most the given milliseconds, returns a terminal with room or 0.
    RoomWaiter(const char *threadName, std::function<int(int timeoutMs)> next, std::function<void(int terminal)> onRoom);
    ~RoomWaiter();
    RoomWaiter(const RoomWaiter &) = delete;
    RoomWaiter &operator=(const RoomWaiter &) = delete;

private:
    std::atomic<bool> m_isStopping{false};
    std::thread m_thread;
};
