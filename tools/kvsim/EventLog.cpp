/*
 * Collects packets, advert pictures and log lines under one mutex. Each record bumps a generation
 * counter and wakes the condition variable that waitFor and waitUntil sleep on. Packets and
 * adverts also go to the optional events file as compact JSON lines, and are kept in memory only
 * while keep-in-memory is on. Log lines are always kept and never written to the file.
 */
#include "EventLog.h"

#include <QJsonDocument>

#include <cerrno>
#include <cstring>

namespace kvsim {

QJsonObject PacketEvent::toJson() const
{
    // Decoded fields go in first, so the fixed keys written after them win over any field with the
    // same name.
    QJsonObject o = fields;
    o["t"] = t;
    o["terminal"] = terminal;
    o["dir"] = dir == Direction::In ? "in" : "out";
    o["command"] = command;
    o["length"] = static_cast<qint64>(length);
    return o;
}

QJsonObject AdvertEvent::toJson() const
{
    QJsonObject o;
    o["t"] = t;
    o["terminal"] = terminal;
    o["advert"] = QString::fromStdString(file);
    o["index"] = index;
    o["pause"] = pauseSeconds;
    return o;
}

EventLog::EventLog() : m_start(Clock::now()) {}

EventLog::~EventLog() { closeFile(); }

void EventLog::setKeepInMemory(bool keep)
{
    std::lock_guard lock(m_mutex);
    m_keepInMemory = keep;
}

void EventLog::setEchoLogToStderr(bool echo)
{
    std::lock_guard lock(m_mutex);
    m_echoLog = echo;
}

bool EventLog::openFile(const std::string &path, std::string *error)
{
    std::lock_guard lock(m_mutex);
    // The new file is opened, and truncated, before the old one is closed, so a failure leaves the
    // current file in use.
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f) {
        if (error)
            *error = "cannot open events file \"" + path + "\": " + std::strerror(errno);
        return false;
    }
    if (m_file)
        std::fclose(m_file);
    m_file = f;
    return true;
}

void EventLog::closeFile()
{
    std::lock_guard lock(m_mutex);
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

double EventLog::secondsSinceStart() const { return std::chrono::duration<double>(Clock::now() - m_start).count(); }

void EventLog::writeLine(const QJsonObject &object)
{
    if (!m_file)
        return;
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), m_file);
    std::fputc('\n', m_file);
    // Whole lines as they happen, so `tail -f` and a reader beside the run see each packet.
    std::fflush(m_file);
}

void EventLog::record(PacketEvent event)
{
    std::lock_guard lock(m_mutex);
    // The file line is written even when the event is not kept in memory.
    writeLine(event.toJson());
    if (m_keepInMemory)
        m_events.push_back(std::move(event));
    ++m_generation;
    m_changed.notify_all();
}

void EventLog::log(int terminal, const std::string &text)
{
    // The timestamp is taken before the lock, so time spent waiting for the lock is not counted.
    const double t = secondsSinceStart();
    std::lock_guard lock(m_mutex);
    if (m_echoLog) {
        if (terminal > 0)
            std::fprintf(stderr, "kvsim %.3f terminal %d: %s\n", t, terminal, text.c_str());
        else
            std::fprintf(stderr, "kvsim %.3f: %s\n", t, text.c_str());
    }
    m_log.push_back(LogLine{t, terminal, text});
    ++m_generation;
    m_changed.notify_all();
}

void EventLog::recordAdvert(AdvertEvent event)
{
    std::lock_guard lock(m_mutex);
    writeLine(event.toJson());
    if (m_keepInMemory)
        m_adverts.push_back(std::move(event));
    ++m_generation;
    m_changed.notify_all();
}

std::vector<AdvertEvent> EventLog::adverts() const
{
    std::lock_guard lock(m_mutex);
    return m_adverts;
}

std::vector<PacketEvent> EventLog::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::size_t EventLog::eventCount() const
{
    std::lock_guard lock(m_mutex);
    return m_events.size();
}

std::vector<LogLine> EventLog::logLines() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

std::optional<PacketEvent> EventLog::waitFor(const Predicate &match, std::chrono::milliseconds timeout,
                                             std::size_t from) const
{
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(m_mutex);
    std::size_t next = from;
    for (;;) {
        // next carries over between wake-ups, so each event is tested once; a spurious wake-up
        // just rescans nothing.
        for (; next < m_events.size(); ++next) {
            if (match(m_events[next]))
                return m_events[next];
        }
        // On timeout, events that arrived in the meantime still get one last scan before the wait
        // gives up.
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout && next >= m_events.size())
            return std::nullopt;
    }
}

bool EventLog::waitUntil(const std::function<bool()> &check, std::chrono::milliseconds timeout) const
{
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(m_mutex);
    for (;;) {
        const std::uint64_t seen = m_generation;
        // check runs without the lock, so it may call events(), logLines() or other locking
        // methods of this log.
        lock.unlock();
        if (check())
            return true;
        lock.lock();
        // A record made while check ran is caught here, so no notification is missed.
        if (m_generation != seen)
            continue;
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout && m_generation == seen) {
            lock.unlock();
            // One last check after the deadline, since the condition may hold without any new
            // record.
            return check();
        }
    }
}

} // namespace kvsim
