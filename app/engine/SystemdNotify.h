#pragma once

#include <QByteArray>

#include <atomic>
#include <cstdint>

// Tells systemd how the service is doing (Type=notify): READY=1 once the terminals' listeners and
// the API are up, STOPPING=1 on the way out, and WATCHDOG=1 from the poll loop, so a pass that
// hangs stops the pings and systemd restarts the service. Written against the documented
// datagram protocol ($NOTIFY_SOCKET), so the program needs no libsystemd.
//
// init(), notify(): the main thread. watchdogPass(): the poll thread.
namespace SystemdNotify {

// Reads $NOTIFY_SOCKET and $WATCHDOG_USEC/$WATCHDOG_PID. Without them every call does nothing.
void init();
// Sends one state line ("READY=1"); false when there is no socket to send to.
bool notify(const QByteArray &state);
// Sends WATCHDOG=1 when half the watchdog interval has passed since the last one; a relaxed load
// otherwise, so it can run on every pass.
void watchdogPass();

} // namespace SystemdNotify
