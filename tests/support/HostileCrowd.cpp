#include "HostileCrowd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHeaderSize = 7; // start byte 0x02, 16-bit command, 32-bit length
constexpr std::uint16_t kIdent = 20, kBarcode = 83;
constexpr int kAddresses = 150;                                // 127.0.1.1 .. 127.0.1.150
constexpr auto kTricklePause = std::chrono::milliseconds(300); // 11 bytes take longer than any deadline
constexpr auto kBadFramePause = std::chrono::milliseconds(20);
constexpr auto kControlPause = std::chrono::milliseconds(20);
constexpr auto kSlowScanPause = std::chrono::milliseconds(1000);
constexpr int kSlowReceiveWindow = 2048;

Bytes header(std::uint16_t command, std::uint32_t length)
{
    return {0x02,
            static_cast<std::uint8_t>(command),
            static_cast<std::uint8_t>(command >> 8),
            static_cast<std::uint8_t>(length),
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 24)};
}

// Identification: capability 32, the model big-endian in the next two bytes.
Bytes identAnswer(int model = 740)
{
    Bytes bytes = header(kIdent, 4);
    bytes.insert(bytes.end(), {32, static_cast<std::uint8_t>(model >> 8), static_cast<std::uint8_t>(model & 0xff), 0});
    return bytes;
}

Bytes barcode(const std::string &code)
{
    Bytes bytes = header(kBarcode, static_cast<std::uint32_t>(code.size() + 2));
    bytes.push_back(static_cast<std::uint8_t>(code.size()));
    bytes.push_back(static_cast<std::uint8_t>(code.size() >> 8));
    bytes.insert(bytes.end(), code.begin(), code.end());
    return bytes;
}

// Codes that would retitle or clear a console, cut a C string, or read as nothing at all.
const std::vector<std::string> &controlCodes()
{
    static const std::vector<std::string> codes{
        "\x1b]0;owned\x07\x1b[2J\x1b[H",
        std::string("789\0001000100103", 14), // a NUL inside the product's code
        "\r\n\r\n",
        std::string(3, '\0'),
        "\177\b\b\b7891000100103",
        std::string(200, '\xff'),
        "1' OR '1'='1",
    };
    return codes;
}

// Frames no terminal sends: each is sent whole, one after the other, on an identified connection.
const std::vector<Bytes> &badFrames()
{
    static const std::vector<Bytes> frames = [] {
        std::vector<Bytes> all;
        Bytes garbage(64);
        for (std::size_t i = 0; i < garbage.size(); ++i)
            garbage[i] = static_cast<std::uint8_t>(0x41 + i * 7); // never the start byte
        all.push_back(garbage);
        Bytes huge = header(kBarcode, 0xFFFFFFF0u); // then only a little of it
        huge.resize(huge.size() + 1024, 0x33);
        all.push_back(huge);
        Bytes lying = header(kBarcode, 5); // a count of 65535 over three bytes
        lying.insert(lying.end(), {0xff, 0xff, '1', '2', '3'});
        all.push_back(lying);
        all.push_back(header(0, 0));
        Bytes unknown = header(999, 4096);
        unknown.resize(unknown.size() + 4096, 0x5a);
        all.push_back(unknown);
        Bytes card = header(69, 100000); // a card far longer than the card record
        card.resize(card.size() + 2048, 'C');
        all.push_back(card);
        return all;
    }();
    return frames;
}

int connectFrom(std::uint16_t port, int addressIndex, int receiveWindow = 0, bool fromTerminalsAddress = false)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // Before connect: the window is agreed in the handshake.
    if (receiveWindow > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveWindow, sizeof receiveWindow);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = fromTerminalsAddress ? htonl(INADDR_LOOPBACK)
                                                  : htonl((127u << 24) | (1u << 8)
                                                          | static_cast<std::uint32_t>(1 + addressIndex % kAddresses));
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(port);
    // Non-blocking: a listener whose queue is full must not stall the whole crowd in connect().
    if (::bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0
        || (::connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendBytes(int fd, const Bytes &bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0;
}

} // namespace

struct HostileCrowd::Peer
{
    int fd = -1;
    std::size_t received = 0; // bytes the server sent on this connection
    bool isIdentified = false;
    bool isDone = false; // the one-time act of this peer is over
    std::size_t step = 0;
    Clock::time_point next{};
};

const std::vector<AttackRow> &attackTable()
{
    static const std::vector<AttackRow> rows{
        {"strangersReopenedAsClosed", Attack::Strangers, 300},
        {"identifiedThenSilent", Attack::SilentTerminals, 300},
        {"halfPackets", Attack::HalfPackets, 90},
        {"garbageAndOversizedFrames", Attack::BadFrames, 12},
        {"scanFloodFromOneTerminal", Attack::ScanFlood, 1},
        {"controlBytesInBarcodes", Attack::ControlBytes, 4},
        {"driverStrangersWithoutHello", Attack::DriverStrangers, 300},
        {"strangersFromTheTerminalsAddress", Attack::Strangers, 300, true},
        {"driverStrangersFromTheTerminalsAddress", Attack::DriverStrangers, 300, true},
        {"slowReaders8", Attack::SlowReaders, 8},
        {"slowReaders64", Attack::SlowReaders, 64},
    };
    return rows;
}

int identifyingConnections(const AttackRow &row)
{
    switch (row.attack) {
    case Attack::Strangers:
    case Attack::DriverStrangers: return 0;
    case Attack::HalfPackets: return row.connections - row.connections / 3; // every third trickles
    default: return row.connections;
    }
}

HostileCrowd::HostileCrowd(Attack attack, int connections, std::uint16_t ks740Port, std::uint16_t driverPort,
                           std::string code, bool fromTerminalsAddress)
    : m_attack(attack), m_connections(connections), m_ks740Port(ks740Port), m_driverPort(driverPort),
      m_code(std::move(code)), m_fromTerminalsAddress(fromTerminalsAddress)
{}

HostileCrowd::~HostileCrowd() { stop(); }

void HostileCrowd::start()
{
    m_stop = false;
    m_thread = std::thread([this] { run(); });
}

void HostileCrowd::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void HostileCrowd::run()
{
    std::vector<Peer> peers(static_cast<std::size_t>(m_connections));
    // The flood sends every millisecond; the crowds look at their connections less often.
    const auto pause = std::chrono::milliseconds(m_attack == Attack::ScanFlood ? 1 : 10);
    while (!m_stop.load()) {
        for (std::size_t i = 0; i < peers.size() && !m_stop.load(); ++i)
            sweep(peers, i);
        std::this_thread::sleep_for(pause);
    }
    for (Peer &peer : peers)
        if (peer.fd >= 0)
            ::close(peer.fd);
}

void HostileCrowd::sweep(std::vector<Peer> &peers, std::size_t index)
{
    Peer &peer = peers[index];
    if (peer.fd < 0) {
        peer = Peer{};
        peer.fd = connectFrom(m_attack == Attack::DriverStrangers ? m_driverPort : m_ks740Port,
                              static_cast<int>(index), m_attack == Attack::SlowReaders ? kSlowReceiveWindow : 0,
                              m_fromTerminalsAddress);
        if (peer.fd < 0)
            return;
        ++m_opened;
    }
    // Whatever the server sends is read and dropped; an end of stream or an error reopens next time.
    // A slow reader reads nothing after its identification.
    std::uint8_t scratch[4096];
    while (!(m_attack == Attack::SlowReaders && peer.isIdentified)) {
        const ssize_t n = ::recv(peer.fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0) {
            peer.received += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)) {
            ::close(peer.fd);
            peer.fd = -1;
            return;
        }
        break;
    }
    act(peer, index);
}

void HostileCrowd::act(Peer &peer, std::size_t index)
{
    const auto now = Clock::now();
    if (m_attack == Attack::Strangers || m_attack == Attack::DriverStrangers)
        return; // connected, and nothing more
    const bool trickles = m_attack == Attack::HalfPackets && index % 3 == 2;
    if (!peer.isIdentified) {
        if (peer.received < kHeaderSize) // the identification request
            return;
        if (trickles) {
            // One byte of the answer at a time, each well within the wait for a byte.
            static const Bytes answer = identAnswer();
            if (now < peer.next || peer.step >= answer.size())
                return;
            sendBytes(peer.fd, Bytes{answer[peer.step++]});
            peer.next = now + kTricklePause;
            return;
        }
        if (!sendBytes(peer.fd, identAnswer(m_attack == Attack::SlowReaders ? 760 : 740)))
            return;
        peer.isIdentified = true;
        ++m_identified;
        return;
    }
    switch (m_attack) {
    case Attack::SilentTerminals: return;
    case Attack::HalfPackets:
        if (peer.isDone)
            return;
        peer.isDone = true;
        if (index % 3 == 0) { // three bytes of a header, never the rest
            sendBytes(peer.fd, Bytes{0x02, kBarcode, 0});
        } else { // a barcode that announces 40 bytes and carries 10
            Bytes cut = header(kBarcode, 40);
            cut.insert(cut.end(), {38, 0, '7', '8', '9', '1', '0', '0', '0', '1'});
            sendBytes(peer.fd, cut);
        }
        ++m_sent;
        return;
    case Attack::BadFrames:
        if (now < peer.next)
            return;
        sendBytes(peer.fd, badFrames()[peer.step++ % badFrames().size()]);
        peer.next = now + kBadFramePause;
        ++m_sent;
        return;
    case Attack::ScanFlood:
        if (sendBytes(peer.fd, barcode(m_code)))
            ++m_sent;
        return;
    case Attack::ControlBytes:
        if (now < peer.next)
            return;
        if (sendBytes(peer.fd, barcode(controlCodes()[peer.step++ % controlCodes().size()])))
            ++m_sent;
        peer.next = now + kControlPause;
        return;
    case Attack::SlowReaders:
        if (now < peer.next)
            return;
        if (sendBytes(peer.fd, barcode(m_code)))
            ++m_sent;
        peer.next = now + kSlowScanPause;
        return;
    default: return;
    }
}

} // namespace testsupport
