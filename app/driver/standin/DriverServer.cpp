/*
 * Runs the process-wide server. A listener thread accepts sockets, registers each as a Connection
 * in the list that stop() walks, and hands it to the doorway, which reads its hello and then
 * starts its reader thread. Reader threads claim a terminal number through assignNumber and give
 * it back through onEnded. Exported calls look numbers up through find, which a per-thread binding
 * can narrow to one connection. m_registryMutex guards the number map, the connection list and the
 * stopping flag, while m_lifecycleMutex keeps start and stop from overlapping.
 */
#include "DriverServer.h"

#include "Connection.h"
#include "net/Socket.h"
#include "net/Thread.h"

#include <cstdio>
#include <limits>

namespace ks710 {

namespace {
// Per-thread binding used by find: 0 lets any holder of a number be returned, otherwise only the
// connection carrying this connection number.
thread_local int t_boundConnection = 0;

// A connection that still owes its hello, as the doorway sees it.
class Greeting final : public net::Doorway::Newcomer
{
public:
    explicit Greeting(std::shared_ptr<Connection> connection) : m_connection(std::move(connection)) {}
    net::Handle socket() const override { return m_connection->socket(); }
    std::uint32_t address() const override { return m_connection->ip(); }
    net::Doorway::Progress read() override
    {
        // Maps readHello's 1, 0 and -1 onto the doorway's Introduced, More and Failed.
        const int outcome = m_connection->readHello();
        return outcome > 0    ? net::Doorway::Progress::Introduced
               : outcome == 0 ? net::Doorway::Progress::More
                              : net::Doorway::Progress::Failed;
    }
    // Called once the hello is accepted; starts the connection's reader thread.
    void handOver() override { m_connection->start(); }
    // Silently: a crowd of strangers would otherwise print a line each.
    void turnAway() override { m_connection->endUnheard(); }

private:
    std::shared_ptr<Connection> m_connection;
};

// How many finds this thread's current binding has refused; bindThread reports and resets it.
thread_local int t_refusedFinds = 0;
// Connection number of the last barcode this thread popped, set by the barcode export and read
// back by ks710mgr_eventconnection.
thread_local int t_polledConnection = 0;
} // namespace

// Example: a thread bound to 5 whose finds refused two numbers gets 2 back from its next
// bindThread call, and counting starts afresh for the new binding.
int DriverServer::bindThread(int connection)
{
    const int refused = t_refusedFinds;
    t_boundConnection = connection;
    t_refusedFinds = 0;
    return refused;
}

int DriverServer::polledConnection() { return t_polledConnection; }

void DriverServer::setPolledConnection(int connection) { t_polledConnection = connection; }

DriverServer &DriverServer::instance()
{
    // Constructed on first call; its destructor at process exit runs stop().
    static DriverServer server;
    return server;
}

DriverServer::~DriverServer()
{
    // Unloading the library (or the end of the process) must not leave threads running its code.
    stop();
}

void DriverServer::report(const std::string &text) { std::fprintf(stderr, "ks710mgr: %s\n", text.c_str()); }

bool DriverServer::start(std::uint16_t port, std::string *error)
{
    std::lock_guard lifecycle(m_lifecycleMutex);
    // Already listening: nothing is changed and the caller sees success.
    if (m_listener != net::kInvalid)
        return true;
    auto doorway = std::make_unique<net::Doorway>(
        "ks710-hello", net::Doorway::Limits{helloDeadlineMs(), kMaxAwaitingHello, kMaxAwaitingHelloPerAddress,
                                            kHelloGraceMs, 0});
    // The doorway is started before listening so every accepted socket has somewhere to go; if
    // either step fails, the new doorway goes out of scope and the server stays as it was.
    if (!doorway->start(error))
        return false;
    const int listener = net::listenTcp(port, kListenBacklog, error);
    if (listener == net::kInvalid)
        return false;
    m_doorway = std::move(doorway);
    {
        std::lock_guard lock(m_registryMutex);
        // Cleared so that a server started again after stop() registers its newcomers.
        m_stopping = false;
    }
    m_listener = listener;
    // Read back from the socket, so a requested port 0 reports the port actually bound.
    m_port = net::localPort(listener);
    m_listenThread = std::thread([this] { listenLoop(); });
    return true;
}

void DriverServer::stop()
{
    std::lock_guard lifecycle(m_lifecycleMutex);
    if (m_listener == net::kInvalid)
        return;
    // Shutting the listener down makes listenLoop's wait or accept return; the thread is joined
    // before the handle is closed so it never uses a closed socket.
    net::shutdownBoth(m_listener);
    m_listenThread.join();
    net::closeSocket(m_listener);
    m_listener = net::kInvalid;
    m_port = 0;
    m_doorway->stop(); // ends every connection still owing its hello
    m_doorway.reset();
    // The list is taken under the lock but closed and joined outside it, because reader threads
    // that end now call onEnded, which takes the same lock.
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lock(m_registryMutex);
        m_stopping = true;
        connections.swap(m_connections);
        m_byNumber.clear();
    }
    // Every connection is woken before any is joined, so they wind down together rather than one
    // after another.
    for (auto &connection : connections)
        connection->close();
    for (auto &connection : connections)
        connection->join();
    connections.clear();
    // Cleared last, once every reader thread has been joined and none can push any more.
    m_stores.clear();
}

void DriverServer::listenLoop()
{
    net::nameThisThread("ks710-listen");
    for (;;) {
        // Wake now and then even when nobody connects, so ended connections give their sockets back.
        if (net::waitReadable(m_listener, kReapIntervalMs) == net::Wait::Timeout) {
            reapEnded();
            continue;
        }
        std::uint32_t ip = 0;
        const int socket = net::acceptConnection(m_listener, &ip);
        // Fails once stop() has shut the listener down; the thread then ends.
        if (socket == net::kInvalid)
            return;
        reapEnded();
        auto connection = std::make_shared<Connection>(*this, socket, ip);
        {
            std::lock_guard lock(m_registryMutex);
            // A connection accepted while a stop is under way is neither registered nor admitted.
            if (m_stopping)
                return;
            m_connections.push_back(connection);
        }
        m_doorway->admit(std::make_shared<Greeting>(connection));
    }
}

void DriverServer::reapEnded()
{
    // Ended connections are taken out under the lock but joined after it is released, since reader
    // threads take m_registryMutex in assignNumber and onEnded.
    std::vector<std::shared_ptr<Connection>> ended;
    {
        std::lock_guard lock(m_registryMutex);
        std::erase_if(m_connections, [&](const std::shared_ptr<Connection> &c) {
            if (!c->hasEnded())
                return false;
            ended.push_back(c);
            return true;
        });
    }
    for (auto &connection : ended)
        connection->join();
}

// Hands out the lowest free terminal number in kMinTerminal..kMaxTerminal, or 0 when all are
// taken, and stamps the connection with a fresh connection number in the same locked step.
int DriverServer::assignNumber(const std::shared_ptr<Connection> &connection)
{
    std::lock_guard lock(m_registryMutex);
    for (int n = kMinTerminal; n <= kMaxTerminal; ++n) {
        if (m_byNumber.count(n) == 0) {
            // Connection numbers wrap from INT_MAX back to 1, so 0 stays free to mean unbound or
            // none.
            m_lastConnection = m_lastConnection == std::numeric_limits<int>::max() ? 1 : m_lastConnection + 1;
            connection->setConnectionNumber(m_lastConnection);
            m_byNumber[n] = connection;
            return n;
        }
    }
    return 0;
}

void DriverServer::onEnded(Connection &connection)
{
    const int n = connection.number();
    // 0: the connection never got a number, so there is nothing to give back.
    if (n == 0)
        return;
    // Events first: once the number is free it may name another terminal.
    m_stores.dropTerminal(n);
    std::lock_guard lock(m_registryMutex);
    auto found = m_byNumber.find(n);
    // Erased only when the map still points at this very connection; an entry held by another
    // connection stays.
    if (found != m_byNumber.end() && found->second.get() == &connection)
        m_byNumber.erase(found);
}

std::shared_ptr<Connection> DriverServer::find(int number)
{
    std::lock_guard lock(m_registryMutex);
    auto found = m_byNumber.find(number);
    std::shared_ptr<Connection> connection = found == m_byNumber.end() ? nullptr : found->second;
    // While bound, a free number and a number held by a different connection are both refused and
    // counted. Example: bound to 7, number 3 held by connection 9 gives nullptr and one more
    // refusal.
    if (t_boundConnection != 0 && (!connection || connection->connectionNumber() != t_boundConnection)) {
        ++t_refusedFinds;
        return nullptr;
    }
    return connection;
}

int DriverServer::connectionOf(int number)
{
    std::lock_guard lock(m_registryMutex);
    auto found = m_byNumber.find(number);
    // Unlike find, ignores the calling thread's binding.
    return found == m_byNumber.end() ? 0 : found->second->connectionNumber();
}

std::vector<TerminalRow> DriverServer::rows()
{
    std::lock_guard lock(m_registryMutex);
    std::vector<TerminalRow> rows;
    // Rows come out in ascending terminal number, the map's order.
    for (const auto &[number, connection] : m_byNumber)
        rows.push_back(TerminalRow{number, connection->ip(), connection->model(), connection->name()});
    return rows;
}

} // namespace ks710
