#pragma once
// The KS740 terminal protocol as this library speaks it: sizes and timings, the command codes in
// both directions named by what they mean, record layouts, and the names of the files that travel
// on the wire with the local folder that keeps them. Each value is defined once, here.
#include <cstddef>
#include <cstdint>

namespace ks740 {

constexpr std::uint16_t kDefaultPort = 16510; // the port every KS740 terminal dials
// Pending connections the listener queues: room for every terminal the registry can hold, so a
// shop whose terminals all come back at once after a power cut is not turned away for seconds.
constexpr int kListenBacklog = 254;
constexpr int kSilenceIntervalMs = 10000; // one readiness wait; two in a row end a connection
constexpr int kSilenceLimit = 2;          // consecutive silent intervals before disconnect
// A connection must identify itself within this time before it takes a terminal id, and only so
// many may be waiting to identify (in all, and from one address), so strangers cannot hold the ids.
// A waiting connection costs a socket, not a thread: the bounds hold a busy shop's reconnecting
// terminals beside a crowd of strangers, well inside the service's descriptor limit. Past the
// first bound an address over the second makes room first.
constexpr int kIdentifyDeadlineMs = 2000;
constexpr int kMaxPendingConnections = 512;
constexpr int kMaxPendingPerAddress = 256;
constexpr int kSendIdleWaitMs = 10000; // how long a sender waits for another sender's packet
// A terminal that takes no byte of a packet for this long is disconnected: it stopped reading, and
// a half-sent packet leaves nothing framed behind it.
constexpr int kSendStallMs = 10000;
constexpr int kFinishGraceMs = 400; // kv_finishserver's pause between closing and clearing

constexpr std::uint8_t kStartByte = 0x02;       // first byte of every packet header
constexpr std::size_t kHeaderSize = 7;          // start byte, 16-bit command, 32-bit length
constexpr std::size_t kPayloadBufferSize = 388; // largest fixed inbound payload (card reading, 69)

constexpr int kMinTerminalId = 1;
constexpr int kMaxTerminalId = 254; // ids are 1..254
constexpr int kMaxNodes = 255;      // registry node limit

constexpr int kBarcodeSlots = 16;
constexpr std::size_t kBarcodeMax = 256;          // longest reading a terminal stores
constexpr int kCardSlots = 16;                    // card strings, stored in pairs
constexpr std::size_t kCardStringSize = 128;      // one stored card string, NUL included
constexpr std::size_t kCardSecondFieldSize = 256; // the second string's field in a card packet
constexpr int kConfigSlots = 16;
constexpr std::size_t kNetConfigSize = 222; // NetConfigRecord
constexpr int kWifiSlots = 16;
constexpr std::size_t kWifiConfigSize = 100;  // WifiConfigRecord
constexpr std::size_t kImageUpdateSize = 112; // ImageUpdateRecord
constexpr std::size_t kIpTextSize = 16;       // "255.255.255.255" and its NUL
constexpr std::size_t kMacSize = 6;
constexpr std::size_t kTerminalNameSize = 32;
constexpr std::size_t kScValueSize = 8;
constexpr std::size_t kReceivedFileNameSize = 131; // name reported with the last received file
constexpr int kReplySlots = 20;
constexpr int kReplyTopLimit = 18;  // positions 0..18 are used; a push at 18 drops
constexpr int kKeyStackWords = 256; // 128 (TerminalId, key) pairs

constexpr std::size_t kTableNameSize = 34; // one name row of connected-terminal table A
constexpr int kTableARows = 256;
constexpr std::size_t kTableASize = 11780;
constexpr int kTableBRows = 1024;
constexpr std::size_t kTableBSize = 8196;

constexpr std::uint8_t kLibraryVersion = 38;

// Model numbers a terminal reports in its identification word.
constexpr int kModelKV740 = 740;
constexpr int kModelKV760M = 760;

// NetConfigRecord (commands 23 and 26): five IPv4 addresses in network byte order, the name, the
// port and three texts, then two 32-bit flags.
constexpr std::size_t kNetTerminalIp = 0, kNetServerIp = 4, kNetMask = 8, kNetGateway = 12, kNetFifth = 16,
                      kNetName = 20, kNetPort = 52, kNetText1 = 54, kNetText2 = 154, kNetText3 = 184, kNetDhcp = 214,
                      kNetLast = 218;
constexpr int kNetAddressCount = 5;

constexpr int kCapabilityLevel32 = 32; // terminals below this level lack the newer commands
// The fixed word of the software-update and restart commands, so a stray packet cannot trigger either.
constexpr std::uint32_t kGuardValue = 0x4B563734;

constexpr std::size_t kTextRecordSize = 170; // TextRecord of command 35
constexpr std::size_t kTextFieldSize = 128;
constexpr std::size_t kFontFieldSize = 32;
constexpr std::uint16_t kOldTextSize = 1;      // the size EnviaTexto always writes
constexpr std::size_t kSerialSetupSize = 12;   // serial-port setup record of commands 81/87
constexpr std::uint16_t kSerialSetupTail = 10; // last field of that record, always 10
constexpr std::size_t kSerialWriteSize = 258;  // 16-bit count and 256 data bytes, commands 85/91
constexpr std::size_t kSerialDataSize = 256;
constexpr std::size_t kSsidFieldSize = 20; // WifiConfigRecord fields
constexpr std::size_t kWifiKeyFieldSize = 64;
constexpr std::size_t kNetText1Size = 100; // NetConfigRecord text fields
constexpr std::size_t kNetText23Size = 30;

// Files.
constexpr std::size_t kDescriptorSize = 128;        // FileDescriptor: the file's name on the terminal
constexpr std::size_t kFileReplyHeaderSize = 132;   // name and availability word of command 98
constexpr std::size_t kFileSliceSize = 1024;        // outbound file bodies leave in slices of this size
constexpr std::size_t kFileReceiveSliceSize = 1200; // largest single receive of an inbound file body
// 2000 receives of 1200 bytes: no inbound file was ever larger, so a larger announcement is refused.
constexpr std::size_t kMaxReceivedFileSize = 2000 * kFileReceiveSliceSize;
// Longest local file the library loads whole to send; the wire length is 32 bits.
constexpr std::uint64_t kMaxSentFileSize = 0x7FFFFFFF - kDescriptorSize;
constexpr std::size_t kListEntrySize = 256;   // one slot of the media and playlist outputs
constexpr std::size_t kListLineMax = 255;     // longest list line kept (the rest is cut)
constexpr std::size_t kMediaValueMax = 99;    // longest value read from all_medias.ini
constexpr std::size_t kSectionNamesMax = 200; // bytes of section names read from all_medias.ini
constexpr int kListWaitMs = 10000;            // how long a list request waits for the file
constexpr int kListPollMs = 2;                // pause between looks for the list file
constexpr int kPreImageLinesMax = 100;        // lines of a pre-image list that are read
constexpr std::size_t kShowMediaMax = 256;    // "INT_MEM\" + list line, NUL included

// Screen images.
constexpr std::size_t kPaletteSize = 768; // 256 entries of red, green, blue
constexpr int kPaletteEntries = 256;
constexpr std::size_t kPixelSliceSize = 1280;   // full-screen pixels leave in slices of this size
constexpr std::size_t kBlockHeaderSize = 8;     // x, y, width, rows of command 131
constexpr std::uint16_t kFillBeforeImage = 271; // colour sent with command 33 before a full-screen image
constexpr int kScreenWidth740 = 320;
constexpr int kScreenHeight740 = 240;
constexpr int kScreenWidthMedia = 480;
constexpr int kScreenHeightMedia = 272;
// Largest picture decoded (pixels): far beyond any photo, small enough to allocate safely.
constexpr std::uint64_t kMaxPicturePixels = 100ull * 1000 * 1000;
constexpr int kJpegQuality = 100;      // quality of the reference palette round trip
constexpr int kJpegQuantColours = 236; // colours the reference JPEG quantiser may use

// Codes a terminal sends. Replies carry the code of their request + 1.
namespace in {
constexpr std::uint16_t Ident = 20;           // identification word, answers IdentRequest
constexpr std::uint16_t UidAnnounce = 22;     // the terminal asks to be asked for its MAC and name
constexpr std::uint16_t NetConfigResult = 24; // 32-bit result of NetConfig
constexpr std::uint16_t NetConfig = 26;       // NetConfigRecord, answers NetConfigRequest
constexpr std::uint16_t Uid = 28;             // MAC address and name, answers UidRequest
constexpr std::uint16_t TextResult = 36;      // answers Text
constexpr std::uint16_t DisplayTime = 42;     // 16-bit display time, answers DisplayTimeRequest
constexpr std::uint16_t StopAdvertisingResult = 46;
constexpr std::uint16_t Key = 53;           // a key press, sent on its own
constexpr std::uint16_t Card = 69;          // a card reading, sent on its own
constexpr std::uint16_t Barcode = 83;       // a reading of the first reader, sent on its own
constexpr std::uint16_t SecondBarcode = 89; // a reading of the second reader
constexpr std::uint16_t File = 98;          // a file, answers FileRequest
constexpr std::uint16_t FileResult = 100;   // 16-bit result of File
constexpr std::uint16_t UpdateSoftwareResult = 114;
constexpr std::uint16_t ReloadAdvertisingResult = 118;
constexpr std::uint16_t RestartResult = 122;
constexpr std::uint16_t Sc = 124;          // the 8-byte SC value, answers ScRequest
constexpr std::uint16_t ImageUpdate = 148; // ImageUpdateRecord, answers ImageUpdateRequest
constexpr std::uint16_t UpdateImagesResult = 150;
constexpr std::uint16_t WifiConfigResult = 152;
constexpr std::uint16_t WifiConfig = 154;   // WifiConfigRecord, answers WifiConfigRequest
constexpr std::uint16_t SerialStatus = 162; // answers SerialStatusRequest
// The media terminals' replies: a 32-bit result or status the host collects with kv_TemResposta.
constexpr std::uint16_t ShowLocalMediaResult = 167;
constexpr std::uint16_t SetSensorResult = 169;
constexpr std::uint16_t SensorStatus = 171;
constexpr std::uint16_t SetAudioResult = 173;
constexpr std::uint16_t AudioStatus = 175;
constexpr std::uint16_t SetVolumeResult = 177;
constexpr std::uint16_t Volume = 179;
constexpr std::uint16_t SetBrightnessResult = 181;
constexpr std::uint16_t Brightness = 183;
constexpr std::uint16_t DeleteLocalMediaResult = 185;
constexpr std::uint16_t CleanInternalMemoryResult = 187;
constexpr std::uint16_t CleanExternalMemoryResult = 189;
} // namespace in

// Codes the library sends.
namespace out {
constexpr std::uint16_t KeepAlive = 17;
constexpr std::uint16_t IdentRequest = 19;
constexpr std::uint16_t IdentAccepted = 21;
constexpr std::uint16_t NetConfig = 23;
constexpr std::uint16_t NetConfigRequest = 25;
constexpr std::uint16_t UidRequest = 27;
constexpr std::uint16_t AlwaysLive = 29;
constexpr std::uint16_t FillScreen = 33;
constexpr std::uint16_t Text = 35;
constexpr std::uint16_t Image = 37;
constexpr std::uint16_t DisplayTime = 39;
constexpr std::uint16_t DisplayTimeRequest = 41;
constexpr std::uint16_t GoAdvertising = 43;
constexpr std::uint16_t StopAdvertising = 45;
constexpr std::uint16_t Keypad = 49;
constexpr std::uint16_t CardReader = 65;
constexpr std::uint16_t SerialSetup0 = 81;
constexpr std::uint16_t SerialWrite0 = 85;
constexpr std::uint16_t SerialSetup1 = 87;
constexpr std::uint16_t SerialWrite1 = 91;
constexpr std::uint16_t FileRequest = 97;
constexpr std::uint16_t File = 99;
constexpr std::uint16_t DeleteAdvertising = 101;
constexpr std::uint16_t DeletePreImages = 103;
constexpr std::uint16_t UpdateSoftware = 113;
constexpr std::uint16_t ReloadAdvertising = 117;
constexpr std::uint16_t ReloadPreImages = 119;
constexpr std::uint16_t Restart = 121;
constexpr std::uint16_t ScRequest = 123;
constexpr std::uint16_t PreImage = 129;
constexpr std::uint16_t ImageBlock = 131;
constexpr std::uint16_t Palette = 133;
constexpr std::uint16_t ImageUpdate = 145;
constexpr std::uint16_t ImageUpdateRequest = 147;
constexpr std::uint16_t UpdateImages = 149;
constexpr std::uint16_t WifiConfig = 151;
constexpr std::uint16_t WifiConfigRequest = 153;
constexpr std::uint16_t SerialStatusRequest = 161;
constexpr std::uint16_t SerialStatusSet = 163;
constexpr std::uint16_t ShowLocalMedia = 166;
constexpr std::uint16_t SetSensor = 168;
constexpr std::uint16_t SensorRequest = 170;
constexpr std::uint16_t SetAudio = 172;
constexpr std::uint16_t AudioRequest = 174;
constexpr std::uint16_t SetVolume = 176;
constexpr std::uint16_t VolumeRequest = 178;
constexpr std::uint16_t SetBrightness = 180;
constexpr std::uint16_t BrightnessRequest = 182;
constexpr std::uint16_t DeleteLocalMedia = 184;
constexpr std::uint16_t CleanInternalMemory = 186;
constexpr std::uint16_t CleanExternalMemory = 188;
} // namespace out

// Names of files as they travel on the wire, and the local names and folder the library keeps
// them under.
namespace files {
constexpr const char *TempFolder = "Temp"; // WorkDir's folder of every local file
constexpr const char *AllMediasRemote = "CONF_DIR/all_medias.conf";
constexpr const char *AllMediasLocal = "all_medias.ini";
constexpr const char *PlaylistRemote = "CONF_DIR/medias.conf";
constexpr const char *PlaylistLocal = "medias.conf";
constexpr const char *SensorListRemote = "CONF_DIR/presence_sensor.conf";
constexpr const char *SensorListLocal = "presence_sensor.conf";
constexpr const char *AdvertListRemote740 = "\\apps\\images.cfg";
constexpr const char *FontFolderRemote = "FONTS_DIR/";
constexpr const char *InternalMemory = "INT_MEM\\";   // a media terminal's internal memory
constexpr const char *PreImageListPrefix = "PREIMG_"; // + terminal id in base 3: a media terminal's pre-image list
// What kv_sendfileptr looks for in a name bound for a media terminal, in either case.
constexpr const char *PreImageListRemote = "apps\\preimg.cfg";
constexpr const char *PreImageFolder = "PREIMG";
constexpr const char *PreImageFolderLower = "preimg";
constexpr const char *AdvertFolder = "IMAGES";
constexpr const char *AdvertFolderLower = "images";
} // namespace files

} // namespace ks740
