#pragma once
// Load runs watch the traffic through this; every call comes from the simulator's I/O thread.
#include <chrono>
#include <cstdint>

namespace kvsim {

class TrafficObserver
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~TrafficObserver() = default;
    virtual void onBytesIn(int terminal, TimePoint when) = 0;
    virtual void onPacketIn(int terminal, std::uint16_t command, TimePoint when) = 0;
    virtual void onPacketOut(int terminal, std::uint16_t command, TimePoint when) = 0;
};

} // namespace kvsim
