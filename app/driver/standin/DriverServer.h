#pragma once
// The stand-in's state: the listener thread ("ks710-listen"), the doorway thread that takes every new
// connection's hello ("ks710-hello"), the connections by terminal number and the event stores. One instance per process; the exports reach it through instance().
#include "EventStores.h"
#include "net/Doorway.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ks710 {

class Connection;

struct TerminalRow
{
    int number = 0;
    std::uint32_t ip = 0;
    int model = 0;
    std::string name;
};

class DriverServer
{
public:
    static DriverServer &instance();
    ~DriverServer();

    // Any thread. True when listening (also when it already was).
    bool start(std::uint16_t port, std::string *error);
    // Any thread but a connection's own: closes everything, joins every thread, empties the stores.
    void stop();
    std::uint16_t port() const { return m_port.load(); }

    EventStores &stores() { return m_stores; }
    // While the calling thread is bound to a connection (bindThread), a number held by any other
    // connection finds nothing: the check takes the lock that hands numbers to newcomers.
    std::shared_ptr<Connection> find(int number);
    // The connection number of whoever holds the terminal number now, 0 when it is free.
    int connectionOf(int number);
    // Binds the calling thread's finds to one connection (0: unbound); returns how many finds the
    // previous binding refused.
    static int bindThread(int connection);
    // The connection of the terminal whose barcode the calling thread took last (0: none).
    static int polledConnection();
    static void setPolledConnection(int connection);
    std::vector<TerminalRow> rows();

    int imageWaitMs() const { return m_imageWaitMs.load(); }
    void setImageWaitMs(int ms) { m_imageWaitMs = ms; }
    int helloDeadlineMs() const { return m_helloDeadlineMs.load(); }
    void setHelloDeadlineMs(int ms) { m_helloDeadlineMs = ms; }
    int sendStallMs() const { return m_sendStallMs.load(); }
    void setSendStallMs(int ms) { m_sendStallMs = ms; }

    // Reader threads.
    int assignNumber(const std::shared_ptr<Connection> &connection);
    void onEnded(Connection &connection);

    static void report(const std::string &text);

private:
    DriverServer() = default;
    void listenLoop();
    void reapEnded();

    std::mutex m_lifecycleMutex; // start and stop
    int m_listener = -1;
    std::atomic<std::uint16_t> m_port{0};
    std::thread m_listenThread;
    // Holds every connection that still owes its hello (one thread for all of them).
    std::unique_ptr<net::Doorway> m_doorway;
    std::atomic<int> m_imageWaitMs{5000};
    std::atomic<int> m_sendStallMs{kSendStallMs};
    std::atomic<int> m_helloDeadlineMs{kHelloDeadlineMs};

    std::mutex m_registryMutex;
    std::map<int, std::shared_ptr<Connection>> m_byNumber;
    int m_lastConnection = 0;
    std::vector<std::shared_ptr<Connection>> m_connections; // every open connection, for stop()
    bool m_stopping = false;

    EventStores m_stores;
};

} // namespace ks710
