#pragma once
// A KV710, KV720, KV730 (two text lines of 20 characters) or KV750 / KV760 (128 x 64 one-bit graphic
// display) terminal speaking the protocol of port 16511: hello, scans, texts, display messages,
// pictures and the advert list, maintenance commands and configuration records. Written from the
// protocol description, independently of the stand-in library. I/O thread only, except ks710State().
#include "Ks710State.h"
#include "Terminal.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace kvsim {

class Ks710Terminal : public Terminal
{
public:
    // Frame types of the protocol.
    static constexpr std::uint8_t kHello = 0x01, kScan = 0x02, kAck = 0x03, kAdvertRequest = 0x04, kRecord = 0x05,
                                  kImageDone = 0x06;
    static constexpr std::uint8_t kWelcome = 0x81, kLive = 0x82, kProduct = 0x83, kMessage = 0x84, kImage = 0x85,
                                  kRestart = 0x86, kUpdate = 0x87, kCheckLive = 0x88, kAskRecord = 0x89,
                                  kSetRecord = 0x8A;
    static constexpr std::size_t kMaxPayload = 2048; // larger frames break the stream
    static constexpr std::size_t kTextMax = 100;

    Ks710Terminal(TerminalConfig config, EventLog &log, TrafficObserver *observer);

    void scan(const std::string &code, int reader) override;
    void card(const std::string &first, const std::string &second, std::uint32_t flags) override;
    void key(std::uint8_t code) override;

    bool isGraphic() const;
    // The number the host gave in its welcome, 0 before it.
    int hostNumber() const { return m_hostNumber.load(); }
    Ks710State ks710State() const;

protected:
    void onConnected() override;
    void onBytes(const std::uint8_t *data, std::size_t count) override;
    void onDisconnected() override;

private:
    struct Frame
    {
        std::uint8_t type = 0;
        Bytes payload;
    };

    void onFrame(const Frame &frame);
    void sendFrame(std::uint8_t type, const Bytes &payload, QJsonObject fields = {});
    void record(Direction dir, const Frame &frame, QJsonObject fields);
    void showTexts(const std::string &first, const std::string &second, bool centred);
    void onPicture(const Frame &frame);
    Bytes &recordOf(std::uint8_t kind, Ks710State &state);

    Bytes m_pending;                  // bytes of a frame not complete yet
    std::deque<Bytes> m_pendingScans; // scans made before the welcome
    std::atomic<int> m_hostNumber{0};
    mutable std::mutex m_ks710Mutex;
    Ks710State m_ks710;
};

} // namespace kvsim
