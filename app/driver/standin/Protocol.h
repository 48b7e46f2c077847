#pragma once
// Sizes and codes of the terminal protocol of port 16511 (docs/ks710mgr-protocol.md). Each is defined
// once, here; the simulator and the tests keep their own copies so a misreading shows up as a failure.
#include <cstddef>
#include <cstdint>

namespace ks710 {

constexpr std::uint16_t kDefaultPort = 16511; // the port every KV7xx terminal dials
constexpr int kListenBacklog = 16;            // pending connections the listener queues
// A connection must send its hello within this time, and only so many may be waiting to (in all, and
// from one address), so strangers cannot hold descriptors. A waiting connection costs no thread;
// when all wait, an address over its share makes room first.
constexpr int kHelloDeadlineMs = 2000;
constexpr int kMaxAwaitingHello = 512;
constexpr int kMaxAwaitingHelloPerAddress = 256;
// A connection is never ended to make room for a newcomer before this: a terminal says hello well
// within it, however many strangers keep connecting.
constexpr int kHelloGraceMs = 500;
// How often the listener closes the sockets of connections that ended while no new one arrived.
constexpr int kReapIntervalMs = 500;

constexpr std::uint8_t kStartByte = 0xA7; // first byte of every frame
constexpr std::size_t kHeaderSize = 4;    // start byte, type, 16-bit payload length
constexpr std::size_t kMaxPayload = 2048; // largest frame either side sends (an image: 8 + 1024)
constexpr std::uint8_t kProtocolVersion = 1;

constexpr int kMinTerminal = 1;
constexpr int kMaxTerminal = 254;          // terminal numbers are 1..254
constexpr int kTableRows = 256;            // rows of the connected-terminal table
constexpr std::size_t kTableNameSize = 34; // one name row of the table
constexpr std::size_t kNameSize = 32;      // name field of the hello
constexpr std::size_t kMacSize = 6;
constexpr std::size_t kHelloSize = 2 + kMacSize + kNameSize + 1; // model, MAC, name, version
constexpr std::size_t kTextMax = 100;                            // longest text a terminal shows
constexpr std::size_t kBarcodeBuffer = 256;                      // the caller's buffer: reader byte, code, NUL
constexpr std::size_t kBarcodeMax = kBarcodeBuffer - 2;
constexpr std::size_t kScreenWidth = 128; // the graphic display of KV750 / KV760
constexpr std::size_t kScreenHeight = 64;
constexpr std::size_t kImageHeaderSize = 12; // sequence, slot, repeat, seconds, flag, width, height

// How many waiting entries each store keeps; a full store drops new ones.
constexpr std::size_t kBarcodeSlots = 256;
constexpr std::size_t kResponseSlots = 256;
constexpr std::size_t kRecordSlots = 16;

constexpr int kDefaultImageWaitMs = 5000; // a terminal confirms a picture within this
constexpr int kSendStallMs = 10000;       // a terminal that takes no byte this long is dropped

// Record sizes on the wire and in the application's structs.
constexpr std::size_t kParamSize = 6;
constexpr std::size_t kConfigSize = 159;
constexpr std::size_t kWlanSize = 52;
constexpr std::size_t kUpdConfigSize = 214;

enum class RecordKind : std::uint8_t { Param = 1, Config = 2, Wlan = 3, UpdConfig = 4 };

// Size of a record kind, 0 for an unknown kind.
constexpr std::size_t recordSize(std::uint8_t kind)
{
    switch (kind) {
    case 1: return kParamSize;
    case 2: return kConfigSize;
    case 3: return kWlanSize;
    case 4: return kUpdConfigSize;
    default: return 0;
    }
}

// Frame types. Terminal to host below 0x80, host to terminal from 0x80.
namespace msg {
constexpr std::uint8_t Hello = 0x01;
constexpr std::uint8_t Scan = 0x02;
constexpr std::uint8_t Ack = 0x03;
constexpr std::uint8_t AdvertRequest = 0x04;
constexpr std::uint8_t Record = 0x05;
constexpr std::uint8_t ImageDone = 0x06;

constexpr std::uint8_t Welcome = 0x81;
constexpr std::uint8_t Live = 0x82;
constexpr std::uint8_t Product = 0x83;
constexpr std::uint8_t Message = 0x84;
constexpr std::uint8_t Image = 0x85;
constexpr std::uint8_t Restart = 0x86;
constexpr std::uint8_t Update = 0x87;
constexpr std::uint8_t CheckLive = 0x88;
constexpr std::uint8_t AskRecord = 0x89;
constexpr std::uint8_t SetRecord = 0x8A;
} // namespace msg

// GetResponseCtr codes.
namespace ctr {
constexpr int UpdateAck = 370;
constexpr int CheckLiveAck = 374;
constexpr int RestartAck = 378;
constexpr int RecordStored = 390;
constexpr int RecordKind = 391;
constexpr int AdvertRequest = 392;
} // namespace ctr

constexpr bool isServedModel(int model)
{
    return model == 710 || model == 720 || model == 730 || model == 750 || model == 770;
}

constexpr bool isGraphicModel(int model) { return model == 750 || model == 770; }

} // namespace ks710
