#pragma once
// A host that answers at once, for load tests and the load benchmark: it accepts any number of
// terminals on 127.0.0.1 (port 0), runs the handshake and answers every scan with a fill and a text,
// from one thread ("kvsim-host") with a poll loop. Frames are built and parsed by hand.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace kvsimtest {

class AnsweringHost
{
public:
    AnsweringHost();
    ~AnsweringHost();
    std::uint16_t port() const { return m_port; }
    std::uint64_t scansReceived() const { return m_scans.load(); }

private:
    struct Connection
    {
        int fd = -1;
        std::vector<std::uint8_t> in;
        std::vector<std::uint8_t> out;
    };
    void loop();
    void handle(Connection &c, std::uint16_t command);
    static void queue(Connection &c, std::uint16_t command, const std::vector<std::uint8_t> &payload);

    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::uint16_t m_port = 0;
    std::atomic<bool> m_running{true};
    std::atomic<std::uint64_t> m_scans{0};
    std::thread m_thread;
};

} // namespace kvsimtest
