#pragma once
// Sizes and values fixed by the KS740 terminal protocol. Each is defined once, here.
#include <cstddef>
#include <cstdint>

namespace ks740 {

constexpr std::uint16_t kDefaultPort = 16510;      // the port every KS740 terminal dials
// Pending connections the listener queues: room for every terminal the registry can hold, so a
// shop whose terminals all come back at once after a power cut is not turned away for seconds.
constexpr int kListenBacklog = 254;
constexpr int kSilenceIntervalMs = 10000;          // one readiness wait; two in a row end a connection
constexpr int kSilenceLimit = 2;                   // consecutive silent intervals before disconnect
constexpr int kSendIdleWaitMs = 10000;             // how long a sender waits for another sender's packet
// A terminal that takes no byte of a packet for this long is disconnected: it stopped reading, and
// a half-sent packet leaves nothing framed behind it.
constexpr int kSendStallMs = 10000;
constexpr int kFinishGraceMs = 400;                // kv_finishserver's pause between closing and clearing

constexpr std::uint8_t kStartByte = 0x02;          // first byte of every packet header
constexpr std::size_t kHeaderSize = 7;             // start byte, 16-bit command, 32-bit length
constexpr std::size_t kPayloadBufferSize = 388;    // largest fixed inbound payload (card reading, 69)

constexpr int kMinTerminalId = 1;
constexpr int kMaxTerminalId = 254;                // ids are 1..254
constexpr int kMaxNodes = 255;                     // registry node limit

constexpr int kBarcodeSlots = 16;
constexpr std::size_t kBarcodeMax = 256;           // longest reading a terminal stores
constexpr int kCardSlots = 16;                     // card strings, stored in pairs
constexpr std::size_t kCardStringSize = 128;       // one stored card string, NUL included
constexpr std::size_t kCardSecondFieldSize = 256;  // the second string's field in a card packet
constexpr int kConfigSlots = 16;
constexpr std::size_t kNetConfigSize = 222;        // NetConfigRecord
constexpr int kWifiSlots = 16;
constexpr std::size_t kWifiConfigSize = 100;       // WifiConfigRecord
constexpr std::size_t kImageUpdateSize = 112;      // ImageUpdateRecord
constexpr std::size_t kIpTextSize = 16;            // "255.255.255.255" and its NUL
constexpr std::size_t kMacSize = 6;
constexpr std::size_t kTerminalNameSize = 32;
constexpr std::size_t kScValueSize = 8;
constexpr std::size_t kReceivedFileNameSize = 131; // name reported with the last received file
constexpr int kReplySlots = 20;
constexpr int kReplyTopLimit = 18;                 // positions 0..18 are used; a push at 18 drops
constexpr int kKeyStackWords = 256;                // 128 (TerminalId, key) pairs

constexpr std::size_t kTableNameSize = 34;         // one name row of connected-terminal table A
constexpr int kTableARows = 256;
constexpr std::size_t kTableASize = 11780;
constexpr int kTableBRows = 1024;
constexpr std::size_t kTableBSize = 8196;

constexpr std::uint8_t kLibraryVersion = 38;

// Model numbers a terminal reports in its identification word.
constexpr int kModelKV740 = 740;
constexpr int kModelKV760M = 760;

// Inbound and outbound command codes handled by the spine.
namespace cmd {
constexpr std::uint16_t KeepAlive = 17;
constexpr std::uint16_t IdentRequest = 19;
constexpr std::uint16_t Ident = 20;
constexpr std::uint16_t IdentAccepted = 21;
constexpr std::uint16_t UidAnnounce = 22;
constexpr std::uint16_t NetConfigResult = 24;
constexpr std::uint16_t NetConfig = 26;
constexpr std::uint16_t UidRequest = 27;
constexpr std::uint16_t Uid = 28;
constexpr std::uint16_t TextReply = 36;
constexpr std::uint16_t DisplayTime = 42;
constexpr std::uint16_t Result46 = 46;
constexpr std::uint16_t Key = 53;
constexpr std::uint16_t Card = 69;
constexpr std::uint16_t Barcode = 83;
constexpr std::uint16_t Barcode2 = 89;
constexpr std::uint16_t FileRequest = 97;
constexpr std::uint16_t File = 98;
constexpr std::uint16_t FileSend = 99;
constexpr std::uint16_t FileResult = 100;
constexpr std::uint16_t Result114 = 114;
constexpr std::uint16_t Result118 = 118;
constexpr std::uint16_t Result122 = 122;
constexpr std::uint16_t Sc = 124;
constexpr std::uint16_t ImageUpdate = 148;
constexpr std::uint16_t Reply150 = 150;
constexpr std::uint16_t Result152 = 152;
constexpr std::uint16_t Wifi = 154;
constexpr std::uint16_t SerialStatus = 162;
constexpr std::uint16_t SensorStatus = 171;
constexpr std::uint16_t AudioStatus = 175;
constexpr std::uint16_t Volume = 179;
constexpr std::uint16_t Brightness = 183;
} // namespace cmd

} // namespace ks740
