#include "Connection.h"

#include "DriverServer.h"
#include "net/Socket.h"
#include "net/Thread.h"

#include <cerrno>
#include <chrono>
#include <sys/socket.h>
#include <system_error>
#include <cstring>

namespace ks710 {

namespace {
constexpr std::size_t kReceiveChunk = 4096; // one receive call; larger than any frame
}

Connection::Connection(DriverServer &server, int socket, std::uint32_t ipNetworkOrder)
    : m_server(server), m_socket(socket), m_ip(ipNetworkOrder)
{}

// Joining first means the reader thread has stopped using the socket before it is closed.
Connection::~Connection()
{
    join();
    net::closeSocket(m_socket);
}

// Returns 1 once a valid hello has given the terminal a number and 0 when more bytes are needed.
// It returns -1 when the connection must go: peer closed, bad frame, a frame before the hello, or
// no free number.
int Connection::readHello()
{
    std::uint8_t buffer[kReceiveChunk];
    // MSG_DONTWAIT keeps the caller from blocking on a terminal that has connected but not written
    // yet.
    const long n = ::recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    if (n <= 0)
        return -1;
    std::vector<Frame> frames;
    std::string why;
    if (!m_reader.feed(buffer, static_cast<std::size_t>(n), frames, &why)) {
        fail(why);
        return -1;
    }
    if (frames.empty())
        return 0;
    if (frames.front().type != msg::Hello) {
        fail("frame of type " + std::to_string(frames.front().type) + " before the hello");
        return -1;
    }
    handleHello(frames.front());
    if (m_closing || number() == 0)
        return -1;
    // Frames that arrived in the same chunk after the hello are kept, and readLoop handles them
    // before its first receive.
    m_early.assign(std::make_move_iterator(frames.begin() + 1), std::make_move_iterator(frames.end()));
    return 1;
}

void Connection::start()
{
    try {
        // The thread captures this, so the connection must outlive it until join.
        m_thread = std::thread([this] { readLoop(); });
    } catch (const std::system_error &) {
        fail("no thread could be started for it");
        // With no reader thread, nothing else would report the end to the server, so it is
        // reported here.
        endUnheard();
    }
}

void Connection::endUnheard()
{
    close();
    m_server.onEnded(*this);
    m_ended = true;
}

void Connection::close()
{
    m_closing = true;
    net::shutdownBoth(m_socket);
}

void Connection::join()
{
    if (!m_thread.joinable())
        return;
    // A thread cannot join itself (std::thread::join throws), so the last owner running on the
    // reader thread detaches instead.
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach(); // the reader dropping the last reference to its own connection
    else
        m_thread.join();
}

std::string Connection::describe() const
{
    const int n = number();
    // For example "terminal 3 (address)" once numbered, or "terminal at (address)" before the
    // hello is accepted.
    return (n > 0 ? "terminal " + std::to_string(n) + " (" : "terminal at (") + net::ipv4Text(m_ip) + ")";
}

void Connection::readLoop()
{
    net::nameThisThread("ks710-t" + std::to_string(number()));
    std::uint8_t buffer[kReceiveChunk];
    std::vector<Frame> frames;
    // Takes over the frames readHello left behind the hello.
    frames.swap(m_early);
    std::string why;
    while (!m_closing) {
        for (const Frame &frame : frames) {
            handle(frame);
            if (m_closing)
                break;
        }
        frames.clear();
        if (m_closing)
            break;
        // Zero (peer closed) or an error ends the loop.
        const long n = net::receiveSome(m_socket, buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (!m_reader.feed(buffer, static_cast<std::size_t>(n), frames, &why)) {
            fail(why);
            break;
        }
    }
    // m_closing is set under m_imageMutex so a sendImage waiter between its predicate check and
    // its wait cannot miss this wake-up.
    net::shutdownBoth(m_socket);
    {
        std::lock_guard lock(m_imageMutex);
        m_closing = true;
    }
    m_imageDone.notify_all();
    m_server.onEnded(*this);
    m_ended = true;
}

void Connection::fail(const std::string &why)
{
    DriverServer::report(describe() + ": connection closed: " + why);
    close();
}

void Connection::handle(const Frame &frame)
{
    switch (frame.type) {
    case msg::Scan: {
        if (frame.payload.empty()) {
            fail("scan frame without its reader byte");
            return;
        }
        // The first payload byte is the reader; the rest is the code.
        const std::size_t length = frame.payload.size() - 1;
        // An oversize barcode is dropped, but the connection stays open.
        if (length > kBarcodeMax) {
            DriverServer::report(describe() + ": barcode of " + std::to_string(length) + " bytes dropped (at most "
                                 + std::to_string(kBarcodeMax) + ")");
            return;
        }
        BarcodeEvent event{number(), frame.payload[0], std::string(frame.payload.begin() + 1, frame.payload.end()),
                           connectionNumber()};
        // A NUL inside the code would cut it short in the caller's buffer: keep what precedes it.
        event.code = event.code.substr(0, event.code.find('\0'));
        m_server.stores().pushBarcode(std::move(event));
        return;
    }
    case msg::Ack: handleAck(frame); return;
    case msg::AdvertRequest:
        // The advert request's parameter is the asking terminal's own number.
        m_server.stores().pushControl(ControlEvent{number(), number(), ctr::AdvertRequest});
        return;
    case msg::Record: handleRecord(frame); return;
    case msg::ImageDone: handleImageDone(frame); return;
    default:
        // Frames of later protocol versions are skipped, so older libraries keep serving newer terminals.
        return;
    }
}

void Connection::handleHello(const Frame &frame)
{
    const Bytes &p = frame.payload;
    if (p.size() != kHelloSize) {
        fail("hello of " + std::to_string(p.size()) + " bytes (expected " + std::to_string(kHelloSize) + ")");
        return;
    }
    // Little-endian: bytes 0xE6 0x02 give 742.
    const int model = p[0] | (p[1] << 8);
    if (!isServedModel(model)) {
        fail("model " + std::to_string(model) + " is not a KV710, 720, 730, 750 or 770");
        return;
    }
    std::memcpy(m_mac, p.data() + 2, kMacSize);
    const char *name = reinterpret_cast<const char *>(p.data() + 2 + kMacSize);
    // strnlen bounds the name when its kNameSize bytes hold no NUL.
    m_name.assign(name, strnlen(name, kNameSize));
    m_model = model;
    // shared_from_this requires that the connection is already owned by a shared_ptr.
    const int n = m_server.assignNumber(shared_from_this());
    if (n == 0) {
        fail("every terminal number 1.." + std::to_string(kMaxTerminal) + " is taken");
        return;
    }
    m_number = n;
    // The assigned number goes back as four little-endian bytes, so 5 becomes 05 00 00 00.
    Bytes welcome(4);
    for (int i = 0; i < 4; ++i)
        welcome[i] = static_cast<std::uint8_t>(n >> (8 * i));
    send(msg::Welcome, welcome);
}

void Connection::handleAck(const Frame &frame)
{
    // Byte 0 names the acknowledged message; byte 1 is the record kind, which only SetRecord uses.
    if (frame.payload.size() < 2) {
        fail("acknowledgement of " + std::to_string(frame.payload.size()) + " bytes");
        return;
    }
    const int n = number();
    EventStores &stores = m_server.stores();
    switch (frame.payload[0]) {
    case msg::Restart: stores.pushControl(ControlEvent{n, n, ctr::RestartAck}); break;
    case msg::Update: stores.pushControl(ControlEvent{n, n, ctr::UpdateAck}); break;
    case msg::CheckLive: stores.pushControl(ControlEvent{n, n, ctr::CheckLiveAck}); break;
    case msg::SetRecord:
        // Pushed as one pair so a 390 and its 391 stay adjacent in the store.
        stores.pushControlPair(ControlEvent{n, n, ctr::RecordStored},
                               ControlEvent{n, frame.payload[1], ctr::RecordKind});
        break;
    default: break;
    }
}

void Connection::handleRecord(const Frame &frame)
{
    const Bytes &p = frame.payload;
    // recordSize gives 0 for an unknown kind, which fails just like a wrong length.
    const std::size_t size = p.empty() ? 0 : recordSize(p[0]);
    if (size == 0 || p.size() != 1 + size) {
        fail("record of kind " + std::to_string(p.empty() ? 0 : p[0]) + " with " + std::to_string(p.size()) + " bytes");
        return;
    }
    Bytes record(p.begin() + 1, p.end());
    // The record names the terminal it came from, whatever the terminal wrote there.
    const int n = number();
    // Overwrites the record's first four bytes with this connection's number, little-endian.
    for (int i = 0; i < 4; ++i)
        record[i] = static_cast<std::uint8_t>(n >> (8 * i));
    m_server.stores().pushRecord(p[0], n, std::move(record));
}

void Connection::handleImageDone(const Frame &frame)
{
    if (frame.payload.size() != 4) {
        fail("image confirmation of " + std::to_string(frame.payload.size()) + " bytes");
        return;
    }
    // Bytes 01 02 00 00 give 513. The last byte is made unsigned before the 24-bit shift so a high
    // byte cannot reach the sign bit of an int.
    const std::uint32_t sequence = frame.payload[0] | (frame.payload[1] << 8) | (frame.payload[2] << 16)
                                   | (static_cast<std::uint32_t>(frame.payload[3]) << 24);
    {
        std::lock_guard lock(m_imageMutex);
        // Only a picture someone waits for: a terminal cannot grow the set with made-up numbers.
        if (m_pendingImages.erase(sequence) == 0)
            return;
        m_confirmedImages.insert(sequence);
    }
    m_imageDone.notify_all();
}

bool Connection::send(std::uint8_t type, const Bytes &payload)
{
    // Once closing has started, nothing more is written.
    if (m_closing)
        return false;
    const Bytes frame = encodeFrame(type, payload);
    // One frame at a time per connection, so frames sent from different threads cannot interleave
    // on the socket.
    std::lock_guard lock(m_sendMutex);
    // A terminal that stops reading must not hold a sender (and the poll thread) forever.
    const net::Sent sent = net::sendAll(m_socket, frame.data(), frame.size(), m_server.sendStallMs());
    if (sent == net::Sent::All)
        return true;
    DriverServer::report(describe() + ": connection closed: "
                         + (sent == net::Sent::Stalled
                                ? "the terminal took no byte of a frame of type " + std::to_string(type) + " for "
                                      + std::to_string(m_server.sendStallMs()) + " ms"
                                : "a frame of type " + std::to_string(type) + " could not be sent"));
    close();
    return false;
}

// The payload's first four bytes are overwritten with the sequence number, so the caller must
// reserve them.
bool Connection::sendImage(Bytes payload, int waitMs, std::string *why)
{
    std::uint32_t sequence = 0;
    {
        std::lock_guard lock(m_imageMutex);
        // Sequence numbers count up per connection, so each picture waiting at once has its own.
        sequence = m_nextSequence++;
        m_pendingImages.insert(sequence);
    }
    for (int i = 0; i < 4; ++i)
        payload[i] = static_cast<std::uint8_t>(sequence >> (8 * i));
    // Removing the pending entry lets no later confirmation of this sequence be accepted.
    if (!send(msg::Image, payload)) {
        std::lock_guard lock(m_imageMutex);
        m_pendingImages.erase(sequence);
        *why = "the connection failed";
        return false;
    }
    std::unique_lock lock(m_imageMutex);
    // wait_for returns the predicate's value: true when closing or confirmed, false on timeout.
    const bool confirmed = m_imageDone.wait_for(lock, std::chrono::milliseconds(waitMs), [&] {
        return m_closing.load() || m_confirmedImages.count(sequence) > 0;
    });
    m_pendingImages.erase(sequence);
    // A confirmation counts even when closing also woke the wait.
    if (m_confirmedImages.erase(sequence) > 0)
        return true;
    *why = confirmed ? "the connection closed before the terminal confirmed it"
                     : "the terminal did not confirm it within " + std::to_string(waitMs) + " ms";
    return false;
}

} // namespace ks710
