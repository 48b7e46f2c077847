#pragma once
// Library-wide stack of key presses as (TerminalId, key code) word pairs, newest first.
// Threads: push from connection threads, pop from the host.
#include "Protocol.h"

#include <array>
#include <cstdint>
#include <mutex>

namespace ks740 {

class EventSignal;

class KeyStack
{
public:
    explicit KeyStack(EventSignal *events = nullptr) : m_events(events) {}

    void clear();
    // A full stack drops the new pair.
    // connection: the pressing terminal's connection number, kept beside the pair.
    bool push(int terminalId, std::uint8_t keyCode, int connection = 0);
    bool pop(int *terminalId, std::uint8_t *keyCode, int *connection = nullptr);

private:
    EventSignal *const m_events;
    std::mutex m_mutex;
    std::array<std::uint32_t, kKeyStackWords> m_words{};
    int m_count = 0;
    std::array<int, kKeyStackWords / 2> m_connections{};
};

} // namespace ks740
