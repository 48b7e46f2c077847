#pragma once
// Every packet a simulated terminal sends or receives, kept in memory for tests and written as one
// JSON object per line for scripts. Also the simulator's log lines. Any thread may call any method.
#include "WireRecords.h"

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kvsim {

struct PacketEvent
{
    double t = 0;     // seconds since the simulator started
    int terminal = 0; // kvsim's own number, 1..N
    Direction dir = Direction::In;
    std::uint16_t command = 0;
    std::uint32_t length = 0;
    QJsonObject fields; // decoded fields of known commands

    QJsonObject toJson() const;
};

// A picture of the advert list put on the screen between scans.
struct AdvertEvent
{
    double t = 0;
    int terminal = 0;
    int index = 0;     // its row in the list, from 0
    std::string file;  // as the list names it
    int pauseSeconds = 0;

    QJsonObject toJson() const;
};

struct LogLine
{
    double t = 0;
    int terminal = 0; // 0: the simulator itself
    std::string text;
};

class EventLog
{
public:
    using Clock = std::chrono::steady_clock;
    using Predicate = std::function<bool(const PacketEvent &)>;

    EventLog();
    ~EventLog();

    // Load runs switch the in-memory list off: only the file and the observers see packets.
    void setKeepInMemory(bool keep);
    void setEchoLogToStderr(bool echo);
    bool openFile(const std::string &path, std::string *error);
    void closeFile();

    double secondsSinceStart() const;
    void record(PacketEvent event);
    void log(int terminal, const std::string &text);
    void recordAdvert(AdvertEvent event);

    std::vector<PacketEvent> events() const;
    std::size_t eventCount() const;
    std::vector<LogLine> logLines() const;
    std::vector<AdvertEvent> adverts() const;

    // Waits for an event at index >= from that satisfies the predicate.
    std::optional<PacketEvent> waitFor(const Predicate &match, std::chrono::milliseconds timeout,
                                       std::size_t from = 0) const;
    // Waits until check() holds, re-evaluated after every new event or log line.
    bool waitUntil(const std::function<bool()> &check, std::chrono::milliseconds timeout) const;

private:
    void writeLine(const QJsonObject &object); // under m_mutex

    const Clock::time_point m_start;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<PacketEvent> m_events;
    std::vector<LogLine> m_log;
    std::vector<AdvertEvent> m_adverts;
    std::uint64_t m_generation = 0;
    bool m_keepInMemory = true;
    bool m_echoLog = false;
    std::FILE *m_file = nullptr;
};

} // namespace kvsim
