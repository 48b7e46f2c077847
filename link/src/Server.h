#pragma once
// The TCP server: the listener thread, one thread that asks every new connection to identify itself
// (the doorway), and one connection thread per identified terminal (keep-alive, inbound dispatch).
//
// Threads: start() and stop() from the host thread that calls kv_startserver / kv_finishserver;
// everything else runs on the threads this class starts and joins.
#include "Protocol.h"
#include "TTermList.h"
#include "net/Doorway.h"
#include "net/Socket.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ks740 {

class KeyStack;

struct ServerTimings
{
    int silenceIntervalMs = kSilenceIntervalMs;
    int sendIdleWaitMs = kSendIdleWaitMs;
    int finishGraceMs = kFinishGraceMs;
    int sendStallMs = kSendStallMs;
    int identifyDeadlineMs = kIdentifyDeadlineMs;
};

class Server
{
public:
    Server(TTermList &registry, KeyStack &keys, EventSignal &events, ServerTimings timings, std::string workDir);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Listens on 0.0.0.0:port (0 = any free port) and starts accepting. False with a reason.
    bool start(std::uint16_t port, std::string *error);
    std::uint16_t port() const { return m_port; }
    // Closes the listener and every connection, clears the registry and joins every thread.
    void stop();

    int connectionThreads() const { return m_connectionThreads.load(); }

private:
    class Introduction;
    void acceptLoop();
    // Doorway thread: registers an identified terminal and starts its connection thread.
    void welcome(std::shared_ptr<TTerminal> terminal);
    void serve(std::shared_ptr<TTerminal> terminal, int terminalId);
    void threadEnded();

    TTermList &m_registry;
    KeyStack &m_keys;
    EventSignal &m_events;
    const ServerTimings m_timings;
    const std::string m_workDir;
    net::Handle m_listener = net::kInvalid;
    std::uint16_t m_port = 0;
    std::thread m_acceptThread;

    std::atomic<bool> m_stopping{false};
    net::Doorway m_doorway;

    // Connection threads are detached; stop() waits for this count to reach zero.
    std::atomic<int> m_connectionThreads{0};
    std::mutex m_threadsMutex;
    std::condition_variable m_threadsDone;
};

} // namespace ks740
