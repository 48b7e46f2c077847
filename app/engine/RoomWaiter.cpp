#include "engine/RoomWaiter.h"

#include "net/Thread.h"

#include <string>

namespace {
// How long one wait lasts: the bound on how late the thread notices it is to stop.
constexpr int kWaitSliceMs = 50;
} // namespace

RoomWaiter::RoomWaiter(const char *threadName, std::function<int(int)> next, std::function<void(int)> onRoom)
{
    m_thread = std::thread([this, name = std::string(threadName), next = std::move(next), onRoom = std::move(onRoom)] {
        net::nameThisThread(name);
        while (!m_isStopping.load()) {
            const int terminal = next(kWaitSliceMs);
            if (terminal > 0)
                onRoom(terminal);
        }
    });
}

RoomWaiter::~RoomWaiter()
{
    m_isStopping = true;
    if (m_thread.joinable())
        m_thread.join();
}
