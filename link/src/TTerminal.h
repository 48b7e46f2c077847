#pragma once
// One connected KS740 terminal: its socket, identification, send guard and the fixed-size stores
// in which its connection thread leaves what the terminal reported until the host polls it.
//
// Threads: the connection thread pushes into the stores and writes the single-value fields;
// host threads pop, read and send. Each store has its own mutex and no method holds two of them.
#include "Protocol.h"
#include "net/Socket.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace ks740 {

class EventSignal;

struct BarcodeReading
{
    std::array<std::uint8_t, kBarcodeMax> bytes{};
    int length = 0;
    int source = 0; // 0 = reader of command 83, 1 = reader of command 89
};

struct CardReading
{
    std::array<char, kCardStringSize> first{};
    std::array<char, kCardStringSize> second{};
};

struct Reply
{
    std::uint8_t code = 0;
    std::int32_t value = 0;
    int position = -1;
};

class TTerminal
{
public:
    TTerminal(net::Handle socket, std::uint32_t addressNetworkOrder, EventSignal *events);
    ~TTerminal();
    TTerminal(const TTerminal &) = delete;
    TTerminal &operator=(const TTerminal &) = delete;

    static int liveCount();

    net::Handle socket() const { return m_socket; }
    // Names this very connection, never another one while the process runs (the registry gives it
    // with the id): a send bound to it cannot reach whoever takes the id next. 0 before registration.
    int connection() const { return m_connection.load(std::memory_order_acquire); }
    void setConnection(int connection) { m_connection.store(connection, std::memory_order_release); }
    const char *ipText() const { return m_ipText; }
    std::uint32_t address() const { return m_address; }

    // Identification word of command 20 and what it says.
    std::uint32_t ident() const { return m_ident.load(std::memory_order_acquire); }
    void setIdent(std::uint32_t ident) { m_ident.store(ident, std::memory_order_release); }
    int modelNumber() const;
    int capabilityLevel() const;
    bool isKV740() const { return modelNumber() == kModelKV740; }

    // --- send guard -------------------------------------------------------------------------
    // Held by one sender for one outbound packet (and by the connection thread while it reads a
    // file body). A sender that cannot have it within the idle wait gets -2.
    class SendLock
    {
    public:
        SendLock() = default;
        explicit SendLock(TTerminal *owner) : m_owner(owner) {}
        SendLock(SendLock &&other) noexcept : m_owner(other.m_owner) { other.m_owner = nullptr; }
        SendLock &operator=(SendLock &&) = delete;
        ~SendLock()
        {
            if (m_owner)
                m_owner->releaseSend();
        }
        explicit operator bool() const { return m_owner != nullptr; }

    private:
        TTerminal *m_owner = nullptr;
    };
    SendLock acquireSend(int waitMs);
    // True when another party still owned the socket after waitMs (the reader then tries again).
    bool waitSendIdle(int waitMs);

    // The outbound pattern: wait for the socket, send header + payload in one buffer.
    // Result: bytes sent, -1 send error or stall (the terminal is then disconnected), 0 out of
    // memory, -2 socket busy for the whole wait.
    int sendPacket(std::uint16_t command, const void *payload, std::size_t payloadLength, int waitMs);
    int sendPacket(std::uint16_t command, const void *payload, std::size_t payloadLength)
    {
        return sendPacket(command, payload, payloadLength, m_sendIdleWaitMs);
    }
    int sendIdleWaitMs() const { return m_sendIdleWaitMs; }
    void setSendIdleWaitMs(int waitMs) { m_sendIdleWaitMs = waitMs; }
    // How long the terminal may take no byte of a packet before the send fails.
    int sendStallMs() const { return m_sendStallMs; }
    void setSendStallMs(int stallMs) { m_sendStallMs = stallMs; }
    // For a sender whose packet failed or stalled part-way: nothing framed can follow it, so the
    // connection ends (its thread sees an end of stream and removes the terminal). Returns -1.
    int sendFailed()
    {
        disconnect();
        return -1;
    }

    // --- write lock -------------------------------------------------------------------------
    // Every byte written to the socket goes out under this lock, held for one whole packet
    // (streamed bodies included), so two packets never interleave. The fill and text commands
    // take only this lock: they skip the send guard, which the connection thread also holds while
    // it reads a file. Lock order: send guard, then write lock.
    std::unique_lock<std::mutex> lockWrite() { return std::unique_lock(m_writeBusy); }
    // Sends one packet under the write lock only. -2 when another packet was still being written
    // after waitMs.
    int sendUnguarded(std::uint16_t command, const void *payload, std::size_t payloadLength, int waitMs);

    // Set once the terminal sends anything after its identification: a full registry makes room by
    // ending the oldest terminal that never did.
    std::atomic<bool> spokeSinceIdentified{false};

    std::atomic<bool> imageBusy{false};             // a full-screen image or image block is streaming
    std::atomic<bool> backgroundSendRunning{false}; // kv_sendfileStatus has a sender thread on this terminal
    std::atomic<int> backgroundSendResult{-1};      // kv_sendfileResult: -1 none yet, 2 running, 1 all sent, 0 not

    // --- stores (push: connection thread; pop: host) ------------------------------------------
    void pushBarcode(const std::uint8_t *bytes, std::size_t length, int source);
    bool popBarcode(BarcodeReading *out);
    void pushCard(const char *first, const char *second, std::uint32_t flags);
    bool popCard(CardReading *out);
    void pushConfig(const std::uint8_t *record);
    bool popConfig(std::uint8_t *record);
    void pushWifi(const std::uint8_t *record);
    bool popWifi(std::uint8_t *record);
    void setImageUpdate(const std::uint8_t *record);
    void copyImageUpdate(std::uint8_t *record) const;
    void pushReply(std::uint8_t code, std::int32_t value);
    bool popReply(Reply *out);
    // Value at a position without removing it; position -1 gives the top. False for bad positions.
    bool peekReply(int position, std::int32_t *value) const;

    void setUid(const std::uint8_t *mac, const std::uint8_t *name);
    void copyUid(std::uint8_t *mac, std::uint8_t *name) const;
    void setSc(const std::uint8_t *value);
    void copySc(std::uint8_t *value) const;

    void setSerialStatus(std::uint16_t value);
    std::uint16_t serialStatus(int port) const { return m_serialStatus[port == 0 ? 0 : 1].load(); }

    std::atomic<std::int32_t> sensorStatus{0};
    std::atomic<std::int32_t> audioStatus{0};
    std::atomic<std::int32_t> volume{0};
    std::atomic<std::int32_t> brightness{0};
    std::atomic<std::int32_t> displayTime{0};

    // --- last received file (command 98) -------------------------------------------------------
    struct ReceivedFile
    {
        std::array<char, kReceivedFileNameSize> name{};
        std::vector<std::uint8_t> data;
        int size = 0; // -1 once written to disk
    };
    std::mutex receivedFileMutex;
    ReceivedFile receivedFile;

    // Stops the connection: its thread sees an end of stream. The descriptor itself is released
    // by the destructor, once nobody can still be sending on it.
    void disconnect() { net::shutdownBoth(m_socket); }

private:
    void notify();
    void releaseSend();

    const net::Handle m_socket;
    const std::uint32_t m_address;
    char m_ipText[kIpTextSize] = {};
    EventSignal *const m_events;
    std::atomic<std::uint32_t> m_ident{0};
    std::atomic<int> m_connection{0};
    // FSendBusy: a flag under a mutex, so waiting for it needs no polling.
    std::mutex m_sendMutex;
    std::condition_variable m_sendIdle;
    bool m_sendBusy = false;
    std::mutex m_writeBusy;
    int m_sendIdleWaitMs = kSendIdleWaitMs;
    int m_sendStallMs = kSendStallMs;

    mutable std::mutex m_barcodeMutex;
    int m_barcodeCount = 0;
    std::array<BarcodeReading, kBarcodeSlots> m_barcodes;

    mutable std::mutex m_cardMutex;
    int m_cardCount = 0; // strings, always even
    std::array<CardReading, kCardSlots / 2> m_cards;

    mutable std::mutex m_configMutex;
    int m_configCount = 0;
    std::array<std::array<std::uint8_t, kNetConfigSize>, kConfigSlots> m_configs{};

    mutable std::mutex m_wifiMutex;
    int m_wifiCount = 0;
    std::array<std::array<std::uint8_t, kWifiConfigSize>, kWifiSlots> m_wifis{};

    mutable std::mutex m_imageUpdateMutex;
    std::array<std::uint8_t, kImageUpdateSize> m_imageUpdate{};

    mutable std::mutex m_replyMutex;
    int m_replyTop = -1;
    std::array<std::int32_t, kReplySlots> m_replyValues{};
    std::array<std::uint8_t, kReplySlots> m_replyCodes{};

    mutable std::mutex m_uidMutex;
    std::array<std::uint8_t, kMacSize> m_mac{};
    std::array<std::uint8_t, kTerminalNameSize> m_name{};
    std::array<std::uint8_t, kScValueSize> m_sc{};

    std::array<std::atomic<std::uint16_t>, 2> m_serialStatus{};
};

} // namespace ks740
