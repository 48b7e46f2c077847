/*
 * Holds one connected terminal's state: a live-object count, decoding of the identification word,
 * a send guard and a write lock, and small fixed stores that the connection thread fills and host
 * threads drain. Each push copies under its store's own mutex, then raises the event signal
 * outside that lock. Each pop takes the newest entry, so the stores act as stacks, and a full
 * store drops new entries without signalling. A failed send only shuts the socket down; the
 * destructor alone closes the descriptor.
 */
#include "TTerminal.h"

#include "EventSignal.h"
#include "Framing.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace ks740 {

namespace {
// Raised by each constructor and lowered by each destructor, so liveCount includes terminals
// already unregistered but still referenced.
std::atomic<int> g_liveTerminals{0};

// Copies a string into a fixed slot, cut to fit, always NUL-terminated.
template <std::size_t N>
void copyCut(std::array<char, N> &slot, const char *text, std::size_t fieldSize)
{
    // Copies at most min(fieldSize, N - 1) characters, stopping at a NUL, and zero-fills the rest.
    // Example: N = 8 and fieldSize = 20 keep at most 7 characters.
    const std::size_t length = strnlen(text, std::min(fieldSize, N - 1));
    std::memcpy(slot.data(), text, length);
    std::fill(slot.begin() + static_cast<long>(length), slot.end(), '\0');
}
} // namespace

TTerminal::TTerminal(net::Handle socket, std::uint32_t addressNetworkOrder, EventSignal *events)
    : m_socket(socket), m_address(addressNetworkOrder), m_events(events)
{
    net::formatIpv4(addressNetworkOrder, m_ipText);
    ++g_liveTerminals;
}

TTerminal::~TTerminal()
{
    // Runs only when the last shared reference goes. disconnect merely shuts the socket down, so
    // the descriptor number cannot be reused while a sender still holds it.
    net::closeSocket(m_socket);
    --g_liveTerminals;
}

int TTerminal::liveCount() { return g_liveTerminals.load(); }

int TTerminal::modelNumber() const
{
    // The two middle bytes of the identification word, read big-endian.
    const std::uint32_t word = ident();
    // Example: ident 0x00341200 gives 0x12 * 256 + 0x34 = 0x1234. While ident is still 0 the
    // result is 0, which the registry purge treats as unidentified.
    return static_cast<int>(((word >> 8) & 0xFF) * 256 + ((word >> 16) & 0xFF));
}

int TTerminal::capabilityLevel() const { return static_cast<int>(ident() & 0xFF); }

TTerminal::SendLock TTerminal::acquireSend(int waitMs)
{
    std::unique_lock lock(m_sendMutex);
    // Returns false only if the flag is still set when waitMs runs out. The empty SendLock then
    // tests false and releases nothing. The flag is set under the same mutex, so only one waiter
    // can take it.
    if (!m_sendIdle.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return !m_sendBusy; }))
        return SendLock();
    m_sendBusy = true;
    return SendLock(this);
}

void TTerminal::releaseSend()
{
    {
        const std::lock_guard lock(m_sendMutex);
        m_sendBusy = false;
    }
    // Notified after unlocking. Every waiter wakes and rechecks the flag under the mutex.
    m_sendIdle.notify_all();
}

bool TTerminal::waitSendIdle(int waitMs)
{
    std::unique_lock lock(m_sendMutex);
    // Only waits and never takes the guard, so another sender may claim the socket before the
    // caller acts. Negated so that true means still busy.
    return !m_sendIdle.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return !m_sendBusy; });
}

int TTerminal::sendPacket(std::uint16_t command, const void *payload, std::size_t payloadLength, int waitMs)
{
    // The send guard comes first, then the write lock. The locals release in reverse order on
    // return.
    const SendLock lock = acquireSend(waitMs);
    if (!lock)
        return -2;
    const std::unique_lock write = lockWrite();
    const int sent = ks740::sendPacket(m_socket, payload, payloadLength, command,
                                       static_cast<std::uint32_t>(payloadLength), m_sendStallMs);
    // A negative result disconnects the terminal. Zero and byte counts pass back unchanged.
    return sent < 0 ? sendFailed() : sent;
}

int TTerminal::sendUnguarded(std::uint16_t command, const void *payload, std::size_t payloadLength, int waitMs)
{
    // Polled rather than a timed lock: the wait is short (one packet) and a plain mutex stays
    // visible to the thread sanitizer, which cannot follow timed locks.
    std::unique_lock write(m_writeBusy, std::try_to_lock);
    // The deadline is taken after the first try, and retries come every millisecond. With waitMs
    // of 0 or less, a busy lock gives -2 at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!write) {
        if (std::chrono::steady_clock::now() >= deadline)
            return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        write.try_lock();
    }
    const int sent = ks740::sendPacket(m_socket, payload, payloadLength, command,
                                       static_cast<std::uint32_t>(payloadLength), m_sendStallMs);
    return sent < 0 ? sendFailed() : sent;
}

void TTerminal::notify()
{
    // Without an event signal, readings are still stored; only the wake-up is skipped.
    if (m_events)
        m_events->raise();
}

void TTerminal::pushBarcode(const std::uint8_t *bytes, std::size_t length, int source)
{
    {
        const std::lock_guard lock(m_barcodeMutex);
        // A full store keeps the older readings, drops this one and raises no event.
        if (m_barcodeCount >= kBarcodeSlots)
            return;
        BarcodeReading &slot = m_barcodes[static_cast<std::size_t>(m_barcodeCount++)];
        // Longer barcodes are cut to kBarcodeMax bytes, and length records how many were kept.
        slot.length = static_cast<int>(std::min(length, kBarcodeMax));
        std::memcpy(slot.bytes.data(), bytes, static_cast<std::size_t>(slot.length));
        slot.source = source;
    }
    notify();
}

bool TTerminal::popBarcode(BarcodeReading *out)
{
    const std::lock_guard lock(m_barcodeMutex);
    if (m_barcodeCount == 0)
        return false;
    *out = m_barcodes[static_cast<std::size_t>(--m_barcodeCount)];
    return true;
}

void TTerminal::pushCard(const char *first, const char *second, std::uint32_t flags)
{
    // Flags 0 stores nothing. Bit 1 selects the first string and bit 2 the second, and an
    // unselected string is stored empty.
    if (flags == 0)
        return;
    {
        const std::lock_guard lock(m_cardMutex);
        if (m_cardCount >= kCardSlots)
            return;
        // m_cardCount counts strings, two per reading, so the slot is half of it. Example: with
        // two readings the count is 4, this one goes to slot 2, and the count becomes 6.
        CardReading &slot = m_cards[static_cast<std::size_t>(m_cardCount / 2)];
        copyCut(slot.first, (flags & 1) ? first : "", kCardStringSize);
        copyCut(slot.second, (flags & 2) ? second : "", kCardSecondFieldSize);
        m_cardCount += 2;
    }
    notify();
}

bool TTerminal::popCard(CardReading *out)
{
    const std::lock_guard lock(m_cardMutex);
    if (m_cardCount == 0)
        return false;
    // Decremented before indexing, so the slot read is the one filled last.
    m_cardCount -= 2;
    *out = m_cards[static_cast<std::size_t>(m_cardCount / 2)];
    return true;
}

void TTerminal::pushConfig(const std::uint8_t *record)
{
    {
        const std::lock_guard lock(m_configMutex);
        if (m_configCount >= kConfigSlots)
            return;
        // Records are copied as raw bytes. The config and WiFi stores follow the same full-drops,
        // newest-first rule.
        std::memcpy(m_configs[static_cast<std::size_t>(m_configCount++)].data(), record, kNetConfigSize);
    }
    notify();
}

bool TTerminal::popConfig(std::uint8_t *record)
{
    const std::lock_guard lock(m_configMutex);
    if (m_configCount == 0)
        return false;
    std::memcpy(record, m_configs[static_cast<std::size_t>(--m_configCount)].data(), kNetConfigSize);
    return true;
}

void TTerminal::pushWifi(const std::uint8_t *record)
{
    {
        const std::lock_guard lock(m_wifiMutex);
        if (m_wifiCount >= kWifiSlots)
            return;
        std::memcpy(m_wifis[static_cast<std::size_t>(m_wifiCount++)].data(), record, kWifiConfigSize);
    }
    notify();
}

bool TTerminal::popWifi(std::uint8_t *record)
{
    const std::lock_guard lock(m_wifiMutex);
    if (m_wifiCount == 0)
        return false;
    std::memcpy(record, m_wifis[static_cast<std::size_t>(--m_wifiCount)].data(), kWifiConfigSize);
    return true;
}

void TTerminal::setImageUpdate(const std::uint8_t *record)
{
    {
        const std::lock_guard lock(m_imageUpdateMutex);
        // A single record, overwritten by every update; the event is raised each time.
        std::memcpy(m_imageUpdate.data(), record, kImageUpdateSize);
    }
    notify();
}

void TTerminal::copyImageUpdate(std::uint8_t *record) const
{
    const std::lock_guard lock(m_imageUpdateMutex);
    std::memcpy(record, m_imageUpdate.data(), kImageUpdateSize);
}

void TTerminal::pushReply(std::uint8_t code, std::int32_t value)
{
    {
        const std::lock_guard lock(m_replyMutex);
        // m_replyTop is the newest index, -1 when empty. It is raised before writing, so the first
        // reply lands at 0.
        if (m_replyTop >= kReplyTopLimit)
            return;
        ++m_replyTop;
        m_replyValues[static_cast<std::size_t>(m_replyTop)] = value;
        m_replyCodes[static_cast<std::size_t>(m_replyTop)] = code;
    }
    notify();
}

bool TTerminal::popReply(Reply *out)
{
    const std::lock_guard lock(m_replyMutex);
    if (m_replyTop < 0)
        return false;
    // Reports the index the reply came from, before the top moves down.
    out->position = m_replyTop;
    out->code = m_replyCodes[static_cast<std::size_t>(m_replyTop)];
    out->value = m_replyValues[static_cast<std::size_t>(m_replyTop)];
    --m_replyTop;
    return true;
}

bool TTerminal::peekReply(int position, std::int32_t *value) const
{
    const std::lock_guard lock(m_replyMutex);
    // Position -1 yields the top index itself (-1 when empty), not a stored value.
    if (position == -1) {
        *value = m_replyTop;
        return true;
    }
    // Positions are checked only against the array, not the top, so a slot above the top gives the
    // value last stored there, or 0 if none was.
    if (position < -1 || position >= kReplySlots)
        return false;
    *value = m_replyValues[static_cast<std::size_t>(position)];
    return true;
}

void TTerminal::setUid(const std::uint8_t *mac, const std::uint8_t *name)
{
    {
        // setUid and setSc share m_uidMutex, so a copy never sees a half-written MAC, name or
        // value.
        const std::lock_guard lock(m_uidMutex);
        std::memcpy(m_mac.data(), mac, kMacSize);
        std::memcpy(m_name.data(), name, kTerminalNameSize);
    }
    notify();
}

void TTerminal::copyUid(std::uint8_t *mac, std::uint8_t *name) const
{
    const std::lock_guard lock(m_uidMutex);
    // A null pointer skips that field.
    if (mac)
        std::memcpy(mac, m_mac.data(), kMacSize);
    if (name)
        std::memcpy(name, m_name.data(), kTerminalNameSize);
}

void TTerminal::setSc(const std::uint8_t *value)
{
    {
        const std::lock_guard lock(m_uidMutex);
        std::memcpy(m_sc.data(), value, kScValueSize);
    }
    notify();
}

void TTerminal::copySc(std::uint8_t *value) const
{
    const std::lock_guard lock(m_uidMutex);
    std::memcpy(value, m_sc.data(), kScValueSize);
}

void TTerminal::setSerialStatus(std::uint16_t value)
{
    // The low byte picks the slot: 0x0300 goes to slot 0 and 0x0301 to slot 1. serialStatus reads
    // slot 0 for port 0 and slot 1 for any other port.
    m_serialStatus[(value & 0xFF) == 0 ? 0 : 1].store(value);
    notify();
}

} // namespace ks740
