/*
 * Runs the connection side of a simulated terminal: a non-blocking socket driven by an outside
 * poll loop through onWritable, onReadable and onTimer, with the protocol subclass plugged in
 * through onConnected, onBytes and onDisconnected. connect only starts the socket, and the first
 * writable event finishes the handshake. After that, flush drains m_out from the offset m_outSent.
 * nextDeadline merges the reconnect time, the end of silence, the head of the runLater queue and
 * the protocol's own deadline, so the loop knows when to call onTimer. closeConnection is the
 * shared teardown path: it drops queued output and pending runLater work, and it may schedule a
 * reconnect.
 */
#include "Terminal.h"

#include "SocketIo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kvsim {

namespace {
// onReadable keeps reading while a receive fills this whole buffer, so a burst larger than one
// chunk is drained in a single readable event.
constexpr std::size_t kReadChunkBytes = 64 * 1024; // one receive call; a full image is two of them
}

Terminal::Terminal(TerminalConfig config, EventLog &log, TrafficObserver *observer)
    : m_log(log), m_observer(observer), m_config(std::move(config)),
      m_screen(m_config.model.width, m_config.model.height)
{}

// Closes the socket directly rather than through closeConnection, so no log line is written and no
// onDisconnected hook runs during destruction.
Terminal::~Terminal() { SocketIo::close(m_socket); }

TerminalState Terminal::state() const
{
    // Returns a copy taken under the lock, so a reader on another thread never sees a half-written
    // state.
    std::lock_guard lock(m_stateMutex);
    return m_state;
}

void Terminal::setState(const TerminalState &state)
{
    std::lock_guard lock(m_stateMutex);
    m_state = state;
}

Terminal::Clock::time_point Terminal::nextDeadline() const
{
    // max() stands for "no deadline"; each active source below can only lower it.
    Clock::time_point next = Clock::time_point::max();
    if (m_reconnectPending)
        next = m_reconnectAt;
    // A zero time_point means no silence has been set.
    if (m_silentUntil != Clock::time_point{} && m_silentUntil < next)
        next = m_silentUntil;
    // runLater keeps m_later ordered by time, so the front entry is the earliest one.
    if (!m_later.empty() && m_later.front().first < next)
        next = m_later.front().first;
    return std::min(next, protocolDeadline());
}

void Terminal::onTimer(Clock::time_point now)
{
    // Each due callback is moved out and popped before it runs, so a callback that calls runLater
    // or closeConnection (which clears m_later) does not disturb the entry being run.
    while (!m_later.empty() && now >= m_later.front().first) {
        const std::function<void()> later = std::move(m_later.front().second);
        m_later.pop_front();
        later();
    }
    if (m_silentUntil != Clock::time_point{} && now >= m_silentUntil) {
        // Reset to zero so nextDeadline and isSilenced stop reporting it.
        m_silentUntil = {};
        log("silence ended");
    }
    if (m_reconnectPending && now >= m_reconnectAt) {
        // Cleared before connect, so that a failed connect can schedule the next retry.
        m_reconnectPending = false;
        connect();
    }
    // Called on every timer pass at or after the deadline, so the subclass must move its deadline
    // forward.
    if (now >= protocolDeadline())
        onProtocolTimer(now);
}

void Terminal::connect()
{
    // A no-op while a socket is connecting or connected.
    if (m_socket != -1)
        return;
    std::string error;
    m_socket = SocketIo::startConnect(m_config.host, m_config.port, &error);
    // An immediate failure is logged, and with autoReconnect a retry is due after reconnectDelayMs
    // (by default 1000 ms from now).
    if (m_socket == -1) {
        log(error);
        if (m_config.autoReconnect) {
            m_reconnectPending = true;
            m_reconnectAt = Clock::now() + std::chrono::milliseconds(m_config.reconnectDelayMs);
        }
        return;
    }
    ++m_socketGeneration;
    // The result of the connect arrives as writability, which is handled in onWritable.
    m_connecting = true;
}

void Terminal::onWritable()
{
    if (m_connecting) {
        // A non-zero result is an errno code, turned into text by strerror for the log line.
        const int rc = SocketIo::connectResult(m_socket);
        if (rc != 0) {
            closeConnection("cannot connect to " + m_config.host + ":" + std::to_string(m_config.port) + ": "
                                + std::strerror(rc),
                            m_config.autoReconnect);
            return;
        }
        m_connecting = false;
        m_connected = true;
        log("connected to " + m_config.host + ":" + std::to_string(m_config.port));
        onConnected();
    }
    // Runs on every writable event, so output a full socket left behind continues here.
    flush();
}

void Terminal::onReadable()
{
    // Nothing is read before the handshake completes.
    if (m_socket == -1 || m_connecting)
        return;
    // One buffer per thread, shared by every terminal on that thread; onBytes must use the data
    // before it returns.
    static thread_local std::uint8_t buffer[kReadChunkBytes];
    for (;;) {
        const long n = SocketIo::receiveSome(m_socket, buffer, sizeof buffer);
        // Zero is treated as nothing more to read now, and a negative result as the host closing.
        if (n == 0)
            return;
        if (n < 0) {
            closeConnection("connection closed by the host", m_config.autoReconnect);
            return;
        }
        if (m_observer)
            m_observer->onBytesIn(m_config.number, Clock::now());
        onBytes(buffer, static_cast<std::size_t>(n));
        // Stops when onBytes closed the connection or the read was short. A 1000-byte read ends
        // the loop, while a full 64 KiB read tries again.
        if (m_socket == -1 || static_cast<std::size_t>(n) < sizeof buffer)
            return;
    }
}

bool Terminal::queueBytes(const Bytes &bytes, bool evenWhenSilent)
{
    // Output is refused with no socket or an unfinished handshake, and the byte count is logged.
    if (m_socket == -1 || m_connecting) {
        log("not connected: " + std::to_string(bytes.size()) + " bytes not sent");
        return false;
    }
    if (!evenWhenSilent && isSilenced())
        return false;
    // The bytes are appended and sent at once as far as the socket accepts them.
    m_out.insert(m_out.end(), bytes.begin(), bytes.end());
    flush();
    return true;
}

void Terminal::flush()
{
    // Partial sends advance m_outSent, and the loop resends from there.
    while (m_socket != -1 && !m_connecting && m_outSent < m_out.size()) {
        const long n = SocketIo::sendSome(m_socket, m_out.data() + m_outSent, m_out.size() - m_outSent);
        if (n == 0)
            return; // the socket is full: the poll loop waits for it to be writable
        if (n < 0) {
            closeConnection("send failed: " + SocketIo::lastErrorText(), m_config.autoReconnect);
            return;
        }
        m_outSent += static_cast<std::size_t>(n);
    }
    // Reached once everything is sent or the socket is gone. Emptying m_out also ends wantsWrite
    // once the connection is up.
    m_out.clear();
    m_outSent = 0;
}

// An expired silence stays set until onTimer clears it, but it no longer counts here.
bool Terminal::isSilenced() const { return m_silentUntil != Clock::time_point{} && Clock::now() < m_silentUntil; }

void Terminal::recordPacket(Direction dir, std::uint16_t command, std::uint32_t length, const Bytes &payload)
{
    PacketEvent event;
    event.t = m_log.secondsSinceStart();
    event.terminal = m_config.number;
    event.dir = dir;
    event.command = command;
    event.length = length;
    // describePacket turns the payload into JSON fields. The event is logged first, and then the
    // observer is told by direction.
    event.fields = describePacket(dir, command, payload);
    m_log.record(std::move(event));
    if (m_observer) {
        if (dir == Direction::In)
            m_observer->onPacketIn(m_config.number, command, Clock::now());
        else
            m_observer->onPacketOut(m_config.number, command, Clock::now());
    }
}

void Terminal::closeConnection(const std::string &why, bool scheduleReconnect)
{
    // Repeated calls after the first do nothing.
    if (m_socket == -1)
        return;
    SocketIo::close(m_socket);
    m_socket = -1;
    m_connecting = false;
    m_connected = false;
    m_identified = false;
    m_out.clear();
    m_outSent = 0;
    // Pending runLater callbacks are dropped, so none of them runs against a later connection.
    m_later.clear();
    log(why);
    // Runs after the connection state is reset, so the hook sees a closed terminal.
    onDisconnected();
    if (scheduleReconnect) {
        m_reconnectPending = true;
        m_reconnectAt = Clock::now() + std::chrono::milliseconds(m_config.reconnectDelayMs);
    }
}

void Terminal::disconnect()
{
    // Cancels any scheduled retry so that the terminal stays disconnected.
    m_reconnectPending = false;
    closeConnection("disconnected", false);
}

void Terminal::reconnect()
{
    m_reconnectPending = false;
    closeConnection("disconnected for a reconnect", false);
    // The reconnect happens at once rather than after the delay; if connect fails and
    // autoReconnect is set, a delayed retry is scheduled.
    connect();
}

void Terminal::runLater(std::chrono::milliseconds delay, std::function<void()> later)
{
    // Kept in order of their times: every delay so far is the same terminal's one setting.
    const Clock::time_point at = std::max(Clock::now() + delay, m_later.empty() ? Clock::time_point{} : m_later.back().first);
    // Each time is clamped to the last queued time. If the back entry is due at now+500 ms and
    // this delay gives now+300 ms, this entry is due at now+500 ms and still runs after it.
    m_later.emplace_back(at, std::move(later));
}

void Terminal::silence(double seconds)
{
    // 2.5 seconds becomes 2,500,000 µs. Zero or negative seconds gives a time not after now, so
    // isSilenced stays false, but the line is still logged.
    m_silentUntil = Clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
    log("silent for " + std::to_string(seconds) + " s");
}

void Terminal::sendRaw(const Bytes &bytes)
{
    // Forced past silence, and logged only when the bytes were queued.
    if (queueBytes(bytes, true))
        log("raw: " + std::to_string(bytes.size()) + " bytes sent");
}

} // namespace kvsim
