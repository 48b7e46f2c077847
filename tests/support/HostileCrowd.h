#pragma once
// Hostile peers on raw sockets against both terminal ports: strangers that never identify, terminals
// that identify and go silent, half packets, garbage and oversized frames, a flood of scans, barcodes
// full of control bytes, and silent connections to the ks710mgr port. One thread plays every
// connection of a crowd; a closed connection is opened again on the next sweep, as an attacker
// would. Shared by the hostile-peers test and the benchmark that measures honest answers beside it.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

enum class Attack {
    Strangers,       // connect to the KS740 port and never identify
    SilentTerminals, // identify as a KV740, then never send another byte
    HalfPackets,     // half a header, a payload cut short, an identification trickled a byte at a time
    BadFrames,       // garbage without start bytes, huge announced lengths, lying barcode counts
    ScanFlood,       // one identified terminal sending a scan every millisecond
    ControlBytes,    // barcodes of escape sequences, NULs, CR/LF only, bytes above 0x7f
    DriverStrangers, // connect to the ks710mgr port and never say hello
    SlowReaders,     // identify as a KV760-M with a 2 KB receive window, scan every second, never read
};

struct AttackRow
{
    const char *name;
    Attack attack;
    int connections;
    // From 127.0.0.1, the honest terminals' own address, rather than 127.0.1.x.
    bool fromTerminalsAddress = false;
};

// The attacks as the test and the benchmark run them, with their crowd sizes.
const std::vector<AttackRow> &attackTable();
// How many connections of the row answer the identification request.
int identifyingConnections(const AttackRow &row);

class HostileCrowd
{
public:
    // Connections come from 127.0.1.1 onwards (another machine as the server sees it), or all from
    // 127.0.0.1; `code` is the barcode the flood and the slow readers scan.
    HostileCrowd(Attack attack, int connections, std::uint16_t ks740Port, std::uint16_t driverPort,
                 std::string code = "7891000100103", bool fromTerminalsAddress = false);
    HostileCrowd(const AttackRow &row, std::uint16_t ks740Port, std::uint16_t driverPort,
                 std::string code = "7891000100103")
        : HostileCrowd(row.attack, row.connections, ks740Port, driverPort, std::move(code), row.fromTerminalsAddress)
    {}
    ~HostileCrowd();
    HostileCrowd(const HostileCrowd &) = delete;
    HostileCrowd &operator=(const HostileCrowd &) = delete;

    void start();
    // Closes every connection and ends the thread.
    void stop();

    // Connections opened so far (reopened ones count again) and identifications answered.
    int opened() const { return m_opened.load(); }
    int identified() const { return m_identified.load(); }
    // Packets or byte bursts the crowd has sent after identifying.
    long long sent() const { return m_sent.load(); }

private:
    struct Peer;
    void run();
    void sweep(std::vector<Peer> &peers, std::size_t index);
    void act(Peer &peer, std::size_t index);

    Attack m_attack;
    int m_connections;
    std::uint16_t m_ks740Port, m_driverPort;
    std::string m_code;
    bool m_fromTerminalsAddress;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_opened{0}, m_identified{0};
    std::atomic<long long> m_sent{0};
    std::thread m_thread;
};

} // namespace testsupport
