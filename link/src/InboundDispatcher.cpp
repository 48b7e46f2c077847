#include "InboundDispatcher.h"

#include "FileReceiver.h"
#include "Framing.h"
#include "KeyStack.h"

#include <algorithm>
#include <cstring>

namespace ks740 {

namespace {
// Card packet layout: first string, second string, presence flags.
constexpr std::size_t kCardFirstOffset = 0;
constexpr std::size_t kCardSecondOffset = 128;
constexpr std::size_t kCardFlagsOffset = 384;
constexpr std::size_t kCardPacketSize = 388;
// Barcode packet: 16-bit count, then the bytes.
constexpr std::size_t kBarcodeCountSize = 2;
// MAC and name packet.
constexpr std::size_t kUidPacketSize = kMacSize + kTerminalNameSize;
} // namespace

InboundDispatcher::InboundDispatcher(TTerminal &terminal, int terminalId, KeyStack &keys, PacketChannel &channel,
                                     std::string workDir)
    : m_terminal(terminal), m_terminalId(terminalId), m_keys(keys), m_channel(channel), m_workDir(std::move(workDir))
{}

bool InboundDispatcher::readPayload(std::uint32_t length)
{
    std::memset(m_payload, 0, sizeof m_payload);
    // Lengths come from the wire: keep what fits the buffer, read and drop the rest.
    const std::size_t kept = std::min<std::size_t>(length, sizeof m_payload);
    if (m_channel.receive(m_payload, kept) < kept)
        return false;
    return m_channel.discard(length - kept);
}

bool InboundDispatcher::readFixed(std::size_t count, std::uint32_t length)
{
    std::memset(m_payload, 0, sizeof m_payload);
    if (m_channel.receive(m_payload, count) < count)
        return false;
    return length <= count || m_channel.discard(length - count);
}

std::int32_t InboundDispatcher::resultFlag() const { return readU32(m_payload) == 1 ? 1 : 0; }

void InboundDispatcher::dispatch(std::uint16_t command, std::uint32_t length)
{
    switch (command) {
    case in::Ident:
        readPayload(length);
        m_terminal.setIdent(readU32(m_payload));
        return;
    case in::UidAnnounce:
        // The terminal announces itself: ask for its MAC address and name. Any payload is skipped
        // so the stream stays framed.
        m_channel.discard(length);
        m_channel.send(out::UidRequest, nullptr, 0);
        return;
    case in::NetConfigResult:
    case in::StopAdvertisingResult:
    case in::FileResult:
    case in::UpdateSoftwareResult:
    case in::ReloadAdvertisingResult:
    case in::RestartResult:
    case in::WifiConfigResult:
        // Results a host window was told of; a polling host has nothing to collect.
        readPayload(length);
        return;
    case in::NetConfig:
        if (readPayload(length) && length == kNetConfigSize)
            m_terminal.pushConfig(m_payload);
        return;
    case in::Uid:
        if (readPayload(length) && length == kUidPacketSize)
            m_terminal.setUid(m_payload, m_payload + kMacSize);
        return;
    case in::TextResult: readPayload(length); return;
    case in::DisplayTime:
        // Terminals answer with a 16-bit value whatever the header announces.
        readFixed(2, length);
        m_terminal.displayTime.store(readU16(m_payload));
        m_terminal.pushReply(in::DisplayTime, readU16(m_payload));
        return;
    case in::Key:
        // The key is stacked even when the payload came short, as terminals have always had it.
        readPayload(length);
        m_keys.push(m_terminalId, m_payload[0], m_terminal.connection());
        return;
    case in::Card:
        if (readPayload(length) && length == kCardPacketSize) {
            m_payload[kCardSecondOffset - 1] = 0; // the first string ends inside its field
            char second[kCardSecondFieldSize + 1] = {};
            std::memcpy(second, m_payload + kCardSecondOffset, kCardSecondFieldSize);
            m_terminal.pushCard(reinterpret_cast<const char *>(m_payload + kCardFirstOffset), second,
                                readU32(m_payload + kCardFlagsOffset));
        }
        return;
    case in::Barcode:
    case in::SecondBarcode:
        if (readPayload(length) && length >= kBarcodeCountSize) {
            // The count inside the packet is trusted only as far as the bytes that came with it.
            const std::size_t announced = readU16(m_payload);
            const std::size_t carried = std::min<std::size_t>(length, sizeof m_payload) - kBarcodeCountSize;
            const std::size_t count = std::min({announced, carried, kBarcodeMax});
            m_terminal.pushBarcode(m_payload + kBarcodeCountSize, count, command == in::Barcode ? 0 : 1);
        }
        return;
    case in::File: {
        bool isMediaList = false;
        receiveFile(m_terminal, m_channel, length, m_workDir, &isMediaList);
        if (isMediaList)
            m_terminal.pushReply(static_cast<std::uint8_t>(in::File), 1);
        return;
    }
    case in::Sc:
        if (readPayload(length) && length == kScValueSize)
            m_terminal.setSc(m_payload);
        return;
    case in::ImageUpdate:
        if (readPayload(length) && length == kImageUpdateSize)
            m_terminal.setImageUpdate(m_payload);
        return;
    case in::UpdateImagesResult:
        if (length > 0)
            readPayload(length);
        return;
    case in::WifiConfig:
        if (readPayload(length) && length == kWifiConfigSize)
            m_terminal.pushWifi(m_payload);
        return;
    case in::SerialStatus:
        if (readPayload(length) && length >= 2)
            m_terminal.setSerialStatus(readU16(m_payload));
        return;
    case in::SensorStatus:
    case in::AudioStatus:
    case in::Volume:
    case in::Brightness: {
        readFixed(4, length);
        const std::int32_t status = static_cast<std::int32_t>(readU32(m_payload));
        if (command == in::SensorStatus)
            m_terminal.sensorStatus.store(status);
        else if (command == in::AudioStatus)
            m_terminal.audioStatus.store(status);
        else if (command == in::Volume)
            m_terminal.volume.store(status);
        else
            m_terminal.brightness.store(status);
        m_terminal.pushReply(static_cast<std::uint8_t>(command), static_cast<std::int32_t>(status & 0xFFFF));
        return;
    }
    case in::ShowLocalMediaResult:
    case in::SetSensorResult:
    case in::SetAudioResult:
    case in::SetVolumeResult:
    case in::SetBrightnessResult:
    case in::DeleteLocalMediaResult:
    case in::CleanInternalMemoryResult:
    case in::CleanExternalMemoryResult:
        readFixed(4, length);
        m_terminal.pushReply(static_cast<std::uint8_t>(command),
                             static_cast<std::int32_t>(readU32(m_payload) & 0xFFFF));
        return;
    default:
        // Unknown to this library: skip its payload so the next header is read where it starts.
        m_channel.discard(length);
        return;
    }
}

} // namespace ks740
