#pragma once
// Sizes and values of the outbound commands, file transfer and screen images.
#include <cstddef>
#include <cstdint>

namespace ks740 {

// Outbound command codes.
namespace out {
constexpr std::uint16_t KeepAlive = 17;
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

constexpr int kCapabilityLevel32 = 32;             // terminals below this level lack the newer commands
// The fixed word of the software-update and restart commands, so a stray packet cannot trigger either.
constexpr std::uint32_t kGuardValue = 0x4B563734;

constexpr std::size_t kTextRecordSize = 170;       // TextRecord of command 35
constexpr std::size_t kTextFieldSize = 128;
constexpr std::size_t kFontFieldSize = 32;
constexpr std::uint16_t kOldTextSize = 1;          // the size EnviaTexto always writes
constexpr std::size_t kSerialSetupSize = 12;       // serial-port setup record of commands 81/87
constexpr std::uint16_t kSerialSetupTail = 10;     // last field of that record, always 10
constexpr std::size_t kSerialWriteSize = 258;      // 16-bit count and 256 data bytes, commands 85/91
constexpr std::size_t kSerialDataSize = 256;
constexpr std::size_t kSsidFieldSize = 20;         // WifiConfigRecord fields
constexpr std::size_t kWifiKeyFieldSize = 64;
constexpr std::size_t kNetText1Size = 100;         // NetConfigRecord text fields
constexpr std::size_t kNetText23Size = 30;

// Files.
constexpr std::size_t kDescriptorSize = 128;       // FileDescriptor: the file's name on the terminal
constexpr std::size_t kFileReplyHeaderSize = 132;  // name and availability word of command 98
constexpr std::size_t kFileSliceSize = 1024;       // outbound file bodies leave in slices of this size
constexpr std::size_t kFileReceiveSliceSize = 1200; // largest single receive of an inbound file body
// 2000 receives of 1200 bytes: no inbound file was ever larger, so a larger announcement is refused.
constexpr std::size_t kMaxReceivedFileSize = 2000 * kFileReceiveSliceSize;
// Longest local file the library loads whole to send; the wire length is 32 bits.
constexpr std::uint64_t kMaxSentFileSize = 0x7FFFFFFF - kDescriptorSize;
constexpr std::size_t kListEntrySize = 256;        // one slot of the media and playlist outputs
constexpr std::size_t kListLineMax = 255;          // longest list line kept (the rest is cut)
constexpr std::size_t kMediaValueMax = 99;         // longest value read from all_medias.ini
constexpr std::size_t kSectionNamesMax = 200;      // bytes of section names read from all_medias.ini
constexpr int kListWaitMs = 10000;                 // how long a list request waits for the file
constexpr int kListPollMs = 2;                     // pause between looks for the list file
constexpr int kPreImageLinesMax = 100;             // lines of a pre-image list that are read
constexpr std::size_t kShowMediaMax = 256;         // "INT_MEM\" + list line, NUL included

// Screen images.
constexpr std::size_t kPaletteSize = 768;          // 256 entries of red, green, blue
constexpr int kPaletteEntries = 256;
constexpr std::size_t kPixelSliceSize = 1280;      // full-screen pixels leave in slices of this size
constexpr std::size_t kBlockHeaderSize = 8;        // x, y, width, rows of command 131
constexpr std::uint16_t kFillBeforeImage = 271;    // colour sent with command 33 before a full-screen image
constexpr int kScreenWidth740 = 320;
constexpr int kScreenHeight740 = 240;
constexpr int kScreenWidthMedia = 480;
constexpr int kScreenHeightMedia = 272;
// Largest picture decoded (pixels): far beyond any photo, small enough to allocate safely.
constexpr std::uint64_t kMaxPicturePixels = 100ull * 1000 * 1000;
constexpr int kJpegQuality = 100;                  // quality of the reference palette round trip
constexpr int kJpegQuantColours = 236;             // colours the reference JPEG quantiser may use

} // namespace ks740
