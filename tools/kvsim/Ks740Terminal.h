#pragma once
// A KV740 or KV760-M terminal speaking the KS740 protocol: answers the handshake, the keep-alive
// and every request of the host's command set, and applies screen and file commands.
#include "FrameParser.h"
#include "Terminal.h"

#include <deque>
#include <vector>

namespace kvsim {

class Ks740Terminal : public Terminal
{
public:
    // Largest packet the terminal accepts; bigger ones are read and discarded. Room for a media
    // terminal's large files (fonts of tens of megabytes, videos).
    static constexpr std::size_t kDefaultMaxPayloadBytes = 64 * 1024 * 1024;

    Ks740Terminal(TerminalConfig config, EventLog &log, TrafficObserver *observer,
                  std::size_t maxPayloadBytes = kDefaultMaxPayloadBytes);

    void scan(const std::string &code, int reader) override;
    void card(const std::string &first, const std::string &second, std::uint32_t flags) override;
    void key(std::uint8_t code) override;

    // The 4-byte identification word: capability, model high byte, model low byte, extra byte.
    Bytes identificationWord() const;

protected:
    void onConnected() override;
    void onBytes(const std::uint8_t *data, std::size_t count) override;
    void onDisconnected() override;
    Clock::time_point protocolDeadline() const override { return m_advertAt; }
    void onProtocolTimer(Clock::time_point now) override;

private:
    void onFrame(Frame &&frame);
    // Applies one host packet; fills the replies the terminal owes. False: not a command it knows.
    bool apply(const Frame &frame, std::vector<Frame> &replies);
    void applyStateCommand(const Frame &frame, std::vector<Frame> &replies);
    void sendFrame(std::uint16_t command, const Bytes &payload);
    // Inputs wait here until the host has accepted the identification.
    void sendInput(std::uint16_t command, Bytes payload);
    void showPreImage(std::uint32_t number);
    bool showMedia(const std::string &name);
    // The advert loop: the host's screens hold for the display time, then the list plays from its top.
    void holdScreenForDisplayTime();
    void restartAdverts(Clock::time_point at);

    FrameParser m_parser;
    std::deque<Frame> m_pendingInputs;
    Clock::time_point m_advertAt;
    std::size_t m_advertIndex = 0;
};

} // namespace kvsim
