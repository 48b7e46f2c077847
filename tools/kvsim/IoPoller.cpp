/*
 * Wraps one epoll instance. Each socket is registered with an owner pointer that comes back with
 * its readiness report, so the caller maps events to its own objects without looking up
 * descriptors. add, modify and remove change the watched set, and wait turns one batch of kernel
 * events into Ready entries.
 */
#include "IoPoller.h"

#include <sys/epoll.h>
#include <unistd.h>

namespace kvsim {

namespace {
constexpr int kEventsPerWait = 256; // one wait reports at most this many sockets; the rest come next time

epoll_event eventFor(void *owner, bool wantWrite)
{
    epoll_event e{};
    // Read interest and peer half-close are always watched. Write interest is added only on
    // request, since an idle socket is almost always writable and would be reported on every wait.
    e.events = EPOLLIN | EPOLLRDHUP | (wantWrite ? EPOLLOUT : 0u);
    e.data.ptr = owner;
    return e;
}
} // namespace

IoPoller::IoPoller() : m_fd(::epoll_create1(EPOLL_CLOEXEC)) {}

IoPoller::~IoPoller()
{
    if (m_fd != -1)
        ::close(m_fd);
}

bool IoPoller::add(int socket, void *owner, bool wantWrite)
{
    epoll_event e = eventFor(owner, wantWrite);
    return ::epoll_ctl(m_fd, EPOLL_CTL_ADD, socket, &e) == 0;
}

bool IoPoller::modify(int socket, void *owner, bool wantWrite)
{
    epoll_event e = eventFor(owner, wantWrite);
    return ::epoll_ctl(m_fd, EPOLL_CTL_MOD, socket, &e) == 0;
}

void IoPoller::remove(int socket) { ::epoll_ctl(m_fd, EPOLL_CTL_DEL, socket, nullptr); }

void IoPoller::wait(int timeoutMs, std::vector<Ready> &ready)
{
    ready.clear();
    epoll_event events[kEventsPerWait];
    // A failed wait returns -1, so the loop does not run and ready stays empty.
    const int n = ::epoll_wait(m_fd, events, kEventsPerWait, timeoutMs);
    for (int i = 0; i < n; ++i) {
        Ready r;
        r.owner = events[i].data.ptr;
        r.readable = events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR);
        r.writable = events[i].events & EPOLLOUT;
        ready.push_back(r);
    }
}

} // namespace kvsim
