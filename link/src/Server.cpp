#include "Server.h"

#include "EventSignal.h"
#include "Framing.h"
#include "InboundDispatcher.h"
#include "KeyStack.h"
#include "net/Thread.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace ks740 {

namespace {
constexpr int kIdentifyOrderWaitMs = 250;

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

Server::Server(TTermList &registry, KeyStack &keys, EventSignal &events, ServerTimings timings, std::string workDir)
    : m_registry(registry), m_keys(keys), m_events(events), m_timings(timings), m_workDir(std::move(workDir))
{}

Server::~Server() { stop(); }

bool Server::start(std::uint16_t port, std::string *error)
{
    m_listener = net::listenTcp(port, kListenBacklog, error);
    if (m_listener == net::kInvalid)
        return false;
    m_port = net::localPort(m_listener);
    try {
        m_acceptThread = std::thread([this] { acceptLoop(); });
    } catch (const std::system_error &e) {
        if (error)
            *error = std::string("cannot start the listener thread: ") + e.what();
        net::closeSocket(m_listener);
        m_listener = net::kInvalid;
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
    {
        const std::lock_guard lock(m_pendingMutex);
        for (const auto &waiting : m_pending)
            waiting->disconnect();
    }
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
        } catch (const std::bad_alloc &) {
            net::closeSocket(socket);
            continue;
        }
        terminal->setSendIdleWaitMs(m_timings.sendIdleWaitMs);
        terminal->setSendStallMs(m_timings.sendStallMs);
        // The terminal takes an id only once it has identified itself (on its own thread).
        if (!admitPending(terminal))
            continue;
        ++m_connectionThreads;
        try {
            std::thread([this, terminal]() mutable { serve(std::move(terminal)); }).detach();
        } catch (const std::system_error &) {
            leavePending(terminal.get());
            const std::lock_guard lock(m_threadsMutex);
            --m_connectionThreads;
            m_threadsDone.notify_all();
        }
    }
}

bool Server::admitPending(const std::shared_ptr<TTerminal> &terminal)
{
    std::shared_ptr<TTerminal> oldest;
    {
        const std::lock_guard lock(m_pendingMutex);
        int fromAddress = 0;
        for (const auto &waiting : m_pending)
            fromAddress += waiting->address() == terminal->address() ? 1 : 0;
        if (fromAddress >= kMaxPendingPerAddress)
            return false;
        if (static_cast<int>(m_pending.size()) >= kMaxPendingConnections) {
            // Ending the oldest rather than refusing the newest: a flood cannot keep a terminal
            // that answers at once from ever being heard.
            oldest = std::move(m_pending.front());
            m_pending.pop_front();
            m_pendingChanged.notify_all();
        }
        m_pending.push_back(terminal);
    }
    if (oldest)
        oldest->disconnect();
    return true;
}

void Server::leavePending(const TTerminal *terminal)
{
    const std::lock_guard lock(m_pendingMutex);
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (it->get() == terminal) {
            m_pending.erase(it);
            m_pendingChanged.notify_all();
            return;
        }
    }
}

bool Server::identify(TTerminal &terminal)
{
    if (terminal.sendPacket(out::IdentRequest, nullptr, 0) <= 0)
        return false;
    // One deadline for the whole answer, so a peer trickling bytes cannot stretch it.
    std::uint8_t answer[kHeaderSize + kIdentSize] = {};
    std::size_t have = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timings.identifyDeadlineMs);
    while (have < sizeof answer) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                                - std::chrono::steady_clock::now());
        if (left.count() <= 0
            || net::waitReadable(terminal.socket(), static_cast<int>(left.count())) != net::Wait::Ready)
            return false;
        const long got = net::receiveSome(terminal.socket(), answer + have, sizeof answer - have);
        if (got <= 0)
            return false;
        have += static_cast<std::size_t>(got);
    }
    HeaderBytes header{};
    std::memcpy(header.data(), answer, kHeaderSize);
    std::uint32_t length = 0;
    if (decodeHeader(header, &length) != in::Ident || length != kIdentSize)
        return false;
    terminal.setIdent(readU32(answer + kHeaderSize));
    return true;
}

void Server::serve(std::shared_ptr<TTerminal> terminal)
{
    net::nameThisThread("ks740-ident");
    const bool identified = identify(*terminal);
    int terminalId = -1;
    if (identified) {
        // Ids follow the order of connection while the ones before identify promptly; a silent
        // stranger ahead holds a terminal back only briefly.
        std::unique_lock lock(m_pendingMutex);
        m_pendingChanged.wait_for(lock, std::chrono::milliseconds(kIdentifyOrderWaitMs), [&] {
            return m_stopping.load() || m_pending.empty() || m_pending.front().get() == terminal.get();
        });
        terminalId = m_registry.add(terminal);
    }
    leavePending(terminal.get());
    if (terminalId > 0 && m_stopping.load()) {
        m_registry.remove(terminal.get());
        terminalId = -1;
    }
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
    const std::lock_guard lock(m_threadsMutex);
    --m_connectionThreads;
    m_threadsDone.notify_all();
}

} // namespace ks740
