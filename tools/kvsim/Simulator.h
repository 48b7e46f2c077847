#pragma once
// Runs any number of simulated terminals on one I/O thread ("kvsim-io") with an event loop.
// Every public method may be called from any thread; actions are handed to the I/O thread.
// Terminals are numbered 1..N.
#include "EventLog.h"
#include "IoPoller.h"
#include "Ks740Terminal.h"
#include "Terminal.h"
#include "TerminalConfig.h"
#include "TrafficObserver.h"

#include <QImage>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvsim {

struct SimulatorOptions
{
    std::string host = "127.0.0.1";
    std::uint16_t port = 16510;
    int terminals = 1;
    int model = 740;
    int capability = 32;
    bool autoReconnect = true;
    int reconnectDelayMs = 1000;
    bool keepEventsInMemory = true;
    bool drawScreens = true;
    bool echoLogToStderr = false;
    std::string eventsFile;
    std::size_t maxPayloadBytes = Ks740Terminal::kDefaultMaxPayloadBytes;
};

class Simulator
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMaxTerminals = 254; // the host gives out terminal ids 1..254

    explicit Simulator(SimulatorOptions options);
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Before start(): replace the generated identity of terminal number (model, capability, MAC...).
    void configure(int number, const std::function<void(TerminalConfig &)> &change);
    void setObserver(TrafficObserver *observer);
    bool start(std::string *error);
    void stop();

    int terminalCount() const { return static_cast<int>(m_configs.size()); }
    // The identity terminal `number` connects with (valid before start()).
    const TerminalConfig &terminalConfig(int number) const { return m_configs.at(static_cast<std::size_t>(number - 1)); }
    bool isValid(int number) const { return number >= 1 && number <= terminalCount(); }
    // Terminal objects exist from start() on.
    bool isStarted() const { return !m_terminals.empty(); }

    // Actions. False (with error) for a terminal number out of range.
    bool scan(int number, const std::string &code, int reader = 1, std::string *error = nullptr);
    bool card(int number, const std::string &first, const std::string &second, std::uint32_t flags,
              std::string *error = nullptr);
    bool key(int number, std::uint8_t code, std::string *error = nullptr);
    bool disconnect(int number, std::string *error = nullptr);
    bool reconnect(int number, std::string *error = nullptr);
    bool silence(int number, double seconds, std::string *error = nullptr);
    bool raw(int number, const Bytes &bytes, std::string *error = nullptr);
    bool shot(int number, const std::string &path, std::string *error = nullptr);

    // Views; the terminal objects live until the simulator is destroyed.
    Terminal &terminal(int number) { return *m_terminals.at(number - 1); }
    QImage screen(int number) { return terminal(number).screen().snapshot(); }
    EventLog &events() { return m_log; }

    // Waits. A timeout gives false / empty.
    bool waitIdentified(int number, std::chrono::milliseconds timeout);
    bool waitAllIdentified(std::chrono::milliseconds timeout);
    std::optional<PacketEvent> waitPacket(int number, Direction dir, std::uint16_t command,
                                          std::chrono::milliseconds timeout, std::size_t fromEvent = 0);
    bool waitScreen(int number, const std::function<bool(const QImage &)> &check, std::chrono::milliseconds timeout);

    // Hands fn to the I/O thread without waiting.
    void post(std::function<void()> task);
    // Runs fn on the I/O thread and returns once it ran.
    void runOnIoThread(const std::function<void()> &fn);
    // CPU time the I/O thread has used so far.
    double ioCpuSeconds() const;

private:
    bool checkNumber(int number, std::string *error) const;
    void ioLoop();
    void wake();

    SimulatorOptions m_options;
    EventLog m_log;
    std::vector<TerminalConfig> m_configs;
    std::vector<std::unique_ptr<Terminal>> m_terminals;
    TrafficObserver *m_observer = nullptr;
    std::thread m_ioThread;
    std::atomic<bool> m_running{false};
    IoPoller m_poller;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::mutex m_tasksMutex;
    std::vector<std::function<void()>> m_tasks;
};

} // namespace kvsim
