#include "Server.h"

#include "EventSignal.h"
#include "Framing.h"
#include "InboundDispatcher.h"
#include "KeyStack.h"
#include "net/Thread.h"

#include <cerrno>
#include <chrono>
#include <sys/socket.h>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace ks740 {

namespace {
// Ids follow the order of connection while the ones before identify promptly; a silent stranger
// ahead holds a terminal back only this long.
constexpr int kIdentifyOrderWaitMs = 250;
// A connection is never ended for a newcomer before this: a terminal answers its request well
// within it, however many strangers keep connecting.
constexpr int kIdentifyGraceMs = 500;

// The connection thread's view of its terminal's socket.
class SocketChannel final : public PacketChannel
{
public:
    SocketChannel(TTerminal &terminal, int silenceIntervalMs) : m_terminal(terminal), m_silenceMs(silenceIntervalMs) {}
    int receiveHeader(std::uint32_t *length) override
    {
        return ks740::receiveHeader(m_terminal.socket(), m_silenceMs, length);
    }
    std::size_t receive(void *buffer, std::size_t count) override
    {
        return receiveExact(m_terminal.socket(), buffer, count, m_silenceMs);
    }
    int send(std::uint16_t command, const void *payload, std::size_t payloadLength) override
    {
        return m_terminal.sendPacket(command, payload, payloadLength);
    }

private:
    TTerminal &m_terminal;
    const int m_silenceMs;
};

constexpr std::uint32_t kIdentAccepted = 1; // payload of command 21
constexpr std::uint32_t kIdentSize = 4;

} // namespace

// A connection that has not identified yet: the doorway reads its answer to the request.
class Server::Introduction final : public net::Doorway::Newcomer
{
public:
    Introduction(Server &server, std::shared_ptr<TTerminal> terminal)
        : m_server(server), m_terminal(std::move(terminal))
    {}
    net::Handle socket() const override { return m_terminal->socket(); }
    std::uint32_t address() const override { return m_terminal->address(); }

    net::Doorway::Progress read() override
    {
        const long got = ::recv(m_terminal->socket(), m_answer + m_have, sizeof m_answer - m_have, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return net::Doorway::Progress::More;
        if (got <= 0)
            return net::Doorway::Progress::Failed;
        m_have += static_cast<std::size_t>(got);
        if (m_have < sizeof m_answer)
            return net::Doorway::Progress::More;
        HeaderBytes header{};
        std::memcpy(header.data(), m_answer, kHeaderSize);
        std::uint32_t length = 0;
        if (decodeHeader(header, &length) != in::Ident || length != kIdentSize)
            return net::Doorway::Progress::Failed;
        m_terminal->setIdent(readU32(m_answer + kHeaderSize));
        return net::Doorway::Progress::Introduced;
    }
    void handOver() override { m_server.welcome(std::move(m_terminal)); }
    void turnAway() override
    {
        if (m_terminal)
            m_terminal->disconnect();
    }

private:
    Server &m_server;
    std::shared_ptr<TTerminal> m_terminal;
    std::uint8_t m_answer[kHeaderSize + kIdentSize] = {};
    std::size_t m_have = 0;
};

Server::Server(TTermList &registry, KeyStack &keys, EventSignal &events, ServerTimings timings, std::string workDir)
    : m_registry(registry), m_keys(keys), m_events(events), m_timings(timings), m_workDir(std::move(workDir)),
      m_doorway("ks740-ident", net::Doorway::Limits{timings.identifyDeadlineMs, kMaxPendingConnections,
                                                    kMaxPendingPerAddress, kIdentifyGraceMs, kIdentifyOrderWaitMs})
{}

Server::~Server() { stop(); }

bool Server::start(std::uint16_t port, std::string *error)
{
    if (!m_doorway.start(error))
        return false;
    m_listener = net::listenTcp(port, kListenBacklog, error);
    if (m_listener == net::kInvalid) {
        m_doorway.stop();
        return false;
    }
    m_port = net::localPort(m_listener);
    try {
        m_acceptThread = std::thread([this] { acceptLoop(); });
    } catch (const std::system_error &e) {
        if (error)
            *error = std::string("cannot start the listener thread: ") + e.what();
        net::closeSocket(m_listener);
        m_listener = net::kInvalid;
        m_doorway.stop();
        return false;
    }
    return true;
}

void Server::stop()
{
    if (m_listener == net::kInvalid)
        return;
    // Listener first, so no terminal is registered behind our back while we close the others.
    net::shutdownBoth(m_listener);
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    net::closeSocket(m_listener);
    m_listener = net::kInvalid;

    // Before the registry: a connection that identifies now checks this flag after taking its id.
    m_stopping = true;
    m_doorway.stop();
    for (const TTermList::Ref &terminal : m_registry.clear())
        terminal->disconnect();
    std::unique_lock lock(m_threadsMutex);
    m_threadsDone.wait(lock, [this] { return m_connectionThreads.load() == 0; });
    m_stopping = false;
}

void Server::acceptLoop()
{
    net::nameThisThread("ks740-accept");
    for (;;) {
        std::uint32_t peer = 0;
        const net::Handle socket = net::acceptConnection(m_listener, &peer);
        if (socket == net::kInvalid)
            return;
        std::shared_ptr<TTerminal> terminal;
        try {
            terminal = std::make_shared<TTerminal>(socket, peer, &m_events);
            terminal->setSendIdleWaitMs(m_timings.sendIdleWaitMs);
            terminal->setSendStallMs(m_timings.sendStallMs);
            // The request fits any fresh socket's buffer: it never waits.
            if (terminal->sendPacket(out::IdentRequest, nullptr, 0) <= 0)
                continue;
            // The terminal takes an id only once it has identified itself.
            m_doorway.admit(std::make_shared<Introduction>(*this, terminal));
        } catch (const std::bad_alloc &) {
            if (!terminal)
                net::closeSocket(socket);
        }
    }
}

void Server::threadEnded()
{
    const std::lock_guard lock(m_threadsMutex);
    --m_connectionThreads;
    m_threadsDone.notify_all();
}

void Server::welcome(std::shared_ptr<TTerminal> terminal)
{
    int terminalId = m_registry.add(terminal);
    if (terminalId > 0 && m_stopping.load()) {
        m_registry.remove(terminal.get());
        terminalId = -1;
    }
    if (terminalId <= 0) {
        terminal->disconnect();
        return;
    }
    ++m_connectionThreads;
    try {
        std::thread([this, terminal, terminalId]() mutable { serve(std::move(terminal), terminalId); }).detach();
    } catch (const std::system_error &) {
        m_registry.remove(terminal.get());
        terminal->disconnect();
        threadEnded();
        m_events.raise();
    }
}

void Server::serve(std::shared_ptr<TTerminal> terminal, int terminalId)
{
    if (terminalId > 0) {
        char name[16];
        std::snprintf(name, sizeof name, "ks740-t%d", terminalId);
        net::nameThisThread(name);
        m_events.raise(); // a new terminal is worth a look at the connected-terminal table
        std::uint8_t accepted[4];
        writeU32(accepted, kIdentAccepted);
        if (terminal->sendPacket(out::IdentAccepted, accepted, sizeof accepted) > 0) {
            SocketChannel channel(*terminal, m_timings.silenceIntervalMs);
            InboundDispatcher dispatcher(*terminal, terminalId, m_keys, channel, m_workDir);
            int silentIntervals = 0;
            for (;;) {
                // Never read while a sender owns the socket (a file body may be in the way).
                if (terminal->waitSendIdle(m_timings.sendIdleWaitMs))
                    continue;
                std::uint32_t length = 0;
                const int command = receiveHeader(terminal->socket(), m_timings.silenceIntervalMs, &length);
                if (command == -2)
                    break;
                if (command == -1) {
                    terminal->sendPacket(out::KeepAlive, nullptr, 0);
                    if (++silentIntervals >= kSilenceLimit)
                        break;
                    continue;
                }
                if (command <= 0)
                    continue; // bad start byte: neither resets nor advances the silence count
                silentIntervals = 0;
                terminal->spokeSinceIdentified.store(true);
                dispatcher.dispatch(static_cast<std::uint16_t>(command), length);
            }
        }
        m_registry.remove(terminal.get());
    }

    terminal->disconnect();
    terminal.reset();
    m_events.raise();
    threadEnded();
}

} // namespace ks740
