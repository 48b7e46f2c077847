// Font uploads through the service API on kvsim KV760-M terminals: three terminals receive the
// same bytes and each font is recorded once; a terminal dropped mid-job fails the job naming the
// fonts not sent; every refusal sends nothing and starts no job.
#include "ServiceFixture.h"

#include "content/FontRegistry.h"
#include "engine/FontActions.h"
#include "engine/JobRunner.h"

#include "TrafficObserver.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <atomic>

using namespace std::chrono_literals;

namespace {

// Command value the tests count as one file arriving at a terminal. DropAfterFirstFile reacts to
// it, and filePackets counts inbound packets that carry it.
constexpr std::uint16_t kSendFile = 99;

// A value that is not an array gives an empty list, and a non-string element becomes an empty
// string. This way a missing or malformed "folder", "sent" or "failed" field shows up as a
// mismatch in the comparison.
QStringList namesOf(const QJsonValue &value)
{
    QStringList names;
    for (const QJsonValue &name : value.toArray())
        names.append(name.toString());
    return names;
}

// Seeding with the size makes the content repeatable, and equal sizes give equal bytes. The fonts
// within a test differ because their sizes differ. Each byte takes the low 8 bits of one 32-bit
// draw, so the uninitialized buffer is fully overwritten.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(static_cast<quint32>(size));
    for (char &byte : bytes)
        byte = static_cast<char>(generator.generate() & 0xFF);
    return bytes;
}

// Copies into the simulator's byte type so the result can be compared directly with the optional
// that VirtualFileSystem::get returns.
kvsim::Bytes toBytes(const QByteArray &bytes) { return kvsim::Bytes(bytes.begin(), bytes.end()); }

// Drops terminal 1 on the I/O thread as soon as its first file has arrived, before it reads on.
class DropAfterFirstFile : public kvsim::TrafficObserver
{
public:
    // Must point at the simulator before it starts, because onPacketIn dereferences it on the I/O
    // thread.
    kvsim::Simulator *terminals = nullptr;
    // Atomic because the I/O thread writes it and the test thread reads it. exchange lets only the
    // first file packet cause a disconnect.
    std::atomic<bool> dropped{false};

    void onBytesIn(int, TimePoint) override {}
    void onPacketOut(int, std::uint16_t, TimePoint) override {}
    // The terminal number passed in is used as the simulator's terminal index. Any later file
    // packet, on any terminal, is ignored once the flag is set.
    void onPacketIn(int terminal, std::uint16_t command, TimePoint) override
    {
        if (command == kSendFile && !dropped.exchange(true))
            terminals->terminal(terminal).disconnect();
    }
};

class FontApi : public ServiceFixture
{
protected:
    DropAfterFirstFile m_dropper; // outlives the simulators that call it

    const FontRegistry &registry() { return m_engine->fonts().registry(); }

    // Creates Fonts under the fixture's temporary folder on first use. A failed ASSERT here only
    // leaves this helper, not the calling test.
    void writeFont(const QString &name, const QByteArray &bytes)
    {
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("Fonts")));
        QFile file(QDir(m_dir.path()).filePath(QStringLiteral("Fonts/") + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A short write fails here rather than later as a size mismatch.
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Returns the registry's record of sent fonts. "<missing>" tells an absent file apart from an
    // empty one, and the refusal test relies on that.
    QByteArray sentFile()
    {
        QFile file(registry().sentFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // The KS740 ids of the listed terminals of that model.
    QList<int> idsOf(int model)
    {
        // Refreshes first so that terminals identified since the last listing are included.
        m_engine->refreshTerminalList();
        QList<int> ids;
        for (const TerminalList::Row &row : m_engine->terminalList().rows())
            if (row.model == model)
                ids.append(row.id);
        return ids;
    }

    qint64 sentFonts(int id, const QByteArray &body)
    {
        // Whatever accepted returns is used by callers as the job id they hand to finished.
        return accepted("POST", QStringLiteral("/api/v1/terminals/ks740/%1/fonts").arg(id), body);
    }

    int filePackets(kvsim::Simulator &terminals)
    {
        int count = 0;
        // The comparison adds 0 or 1 for each inbound event, so only inbound file packets are
        // counted.
        for (const kvsim::PacketEvent &event : terminals.events().events())
            count += event.dir == kvsim::Direction::In && event.command == kSendFile;
        return count;
    }
};

TEST_F(FontApi, ThreeKv760MReceiveTheSameBytesAndEachFontIsRecordedOnce)
{
    // 150 * 1024 + 7 = 153607 bytes and 40960 bytes. The different sizes give different seeds, so
    // the two fonts differ.
    const QByteArray first = randomBytes(150 * 1024 + 7);
    const QByteArray second = randomBytes(40 * 1024);
    writeFont(QStringLiteral("a.ttf"), first);
    writeFont(QStringLiteral("Beta.TTF"), second);
    startService();
    kvsim::Simulator &terminals = startTerminals(3, 760);

    // Before any send, the folder lists both names as written, with their case kept, and nothing
    // is recorded as sent.
    const QJsonObject before = objectOf(get(QStringLiteral("/api/v1/fonts")));
    EXPECT_EQ(namesOf(before.value(QStringLiteral("folder"))), (QStringList{"a.ttf", "Beta.TTF"}));
    EXPECT_EQ(namesOf(before.value(QStringLiteral("sent"))), QStringList());

    const QList<int> ids = idsOf(760);
    ASSERT_EQ(ids.size(), 3);
    QList<qint64> jobs;
    // All three jobs are submitted before any is awaited, so the three terminals are served at the
    // same time.
    for (const int id : ids)
        jobs.append(sentFonts(id, R"({"files":["a.ttf","Beta.TTF"]})"));
    for (const qint64 job : jobs) {
        const QJsonObject state = finished(job);
        EXPECT_EQ(state.value(QStringLiteral("state")).toString(), QStringLiteral("done"))
            << QJsonDocument(state).toJson().constData();
        EXPECT_EQ(state.value(QStringLiteral("done")).toInt(), 2);
        EXPECT_EQ(state.value(QStringLiteral("total")).toInt(), 2);
        // Each job counts both files in full: 153607 + 40960 = 194567 bytes.
        EXPECT_EQ(state.value(QStringLiteral("bytes")).toInteger(), first.size() + second.size());
        EXPECT_EQ(state.value(QStringLiteral("totalBytes")).toInteger(), first.size() + second.size());
        EXPECT_EQ(namesOf(state.value(QStringLiteral("failed"))), QStringList());
    }
    // A send ends once the bytes are on their way; the terminals read them a moment later.
    for (int number = 1; number <= 3; ++number) {
        // The simulator numbers its terminals from 1, so this walks all three.
        SCOPED_TRACE(number);
        kvsim::VirtualFileSystem &files = terminals.terminal(number).files();
        // Beta.TTF is sent second, so once it is present both files can be checked.
        EXPECT_TRUE(pumpUntil([&] { return files.get("FONTS_DIR/Beta.TTF").has_value(); }));
        EXPECT_EQ(files.get("FONTS_DIR/a.ttf"), toBytes(first));
        EXPECT_EQ(files.get("FONTS_DIR/Beta.TTF"), toBytes(second));
    }
    // Every job records a.ttf first: the list's order is that of the first uploads.
    EXPECT_EQ(sentFile(), QByteArray("a.ttf\r\nBeta.TTF\r\n"));
    // The API's "sent" list matches the record file, with no duplicate from the second and third
    // jobs.
    EXPECT_EQ(namesOf(objectOf(get(QStringLiteral("/api/v1/fonts"))).value(QStringLiteral("sent"))),
              (QStringList{"a.ttf", "Beta.TTF"}));
}

TEST_F(FontApi, TerminalDroppedMidJobFailsNamingTheFontsNotSent)
{
    // Small enough to arrive whole before the drop, so it is the one font counted as done.
    writeFont(QStringLiteral("a.ttf"), randomBytes(2048));
    // Larger than every socket buffer between the two ends: its send is still going when the
    // terminal goes.
    writeFont(QStringLiteral("b.ttf"), randomBytes(24 * 1024 * 1024));
    // Never starts, because the terminal is gone by then; the error must still name it.
    writeFont(QStringLiteral("c.ttf"), randomBytes(2048));
    startService();
    DropAfterFirstFile &dropper = m_dropper;
    // The terminal is built by hand rather than with startTerminals, so the observer is attached
    // before start and sees the very first file packet.
    kvsim::SimulatorOptions options;
    options.port = m_port;
    options.model = 760;
    options.autoReconnect = false;
    options.drawScreens = false;
    m_terminals.push_back(std::make_unique<kvsim::Simulator>(options));
    kvsim::Simulator &terminal = *m_terminals.back();
    // Set before start, since the observer may fire as soon as the simulator's I/O thread runs.
    dropper.terminals = &terminal;
    terminal.setObserver(&dropper);
    std::string error;
    ASSERT_TRUE(terminal.start(&error)) << error;
    // Identification must finish first, or idsOf would not list the terminal.
    ASSERT_TRUE(terminal.waitAllIdentified(5s));
    const QList<int> ids = idsOf(760);
    ASSERT_EQ(ids.size(), 1);

    // finished waits for the job to end, which happens after the dropper has cut the connection.
    const QJsonObject state = finished(sentFonts(ids[0], R"({"files":["a.ttf","b.ttf","c.ttf"]})"));
    EXPECT_TRUE(dropper.dropped);
    EXPECT_EQ(state.value(QStringLiteral("state")).toString(), QStringLiteral("failed"));
    // b.ttf was in progress and c.ttf never began, so both count as not sent, in request order.
    EXPECT_EQ(namesOf(state.value(QStringLiteral("failed"))), (QStringList{"b.ttf", "c.ttf"}));
    EXPECT_EQ(state.value(QStringLiteral("done")).toInt(), 1);
    EXPECT_TRUE(state.value(QStringLiteral("error")).toString().contains(QLatin1String("b.ttf, c.ttf")))
        << qPrintable(state.value(QStringLiteral("error")).toString());
    // Only the font that fully arrived is recorded; the interrupted b.ttf is not.
    EXPECT_EQ(sentFile(), QByteArray("a.ttf\r\n"));
    EXPECT_TRUE(terminal.terminal(1).files().get("FONTS_DIR/a.ttf").has_value());
    // b.ttf is left unchecked, since part of it may have reached the terminal.
    EXPECT_FALSE(terminal.terminal(1).files().get("FONTS_DIR/c.ttf").has_value());
}

TEST_F(FontApi, RefusalsSendNothingAndStartNoJob)
{
    writeFont(QStringLiteral("a.ttf"), randomBytes(1024));
    // This file exists in the folder, so its refusal must come from its extension alone.
    writeFont(QStringLiteral("x.otf"), randomBytes(1024));
    {
        // Written beside Fonts rather than inside it: "../outside.ttf" names a real file, so its
        // refusal comes from the path form.
        QFile outside(QDir(m_dir.path()).filePath(QStringLiteral("outside.ttf")));
        ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
        // Closing the inner block closes the file before the service starts.
        outside.write("font");
    }
    startService();
    // One KV760-M terminal to target and one 740 terminal that must be refused.
    kvsim::Simulator &media = startTerminals(1, 760);
    kvsim::Simulator &kv740 = startTerminals(1, 740);
    const QList<int> mediaIds = idsOf(760), kv740Ids = idsOf(740);
    ASSERT_EQ(mediaIds.size(), 1);
    ASSERT_EQ(kv740Ids.size(), 1);
    const QString mediaPath = QStringLiteral("/api/v1/terminals/ks740/%1/fonts").arg(mediaIds[0]);

    // Each request, its expected HTTP status, and a substring that the reply's "error" must
    // contain.
    struct Case
    {
        const char *method;
        QString path;
        QByteArray body;
        int status;
        const char *error;
    };
    const std::vector<Case> cases{
        {"POST", QStringLiteral("/api/v1/terminals/ks740/%1/fonts").arg(kv740Ids[0]), R"({"files":["a.ttf"]})", 400,
         "terminal: Choose a Terminal. KV760-Mídia"},
        {"POST", QStringLiteral("/api/v1/terminals/ks740/200/fonts"), R"({"files":["a.ttf"]})", 404,
         "no connected terminal"},
        {"POST", QStringLiteral("/api/v1/terminals/ks710mgr/1/fonts"), R"({"files":["a.ttf"]})", 404,
         "no connected terminal"},
        {"POST", QStringLiteral("/api/v1/terminals/ks740/x1/fonts"), R"({"files":["a.ttf"]})", 404, "no terminal"},
        {"POST", mediaPath, "{}", 400, "files: a list of font names"},
        {"POST", mediaPath, R"({"files":"a.ttf"})", 400, "files: a list of font names"},
        {"POST", mediaPath, R"({"files":[]})", 400, "files: at least one"},
        {"POST", mediaPath, R"({"files":["a.ttf",3]})", 400, "files[1]: a font name"},
        {"POST", mediaPath, R"({"files":["a.ttf","../outside.ttf"]})", 400,
         "files[1]: font \"../outside.ttf\" is not a bare"},
        {"POST", mediaPath, R"({"files":["x.otf"]})", 400, "files[0]: font \"x.otf\" is not a *.ttf file"},
        {"POST", mediaPath, R"({"files":["none.ttf"]})", 400, "files[0]: font \"none.ttf\" is not in the Fonts folder"},
        {"POST", mediaPath, R"({"files":["a.ttf"],"to":"all"})", 400, "to: unknown field"},
        {"POST", mediaPath, "a.ttf", 400, "body: a JSON object"},
        {"GET", mediaPath, {}, 405, "allowed: POST"},
        {"POST", QStringLiteral("/api/v1/fonts"), R"({"files":["a.ttf"]})", 405, "allowed: GET"},
    };
    // The five counts are summed before and after, so a job that ended in any state would still
    // show up as a difference.
    const JobRunner::Counts before = m_engine->jobs().counts();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path.toStdString() + " " + c.body.toStdString());
        const HttpReply reply = request(c.method, c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << reply.body.constData();
        // contains allows the full message to carry more text than the fixed part listed in the
        // case.
        EXPECT_TRUE(objectOf(reply).value(QStringLiteral("error")).toString().contains(QString::fromUtf8(c.error)))
            << reply.body.constData();
    }
    const JobRunner::Counts after = m_engine->jobs().counts();
    EXPECT_EQ(after.queued + after.running + after.done + after.failed + after.cancelled,
              before.queued + before.running + before.done + before.failed + before.cancelled);
    // Neither terminal received a file packet for any refused request.
    EXPECT_EQ(filePackets(media), 0);
    EXPECT_EQ(filePackets(kv740), 0);
    // No send took place, so the registry never wrote its record file.
    EXPECT_EQ(sentFile(), QByteArray("<missing>"));
}

} // namespace
