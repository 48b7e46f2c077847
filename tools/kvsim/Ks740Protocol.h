#pragma once
// Command codes and record sizes of the KS740 terminal protocol, seen from the terminal.
#include <cstddef>
#include <cstdint>

namespace kvsim::ks740 {

constexpr std::uint16_t kDefaultPort = 16510; // port the store server listens on

constexpr std::uint8_t kStartByte = 0x02; // first byte of every packet header
constexpr std::size_t kHeaderBytes = 7;   // start byte, 16-bit command, 32-bit length

// Packets the host sends to the terminal.
enum HostCommand : std::uint16_t {
    cmdKeepAlive = 17,
    cmdIdentRequest = 19,
    cmdIdentAccepted = 21,
    cmdSetNetConfig = 23,
    cmdReqNetConfig = 25,
    cmdReqMacName = 27,
    cmdAlwaysLive = 29,
    cmdFillScreen = 33,
    cmdText = 35,
    cmdFullImage = 37,
    cmdSetDisplayTime = 39,
    cmdReqDisplayTime = 41,
    cmdGoAdverts = 43,
    cmdStopAdverts = 45,
    cmdEnableKeypad = 49,
    cmdEnableCardReader = 65,
    cmdSerialSetup0 = 81,
    cmdSerialWrite0 = 85,
    cmdSerialSetup1 = 87,
    cmdSerialWrite1 = 91,
    cmdReqFile = 97,
    cmdSendFile = 99,
    cmdDeleteAdverts = 101,
    cmdDeletePreImages = 103,
    cmdUpdateSoft = 113,
    cmdReloadAdverts = 117,
    cmdReloadPreImages = 119,
    cmdRestart = 121,
    cmdReqSc = 123,
    cmdLoadPreImage = 129,
    cmdImageBlock = 131,
    cmdPalette = 133,
    cmdSetImageUpdate = 145,
    cmdReqImageUpdate = 147,
    cmdUpdateImages = 149,
    cmdSetWifi = 151,
    cmdReqWifi = 153,
    cmdSerialReqStatus = 161,
    cmdSerialSetStatus = 163,
    cmdShowLocalMedia = 166,
    cmdSetSensor = 168,
    cmdReqSensor = 170,
    cmdSetAudio = 172,
    cmdReqAudio = 174,
    cmdSetVolume = 176,
    cmdReqVolume = 178,
    cmdSetBrightness = 180,
    cmdReqBrightness = 182,
    cmdDeleteLocalMedia = 184,
    cmdCleanInternalMem = 186,
    cmdCleanExternalMem = 188,
};

// Packets the terminal sends on its own (the replies are the request's code + 1).
enum TerminalCommand : std::uint16_t {
    cmdIdentification = 20,
    cmdAnnounce = 22,
    cmdMacName = 28,
    cmdKey = 53,
    cmdCard = 69,
    cmdScan = 83,
    cmdScanSecondReader = 89,
    cmdNetConfigReply = 26,
    cmdDisplayTimeReply = 42,
    cmdFileReply = 98,
    cmdSerialStatusReply = 162,
    cmdWifiReply = 154,
};

constexpr std::size_t kNetConfigBytes = 222;   // network configuration record of commands 23/26
constexpr std::size_t kWifiConfigBytes = 100;  // Wi-Fi record of commands 151/154
constexpr std::size_t kTextRecordBytes = 170;  // text record of command 35
constexpr std::size_t kImageUpdateBytes = 112; // record of commands 145/148
constexpr std::size_t kScValueBytes = 8;       // SC value answered with command 124
constexpr std::size_t kMacBytes = 6;           // MAC address in command 28
constexpr std::size_t kNameBytes = 32;         // terminal name in command 28
constexpr std::size_t kCardFirstBytes = 128;   // first card string field of command 69
constexpr std::size_t kCardSecondBytes = 256;  // second card string field of command 69
constexpr std::size_t kCardPayloadBytes = kCardFirstBytes + kCardSecondBytes + 4; // + 32-bit flags
constexpr std::size_t kBarcodeMax = 256;                                          // longest reading the host keeps
constexpr std::size_t kFileNameBytes = 128;                     // file descriptor of commands 97/98/99
constexpr std::size_t kFileReplyHeadBytes = kFileNameBytes + 4; // name + availability word
constexpr std::size_t kPaletteBytes = 768;                      // 256 entries of red, green, blue
constexpr std::size_t kBlockHeaderBytes = 8;                    // x, y, width, rows of command 131

constexpr std::uint16_t kColourTransparent = 65535; // background left as it is
constexpr std::uint16_t kColourVgaBase = 256;       // 256 + index in the 16-colour VGA palette
constexpr std::uint16_t kCentredX = 65535;          // x of a text centred on the line

} // namespace kvsim::ks740
