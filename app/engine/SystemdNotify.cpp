/*
 * Implements the systemd notification datagram without a client library. init() caches the socket
 * path and a ping interval from the environment, so it must run before the other two calls, which
 * read those cached values. notify() opens a fresh datagram socket for each message and sends it
 * one state line. watchdogPass() spaces out WATCHDOG=1 sends using an atomic next-ping deadline on
 * the steady clock.
 */
#include "engine/SystemdNotify.h"

#include <QtGlobal>

#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
QByteArray g_socketPath;
std::int64_t g_watchdogIntervalNs = 0; // half the watchdog timeout; 0: no watchdog
std::atomic<std::int64_t> g_nextPingNs{0};

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

void SystemdNotify::init()
{
    g_socketPath = qgetenv("NOTIFY_SOCKET");
    // Only the process systemd started pings the watchdog, not a child that inherited the variables.
    const QByteArray watchdogPid = qgetenv("WATCHDOG_PID");
    const bool isForUs = watchdogPid.isEmpty() || watchdogPid.toLongLong() == static_cast<qlonglong>(::getpid());
    const qint64 timeoutUs = qgetenv("WATCHDOG_USEC").toLongLong();
    // Example: WATCHDOG_USEC=30000000 (30 s) gives 30000000 * 1000 / 2 = 15000000000 ns, so a ping
    // is sent every 15 s. A WATCHDOG_PID naming another process leaves 0, and the watchdog stays
    // off.
    g_watchdogIntervalNs = isForUs && timeoutUs > 0 ? timeoutUs * 1000 / 2 : 0;
    // A zero deadline makes the first watchdogPass after init ping at once.
    g_nextPingNs = 0;
}

bool SystemdNotify::notify(const QByteArray &state)
{
    if (g_socketPath.isEmpty())
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Refuses a path that would fill sun_path, so the zero-initialised address always keeps a
    // terminating zero after the copied bytes.
    if (static_cast<std::size_t>(g_socketPath.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, g_socketPath.constData(), static_cast<std::size_t>(g_socketPath.size()));
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0'; // an abstract socket
    // The length counts only the path bytes and no trailing zero, because every byte of an
    // abstract name belongs to the name.
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + g_socketPath.size());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const ssize_t sent = ::sendto(fd, state.constData(), static_cast<size_t>(state.size()), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr *>(&address), length);
    ::close(fd);
    return sent == state.size();
}

void SystemdNotify::watchdogPass()
{
    if (g_watchdogIntervalNs == 0)
        return;
    const std::int64_t now = nowNs();
    if (now < g_nextPingNs.load(std::memory_order_relaxed))
        return;
    // The deadline moves before the send, so a failed send is not retried until the next interval.
    g_nextPingNs.store(now + g_watchdogIntervalNs, std::memory_order_relaxed);
    notify("WATCHDOG=1");
}
