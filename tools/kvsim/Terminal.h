#pragma once
// One simulated terminal: its connection, screen, files and settings. The protocol it speaks is a
// subclass (Ks740Terminal). Only the simulator's I/O thread calls the connection and input methods;
// screen(), files() and state() may be read from any thread.
#include "ByteOrder.h"
#include "EventLog.h"
#include "TerminalConfig.h"
#include "TerminalState.h"
#include "TrafficObserver.h"
#include "VirtualFileSystem.h"
#include "VirtualScreen.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace kvsim {

class Terminal
{
public:
    using Clock = std::chrono::steady_clock;

    Terminal(TerminalConfig config, EventLog &log, TrafficObserver *observer);
    virtual ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    const TerminalConfig &config() const { return m_config; }
    int number() const { return m_config.number; }
    VirtualScreen &screen() { return m_screen; }
    VirtualFileSystem &files() { return m_files; }
    TerminalState state() const;
    void setState(const TerminalState &state);
    bool isConnected() const { return m_connected.load(); }
    bool isIdentified() const { return m_identified.load(); }

    // I/O thread: the poll loop.
    int socket() const { return m_socket; }
    // Changes with every new socket, so a reused descriptor number is not mistaken for the old one.
    std::uint64_t socketGeneration() const { return m_socketGeneration; }
    bool wantsWrite() const { return m_connecting || !m_out.empty(); }
    Clock::time_point nextDeadline() const;
    void onReadable();
    void onWritable();
    void onTimer(Clock::time_point now);

    // I/O thread: what a person or a script does at the terminal.
    void connect();
    void disconnect(); // stays disconnected until reconnect()
    void reconnect();
    void silence(double seconds);
    void sendRaw(const Bytes &bytes);
    virtual void scan(const std::string &code, int reader) = 0;
    virtual void card(const std::string &first, const std::string &second, std::uint32_t flags) = 0;
    virtual void key(std::uint8_t code) = 0;

protected:
    // Protocol hooks, I/O thread.
    virtual void onConnected() = 0;
    virtual void onBytes(const std::uint8_t *data, std::size_t count) = 0;
    virtual void onDisconnected() = 0;
    // A protocol's own timer, kept across connections (the advert loop); max() when none.
    virtual Clock::time_point protocolDeadline() const { return Clock::time_point::max(); }
    virtual void onProtocolTimer(Clock::time_point) {}

    // Queues bytes for the host; dropped (with a log line) while silenced unless forced.
    bool queueBytes(const Bytes &bytes, bool evenWhenSilent = false);
    bool isSilenced() const;
    // Runs `later` on the I/O thread once `delay` has passed, in order; dropped with the connection.
    void runLater(std::chrono::milliseconds delay, std::function<void()> later);
    void setIdentified(bool identified) { m_identified = identified; }
    void log(const std::string &text) { m_log.log(m_config.number, text); }
    void recordPacket(Direction dir, std::uint16_t command, std::uint32_t length, const Bytes &payload);
    void closeConnection(const std::string &why, bool scheduleReconnect);

    EventLog &m_log;
    TrafficObserver *m_observer;
    mutable std::mutex m_stateMutex;
    TerminalState m_state;

private:
    void flush();

    TerminalConfig m_config;
    VirtualScreen m_screen;
    VirtualFileSystem m_files;
    int m_socket = -1;
    std::uint64_t m_socketGeneration = 0;
    bool m_connecting = false;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_identified{false};
    Bytes m_out;
    std::size_t m_outSent = 0;
    Clock::time_point m_reconnectAt{};
    bool m_reconnectPending = false;
    Clock::time_point m_silentUntil{};
    std::deque<std::pair<Clock::time_point, std::function<void()>>> m_later;
};

} // namespace kvsim
