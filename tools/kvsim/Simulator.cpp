/*
 * Owns the terminal configurations, the terminal objects and one I/O thread that drives them all
 * through an IoPoller. The constructor only builds a TerminalConfig per terminal. start() checks
 * the options, opens the event file, creates a non-blocking wake-up pipe, builds one Ks710Terminal
 * or Ks740Terminal per configuration and launches ioLoop. Most actions queue a closure in m_tasks
 * under m_tasksMutex and write a byte to the pipe, and ioLoop runs the queue after socket events
 * and before timers. silence waits for its closure to run, and shot saves the screen on the
 * calling thread. Waits go through the EventLog with predicates over terminal state or logged
 * packets.
 */
#include "Simulator.h"

#include "Ks710Terminal.h"
#include "Ks740Terminal.h"
#include "SocketIo.h"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <future>

namespace kvsim {

namespace {
constexpr int kIdlePollMs = 1000; // poll wake-up when no timer is due, to notice stop()
}

Simulator::Simulator(SimulatorOptions options) : m_options(std::move(options))
{
    // byCode can find no model. The configs then keep TerminalConfig's default model, and start()
    // refuses the code later.
    const auto model = TerminalModel::byCode(m_options.model);
    for (int i = 1; i <= m_options.terminals; ++i) {
        TerminalConfig c;
        c.number = i;
        if (model)
            c.model = *model;
        c.capability = m_options.capability;
        // The last two bytes carry the terminal number, high byte first: terminal 1 ends in 00 01
        // and terminal 254 in 00 fe.
        c.mac = {0x02, 0x4b, 0x56, 0x00, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
        c.name = "KVSIM-" + std::to_string(i);
        c.host = m_options.host;
        c.port = m_options.port;
        c.autoReconnect = m_options.autoReconnect;
        c.reconnectDelayMs = m_options.reconnectDelayMs;
        c.drawsScreen = m_options.drawScreens;
        m_configs.push_back(c);
    }
    m_log.setKeepInMemory(m_options.keepEventsInMemory);
    m_log.setEchoLogToStderr(m_options.echoLogToStderr);
}

Simulator::~Simulator() { stop(); }

// Numbers outside 1..N are ignored without error. start() builds the terminals from m_configs only
// once, so later changes do not reach them.
void Simulator::configure(int number, const std::function<void(TerminalConfig &)> &change)
{
    if (number >= 1 && number <= static_cast<int>(m_configs.size()))
        change(m_configs[number - 1]);
}

void Simulator::setObserver(TrafficObserver *observer) { m_observer = observer; }

bool Simulator::start(std::string *error)
{
    // isStarted is true once any terminal object exists, so a second call after a successful start
    // is refused.
    if (isStarted()) {
        if (error)
            *error = "the simulator runs only once";
        return false;
    }
    if (m_options.terminals < 1 || m_options.terminals > kMaxTerminals) {
        if (error)
            *error = "terminal count " + std::to_string(m_options.terminals) + " out of range 1.."
                     + std::to_string(kMaxTerminals);
        return false;
    }
    if (!TerminalModel::byCode(m_options.model)) {
        if (error)
            *error = "unknown terminal model " + std::to_string(m_options.model)
                     + " (740, 760, 710, 720, 730, 750 or 770)";
        return false;
    }
    if (!m_options.eventsFile.empty() && !m_log.openFile(m_options.eventsFile, error))
        return false;
    int fds[2];
    // Both ends are non-blocking: wake() never blocks on a full pipe, and the drain loop in ioLoop
    // stops at EAGAIN instead of hanging.
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        if (error)
            *error = "cannot create the wake-up pipe: " + SocketIo::lastErrorText();
        return false;
    }
    m_wakeRead = fds[0];
    m_wakeWrite = fds[1];
    // The read end is registered with this as owner and read interest only. ioLoop tells it apart
    // from terminals by comparing the owner with this.
    if (!m_poller.isValid() || !m_poller.add(m_wakeRead, this, false)) {
        if (error)
            *error = "cannot create the socket poller: " + SocketIo::lastErrorText();
        return false;
    }
    for (const TerminalConfig &c : m_configs) {
        // A model using the Ks710 protocol gets a Ks710Terminal. Every other model gets a
        // Ks740Terminal with the payload limit.
        if (c.model.protocol == Protocol::Ks710)
            m_terminals.push_back(std::make_unique<Ks710Terminal>(c, m_log, m_observer));
        else
            m_terminals.push_back(std::make_unique<Ks740Terminal>(c, m_log, m_observer, m_options.maxPayloadBytes));
    }
    // m_running is set before the thread starts so ioLoop's first check sees true. The connects
    // are posted so they run on the I/O thread, and their pipe byte makes the first poll return at
    // once.
    m_running = true;
    m_ioThread = std::thread([this] { ioLoop(); });
    post([this] {
        for (auto &t : m_terminals)
            t->connect();
    });
    return true;
}

void Simulator::stop()
{
    // exchange lets only the first call wake and join the thread, so the destructor's stop after
    // an explicit stop skips this.
    if (m_running.exchange(false)) {
        wake();
        m_ioThread.join();
    }
    if (m_wakeRead != -1) {
        ::close(m_wakeRead);
        ::close(m_wakeWrite);
        m_wakeRead = m_wakeWrite = -1;
    }
    // The I/O thread has ended: closing here races with nothing. The terminals stay, so their
    // screens, files and state can still be read.
    for (auto &t : m_terminals)
        t->disconnect();
    m_log.closeFile();
}

void Simulator::wake()
{
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(m_wakeWrite, &byte, 1); // a full pipe already wakes the loop
}

void Simulator::post(std::function<void()> task)
{
    {
        std::lock_guard lock(m_tasksMutex);
        // The task is queued under the lock and the pipe is written after the lock is released.
        // ioLoop takes the whole queue in one swap.
        m_tasks.push_back(std::move(task));
    }
    wake();
}

void Simulator::runOnIoThread(const std::function<void()> &fn)
{
    // With no loop running there is nothing to hand fn to, so it runs on the caller's thread.
    if (!m_running) {
        fn();
        return;
    }
    // The promise is shared by the queued closure and this call, which blocks until the I/O thread
    // sets it. This must therefore not be called from a task already running on the I/O thread.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    post([fn, done] {
        fn();
        done->set_value();
    });
    future.wait();
}

void Simulator::ioLoop()
{
    pthread_setname_np(pthread_self(), "kvsim-io");
    struct Registration
    {
        int socket = -1;
        std::uint64_t generation = 0;
        bool wantsWrite = false;
    };
    // One Registration per terminal records which socket and generation are in the poller and
    // whether write interest is set.
    std::vector<Registration> registered(m_terminals.size());
    std::vector<IoPoller::Ready> ready;
    std::vector<std::function<void()>> tasks;
    while (m_running) {
        // next starts one idle period out and is pulled in to the earliest terminal deadline.
        auto next = Clock::now() + std::chrono::milliseconds(kIdlePollMs);
        for (std::size_t i = 0; i < m_terminals.size(); ++i) {
            Terminal &t = *m_terminals[i];
            Registration &r = registered[i];
            next = std::min(next, t.nextDeadline());
            const bool wantsWrite = t.wantsWrite();
            // A different descriptor or generation means the terminal closed and opened a socket,
            // possibly under the same number. The old registration is dropped and the new socket
            // added; otherwise only a changed write interest is updated.
            if (r.socket != t.socket() || r.generation != t.socketGeneration()) {
                if (r.socket != -1)
                    m_poller.remove(r.socket); // usually gone already: closing a socket unregisters it
                r = Registration{t.socket(), t.socketGeneration(), wantsWrite};
                if (r.socket != -1)
                    m_poller.add(r.socket, &t, wantsWrite);
            } else if (r.socket != -1 && r.wantsWrite != wantsWrite) {
                r.wantsWrite = wantsWrite;
                m_poller.modify(r.socket, &t, wantsWrite);
            }
        }
        const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        // The +1 rounds up so the loop wakes just after a deadline, not just before it: a deadline
        // 2.7 ms away gives waitMs 2 and a 3 ms wait. A passed deadline clamps to 0, a poll that
        // returns at once.
        m_poller.wait(static_cast<int>(std::clamp<long long>(waitMs + 1, 0, kIdlePollMs)), ready);

        // Socket events first: they belong to the sockets as they were when the wait returned,
        // before a task below may close or replace one.
        bool woken = false;
        for (const IoPoller::Ready &r : ready) {
            if (r.owner == this) {
                woken = true;
                continue;
            }
            auto *t = static_cast<Terminal *>(r.owner);
            // The socket is noted before onWritable, so if that call closes or replaces the
            // socket, the stale readable flag is not delivered to the new one.
            const int socket = t->socket();
            if (r.writable)
                t->onWritable();
            if (r.readable && t->socket() == socket)
                t->onReadable();
        }
        if (woken) {
            char drain[256];
            // The pipe is drained fully so the bytes of several posts do not keep it readable.
            while (::read(m_wakeRead, drain, sizeof drain) > 0) {}
            {
                std::lock_guard lock(m_tasksMutex);
                // Tasks are swapped out under the lock and run without it, so a task may post
                // again. Such a task runs on a later pass, woken by its own pipe byte.
                tasks.swap(m_tasks);
            }
            for (auto &task : tasks)
                task();
            tasks.clear();
        }
        // Timers run last with one now for all terminals, and only for deadlines reached; a task
        // above may have moved a deadline.
        const auto now = Clock::now();
        for (auto &t : m_terminals) {
            if (t->nextDeadline() <= now)
                t->onTimer(now);
        }
    }
}

bool Simulator::checkNumber(int number, std::string *error) const
{
    if (isValid(number))
        return true;
    if (error)
        *error = "no terminal " + std::to_string(number) + " (terminals are 1.." + std::to_string(terminalCount())
                 + ")";
    return false;
}

bool Simulator::scan(int number, const std::string &code, int reader, std::string *error)
{
    if (!checkNumber(number, error))
        return false;
    // The closure holds its own copy of code, and terminal(number) is looked up on the I/O thread.
    // True means queued, not done.
    post([this, number, code, reader] { terminal(number).scan(code, reader); });
    return true;
}

bool Simulator::card(int number, const std::string &first, const std::string &second, std::uint32_t flags,
                     std::string *error)
{
    if (!checkNumber(number, error))
        return false;
    post([this, number, first, second, flags] { terminal(number).card(first, second, flags); });
    return true;
}

bool Simulator::key(int number, std::uint8_t code, std::string *error)
{
    if (!checkNumber(number, error))
        return false;
    post([this, number, code] { terminal(number).key(code); });
    return true;
}

bool Simulator::disconnect(int number, std::string *error)
{
    if (!checkNumber(number, error))
        return false;
    post([this, number] { terminal(number).disconnect(); });
    return true;
}

bool Simulator::reconnect(int number, std::string *error)
{
    if (!checkNumber(number, error))
        return false;
    post([this, number] { terminal(number).reconnect(); });
    return true;
}

bool Simulator::silence(int number, double seconds, std::string *error)
{
    if (!checkNumber(number, error))
        return false;
    // In force once this returns: a request sent after the call is never answered.
    runOnIoThread([this, number, seconds] { terminal(number).silence(seconds); });
    return true;
}

bool Simulator::raw(int number, const Bytes &bytes, std::string *error)
{
    if (!checkNumber(number, error))
        return false;
    post([this, number, bytes] { terminal(number).sendRaw(bytes); });
    return true;
}

bool Simulator::shot(int number, const std::string &path, std::string *error)
{
    if (!checkNumber(number, error))
        return false;
    QString message;
    // Saving runs on the calling thread, and the message is prefixed with the terminal number.
    if (terminal(number).screen().savePng(QString::fromStdString(path), &message))
        return true;
    if (error)
        *error = "terminal " + std::to_string(number) + ": " + message.toStdString();
    return false;
}

bool Simulator::waitIdentified(int number, std::chrono::milliseconds timeout)
{
    // An invalid number returns false at once instead of waiting out the timeout.
    if (!isValid(number))
        return false;
    return m_log.waitUntil([&] { return terminal(number).isIdentified(); }, timeout);
}

bool Simulator::waitAllIdentified(std::chrono::milliseconds timeout)
{
    // With no terminal objects, as before start, the predicate is true at once.
    return m_log.waitUntil(
        [&] {
            for (auto &t : m_terminals)
                if (!t->isIdentified())
                    return false;
            return true;
        },
        timeout);
}

std::optional<PacketEvent> Simulator::waitPacket(int number, Direction dir, std::uint16_t command,
                                                 std::chrono::milliseconds timeout, std::size_t fromEvent)
{
    // The number is not range-checked, so an invalid one matches no event and the wait runs to its
    // timeout.
    return m_log.waitFor(
        [&](const PacketEvent &e) { return e.terminal == number && e.dir == dir && e.command == command; }, timeout,
        fromEvent);
}

bool Simulator::waitScreen(int number, const std::function<bool(const QImage &)> &check,
                           std::chrono::milliseconds timeout)
{
    if (!isValid(number))
        return false;
    return m_log.waitUntil([&] { return check(screen(number)); }, timeout);
}

double Simulator::ioCpuSeconds() const
{
    // Before start, or once stop has joined the thread, it is not joinable and the result is 0.
    if (!m_ioThread.joinable())
        return 0;
    clockid_t clock;
    // The const_cast is needed because native_handle is not a const member of std::thread.
    if (pthread_getcpuclockid(const_cast<std::thread &>(m_ioThread).native_handle(), &clock) != 0)
        return 0;
    timespec ts{};
    clock_gettime(clock, &ts);
    // Whole seconds plus nanoseconds: 3 s and 250000000 ns give 3.25.
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

} // namespace kvsim
