// Each command export, called on a real connection: the bytes the terminal receives (command,
// length, payload) or, for gates and refusals, that nothing arrives, and the export's result.
#include "TransferFixture.h"

#include "Protocol.h"

#include <cstring>
#include <functional>
#include <optional>

using namespace testpeer;

namespace {

// An id that the single terminal connected by each case never takes. The bad-id rows use it to
// show which exports answer 0 for an unknown id and which answer -1.
constexpr int kUnregistered = 200;

// One packet the terminal must receive: its command number and exact payload. The test checks the
// length field separately against the payload size, so a header that lies about its length fails
// even when the bytes match.
struct Expected
{
    std::uint16_t command;
    std::vector<std::uint8_t> payload;
};

// One row of the catalogue. The terminal identifies with this model and capability, then the
// export runs on the id it got. Only packets that arrive before the fixture's marker count.
struct CommandCase
{
    const char *name;
    int model;
    // Capability below 32 makes the level-gated exports (kv_requid, kv_restart, kv_reqsc,
    // kv_enviapaleta, kv_sendimageupdate, kv_reqfile) return -1 and send nothing.
    int capability;
    // Takes the id the terminal was given. The bad-id rows ignore it and pass kUnregistered or -1
    // instead.
    std::function<int(int id)> call;
    std::optional<int> result; // nothing for exports without a result
    // Packets expected in arrival order. An empty list means the call must put nothing on the
    // wire.
    std::vector<Expected> packets;
    bool holdSendGuard = false; // another sender owns the socket for the whole call
};

// Joins byte vectors in the given order, so a record can be written field by field as the protocol
// lays it out.
std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Fixed-width field: the text is copied and the rest stays zero. A text as long as the field or
// longer is cut to exactly size bytes with no terminator. For example, field("Aisle 4", 32) is 7
// letters followed by 25 zero bytes.
std::vector<std::uint8_t> field(const std::string &text, std::size_t size)
{
    std::vector<std::uint8_t> bytes(size, 0);
    std::copy_n(text.begin(), std::min(text.size(), size), bytes.begin());
    return bytes;
}

// Non-repeating filler: byte i is seed + 7*i, wrapped to 8 bits. For example, pattern(3, 11) is
// 11, 18, 25. A payload shifted, cut or padded by the library then no longer matches.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

// Text record of 2+2+128+32+2+2+2 = 170 bytes. That is why the text exports below expect 170 + 7 =
// 177.
std::vector<std::uint8_t> textRecord(std::uint16_t x, std::uint16_t y, const std::string &text, const std::string &font,
                                     std::uint16_t size, std::uint16_t colour, std::uint16_t background)
{
    return concat({le16(x), le16(y), field(text, 128), field(font, 32), le16(size), le16(colour), le16(background)});
}

// Network record of 222 bytes: five 4-byte addresses (bytes 0-19), a 32-byte name (20-51), a
// 16-bit port, three empty text fields of 100, 30 and 30 bytes, then two 32-bit words. The offsets
// 20 and 52 in SendConfigCutsALongName are the bounds of the name field.
const std::vector<std::uint8_t> kNetRecord = concat({{192, 168, 0, 40},
                                                     {192, 168, 0, 1},
                                                     {255, 255, 255, 0},
                                                     {192, 168, 0, 254},
                                                     {255, 255, 255, 255},
                                                     field("Aisle 4", 32),
                                                     le16(16510),
                                                     field("", 100),
                                                     field("", 30),
                                                     field("", 30),
                                                     le32(1),
                                                     le32(0)});
// Wifi record of 100 bytes. The SSID field is 20 bytes, so SendConfigWifiFillsTheSsidField expects
// a 23-letter SSID cut to its first 20 letters with no terminator.
const std::vector<std::uint8_t> kWifiRecord = concat(
    {le32(1), le32(0), field("shop-net", 20), le32(6), le32(3), field("secret key", 64)});
// Serial record of 12 bytes. AbreSerialCOMBuildsTheRecord expects these same bytes to come out of
// its separate arguments, which ties the builder to the raw kv_sendconfigserial layout.
const std::vector<std::uint8_t> kSerialRecord = concat({le32(1), le32(9600), {0, 8}, le16(10)});
const std::vector<std::uint8_t> kImageUpdate = pattern(112, 3);
const std::vector<std::uint8_t> kPalette = pattern(768, 11);
// kv_updatesoft and kv_restart carry only the library's guard value, as four little-endian bytes.
const std::vector<std::uint8_t> kGuard = le32(ks740::kGuardValue);
// 271 is 0x010F, written little-endian. It is the fill kv_loadimage sends before its image
// command, and the colour the busy-guard fill case passes.
const std::vector<std::uint8_t> kFill271 = {0x0F, 0x01};

// Result of a send that got through: the 7-byte header (start byte, 16-bit command, 32-bit length,
// as in the raw handshake bytes) plus the payload. For example, kFill271 gives 2 + 7 = 9.
int sent(const std::vector<std::uint8_t> &payload) { return static_cast<int>(payload.size() + 7); }

class CommandCatalog : public TransferFixture, public ::testing::WithParamInterface<CommandCase>
{};

// Connects one identified terminal. It optionally holds that terminal's send lock for the whole
// call, runs the export, then compares its result and every packet the terminal received before
// the marker.
TEST_P(CommandCatalog, SendsItsPacket)
{
    const CommandCase &c = GetParam();
    TestPeer peer;
    const int id = connectTerminal(peer, c.model, c.capability);
    ASSERT_GT(id, 0);
    std::optional<ks740::TTerminal::SendLock> guard;
    if (c.holdSendGuard) {
        // The lock is taken on the same terminal object the export will use, so the export meets a
        // socket already owned by another sender.
        guard.emplace(ks740::Library::instance().registry.getById(id)->acquireSend(1000));
        ASSERT_TRUE(*guard);
    }
    const int result = c.call(id);
    // Released before packets are collected, so the fixture's own traffic to the terminal is not
    // held up by the test's lock.
    guard.reset();
    // Rows with no expected result, such as PedeTempoExib, check only the wire.
    if (c.result) {
        EXPECT_EQ(result, *c.result);
    }
    const auto packets = packetsBeforeMarker(peer, id);
    // Asserted, not expected, so the loop below never indexes past either list.
    ASSERT_EQ(packets.size(), c.packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].command, c.packets[i].command) << "packet " << i;
        EXPECT_EQ(packets[i].length, c.packets[i].payload.size()) << "packet " << i;
        EXPECT_EQ(packets[i].payload, c.packets[i].payload) << "packet " << i;
    }
}

// Gives each instantiated test the row's name. The names must be unique and use only letters,
// digits and underscores.
std::string caseName(const ::testing::TestParamInfo<CommandCase> &info) { return info.param.name; }

// The common case: capability 32 and a single packet. The expected result is the byte count sent,
// as computed by sent(payload). The model defaults to 740, because several exports behave
// differently on 760.
CommandCase plain(const char *name, std::function<int(int)> call, std::uint16_t command,
                  std::vector<std::uint8_t> payload = {}, int model = 740)
{
    const int bytes = sent(payload);
    return {name, model, 32, std::move(call), bytes, {{command, std::move(payload)}}};
}

// Refusal rows expect nothing on the wire, only the export's result.
CommandCase refused(const char *name, int model, int capability, std::function<int(int)> call, int result)
{
    return {name, model, capability, std::move(call), result, {}};
}

// Across the rows, a capability below 32 gives -1. Model-gated exports on the wrong model give 0,
// for example the 740-only kv_deletepreimg on a 760 and the 760 media exports on a 740. An unknown
// id gives 0, except for kv_sendconfigwifi, kv_setvolume, kv_pedeallmedias and kv_loadimage below
// level 32. A held send lock gives -2, yet kv_fillscreen and EnviaTexto still send and report
// their byte count.
INSTANTIATE_TEST_SUITE_P(
    Link, CommandCatalog,
    ::testing::Values(
        plain("kv_sendlive", [](int id) { return kv_sendlive(id); }, 17),
        plain("EnviaVivo", [](int id) { return EnviaVivo(id); }, 17),
        plain("kv_sendalwayslive", [](int id) { return kv_sendalwayslive(id); }, 29),
        plain("EnviaSempreVivo", [](int id) { return EnviaSempreVivo(id); }, 29),
        plain("kv_sendconfig", [](int id) { return kv_sendconfig(id, kNetRecord.data()); }, 23, kNetRecord),
        plain("SendConfigBuildsTheRecord",
              [](int id) {
                  return SendConfig(id, "192.168.0.40", "192.168.0.1", "255.255.255.0", "192.168.0.254", "", "Aisle 4",
                                    16510, "", "", "", 1, 0);
              },
              23, kNetRecord),
        plain("SendConfigCutsALongName",
              [](int id) {
                  // A 40-letter name keeps 31 letters and a terminating zero in its 32-byte field.
                  // The bytes before offset 20 and from offset 52 on must be the same as in the
                  // plain record.
                  return SendConfig(id, "192.168.0.40", "192.168.0.1", "255.255.255.0", "192.168.0.254", "",
                                    std::string(40, 'N').c_str(), 16510, "", "", "", 1, 0);
              },
              23, concat({{kNetRecord.begin(), kNetRecord.begin() + 20}, field(std::string(31, 'N'), 32),
                          {kNetRecord.begin() + 52, kNetRecord.end()}})),
        plain("kv_reqconfig", [](int id) { return kv_reqconfig(id); }, 25),
        plain("PedeConfig", [](int id) { return PedeConfig(id); }, 25),
        plain("kv_requid", [](int id) { return kv_requid(id); }, 27),
        refused("kv_requidBelowLevel32", 740, 31, [](int id) { return kv_requid(id); }, -1),
        plain("kv_fillscreen", [](int id) { return kv_fillscreen(id, 0x1234); }, 33, {0x34, 0x12}),
        plain("ClearDisplayTakesTheLow16Bits", [](int id) { return ClearDisplay(id, 0x10107); }, 33, {0x07, 0x01}),
        CommandCase{"kv_fillscreenSkipsABusySendGuard", 740, 32, [](int id) { return kv_fillscreen(id, 271); }, 9,
                    {{33, kFill271}}, true},
        plain("kv_sendtext", [](int id) {
                  // x and background at 65535 show that the 16-bit fields carry their full range.
                  // The colour is 256 + 4 = 260, so its high byte is not lost.
                  const auto record = textRecord(65535, 40, "Promo", "swz721m.ttf", 40, 256 + 4, 65535);
                  return kv_sendtext(id, record.data());
              },
              35, textRecord(65535, 40, "Promo", "swz721m.ttf", 40, 256 + 4, 65535)),
        plain("EnviaTextoWritesSize1", [](int id) { return EnviaTexto(id, 15, 105, "R$ 4,99", "\\fonts\\wlucid16.bmp", 257, 271); },
              35, textRecord(15, 105, "R$ 4,99", "\\fonts\\wlucid16.bmp", 1, 257, 271)),
        plain("EnviaTextoCutsALongText", [](int id) { return EnviaTexto(id, 0, 0, std::string(300, 'x').c_str(), "f", 1, 2); },
              35, textRecord(0, 0, std::string(127, 'x'), "f", 1, 1, 2)),
        CommandCase{"EnviaTextoSkipsABusySendGuard", 740, 32, [](int id) { return EnviaTexto(id, 1, 2, "t", "f", 3, 4); }, 177,
                    {{35, textRecord(1, 2, "t", "f", 1, 3, 4)}}, true},
        plain("SetaTempoExibTakesTheLow16Bits", [](int id) { return SetaTempoExib(id, 0x10005); }, 39, {0x05, 0x00}),
        CommandCase{"PedeTempoExib", 740, 32, [](int id) { PedeTempoExib(id); return 0; }, std::nullopt, {{41, {}}}},
        plain("kv_goadv", [](int id) { return kv_goadv(id); }, 43),
        plain("kv_stopadv", [](int id) { return kv_stopadv(id); }, 45),
        plain("StopAdv", [](int id) { return StopAdv(id); }, 45),
        plain("HabilitaTecladoOn", [](int id) { return HabilitaTeclado(id, 1); }, 49, le32(1)),
        plain("HabilitaTecladoOff", [](int id) { return HabilitaTeclado(id, 0); }, 49, le32(0)),
        plain("HabilitaLEC", [](int id) { return HabilitaLEC(id, 1); }, 65, le32(1)),
        refused("PedeHabilitaTecladoSendsNothing", 740, 32, [](int id) { return PedeHabilitaTeclado(id); }, 0),
        refused("PedeHabilitaLECSendsNothing", 740, 32, [](int id) { return PedeHabilitaLEC(id); }, 0),
        plain("kv_sendconfigserialPort0", [](int id) { return kv_sendconfigserial(id, 0, kSerialRecord.data()); }, 81, kSerialRecord),
        plain("kv_sendconfigserialPort1", [](int id) { return kv_sendconfigserial(id, 1, kSerialRecord.data()); }, 87, kSerialRecord),
        plain("AbreSerialCOMBuildsTheRecord", [](int id) { return AbreSerialCOM(id, 1, 1, 9600, 0, 8); }, 87, kSerialRecord),
        plain("kv_writeserialPort0", [](int id) { return kv_writeserial(id, 0, 3, reinterpret_cast<const unsigned char*>("abc")); },
              85, concat({le16(3), field("abc", 256)})),
        plain("EscreveSerialPort1ReadsOnlyTheCountedBytes",
              [](int id) { return EscreveSerial(id, 1, 2, reinterpret_cast<const unsigned char*>("xy")); }, 91,
              concat({le16(2), field("xy", 256)})),
        plain("kv_deleteadv", [](int id) { return kv_deleteadv(id); }, 101),
        plain("DeleteAdv", [](int id) { return DeleteAdv(id); }, 101),
        plain("kv_deletepreimg", [](int id) { return kv_deletepreimg(id); }, 103),
        refused("kv_deletepreimgIs740Only", 760, 32, [](int id) { return kv_deletepreimg(id); }, 0),
        plain("kv_updatesoft", [](int id) { return kv_updatesoft(id); }, 113, kGuard),
        plain("UpdateSoft", [](int id) { return UpdateSoft(id); }, 113, kGuard),
        plain("kv_reloadadv", [](int id) { return kv_reloadadv(id, 1); }, 117, le32(1)),
        plain("AtualizaAdv", [](int id) { return AtualizaAdv(id, 1); }, 117, le32(1)),
        plain("kv_reloadpreimg", [](int id) { return kv_reloadpreimg(id, 2); }, 119, le32(2)),
        plain("kv_restart", [](int id) { return kv_restart(id); }, 121, kGuard),
        refused("kv_restartBelowLevel32", 740, 31, [](int id) { return kv_restart(id); }, -1),
        plain("kv_reqsc", [](int id) { return kv_reqsc(id); }, 123),
        refused("kv_reqscBelowLevel32", 760, 31, [](int id) { return kv_reqsc(id); }, -1),
        plain("kv_enviapaleta", [](int id) { return kv_enviapaleta(id, kPalette.data()); }, 133, kPalette),
        refused("kv_enviapaletaBelowLevel32", 740, 31, [](int id) { return kv_enviapaleta(id, kPalette.data()); }, -1),
        plain("kv_sendimageupdate", [](int id) { return kv_sendimageupdate(id, kImageUpdate.data()); }, 145, kImageUpdate),
        refused("kv_sendimageupdateBelowLevel32", 740, 31, [](int id) { return kv_sendimageupdate(id, kImageUpdate.data()); }, -1),
        plain("kv_reqimageupdate", [](int id) { return kv_reqimageupdate(id); }, 147),
        plain("kv_sendupdateimages", [](int id) { return kv_sendupdateimages(id); }, 149),
        plain("kv_sendconfigwifi", [](int id) { return kv_sendconfigwifi(id, kWifiRecord.data()); }, 151, kWifiRecord),
        refused("kv_sendconfigwifiBadIdIsMinusOne", 740, 32, [](int) { return kv_sendconfigwifi(kUnregistered, kWifiRecord.data()); }, -1),
        plain("SendConfigWifiBuildsTheRecord", [](int id) { return SendConfigWifi(id, 1, 0, "shop-net", 6, 3, "secret key"); }, 151,
              kWifiRecord),
        plain("SendConfigWifiFillsTheSsidField",
              [](int id) { return SendConfigWifi(id, 1, 0, "an-ssid-of-24-letters!!", 6, 3, "secret key"); }, 151,
              concat({le32(1), le32(0), bytesOf("an-ssid-of-24-letter"), le32(6), le32(3), field("secret key", 64)})),
        plain("kv_serreqstatus", [](int id) { return kv_serreqstatus(id, 1); }, 161, {0x01}),
        plain("kv_sersetstatus", [](int id) { return kv_sersetstatus(id, 1, 0); }, 163, {0x01, 0x00}),
        plain("kv_ShowLocalMediaSendsItsNul", [](int id) { return kv_ShowLocalMedia(id, "a.mp4"); }, 166, bytesOf(std::string("a.mp4", 6)), 760),
        refused("kv_ShowLocalMediaNotOn740", 740, 32, [](int id) { return kv_ShowLocalMedia(id, "a.mp4"); }, 0),
        plain("kv_setsensor", [](int id) { return kv_setsensor(id, 1); }, 168, le32(1), 760),
        plain("kv_pedesensorstatus", [](int id) { return kv_pedesensorstatus(id); }, 170, {}, 760),
        plain("kv_setaudio", [](int id) { return kv_setaudio(id, 0); }, 172, le32(0), 760),
        plain("kv_pedeaudiostatus", [](int id) { return kv_pedeaudiostatus(id); }, 174, {}, 760),
        plain("kv_setvolume", [](int id) { return kv_setvolume(id, 7); }, 176, le32(7), 760),
        refused("kv_setvolumeNotOn740", 740, 32, [](int id) { return kv_setvolume(id, 7); }, 0),
        refused("kv_setvolumeBadIdIsMinusOne", 760, 32, [](int) { return kv_setvolume(kUnregistered, 7); }, -1),
        plain("kv_pedevolume", [](int id) { return kv_pedevolume(id); }, 178, {}, 760),
        plain("kv_setbrightness", [](int id) { return kv_setbrightness(id, 80); }, 180, le32(80), 760),
        plain("kv_pedebrightness", [](int id) { return kv_pedebrightness(id); }, 182, {}, 760),
        plain("kv_DeleteLocalMedia", [](int id) { return kv_DeleteLocalMedia(id, "SDCARD1\\b.jpg"); }, 184,
              bytesOf(std::string("SDCARD1\\b.jpg", 14)), 760),
        plain("kv_CleanInternalMem", [](int id) { return kv_CleanInternalMem(id); }, 186, {}, 760),
        plain("kv_CleanExternalMem", [](int id) { return kv_CleanExternalMem(id); }, 188, {}, 760),
        refused("kv_CleanExternalMemNotOn740", 740, 32, [](int id) { return kv_CleanExternalMem(id); }, 0),
        CommandCase{"kv_reqfile", 740, 32, [](int id) { return kv_reqfile(id, "C:\\APPS\\PREIMG.CFG"); }, 1,
                    {{97, descriptor("C:\\APPS\\PREIMG.CFG")}}},
        refused("kv_reqfileBelowLevel32", 740, 31, [](int id) { return kv_reqfile(id, "x"); }, -1),
        CommandCase{"kv_pedeallmedias", 760, 32, [](int id) { return kv_pedeallmedias(id); }, 1,
                    {{97, descriptor("CONF_DIR/all_medias.conf")}}},
        refused("kv_pedeallmediasNotOn740", 740, 32, [](int id) { return kv_pedeallmedias(id); }, 0),
        refused("kv_pedeallmediasBadIdIsMinusOne", 760, 32, [](int) { return kv_pedeallmedias(kUnregistered); }, -1),
        CommandCase{"kv_loadimageOn740", 740, 32, [](int id) { return kv_loadimage(id, 7); }, 11, {{33, kFill271}, {129, le32(7)}}},
        CommandCase{"kv_loadimageBelowLevel32SendsOnlyTheFill", 740, 31, [](int id) { return kv_loadimage(id, 7); }, -1,
                    {{33, kFill271}}},
        refused("kv_loadimageBadId", 740, 32, [](int) { return kv_loadimage(kUnregistered, 1); }, 0),
        refused("BadIdSendsNothing", 740, 32, [](int) { return kv_reqconfig(kUnregistered); }, 0),
        refused("NegativeIdSendsNothing", 740, 32, [](int) { return kv_sendlive(-1); }, 0),
        CommandCase{"BusySocketGivesMinus2", 740, 32, [](int id) { return kv_reqconfig(id); }, -2, {}, true},
        CommandCase{"BusySocketGivesMinus2ForAFile", 740, 32,
                    [](int id) {
                        // A writable 128-byte name buffer. With the send lock held, the file
                        // export returns -2 and nothing reaches the terminal, just as the plain
                        // command does.
                        char name[128] = "data.bin";
                        const unsigned char body[3] = {1, 2, 3};
                        return kv_sendfileptr(id, name, body, 3);
                    },
                    -2, {}, true}),
    caseName);

} // namespace
