// Files and lists over a real connection: sent with 99, asked for with 97 and answered with 98,
// the local list files, the name rules of media terminals, and transfers that go wrong.
#include "TransferFixture.h"

#include <future>

#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <thread>

using namespace testpeer;

namespace {

// An id that no test connects a terminal under, so every call made with it finds no terminal and
// must return -1.
constexpr int kUnregisteredId = 200;
// The silence interval HostileFile installs: a terminal that goes quiet inside a file body is
// given up on after this many milliseconds.
constexpr int kHostileSilenceMs = 150;

// Builds a body in which every byte value occurs. Within each run of 256 bytes the odd factor 31
// visits all values once, and the i / 256 term shifts each following run. For example, i = 1 gives
// 31, and i = 256 gives (7936 + 1) & 0xFF = 1, so the pattern does not simply repeat every 256
// bytes.
std::vector<std::uint8_t> everyByte(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 31 + i / 256) & 0xFF);
    return bytes;
}

// The terminal side of a command 99: descriptor and body.
struct ReceivedFile
{
    // The descriptor's text up to its first NUL, or all 128 bytes when it holds none.
    std::string name;
    std::vector<std::uint8_t> body;
};

// Waits up to ten seconds for the next packet and splits a command 99 into its 128-byte descriptor
// and the body after it. Any other command, a timeout, or a payload shorter than a descriptor
// gives nullopt.
std::optional<ReceivedFile> receiveFile(TestPeer &peer)
{
    const auto packet = peer.receive(10000);
    if (!packet || packet->command != 99 || packet->length < 128)
        return std::nullopt;
    ReceivedFile file;
    // strnlen stops at 128, so a descriptor with no NUL still yields a bounded name.
    file.name = std::string(reinterpret_cast<const char *>(packet->payload.data()),
                            strnlen(reinterpret_cast<const char *>(packet->payload.data()), 128));
    file.body.assign(packet->payload.begin() + 128, packet->payload.end());
    return file;
}

// Waits for the slot to hold the named file and collects it.
std::optional<std::vector<std::uint8_t>> collect(int id, const std::string &name, int *size)
{
    // Sized to the largest body the slot accepts. HostileFile's one-byte-over case announces 132 +
    // 2400001, so a stored body is never larger than this buffer.
    std::vector<std::uint8_t> data(2400000);
    // 131 bytes, the same size every caller of kv_getfile in these tests passes for the name.
    char got[131] = {};
    std::optional<std::vector<std::uint8_t>> body;
    // Polls until the slot holds a file under exactly this name. If the wait times out, body stays
    // empty and the caller's ASSERT_TRUE fails.
    waitUntil([&] {
        if (kv_getfile(id, got, size, data.data()) != 1 || name != got)
            return false;
        // A negative size is clamped to zero, so the range end never falls before begin.
        body = std::vector<std::uint8_t>(data.begin(), data.begin() + std::max(*size, 0));
        return true;
    });
    return body;
}

// Adds nothing to TransferFixture; it exists to name the TEST_F cases below.
class FileTransfer : public TransferFixture
{};

// ---- round trips -------------------------------------------------------------------------------

TEST_F(FileTransfer, BinaryFileComesBackByteIdentical)
{
    TestPeer peer;
    const int id = connectTerminal(peer, 740);
    ASSERT_GT(id, 0);
    const auto original = everyByte(1000000); // every byte value, NULs and line feeds among them
    const auto local = writeFile("video.bin", original);
    // A writable 128-byte buffer, because kv_sendfile may rewrite the descriptor to the name it
    // used (see NameRule).
    char name[128] = "SDCARD1\\video.bin";
    // Read while it is sent, as a terminal does: a megabyte is more than the sockets hold.
    std::future<int> sent = std::async(std::launch::async, [&] { return kv_sendfile(id, local.c_str(), name); });
    // Draining here, while the async call writes, keeps the megabyte from stalling in full socket
    // buffers.
    const auto stored = receiveFile(peer);
    // A direct send returns the number of body bytes sent, here 1000000.
    EXPECT_EQ(sent.get(), static_cast<int>(original.size()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, "SDCARD1\\video.bin");
    EXPECT_EQ(stored->body, original);

    // A request returns 1 as soon as command 97 is queued. The file itself arrives later, in a
    // separate 98 from the terminal.
    ASSERT_EQ(kv_reqfile(id, "SDCARD1\\video.bin"), 1);
    const auto request = peer.receive(5000);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->command, 97);
    // The request's payload is only the descriptor of the wanted name, with no body.
    EXPECT_EQ(request->payload, descriptor("SDCARD1\\video.bin"));
    // The answer carries back exactly what the terminal stored, so the final comparison covers the
    // whole round trip.
    ASSERT_TRUE(peer.sendPacket(98, fileAnswer(stored->name, stored->body)));
    int size = 0;
    const auto back = collect(id, "SDCARD1\\video.bin", &size);
    ASSERT_TRUE(back);
    EXPECT_EQ(size, static_cast<int>(original.size()));
    EXPECT_EQ(*back, original);
    // Preset to "x" so the test can tell that an empty slot clears the name rather than leaving it
    // untouched.
    char again[131] = "x";
    EXPECT_EQ(kv_getfile(id, again, &size, nullptr), 0) << "a file is collected once";
    EXPECT_STREQ(again, "");
}

TEST_F(FileTransfer, HalfReceivedFileIsNotOffered)
{
    TestPeer peer;
    const int id = connectTerminal(peer, 740);
    ASSERT_GT(id, 0);
    const auto body = everyByte(1000);
    // The header announces a 132-byte front part from fileAnswer plus a 1000-byte body. Only the
    // first 500 body bytes follow for now.
    auto packet = header(98, 132 + 1000);
    const auto start = fileAnswer("C:\\APPS\\PREIMG.CFG", {body.begin(), body.begin() + 500});
    packet.insert(packet.end(), start.begin(), start.end());
    ASSERT_TRUE(peer.sendRaw(packet));
    // The connection thread holds the socket while it reads a file body.
    const auto terminal = ks740::Library::instance().registry.getById(id);
    ASSERT_TRUE(waitUntil([&] { return terminal->waitSendIdle(0); }));
    // The name and size are preset to non-empty values, so the empty result below proves
    // kv_getfile wrote them.
    char name[131] = "x";
    int size = -7;
    EXPECT_EQ(kv_getfile(id, name, &size, nullptr), 0);
    EXPECT_STREQ(name, "");
    // The remaining 500 bytes complete the announced length. Only then may the slot offer the
    // file.
    ASSERT_TRUE(peer.sendRaw({body.begin() + 500, body.end()}));
    const auto whole = collect(id, "C:\\APPS\\PREIMG.CFG", &size);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, body);
}

TEST_F(FileTransfer, PlaylistIsWrittenInTextModeAndReadBack)
{
    TestPeer peer;
    const int id = connectTerminal(peer, 760);
    ASSERT_GT(id, 0);
    // kv_GetAdvList blocks until the list arrives, so the terminal side runs on its own thread and
    // answers the request.
    std::thread terminal([&] {
        const auto request = peer.receive(5000);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->payload, descriptor("CONF_DIR/medias.conf"));
        // LF line ends become CR LF; whatever follows a NUL is not part of the text.
        peer.sendPacket(98, fileAnswer("CONF_DIR/medias.conf", bytesOf(std::string("<\n|a|\nb\nc|\n>\n\0junk", 19))));
    });
    // Rows are 256 bytes apart. Filling them with 'x' means STREQ only passes if each row's
    // terminator was written.
    std::vector<char> lines(100 * 256, 'x');
    int count = -1;
    EXPECT_EQ(kv_GetAdvList(id, lines.data(), 100, &count), 1);
    terminal.join();
    // Two entries come back, so the lines "<", "b" and ">" are not returned as entries.
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(lines.data(), "|a|");
    EXPECT_STREQ(lines.data() + 256, "c|");
    // The local copy is what was written to disk. Every LF became CR LF, and nothing after the NUL
    // was kept.
    EXPECT_EQ(readFile(temp("medias.conf")), bytesOf("<\r\n|a|\r\nb\r\nc|\r\n>\r\n"));
}

TEST_F(FileTransfer, MediaInventoryArrivesAsReplyAndEntries)
{
    TestPeer peer;
    const int id = connectTerminal(peer, 760);
    ASSERT_GT(id, 0);
    // Returns 1 once the request is sent. The inventory comes back later, as the 98 answer below.
    ASSERT_EQ(kv_pedeallmedias(id), 1);
    ASSERT_TRUE(peer.receive(5000));
    const std::string ini =
        "[INT_MEM]\nmedia1 = a.mp4\nmedia2=b.jpg\nmedia4=skipped.jpg\n[SDCARD1]\nMEDIA1=c.avi\nmedia2=\n";
    ASSERT_TRUE(peer.sendPacket(98, fileAnswer("CONF_DIR/all_medias.conf", bytesOf(ini))));
    int from = 0, value = 0, position = 0;
    unsigned char code = 0;
    // The arriving answer is reported through kv_TemResposta as command 98 from this terminal's
    // id.
    ASSERT_TRUE(waitUntil([&] { return kv_TemResposta(&from, &code, &value, &position) != 0; }));
    EXPECT_EQ(from, id);
    EXPECT_EQ(code, 98);
    std::vector<char> entries(10 * 256, 0);
    // Each entry is "section\\value", in a 256-byte row, and the return value is the entry count.
    ASSERT_EQ(kv_getallmedias(id, entries.data(), 10), 3);
    EXPECT_STREQ(entries.data(), "INT_MEM\\a.mp4");
    EXPECT_STREQ(entries.data() + 256, "INT_MEM\\b.jpg");
    EXPECT_STREQ(entries.data() + 512, "SDCARD1\\c.avi");
    // With a maximum of 2, only two entries are written even though three exist.
    EXPECT_EQ(kv_getallmedias(id, entries.data(), 2), 2) << "the maximum bounds the entries";
    char name[131];
    int size = 0;
    EXPECT_EQ(kv_getfile(id, name, &size, nullptr), 0) << "a list written to disk is not also in the slot";
}

TEST_F(FileTransfer, ListsSentWithCrLfComeBackWithoutCr)
{
    // Terminals end their lines with CR LF; the text-mode copy holds CR CR LF.
    TestPeer peer;
    const int id = connectTerminal(peer, 760);
    ASSERT_GT(id, 0);
    ASSERT_EQ(kv_pedeallmedias(id), 1);
    ASSERT_TRUE(peer.receive(5000));
    ASSERT_TRUE(peer.sendPacket(
        98, fileAnswer("CONF_DIR/all_medias.conf", bytesOf("[INT_MEM]\r\nmedia1=a b.jpg\r\nmedia2=c.avi\r\n"))));
    int from = 0, value = 0, position = 0;
    unsigned char code = 0;
    ASSERT_TRUE(waitUntil([&] { return kv_TemResposta(&from, &code, &value, &position) != 0; }));
    std::vector<char> entries(4 * 256, 0);
    // Neither entry keeps a trailing CR, despite the CR CR LF in the text-mode copy.
    ASSERT_EQ(kv_getallmedias(id, entries.data(), 4), 2);
    EXPECT_STREQ(entries.data(), "INT_MEM\\a b.jpg");
    EXPECT_STREQ(entries.data() + 256, "INT_MEM\\c.avi");

    // The second list is requested by kv_GetAdvList itself, so this thread waits for that request
    // before answering.
    std::thread terminal([&] {
        ASSERT_TRUE(peer.receive(5000));
        peer.sendPacket(98, fileAnswer("CONF_DIR/medias.conf", bytesOf("<\r\n|a b.jpg|5|2|\r\n|c.avi|1|1|\r\n>\r\n")));
    });
    std::vector<char> lines(4 * 256, 'x');
    int count = -1;
    EXPECT_EQ(kv_GetAdvList(id, lines.data(), 4, &count), 1);
    terminal.join();
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(lines.data(), "|a b.jpg|5|2|");
    EXPECT_STREQ(lines.data() + 256, "|c.avi|1|1|");
}

TEST_F(FileTransfer, ListThatNeverArrivesGivesCountZero)
{
    // Shortens the library's wait for a list, so the missing answer costs 50 ms instead of the
    // default.
    ks740::Library::instance().listWaitMs = 50;
    TestPeer peer;
    const int id = connectTerminal(peer, 760);
    ASSERT_GT(id, 0);
    std::vector<char> lines(4 * 256);
    int count = -1;
    // Without an answer the call returns 0 and reports zero entries. It still writes count rather
    // than leaving the -1 preset.
    EXPECT_EQ(kv_GetPresenceSensorList(id, lines.data(), 4, &count), 0);
    EXPECT_EQ(count, 0);
    // The request went out before the timeout, named after the presence sensor list.
    const auto request = peer.receive(5000);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->payload, descriptor("CONF_DIR/presence_sensor.conf"));
}

TEST_F(FileTransfer, SaveMediasWritesTheListFormat)
{
    std::vector<char> entries(2 * 256, 0);
    // Entries are read as NUL-terminated strings at 256-byte steps, the same layout kv_GetAdvList
    // returns.
    std::strcpy(entries.data(), "|a.mp4|10|");
    std::strcpy(entries.data() + 256, "|b.jpg|5|");
    const auto path = std::filesystem::path(m_workDir) / "medias.conf";
    EXPECT_EQ(kv_savemedias(entries.data(), 2, path.c_str()), 1);
    // The written format is "<", one CR LF-ended line per entry, then ">" with no final line end.
    EXPECT_EQ(readFile(path), bytesOf("<\r\n|a.mp4|10|\r\n|b.jpg|5|\r\n>"));
    // Zero entries still writes the two markers and succeeds.
    EXPECT_EQ(kv_savemedias(entries.data(), 0, path.c_str()), 1);
    EXPECT_EQ(readFile(path), bytesOf("<\r\n>"));
    // A folder that does not exist makes the write fail with 0.
    EXPECT_EQ(kv_savemedias(entries.data(), 1, (m_workDir + "/no/such/folder/x.conf").c_str()), 0);
}

// ---- the files the library names itself --------------------------------------------------------

struct ListSendCase
{
    const char *name;
    int model;
    // One of the library's list-sending calls, taking a terminal id and a local path.
    int (*send)(int, const char *);
    int result;         // expected result for a 5-byte file
    const char *remote; // name on the terminal, null when nothing is sent
    bool reloads;       // command 117 with value 0 follows
};

class ListSend : public TransferFixture, public ::testing::WithParamInterface<ListSendCase>
{};

TEST_P(ListSend, UsesItsNameOnTheTerminal)
{
    const ListSendCase &c = GetParam();
    TestPeer peer;
    const int id = connectTerminal(peer, c.model);
    ASSERT_GT(id, 0);
    // The local file is six bytes: "<", CR LF, ">", CR LF.
    const auto local = writeFile("list.conf", bytesOf("<\r\n>\r\n"));
    // The result of a sent list equals its body size, 6. Where the list is not sent, the result is
    // 0.
    EXPECT_EQ(c.send(id, local.c_str()), c.result);
    const auto packets = packetsBeforeMarker(peer, id);
    // One packet for the file plus one for the reload, each counted only when the case expects it.
    ASSERT_EQ(packets.size(), (c.remote ? 1u : 0u) + (c.reloads ? 1u : 0u));
    if (c.remote) {
        EXPECT_EQ(packets[0].command, 99);
        // The announced length is the 128-byte descriptor plus the six body bytes.
        EXPECT_EQ(packets[0].length, 128u + 6u);
        EXPECT_EQ(std::vector<std::uint8_t>(packets[0].payload.begin(), packets[0].payload.begin() + 128),
                  descriptor(c.remote));
    }
    if (c.reloads) {
        EXPECT_EQ(packets[1].command, 117);
        // The reload carries a single 32-bit little-endian zero.
        EXPECT_EQ(packets[1].payload, le32(0));
    }
}

// The remote name depends on the model: a 740 receives the playlist under another name than a 760,
// and a sensor list is not sent to a 740 at all.
INSTANTIATE_TEST_SUITE_P(
    Link, ListSend,
    ::testing::Values(ListSendCase{"playlistOn740", 740, kv_sendmediaconf, 6, "\\apps\\images.cfg", true},
                      ListSendCase{"playlistOn760", 760, kv_sendmediaconf, 6, "CONF_DIR/medias.conf", true},
                      ListSendCase{"sensorListOn760", 760, kv_sendpresencesensorconf, 6,
                                   "CONF_DIR/presence_sensor.conf", true},
                      ListSendCase{"sensorListNotOn740", 740, kv_sendpresencesensorconf, 0, nullptr, false},
                      ListSendCase{"fontFile", 760, kv_sendfontfile, 6, "FONTS_DIR/list.conf", false}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- name rules of media terminals -------------------------------------------------------------

struct NameRuleCase
{
    const char *name;
    int model;
    const char *descriptor;
    int result;
    const char *sentAs; // null: nothing sent
};

class NameRule : public TransferFixture, public ::testing::WithParamInterface<NameRuleCase>
{};

TEST_P(NameRule, DecidesWhatIsSent)
{
    const NameRuleCase &c = GetParam();
    TestPeer peer;
    const int id = connectTerminal(peer, c.model);
    ASSERT_GT(id, 0);
    const auto local = writeFile("picture.bmp", bytesOf("BMDATA"));
    // Zero-filled and 128 bytes long, because the call may rewrite it in place with the name used.
    char name[128] = {};
    std::strcpy(name, c.descriptor);
    // The result is 6 (the BMDATA bytes) when the file is sent, 0 when it is refused, and 1 when
    // the file is kept locally without sending.
    EXPECT_EQ(kv_sendfile(id, local.c_str(), name), c.result);
    const auto packets = packetsBeforeMarker(peer, id);
    // Neither a refused nor a locally kept file may put any packet on the wire.
    if (!c.sentAs) {
        EXPECT_TRUE(packets.empty());
        return;
    }
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(std::vector<std::uint8_t>(packets[0].payload.begin(), packets[0].payload.begin() + 128),
              descriptor(c.sentAs));
    EXPECT_STREQ(name, c.sentAs) << "the caller's descriptor shows the name used";
}

// For a 760, an image name starting with PREIMG is moved to INT_MEM, while other images are
// refused. The pre-image list is kept locally in any letter case. A 740 receives each name
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Link, NameRule,
    ::testing::Values(
        NameRuleCase{"preImageGoesToInternalMemory", 760, "images\\PREIMG1.BMP", 6, "INT_MEM\\PREIMG1.BMP"},
        NameRuleCase{"advertImageIsNotSentToAMediaTerminal", 760, "images\\promo.bmp", 0, nullptr},
        NameRuleCase{"advertImageIsSentToA740Unchanged", 740, "images\\promo.bmp", 6, "images\\promo.bmp"},
        NameRuleCase{"preImageListIsKeptLocally", 760, "apps\\preimg.cfg", 1, nullptr},
        NameRuleCase{"preImageListInCapitalsIsKeptLocally", 760, "\\APPS\\PREIMG.CFG", 1, nullptr},
        NameRuleCase{"preImageListInMixedCaseIsKeptLocally", 760, "C:\\Apps\\PreImg.Cfg", 1, nullptr},
        NameRuleCase{"preImageListInCapitalsIsSentToA740Unchanged", 740, "\\APPS\\PREIMG.CFG", 6,
                     "\\APPS\\PREIMG.CFG"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FileTransfer, PreImageListIsStoredUnderTheIdInBase3)
{
    // Five terminals connected in turn take ids 1 through 5, as the assertion checks.
    std::vector<TestPeer> peers(5);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(connectTerminal(peers[static_cast<std::size_t>(i)], 760), i + 1);
    char name[128] = "C:\\APPS\\preimg.cfg";
    const unsigned char list[] = "<\r\na.bmp\r\n>\r\n";
    // sizeof list - 1 leaves out the literal's closing NUL. The result 1 shows the list was stored
    // locally rather than sent.
    EXPECT_EQ(kv_sendfileptr(5, name, list, sizeof list - 1), 1);
    // The file name carries the id written in base 3: 5 is 1 × 3 + 2, giving PREIMG_12.
    EXPECT_EQ(readFile(temp("PREIMG_12")), bytesOf("<\r\na.bmp\r\n>\r\n"));
    // Id 4 is 1 × 3 + 1, giving PREIMG_11. Only the first three bytes are stored.
    EXPECT_EQ(kv_sendfileptr(4, name, list, 3), 1);
    EXPECT_EQ(readFile(temp("PREIMG_11")), bytesOf("<\r\n"));
}

// ---- background sends --------------------------------------------------------------------------

TEST_F(FileTransfer, BackgroundSendReportsProgressAndEnds)
{
    TestPeer peer;
    const int id = connectTerminal(peer, 760);
    ASSERT_GT(id, 0);
    const auto original = everyByte(300000);
    const auto local = writeFile("movie.avi", original);
    // Preset to a value the library never reports, so the wait below sees only what the background
    // send wrote.
    int progress = -5;
    // Before any background send has started, the result reads -1.
    EXPECT_EQ(kv_sendfileResult(id), -1) << "no background send yet";
    // Holding the socket keeps the sender waiting, so a second start meets the first one running.
    std::optional<ks740::TTerminal::SendLock> guard;
    // Taking the terminal's send lock here holds the background sender before its first byte.
    guard.emplace(ks740::Library::instance().registry.getById(id)->acquireSend(1000));
    // A start returns 1 at once. The transfer runs on its own thread and reports into progress.
    ASSERT_EQ(kv_sendfileStatus(id, local.c_str(), "SDCARD1\\movie.avi", &progress), 1);
    EXPECT_EQ(kv_sendfileStatus(id, local.c_str(), "SDCARD1\\other.avi", nullptr), -1);
    // While the first send runs, its state reads 2. The refused second start does not change it.
    EXPECT_EQ(kv_sendfileResult(id), 2) << "the refused second start leaves the running one's state";
    // Releasing the lock lets the held sender proceed.
    guard.reset();
    const auto stored = receiveFile(peer);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, "SDCARD1\\movie.avi");
    EXPECT_EQ(stored->body, original);
    // progress is written from the sender's thread, so it is read through atomic_ref. The value -1
    // marks the end.
    ASSERT_TRUE(waitUntil([&] { return std::atomic_ref<int>(progress).load() == -1; }));
    EXPECT_EQ(kv_sendfileResult(id), 1) << "readable as soon as the progress reads -1";
    // An unknown id gives -1 for both the result and a start.
    EXPECT_EQ(kv_sendfileResult(kUnregisteredId), -1);
    EXPECT_EQ(kv_sendfileStatus(kUnregisteredId, local.c_str(), "x", nullptr), -1);
    // Once it has ended another may start.
    ASSERT_EQ(kv_sendfileStatus(id, local.c_str(), "SDCARD1\\again.avi", nullptr), 1);
    ASSERT_TRUE(receiveFile(peer));
}

TEST_F(FileTransfer, BackgroundSendOfAMissingFileEndsAtMinusOne)
{
    TestPeer peer;
    const int id = connectTerminal(peer, 760);
    ASSERT_GT(id, 0);
    int progress = 50;
    // Starting accepts a path that does not exist. The failure only shows in the background
    // result.
    ASSERT_EQ(kv_sendfileStatus(id, (m_workDir + "/missing.avi").c_str(), "x", &progress), 1);
    ASSERT_TRUE(waitUntil([&] { return std::atomic_ref<int>(progress).load() == -1; }));
    // A send that ended without success reads 0, unlike the 1 of a completed send.
    EXPECT_EQ(kv_sendfileResult(id), 0);
    // No packet at all was sent for the missing file.
    EXPECT_TRUE(packetsBeforeMarker(peer, id).empty());
}

// ---- transfers that go wrong -------------------------------------------------------------------

struct CutCase
{
    const char *name;
    // Selects kv_sendfileStatus on a worker thread instead of the direct kv_sendfile.
    bool background;
};

class CutTransfer : public TransferFixture, public ::testing::WithParamInterface<CutCase>
{};

TEST_P(CutTransfer, IsReportedAsFailure)
{
    TestPeer peer;
    const int id = connectTerminal(peer, 740);
    ASSERT_GT(id, 0);
    // Larger than every socket buffer between the two ends, so the send is still running when the
    // terminal goes away.
    const auto local = writeFile("big.bin", everyByte(64u << 20));
    // Shared with the sender thread: result, highest and backgroundResult are atomics, and
    // progress is read through atomic_ref.
    std::atomic<int> result{0};
    int progress = 0;
    std::atomic<int> highest{0};
    // Preset to 1, a value the expectation below rejects, so it must have been overwritten.
    std::atomic<int> backgroundResult{1};
    std::thread sender([&] {
        if (GetParam().background) {
            result = kv_sendfileStatus(id, local.c_str(), "big.bin", &progress);
            // Records the largest progress value seen until progress reads -1, giving up after 20
            // seconds.
            waitUntil(
                [&] {
                    const int now = std::atomic_ref<int>(progress).load();
                    highest = std::max(highest.load(), now);
                    return now == -1;
                },
                20000);
            // Read at once: the terminal may be dropped from the registry (-1) a moment later.
            backgroundResult = kv_sendfileResult(id);
        } else {
            char name[128] = "big.bin";
            result = kv_sendfile(id, local.c_str(), name);
        }
    });
    // Room for a header, a descriptor and some body bytes. Receiving any of it proves the send is
    // under way before the close.
    std::vector<std::uint8_t> head(7 + 128 + 4096);
    ASSERT_TRUE(waitUntil([&] { return ::recv(peer.socket(), head.data(), head.size(), MSG_DONTWAIT) > 0; }));
    // Closing mid-transfer makes the library's further writes fail.
    peer.close();
    sender.join();
    if (GetParam().background) {
        EXPECT_EQ(result.load(), 1);
        EXPECT_EQ(std::atomic_ref<int>(progress).load(), -1);
        // The largest value seen stays under 100, so a transfer that was cut never looked
        // complete.
        EXPECT_LT(highest.load(), 100) << "a cut transfer never shows 100";
        // 0 is a failed send. -1 appears if the terminal was already removed from the registry.
        EXPECT_TRUE(backgroundResult == 0 || backgroundResult == -1) << backgroundResult.load();
    } else {
        // A direct send that is cut returns -1, not a byte count.
        EXPECT_EQ(result.load(), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Link, CutTransfer, ::testing::Values(CutCase{"direct", false}, CutCase{"background", true}),
                         [](const auto &info) { return std::string(info.param.name); });

struct HostileCase
{
    const char *name;
    // Writes the hostile bytes onto the peer's connection.
    std::function<void(TestPeer &)> send;
    // What kv_getfile must report afterwards: the announced name, with the size that follows it.
    const char *expectedName; // what kv_getfile reports
    int expectedSize;
};

class HostileFile : public TransferFixture, public ::testing::WithParamInterface<HostileCase>
{
protected:
    // A terminal that stops inside its file is given up on after one silence interval.
    int silenceMs() const override { return kHostileSilenceMs; }
};

TEST_P(HostileFile, LeavesNothingUsable)
{
    TestPeer peer;
    const int id = connectTerminal(peer, 760);
    ASSERT_GT(id, 0);
    // After the hostile input, the peer says nothing more, so only the silence interval moves the
    // connection on.
    GetParam().send(peer);
    // The keep-alive after the next silence shows the connection thread is done with the file.
    const auto keepAlive = peer.receive(5000);
    // Command 17 arriving within five seconds shows the connection thread left the file read and
    // went back to its usual loop.
    ASSERT_TRUE(keepAlive && keepAlive->command == 17);
    char name[131] = {};
    int size = -7;
    std::vector<unsigned char> data(2400000);
    // The slot always holds an entry. For the refused or cut cases its size is 0, so no partial
    // body is offered.
    ASSERT_EQ(kv_getfile(id, name, &size, data.data()), 1);
    EXPECT_STREQ(name, GetParam().expectedName);
    EXPECT_EQ(size, GetParam().expectedSize);
    // No name from the wire made a file: the work folder holds only its empty Temp folder.
    EXPECT_TRUE(std::filesystem::is_empty(temp("")));
    // The work folder's only entry is its Temp folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_workDir), std::filesystem::directory_iterator()), 1);
}

// A header announcing the given length, followed by fileAnswer's front part with an empty body.
// The caller decides whether any body bytes follow.
std::vector<std::uint8_t> header98(const std::string &name, std::uint32_t length)
{
    std::vector<std::uint8_t> bytes = header(98, length);
    const auto payload = fileAnswer(name, {});
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// Each case ends with the slot naming what the wire sent. A path from the wire is only a label in
// the slot, never a place on disk.
INSTANTIATE_TEST_SUITE_P(
    Link, HostileFile,
    ::testing::Values(
        HostileCase{"unavailable", [](TestPeer &p) { p.sendPacket(98, fileAnswer("C:\\APPS\\PREIMG.CFG", {}, 0)); },
                    "C:\\APPS\\PREIMG.CFG", 0},
        HostileCase{"hugeAnnouncedSizeIsRefused", [](TestPeer &p) { p.sendRaw(header98("huge.bin", 0xFFFFFFFFu)); },
                    "huge.bin", 0},
        HostileCase{"bodyOneByteOverTheLimitIsRefused",
                    [](TestPeer &p) { p.sendRaw(header98("big.bin", 132 + 2400001)); }, "big.bin", 0},
        HostileCase{"truncatedBodyIsNotAFile",
                    [](TestPeer &p) {
                        // Announces a 1000-byte body but sends only 500 bytes of 0xAB.
                        auto bytes = header98("cut.bin", 132 + 1000);
                        bytes.resize(bytes.size() + 500, 0xAB);
                        p.sendRaw(bytes);
                        // then silence: the terminal stopped in the middle of its file
                    },
                    "cut.bin", 0},
        HostileCase{"pathFromTheWireStaysInTheSlot",
                    [](TestPeer &p) { p.sendPacket(98, fileAnswer("CONF_DIR/../../evil.conf", bytesOf("x"))); },
                    "CONF_DIR/../../evil.conf", 1},
        HostileCase{"absolutePathStaysInTheSlot",
                    [](TestPeer &p) { p.sendPacket(98, fileAnswer("/tmp/evil.conf", bytesOf("xy"))); },
                    "/tmp/evil.conf", 2}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
