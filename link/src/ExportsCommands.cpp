// Command exports: one outbound packet each, after the id, model and capability checks.
#include "ks740.h"

#include "CommandSender.h"
#include "ExportGuard.h"
#include "Framing.h"
#include "Library.h"
#include "Protocol.h"
#include "net/Socket.h"

#include <algorithm>
#include <cstring>

using namespace ks740;

namespace {

// TextRecord offsets.
constexpr std::size_t kTextX = 0, kTextY = 2, kTextText = 4, kTextFont = 132, kTextSize = 164, kTextColour = 166,
                      kTextBackground = 168;
// WifiConfigRecord offsets.
constexpr std::size_t kWifiInterface = 0, kWifiMode = 4, kWifiSsid = 8, kWifiChannel = 28, kWifiSecurity = 32,
                      kWifiKey = 36;
// Serial records.
constexpr std::size_t kSerialValue = 0, kSerialBaud = 4, kSerialFlags = 8, kSerialDataBits = 9, kSerialTail = 10;
// A serial write record puts its 16-bit count first, so the data starts after those two bytes.
constexpr std::size_t kSerialData = 2;

// Payload-free commands with failure result 0; guarded() also returns 0 when the body throws, so a
// thrown allocation failure and an id naming no terminal look alike to the caller.
int send(int id, Gate gate, std::uint16_t command)
{
    return guarded(0, [&] { return CommandSender::send(id, 0, gate, command); });
}

// Media commands use -1 both for an unknown id and for an exception and are gated NotOn740, so a
// KV740 answers 0 while an unknown id answers -1.
int sendMedia(int id, std::uint16_t command)
{
    return guarded(-1, [&] { return CommandSender::send(id, -1, Gate::NotOn740, command); });
}

// The int is reinterpreted as unsigned, so -1 goes out as 0xFFFFFFFF through sendValue's writeU32.
int sendMediaValue(int id, std::uint16_t command, int value)
{
    return guarded(-1, [&] {
        return CommandSender::sendValue(id, -1, Gate::NotOn740, command, static_cast<std::uint32_t>(value));
    });
}

// The name goes with its terminating NUL: "logo.png" is 8 characters and a 9-byte payload. A null
// name fails with -1 before any lookup.
int sendMediaName(int id, std::uint16_t command, const char *name)
{
    if (!name)
        return -1;
    return guarded(-1,
                   [&] { return CommandSender::send(id, -1, Gate::NotOn740, command, name, std::strlen(name) + 1); });
}

// Exactly size bytes are read from the caller's pointer, so the caller must supply at least that
// many. A null record returns failure without looking the id up.
int sendRecord(int id, int failure, Gate gate, std::uint16_t command, const void *record, std::size_t size)
{
    if (!record)
        return failure;
    return guarded(failure, [&] { return CommandSender::send(id, failure, gate, command, record, size); });
}

// Copies a caller's text into a record field, cut to leave room for the NUL the terminal reads to.
void putText(std::uint8_t *field, std::size_t fieldSize, const char *text)
{
    // The field must already be zeroed by the caller for its last byte to stay NUL. With a 32-byte
    // name field, a 40-character name keeps its first 31. A null text leaves the field untouched.
    if (text)
        std::memcpy(field, text, strnlen(text, fieldSize - 1));
}

void putAddress(std::uint8_t *field, const char *text)
{
    std::uint32_t address = 0;
    // A null pointer gets the same all-ones value as text the parser rejects.
    if (!text || !net::parseIpv4(text, &address))
        address = 0xFFFFFFFFu;                    // what the address parser gives for a text that is not an address
    std::memcpy(field, &address, sizeof address); // network byte order as it stands
}

} // namespace

extern "C" {

KS740_API int kv_sendlive(int terminalId) { return send(terminalId, Gate::None, out::KeepAlive); }
// EnviaVivo, like EnviaSempreVivo, PedeConfig, StopAdv, DeleteAdv, UpdateSoft and AtualizaAdv,
// only forwards to its kv_ export and shares its results.
KS740_API int EnviaVivo(int terminalId) { return kv_sendlive(terminalId); }
KS740_API int kv_sendalwayslive(int terminalId) { return send(terminalId, Gate::None, out::AlwaysLive); }
KS740_API int EnviaSempreVivo(int terminalId) { return kv_sendalwayslive(terminalId); }

// The record is sent as the caller built it, kNetConfigSize bytes, with no check of its contents.
KS740_API int kv_sendconfig(int terminalId, const void *record)
{
    return sendRecord(terminalId, 0, Gate::None, out::NetConfig, record, kNetConfigSize);
}

KS740_API int SendConfig(int terminalId, const char *terminalIp, const char *serverIp, const char *mask,
                         const char *gateway, const char *fifthAddress, const char *name, unsigned short port,
                         const char *text1, const char *text2, const char *text3, int dhcp, int lastFlag)
{
    // Builds the record field by field and sends it through kv_sendconfig, so the result codes are
    // the same. Addresses are written four bytes apart from kNetTerminalIp in the order given: the
    // terminal IP at +0, the fifth address at +16.
    return guarded(0, [&] {
        // Zeroing gives putText its trailing NULs and leaves every unset field 0.
        std::uint8_t record[kNetConfigSize] = {};
        const char *addresses[kNetAddressCount] = {terminalIp, serverIp, mask, gateway, fifthAddress};
        for (int i = 0; i < kNetAddressCount; ++i)
            putAddress(record + kNetTerminalIp + 4 * static_cast<std::size_t>(i), addresses[i]);
        putText(record + kNetName, kTerminalNameSize, name);
        writeU16(record + kNetPort, port);
        putText(record + kNetText1, kNetText1Size, text1);
        putText(record + kNetText2, kNetText23Size, text2);
        putText(record + kNetText3, kNetText23Size, text3);
        writeU32(record + kNetDhcp, static_cast<std::uint32_t>(dhcp));
        writeU32(record + kNetLast, static_cast<std::uint32_t>(lastFlag));
        return kv_sendconfig(terminalId, record);
    });
}

KS740_API int kv_reqconfig(int terminalId) { return send(terminalId, Gate::None, out::NetConfigRequest); }
KS740_API int PedeConfig(int terminalId) { return kv_reqconfig(terminalId); }
// Needs capability level 32: below it the result is -1 rather than the usual 0.
KS740_API int kv_requid(int terminalId) { return send(terminalId, Gate::Level32, out::UidRequest); }

KS740_API int kv_fillscreen(int terminalId, unsigned short colour)
{
    return guarded(0, [&] {
        std::uint8_t payload[2];
        writeU16(payload, colour);
        // Fill and text skip the send guard and go through sendUnguarded with the terminal's send
        // idle wait.
        return CommandSender::sendUnguarded(terminalId, 0, out::FillScreen, payload, sizeof payload);
    });
}

KS740_API int ClearDisplay(int terminalId, int colour)
{
    // Only the low 16 bits of colour are kept: 0x1F800 becomes 0xF800.
    return kv_fillscreen(terminalId, static_cast<unsigned short>(colour & 0xFFFF));
}

KS740_API int kv_sendtext(int terminalId, const void *record)
{
    // A null record returns 0 without a lookup; otherwise kTextRecordSize bytes are read from it.
    if (!record)
        return 0;
    return guarded(0, [&] { return CommandSender::sendUnguarded(terminalId, 0, out::Text, record, kTextRecordSize); });
}

KS740_API int EnviaTexto(int terminalId, unsigned short x, unsigned short y, const char *text, const char *font,
                         unsigned short textColour, unsigned short backgroundColour)
{
    // Built outside guarded(); the send itself is guarded inside kv_sendtext. This entry point
    // takes no size, so the size field always gets kOldTextSize.
    std::uint8_t record[kTextRecordSize] = {};
    writeU16(record + kTextX, x);
    writeU16(record + kTextY, y);
    putText(record + kTextText, kTextFieldSize, text);
    putText(record + kTextFont, kFontFieldSize, font);
    writeU16(record + kTextSize, kOldTextSize);
    writeU16(record + kTextColour, textColour);
    writeU16(record + kTextBackground, backgroundColour);
    return kv_sendtext(terminalId, record);
}

KS740_API int SetaTempoExib(int terminalId, int seconds)
{
    return guarded(0, [&] {
        std::uint8_t payload[2];
        // Seconds keep their low 16 bits only: 70000 is sent as 4464.
        writeU16(payload, static_cast<std::uint16_t>(seconds & 0xFFFF));
        return CommandSender::send(terminalId, 0, Gate::None, out::DisplayTime, payload, sizeof payload);
    });
}

// The send result is discarded; this export returns nothing.
KS740_API void PedeTempoExib(int terminalId) { send(terminalId, Gate::None, out::DisplayTimeRequest); }

KS740_API int kv_goadv(int terminalId) { return send(terminalId, Gate::None, out::GoAdvertising); }
KS740_API int kv_stopadv(int terminalId) { return send(terminalId, Gate::None, out::StopAdvertising); }
KS740_API int StopAdv(int terminalId) { return kv_stopadv(terminalId); }

KS740_API int HabilitaTeclado(int terminalId, int on)
{
    // Any nonzero on becomes 1 in the payload, so 2 and -1 both enable.
    return guarded(0, [&] { return CommandSender::sendValue(terminalId, 0, Gate::None, out::Keypad, on ? 1 : 0); });
}

KS740_API int HabilitaLEC(int terminalId, int on)
{
    return guarded(0, [&] { return CommandSender::sendValue(terminalId, 0, Gate::None, out::CardReader, on ? 1 : 0); });
}

// These two send nothing and always return 0.
KS740_API int PedeHabilitaTeclado(int) { return 0; }
KS740_API int PedeHabilitaLEC(int) { return 0; }

KS740_API int kv_sendconfigserial(int terminalId, int portSelector, const void *record)
{
    // Any selector other than 0 picks port 1's command: 1, 2 and -1 all go to SerialSetup1.
    return sendRecord(terminalId, 0, Gate::None, portSelector == 0 ? out::SerialSetup0 : out::SerialSetup1, record,
                      kSerialSetupSize);
}

KS740_API int AbreSerialCOM(int terminalId, unsigned char portSelector, unsigned char value, unsigned int baudRate,
                            unsigned char flags, unsigned char dataBits)
{
    // Zeroed so any byte not written below goes out as 0.
    std::uint8_t record[kSerialSetupSize] = {};
    writeU32(record + kSerialValue, value);
    writeU32(record + kSerialBaud, baudRate);
    record[kSerialFlags] = flags;
    record[kSerialDataBits] = dataBits;
    writeU16(record + kSerialTail, kSerialSetupTail);
    return kv_sendconfigserial(terminalId, portSelector, record);
}

KS740_API int kv_writeserial(int terminalId, int portSelector, int count, const unsigned char *data)
{
    return guarded(0, [&] {
        // Only the bytes the caller counted are read: a short buffer is never read past its end.
        const std::size_t used = data
                                     ? static_cast<std::size_t>(std::clamp(count, 0, static_cast<int>(kSerialDataSize)))
                                     : 0;
        // The whole kSerialWriteSize record is sent whatever the count, unused data bytes left 0.
        // Example: count 5 gives a length word of 5, five data bytes, then zeros; count -3 gives
        // length 0 and no data.
        std::uint8_t record[kSerialWriteSize] = {};
        writeU16(record, static_cast<std::uint16_t>(used));
        if (used > 0)
            std::memcpy(record + kSerialData, data, used);
        // As with setup, any selector other than 0 means port 1.
        return CommandSender::send(terminalId, 0, Gate::None, portSelector == 0 ? out::SerialWrite0 : out::SerialWrite1,
                                   record, sizeof record);
    });
}

KS740_API int EscreveSerial(int terminalId, int portSelector, int count, const unsigned char *data)
{
    return kv_writeserial(terminalId, portSelector, count, data);
}

KS740_API int kv_deleteadv(int terminalId) { return send(terminalId, Gate::None, out::DeleteAdvertising); }
KS740_API int DeleteAdv(int terminalId) { return kv_deleteadv(terminalId); }
// Only740: any other model gets 0 without a send.
KS740_API int kv_deletepreimg(int terminalId) { return send(terminalId, Gate::Only740, out::DeletePreImages); }

KS740_API int kv_updatesoft(int terminalId)
{
    // The payload is the fixed kGuardValue, the same value kv_restart sends.
    return guarded(
        0, [&] { return CommandSender::sendValue(terminalId, 0, Gate::None, out::UpdateSoftware, kGuardValue); });
}
KS740_API int UpdateSoft(int terminalId) { return kv_updatesoft(terminalId); }

KS740_API int kv_reloadadv(int terminalId, int value)
{
    return guarded(0, [&] {
        return CommandSender::sendValue(terminalId, 0, Gate::None, out::ReloadAdvertising,
                                        static_cast<std::uint32_t>(value));
    });
}
KS740_API int AtualizaAdv(int terminalId, int value) { return kv_reloadadv(terminalId, value); }

KS740_API int kv_reloadpreimg(int terminalId, int value)
{
    return guarded(0, [&] {
        return CommandSender::sendValue(terminalId, 0, Gate::None, out::ReloadPreImages,
                                        static_cast<std::uint32_t>(value));
    });
}

// Restart carries kGuardValue and also needs capability level 32, so an older terminal gets -1.
KS740_API int kv_restart(int terminalId)
{
    return guarded(0,
                   [&] { return CommandSender::sendValue(terminalId, 0, Gate::Level32, out::Restart, kGuardValue); });
}

// Level-32 gate: below it -1, as with the three image-update exports that follow.
KS740_API int kv_reqsc(int terminalId) { return send(terminalId, Gate::Level32, out::ScRequest); }

KS740_API int kv_sendimageupdate(int terminalId, const void *record)
{
    // A null record returns 0 before the lookup; a terminal below level 32 returns -1.
    return sendRecord(terminalId, 0, Gate::Level32, out::ImageUpdate, record, kImageUpdateSize);
}
KS740_API int kv_reqimageupdate(int terminalId) { return send(terminalId, Gate::Level32, out::ImageUpdateRequest); }
KS740_API int kv_sendupdateimages(int terminalId) { return send(terminalId, Gate::Level32, out::UpdateImages); }

KS740_API int kv_sendconfigwifi(int terminalId, const void *record)
{
    // Wi-Fi config fails with -1, not 0, for a null record, an unknown id or an exception, and has
    // no model gate.
    return sendRecord(terminalId, -1, Gate::None, out::WifiConfig, record, kWifiConfigSize);
}

KS740_API int SendConfigWifi(int terminalId, int networkInterface, int mode, const char *ssid, int channel,
                             int security, const char *key)
{
    // Zeroed, so a shorter SSID or key is padded with NULs.
    std::uint8_t record[kWifiConfigSize] = {};
    writeU32(record + kWifiInterface, static_cast<std::uint32_t>(networkInterface));
    writeU32(record + kWifiMode, static_cast<std::uint32_t>(mode));
    // SSID and key fill their fields completely when they are that long: no NUL is kept there.
    if (ssid)
        std::memcpy(record + kWifiSsid, ssid, strnlen(ssid, kSsidFieldSize));
    writeU32(record + kWifiChannel, static_cast<std::uint32_t>(channel));
    writeU32(record + kWifiSecurity, static_cast<std::uint32_t>(security));
    if (key)
        std::memcpy(record + kWifiKey, key, strnlen(key, kWifiKeyFieldSize));
    return kv_sendconfigwifi(terminalId, record);
}

KS740_API int kv_reqconfigwifi(int terminalId) { return send(terminalId, Gate::None, out::WifiConfigRequest); }

KS740_API int kv_serreqstatus(int terminalId, int port)
{
    return guarded(0, [&] {
        // Only the low byte of port goes out: 257 is sent as 1.
        const std::uint8_t payload[1] = {static_cast<std::uint8_t>(port)};
        return CommandSender::send(terminalId, 0, Gate::None, out::SerialStatusRequest, payload, sizeof payload);
    });
}

KS740_API int kv_sersetstatus(int terminalId, int port, int state)
{
    return guarded(0, [&] {
        // Port and state are each cut to one byte and sent in that order.
        const std::uint8_t payload[2] = {static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(state)};
        return CommandSender::send(terminalId, 0, Gate::None, out::SerialStatusSet, payload, sizeof payload);
    });
}

// Gated NotOn740 like every media export below: a KV740 gets 0, other failures -1.
KS740_API int kv_ShowLocalMedia(int terminalId, const char *name)
{
    return sendMediaName(terminalId, out::ShowLocalMedia, name);
}
KS740_API int kv_setsensor(int terminalId, int value) { return sendMediaValue(terminalId, out::SetSensor, value); }
KS740_API int kv_pedesensorstatus(int terminalId) { return sendMedia(terminalId, out::SensorRequest); }
KS740_API int kv_setaudio(int terminalId, int value) { return sendMediaValue(terminalId, out::SetAudio, value); }
KS740_API int kv_pedeaudiostatus(int terminalId) { return sendMedia(terminalId, out::AudioRequest); }
KS740_API int kv_setvolume(int terminalId, int value) { return sendMediaValue(terminalId, out::SetVolume, value); }
KS740_API int kv_pedevolume(int terminalId) { return sendMedia(terminalId, out::VolumeRequest); }
KS740_API int kv_setbrightness(int terminalId, int value)
{
    return sendMediaValue(terminalId, out::SetBrightness, value);
}
KS740_API int kv_pedebrightness(int terminalId) { return sendMedia(terminalId, out::BrightnessRequest); }
KS740_API int kv_DeleteLocalMedia(int terminalId, const char *name)
{
    return sendMediaName(terminalId, out::DeleteLocalMedia, name);
}
// The memory-clearing commands carry no payload and take the same media path.
KS740_API int kv_CleanInternalMem(int terminalId) { return sendMedia(terminalId, out::CleanInternalMemory); }
KS740_API int kv_CleanExternalMem(int terminalId) { return sendMedia(terminalId, out::CleanExternalMemory); }

} // extern "C"
