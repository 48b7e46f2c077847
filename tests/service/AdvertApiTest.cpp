// Advert lists and pre-images through the service API, on kvsim terminals: the packets each model
// gets and in which order, refusals that send nothing and leave the list files alone, media
// uploads with their progress, and pre-image lists read back into the tables.
#include "ServiceFixture.h"

#include "content/ComposerBackground.h"
#include "engine/JobRunner.h"
#include "queries/DataSourceRegistry.h"
#include "queries/TxtTable.h"

#include "WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {
enum : std::uint16_t {
    kGoAdverts = 43,
    kStopAdverts = 45,
    kFullImage = 37,
    kSendFile = 99,
    kDeleteAdverts = 101,
    kDeletePreImages = 103,
    kUpdateSoft = 113,
    kReloadAdverts = 117
};

// Packets the engine sends on its own (keep-alives, the identity request of a new terminal), and
// the screen fill that goes before each full-screen picture.
const std::set<std::uint16_t> kBackground{17, 27, 33}; // keep-alives and refreshes

// Reads a whole file for comparison. A file that cannot be opened gives the bytes "<missing>"
// rather than an empty array, so a list file that was never written shows up plainly when a
// comparison fails.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A command as the test names it: its number, and the file name for file packets.
struct Packet
{
    std::uint16_t command;
    // Empty for commands that carry no file. For file packets it holds the path as the terminal
    // receives it, so two packets are equal only when both the number and the path match.
    std::string name;
    // The defaulted equality lets whole vectors of packets be compared with EXPECT_EQ, and
    // operator<< below prints each one when a comparison fails.
    bool operator==(const Packet &other) const = default;
};

// Prints the number, then a space and the name only when one is set, e.g. "99 \Images\promo.png"
// but just "45".
std::ostream &operator<<(std::ostream &out, const Packet &packet)
{
    return out << packet.command << (packet.name.empty() ? "" : " " + packet.name);
}

// Writes the test pictures into the Images folder before each test and offers helpers for list
// files, the SQLite file and received packets. Tests call useDatabase before startService, and
// settingsForDatabase only after it, since settingsForDatabase goes through m_engine.
class AdvertApi : public ServiceFixture
{
protected:
    // Each picture is 64 by 48 and filled with one colour, so a test can tell which file a screen
    // shows from one pixel; the same-picture test relies on promo.png being red.
    void SetUp() override
    {
        ServiceFixture::SetUp();
        for (const auto &[name, colour] : std::vector<std::pair<QString, Qt::GlobalColor>>{{"promo.png", Qt::red},
                                                                                           {"second.png", Qt::blue},
                                                                                           {"updadv.bmp", Qt::yellow},
                                                                                           {"loading.bmp", Qt::white},
                                                                                           {"upd.bmp", Qt::black},
                                                                                           {"pre1.png", Qt::green}}) {
            QImage picture(64, 48, QImage::Format_RGB32);
            picture.fill(colour);
            ASSERT_TRUE(picture.save(images(name)));
        }
    }

    // Both helpers build paths under the fixture's directory m_dir. images() points into its
    // Images subfolder, and data() points at its root, where list files, tables and aliases.ini
    // live.
    QString images(const QString &name) const { return QDir(m_dir.path()).filePath(QStringLiteral("Images/") + name); }
    QString data(const QString &name) const { return QDir(m_dir.path()).filePath(name); }

    // WriteOnly without the Text flag writes the bytes with no line-ending conversion, so the CR
    // LF pairs of a test table reach the file unchanged. Any earlier content is replaced.
    void writeTable(const char *file, const QByteArray &bytes)
    {
        QFile table(data(QString::fromLatin1(file)));
        ASSERT_TRUE(table.open(QIODevice::WriteOnly));
        table.write(bytes);
    }

    // The embedded database of the test: an adverts table with six fields and a pre-image table.
    void useDatabase()
    {
        // Declares the alias TestDB with the SQLite driver and a path relative to the data root.
        // settingsForDatabase selects this alias, and the connection below fills that same
        // BD/test.db.
        QFile aliases(data(QStringLiteral("aliases.ini")));
        ASSERT_TRUE(aliases.open(QIODevice::WriteOnly));
        aliases.write("[TestDB]\ndriver=QSQLITE\ndatabase=BD/test.db\n");
        aliases.close();
        {
            // A named connection keeps the default connection untouched. The inner block ends db
            // and the query before removeDatabase below, because Qt expects every handle to a
            // connection to be gone before it is removed.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("advert-test"));
            db.setDatabaseName(data(QStringLiteral("BD/test.db")));
            ASSERT_TRUE(db.open());
            QSqlQuery query(db);
            // Two KV740 rows, the second with pause and loop empty. Two KV760 rows, each with a
            // Location. One KV750 row. A preimages table where Number 0 is pre1.png and Number 1
            // is promo.png. A failing statement is printed with the assertion.
            for (const char *statement :
                 {"CREATE TABLE adverts (File TEXT, Pause TEXT, Loop TEXT, Model TEXT, Spare TEXT, Location TEXT)",
                  "INSERT INTO adverts VALUES ('promo.png', '5', '3', 'KV740', NULL, NULL)",
                  "INSERT INTO adverts VALUES ('second.png', NULL, NULL, 'KV740', NULL, NULL)",
                  "INSERT INTO adverts VALUES ('promo.png', '1', '1', 'KV760', NULL, 'INT_MEM')",
                  "INSERT INTO adverts VALUES ('second.png', '1', '1', 'KV760', NULL, 'SDCARD1')",
                  "INSERT INTO adverts VALUES ('promo.png', '5', '3', 'KV750', NULL, NULL)",
                  "CREATE TABLE preimages (Number INTEGER, Image TEXT)", "INSERT INTO preimages VALUES (0, 'pre1.png')",
                  "INSERT INTO preimages VALUES (1, 'promo.png')"})
                ASSERT_TRUE(query.exec(QString::fromLatin1(statement))) << statement;
        }
        QSqlDatabase::removeDatabase(QStringLiteral("advert-test"));
    }

    void settingsForDatabase()
    {
        // Reloads the data sources so the aliases.ini written before start is read. The advert and
        // pre-image flags are set with their TXT flags cleared; the tests use this to get the
        // database view rather than the TXT tables.
        m_engine->dataSources().reload();
        Settings &settings = m_engine->settings();
        settings.Alias = QStringLiteral("TestDB");
        settings.TbAdv = QStringLiteral("adverts");
        settings.ckHabAdv = true;
        settings.ckTxtAdv = false;
        settings.TbPre = QStringLiteral("preimages");
        settings.ckHabPre = true;
        settings.ckTxtPre = false;
    }

    // The commands terminal 1 received after event `from`, keep-alives left out, once `count` arrived.
    std::vector<Packet> packets(kvsim::Simulator &terminals, std::size_t from, std::size_t count)
    {
        // The list is rebuilt from scratch on each poll because commandsSince returns every
        // command since event `from`. Polling ends once at least `count` have arrived. Any extra
        // command that arrived by then is kept, so an exact comparison still catches it.
        std::vector<Packet> seen;
        pumpUntil([&] {
            seen.clear();
            for (const kvsim::PacketEvent &event : commandsSince(terminals, from, kBackground))
                seen.push_back({event.command, event.fields.value(QStringLiteral("name")).toString().toStdString()});
            return seen.size() >= count;
        });
        return seen;
    }
};

} // namespace

// The same packet sequence and the same images.cfg bytes are expected whether the two KV740 rows
// come from the TXT table or from the database.
TEST_F(AdvertApi, Kv740GetsItsPicturesAndListBetweenTheUpdatingAndLoadingScreensFromEitherStorage)
{
    useDatabase();
    startService();
    kvsim::Simulator &terminal = startTerminals(1, 740);
    // The old adverts are deleted first, then both pictures are sent. Adverts stop and a
    // full-screen image goes out before the list file, another full image follows it, and the
    // reload comes last.
    const std::vector<Packet> expected{{kDeleteAdverts, ""},
                                       {kSendFile, "\\Images\\promo.png"},
                                       {kSendFile, "\\Images\\second.png"},
                                       {kStopAdverts, ""},
                                       {kFullImage, ""},
                                       {kSendFile, "\\apps\\images.cfg"},
                                       {kFullImage, ""},
                                       {kReloadAdverts, ""}};
    // The TXT table (a row with pause and loop empty), then the database view of the KV740 rows.
    const QByteArray fromTxt = "<\r\n|promo.png|5|3|\r\n|second.png|||\r\n>\r\n";
    // The TXT pass runs first. The database pass only calls settingsForDatabase, which clears
    // ckTxtAdv, so the second request reads the database rows although the TXT table is still
    // loaded.
    for (const bool isTxt : {true, false}) {
        SCOPED_TRACE(isTxt ? "TXT table" : "database table");
        if (isTxt) {
            // The TXT rows carry a model column, but the list sent keeps only file, pause and
            // loop, as fromTxt shows with three cells per row.
            writeTable(TxtTable::kAdvert740File, "promo.png|5|3|KV740|\r\nsecond.png|||KV740|\r\n");
            m_engine->settings().ckTxtAdv = true;
            m_engine->settings().ckHabAdv = true;
            ASSERT_TRUE(m_engine->loadTxtTable(m_engine->advert740Table(), TxtTable::kAdvert740File, true));
        } else {
            settingsForDatabase();
        }
        // The count is taken before the request, so packets() looks only at what this pass caused.
        const std::size_t before = terminal.events().eventCount();
        // accepted returns the id of the job the POST started, and finished gives that job's final
        // state object. The JSON is printed if the state is not done.
        const QJsonObject state = finished(accepted("POST", QStringLiteral("/api/v1/terminals/ks740/1/adverts")));
        EXPECT_EQ(state.value(QStringLiteral("state")).toString(), QStringLiteral("done"))
            << QJsonDocument(state).toJson().constData();
        EXPECT_EQ(packets(terminal, before, expected.size()), expected);
        // The copy kept in the data root and the file stored on the terminal must both equal the
        // same bytes, so what was written locally is exactly what was sent.
        EXPECT_EQ(fileBytes(data(QStringLiteral("images.cfg"))), fromTxt);
        const auto onTerminal = terminal.terminal(1).files().get("\\apps\\images.cfg");
        ASSERT_TRUE(onTerminal);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(onTerminal->data()), static_cast<int>(onTerminal->size())),
                  fromTxt);
    }
    // Each of the two passes logs one "Advertisement Sent" line with the local address, so exactly
    // two are expected; a third would also fail the wait.
    ASSERT_TRUE(pumpUntil([&] {
        return m_engine->eventLog().memoLines().filter(QStringLiteral(" - 127.0.0.1 - Advertisement Sent")).size() == 2;
    }));
}

// The KV740 simulator is terminal 1 and the KV760 simulator is terminal 2 in the paths. Neither
// may receive anything but background packets while every case is refused.
TEST_F(AdvertApi, RefusedListsSendNothingNameTheRowAndFieldAndLeaveTheListFilesAlone)
{
    startService();
    kvsim::Simulator &terminals = startTerminals(1, 740);
    kvsim::Simulator &media = startTerminals(1, 760);
    // List files written before any request, so the end of the test can prove that a refused
    // request leaves them byte for byte.
    writeTable("images.cfg", "<\r\n|old.png|1|1|\r\n>\r\n");
    writeTable("PREIMG.CFG", "<\r\nold.png\r\n>\r\n");
    // 300 letters plus ".png", 304 characters in all.
    const QByteArray longName = QByteArray(300, 'a') + ".png";
    struct Case
    {
        const char *name;
        const char *path;
        QByteArray body;
        int status;
        const char *field; // the start of the error text
    };
    // The API names rows from zero. For example, "folder escape" blames rows[1] after an accepted
    // first row, and "empty name mid-list" blames rows[1] although a good row follows it.
    const std::vector<Case> cases{
        {"missing file", "ks740/1/adverts", R"({"rows":[{"file":"nowhere.png"}]})", 400, "rows[0].file"},
        {"folder escape", "ks740/1/adverts", R"({"rows":[{"file":"promo.png"},{"file":"../x"}]})", 400, "rows[1].file"},
        {"bar in a name", "ks740/1/adverts", R"({"rows":[{"file":"a|b"}]})", 400, "rows[0].file"},
        {"300-character name", "ks740/1/adverts", R"({"rows":[{"file":")" + longName + R"("}]})", 400, "rows[0].file"},
        {"pause not a number", "ks740/1/adverts", R"({"rows":[{"file":"promo.png","pause":"5x"}]})", 400,
         "rows[0].pause"},
        {"loop out of range", "ks740/1/adverts", R"({"rows":[{"file":"promo.png","loop":70000}]})", 400,
         "rows[0].loop"},
        {"empty name mid-list", "ks740/1/adverts",
         R"({"rows":[{"file":"promo.png"},{"file":""},{"file":"second.png"}]})", 400, "rows[1].file"},
        {"no rows", "ks740/1/adverts", R"({"rows":[]})", 400, "rows"},
        {"card zero", "ks740/2/adverts", R"({"rows":[{"file":"promo.png","location":"SDCARD0"}]})", 400,
         "rows[0].location"},
        {"unknown row field", "ks740/1/adverts", R"({"rows":[{"file":"promo.png","colour":1}]})", 400,
         "rows[0].colour"},
        {"pre-image missing", "ks740/1/preimages", R"({"files":["pre1.png","gone.png"]})", 400, "files[1]"},
        {"pre-image with a folder", "ks740/1/preimages", R"({"files":["Images/pre1.png"]})", 400, "files[0]"},
        {"receive from a KV760-M", "ks740/2/preimages/receive", {}, 400, "terminal"},
        {"stop on ks710mgr", "ks710mgr/1/adverts/stop", {}, 404, ""},
        {"unknown command", "ks740/1/adverts/pause", {}, 404, ""},
    };
    // Both counts are taken once, before all cases, so a command caused by any case shows up in
    // the scan at the end.
    const std::size_t before740 = terminals.events().eventCount();
    const std::size_t before760 = media.events().eventCount();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HttpReply reply = request("POST", QStringLiteral("/api/v1/terminals/") + QLatin1String(c.path), c.body);
        EXPECT_EQ(reply.status, c.status) << reply.body.constData();
        EXPECT_TRUE(objectOf(reply).value(QStringLiteral("error")).toString().startsWith(QLatin1String(c.field)))
            << reply.body.constData();
    }
    EXPECT_EQ(fileBytes(data(QStringLiteral("images.cfg"))), QByteArray("<\r\n|old.png|1|1|\r\n>\r\n"));
    EXPECT_EQ(fileBytes(data(QStringLiteral("PREIMG.CFG"))), QByteArray("<\r\nold.png\r\n>\r\n"));
    // A fixed wait, because the expected outcome is that nothing arrives and there is no event to
    // poll for. It gives any packet queued by a refused request time to reach the simulators.
    std::this_thread::sleep_for(300ms);
    // Only incoming events whose command is outside kBackground fail; each one is reported with
    // its command number.
    for (const auto &[sim, before] : {std::pair{&terminals, before740}, std::pair{&media, before760}}) {
        const auto events = sim->events().events();
        for (std::size_t i = before; i < events.size(); ++i)
            EXPECT_TRUE(events[i].dir != kvsim::Direction::In || kBackground.contains(events[i].command))
                << "a refused request sent command " << events[i].command;
    }
}

TEST_F(AdvertApi, StopStartAndDeleteEachSendTheirCommand)
{
    startService();
    kvsim::Simulator &terminal = startTerminals(1, 740);
    const std::size_t before = terminal.events().eventCount();
    // Each job is waited on before the next request is made, so the three commands must arrive as
    // stop (45), start (43), delete (101).
    for (const char *command : {"stop", "start", "delete"})
        EXPECT_EQ(finished(accepted("POST", QStringLiteral("/api/v1/terminals/ks740/1/adverts/") + QLatin1String(command)))
                      .value(QStringLiteral("state"))
                      .toString(),
                  QStringLiteral("done"));
    EXPECT_EQ(packets(terminal, before, 3),
              (std::vector<Packet>{{kStopAdverts, ""}, {kGoAdverts, ""}, {kDeleteAdverts, ""}}));
}

TEST_F(AdvertApi, MediaFilesGoOneAtATimeToTheirLocationsWithProgressThatNeverGoesBack)
{
    // A 1 MiB file in Images, used by the second request below, whose removal makes its send fail.
    useDatabase();
    QFile big(images(QStringLiteral("big.bin")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(QByteArray(1024 * 1024, 'v'));
    big.close();
    startService();
    // Points the engine at the database after start; terminal 1 here is a KV760, so the stored
    // request picks the two KV760 rows.
    settingsForDatabase();
    kvsim::Simulator &terminal = startTerminals(1, 760);

    // The stored KV760 view: two files, one to the internal memory, one to the first card.
    const QJsonObject done = finished(accepted("POST", QStringLiteral("/api/v1/terminals/ks740/1/adverts")));
    EXPECT_EQ(done.value(QStringLiteral("state")).toString(), QStringLiteral("done"))
        << QJsonDocument(done).toJson().constData();
    // done counts the files sent, the two KV760 rows. bytes must equal the sum of the two
    // pictures' sizes.
    EXPECT_EQ(done.value(QStringLiteral("done")).toInt(), 2);
    EXPECT_EQ(done.value(QStringLiteral("bytes")).toInteger(),
              QFileInfo(images(QStringLiteral("promo.png"))).size()
                  + QFileInfo(images(QStringLiteral("second.png"))).size());
    // Files land under their location followed by a single backslash, e.g. INT_MEM\promo.png and
    // SDCARD1\second.png.
    ASSERT_TRUE(pumpUntil([&] {
        return terminal.terminal(1).files().get("INT_MEM\\promo.png")
               && terminal.terminal(1).files().get("SDCARD1\\second.png");
    }));
    ASSERT_TRUE(pumpUntil([&] {
        return !m_engine->eventLog().memoLines().filter(QStringLiteral("Arquivo(s) enviado(s) com sucesso!")).isEmpty();
    }));

    // A file that can no longer be read when its turn comes (the job waits behind another one on
    // the terminal meanwhile): it is named, the next file still goes, and the progress only grows.
    std::atomic<bool> isReleased{false};
    // Occupies terminal 1's queue with a step that blocks until isReleased is set or 10 s pass.
    // The advert job submitted next waits behind it, so big.bin can be removed after the request
    // is accepted but before its send reads the file.
    JobSpec holder;
    holder.action = QStringLiteral("hold");
    holder.terminal = {JobTerminal::Library::Ks740, 1};
    holder.steps.push_back({QStringLiteral("hold"), 0, [&] {
                                testsupport::waitUntil([&] { return isReleased.load(); }, 10000);
                                return 1;
                            }});
    m_engine->jobs().submit(std::move(holder));
    // big.bin goes to INT_MEM, then promo.png goes to SDCARD12, a two-digit card.
    const qint64 job = accepted("POST", QStringLiteral("/api/v1/terminals/ks740/1/adverts"),
        R"({"rows":[{"file":"big.bin","location":"INT_MEM"},{"file":"promo.png","location":"SDCARD12"}]})");
    // The removal comes after accepted returns, so the request's own check still finds the file;
    // the refusal test shows that a missing file is otherwise refused with 400.
    ASSERT_TRUE(QFile::remove(images(QStringLiteral("big.bin"))));
    // Releasing the holder only after the removal makes the failed send certain.
    isReleased = true;
    int lastDone = 0;
    // Starts at -1 so the first reading, which may have no percent, passes the comparison.
    int lastPercent = -1;
    QString lastFile;
    QJsonObject state;
    // Polls the job state for up to 20 s. The percent is compared only while the current file
    // stays the same, since it starts over with each file. done must never drop between polls.
    ASSERT_TRUE(pumpUntil(
        [&] {
            state = objectOf(get(QStringLiteral("/api/v1/jobs/%1").arg(job)));
            const QJsonObject current = state.value(QStringLiteral("current")).toObject();
            const QString file = current.value(QStringLiteral("file")).toString();
            // toInt(-1) gives -1 when there is no current percent.
            const int percent = current.value(QStringLiteral("percent")).toInt(-1);
            if (file == lastFile) {
                EXPECT_GE(percent, lastPercent) << qPrintable(file);
            }
            lastFile = file;
            lastPercent = percent;
            EXPECT_GE(state.value(QStringLiteral("done")).toInt(), lastDone);
            lastDone = state.value(QStringLiteral("done")).toInt();
            const QString name = state.value(QStringLiteral("state")).toString();
            return name == QLatin1String("failed") || name == QLatin1String("done");
        },
        20000));
    // The job ends failed with exactly one failure, "send file big.bin", and one file done.
    // promo.png still reaches card 12, and big.bin never appears in the memory.
    EXPECT_EQ(state.value(QStringLiteral("state")).toString(), QStringLiteral("failed"));
    EXPECT_EQ(state.value(QStringLiteral("failed")).toArray(), QJsonArray{QStringLiteral("send file big.bin")})
        << QJsonDocument(state).toJson().constData();
    EXPECT_EQ(state.value(QStringLiteral("done")).toInt(), 1);
    EXPECT_TRUE(pumpUntil([&] { return terminal.terminal(1).files().get("SDCARD12\\promo.png").has_value(); }));
    EXPECT_FALSE(terminal.terminal(1).files().get("INT_MEM\\big.bin"));
}

TEST_F(AdvertApi, PreImagesGoWithTheirListAndAKv760MKeepsTheListInTheLibrary)
{
    useDatabase();
    startService();
    settingsForDatabase();
    kvsim::Simulator &kv740 = startTerminals(1, 740);
    const std::size_t before = kv740.events().eventCount();
    // No body, so the stored preimages table is used: pre1.png then promo.png.
    const QJsonObject state = finished(accepted("POST", QStringLiteral("/api/v1/terminals/ks740/1/preimages")));
    EXPECT_EQ(state.value(QStringLiteral("state")).toString(), QStringLiteral("done"))
        << QJsonDocument(state).toJson().constData();
    EXPECT_EQ(packets(kv740, before, 8), (std::vector<Packet>{{kStopAdverts, ""},
                                                              {kFullImage, ""},
                                                              {kDeletePreImages, ""},
                                                              {kSendFile, "\\preimg\\pre1.png"},
                                                              {kSendFile, "\\preimg\\promo.png"},
                                                              {kSendFile, "\\APPS\\preimg.cfg"},
                                                              {kFullImage, ""},
                                                              {kUpdateSoft, ""}}));
    EXPECT_EQ(fileBytes(data(QStringLiteral("preimg.cfg"))), QByteArray("<\r\npre1.png\r\npromo.png\r\n>\r\n"));
    // Sending pre-images also leaves the composer background path empty.
    EXPECT_TRUE(m_engine->composerBackground().path().isEmpty()) << "the composer background is cleared";

    // The TXT list name in capitals: a KV760-M's library keeps the list, the pictures go to its memory.
    m_engine->settings().ckTxtPre = true;
    // This second simulator is addressed as terminal 2 in the paths below.
    kvsim::Simulator &media = startTerminals(1, 760);
    const std::size_t mediaBefore = media.events().eventCount();
    // The body's single file replaces the stored list for this send.
    const QJsonObject sent = finished(
        accepted("POST", QStringLiteral("/api/v1/terminals/ks740/2/preimages"), R"({"files":["pre1.png"]})"));
    EXPECT_EQ(sent.value(QStringLiteral("state")).toString(), QStringLiteral("done"))
        << QJsonDocument(sent).toJson().constData();
    // Five packets only: no delete and no list file reach the terminal, just the picture into
    // INT_MEM between the two full images.
    const std::vector<Packet> mediaPackets = packets(media, mediaBefore, 5);
    EXPECT_EQ(mediaPackets, (std::vector<Packet>{{kStopAdverts, ""},
                                                 {kFullImage, ""},
                                                 {kSendFile, "INT_MEM\\pre1.png"},
                                                 {kFullImage, ""},
                                                 {kUpdateSoft, ""}}));
    // The TXT list is kept locally under the capitalised name, holding the one name sent.
    EXPECT_EQ(fileBytes(data(QStringLiteral("PREIMG.CFG"))), QByteArray("<\r\npre1.png\r\n>\r\n"));
}

TEST_F(AdvertApi, AKv740AndAKv760MShowTheSamePictureForTheSameStoredPreImage)
{
    // A card whose picture is stored pre-image 1: the second name of the list, promo.png (red).
    writeTable(TxtTable::kCardFile, "5555|Ana|10|1||\r\n");
    startService();
    Settings &settings = m_engine->settings();
    settings.ckHabCard = true;
    settings.ckTxtCard = true;
    settings.ckTxtPre = true;
    // The card and pre-image TXT flags are set, and the settings published, before the card table
    // is loaded and the terminals start.
    m_engine->publishSettings();
    ASSERT_TRUE(m_engine->loadTxtTable(m_engine->cardTable(), TxtTable::kCardFile, true));
    kvsim::Simulator &kv740 = startTerminals(1, 740);
    kvsim::Simulator &media = startTerminals(1, 760);
    // Both terminals get the same two-name list, so pre-image 1 is promo.png on each.
    for (const int id : {1, 2}) {
        const QJsonObject sent = finished(accepted("POST", QStringLiteral("/api/v1/terminals/ks740/%1/preimages").arg(id),
                                                   R"({"files":["pre1.png","promo.png"]})"));
        ASSERT_EQ(sent.value(QStringLiteral("state")).toString(), QStringLiteral("done"))
            << QJsonDocument(sent).toJson().constData();
    }
    for (kvsim::Simulator *terminal : {&kv740, &media}) {
        SCOPED_TRACE(terminal == &kv740 ? "KV740" : "KV760-M");
        // Presents card 5555 at terminal 1 of this simulator.
        terminal->card(1, "", "5555", 2);
        // Checks the centre pixel for up to 5 s; red is the fill that SetUp gave promo.png.
        const bool isRed = terminal->waitScreen(
            1,
            [](const QImage &screen) { return screen.pixelColor(screen.width() / 2, screen.height() / 2) == Qt::red; },
            5s);
        EXPECT_TRUE(isRed) << "the screen shows promo.png";
        // The screen mirror names the same picture through the stored list, counted as each model counts.
        const QString path =
            QStringLiteral("/api/v1/terminals/ks740/%1/screen.png").arg(terminal == &kv740 ? 1 : 2);
        QImage mirror;
        // The mirror must decode as PNG, have the simulator screen's size and show red at its
        // centre.
        EXPECT_TRUE(pumpUntil([&] {
            mirror = QImage::fromData(get(path).body, "PNG");
            return !mirror.isNull() && mirror.size() == terminal->screen(1).size()
                   && mirror.pixelColor(mirror.width() / 2, mirror.height() / 2) == Qt::red;
        })) << "the mirror shows promo.png";
    }
}

// Runs the receive test once per value, "SQLite" and "PostgreSQL".
class ReceivedPreImages : public AdvertApi, public ::testing::WithParamInterface<const char *>
{};

TEST_P(ReceivedPreImages, ReplaceTheTableOnlyWhenWhole)
{
    const bool onPostgres = std::string(GetParam()) == "PostgreSQL";
    QString table = QStringLiteral("preimages");
    QSqlDatabase check;
    if (onPostgres) {
        // The PostgreSQL run needs the VARNEL_PG_* environment and stops with a hint when no port
        // is set.
        const QByteArray port = qgetenv("VARNEL_PG_PORT");
        ASSERT_FALSE(port.isEmpty()) << "no PostgreSQL cluster: run through scripts/test, or "
                                        "eval \"$(scripts/pg-cluster start /tmp/pg)\" first";
        // The alias ShopPg names host, port and database only; the user and password are passed
        // through Settings once the service runs.
        writeTable("aliases.ini", "[ShopPg]\r\ndriver=QPSQL\r\nhost=" + qgetenv("VARNEL_PG_HOST") + "\r\nport=" + port
                                      + "\r\ndatabase=" + qgetenv("VARNEL_PG_DATABASE") + "\r\n");
        // A table of this run's own: test programs may share the cluster.
        table = QStringLiteral("preimages_%1").arg(QCoreApplication::applicationPid());
        // A connection separate from the engine's, used to read the table directly after each
        // receive.
        check = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("advert-check"));
        check.setHostName(QString::fromLocal8Bit(qgetenv("VARNEL_PG_HOST")));
        check.setPort(port.toInt());
        check.setDatabaseName(QString::fromLocal8Bit(qgetenv("VARNEL_PG_DATABASE")));
        check.setUserName(QString::fromLocal8Bit(qgetenv("VARNEL_PG_USER")));
        check.setPassword(QString::fromLocal8Bit(qgetenv("VARNEL_PG_PASSWORD")));
        ASSERT_TRUE(check.open()) << qPrintable(check.lastError().text());
        QSqlQuery query(check);
        // Dropping first clears a table left by an earlier run with the same process id.
        ASSERT_TRUE(query.exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(table)));
        ASSERT_TRUE(query.exec(QStringLiteral("CREATE TABLE %1 (Number INTEGER, Image TEXT)").arg(table)));
        ASSERT_TRUE(query.exec(QStringLiteral("INSERT INTO %1 VALUES (0, 'pre1.png'), (1, 'promo.png')").arg(table)));
    } else {
        // For SQLite, useDatabase creates the preimages table in test.db with the same two rows.
        useDatabase();
        check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("advert-check"));
        check.setDatabaseName(data(QStringLiteral("BD/test.db")));
        ASSERT_TRUE(check.open());
    }
    startService();
    settingsForDatabase();
    // Overrides the alias and table that settingsForDatabase just set with the PostgreSQL ones.
    if (onPostgres) {
        Settings &settings = m_engine->settings();
        settings.Alias = QStringLiteral("ShopPg");
        settings.User = QString::fromLocal8Bit(qgetenv("VARNEL_PG_USER"));
        settings.Password = QString::fromLocal8Bit(qgetenv("VARNEL_PG_PASSWORD"));
        settings.TbPre = table;
    }
    kvsim::Simulator &terminal = startTerminals(1, 740);
    // Reads the table as "Number=Image" strings ordered by Number, e.g. "0=pre1.png".
    auto tableRows = [&] {
        QStringList rows;
        QSqlQuery query(QStringLiteral("SELECT Number, Image FROM %1 ORDER BY Number").arg(table), check);
        while (query.next())
            rows.append(query.value(0).toString() + QLatin1Char('=') + query.value(1).toString());
        return rows;
    };
    ASSERT_EQ(tableRows(), (QStringList{"0=pre1.png", "1=promo.png"}));
    struct Case
    {
        const char *name;
        std::optional<QByteArray> body; // none: the terminal has no list
        QStringList rows;               // empty: the job fails, the table stays
    };
    // A whole list replaces the table, even without its closing line. An oversized list, a name
    // leaving the folder, or no list on the terminal fails the job and leaves the table as it was.
    const std::vector<Case> cases{
        {"CR LF", QByteArray("<\r\na.bmp\r\nb.jpg\r\n>\r\n"), {"0=a.bmp", "1=b.jpg"}},
        {"LF only", QByteArray("<\na.bmp\nb.jpg\n>\n"), {"0=a.bmp", "1=b.jpg"}},
        {"four-letter extension", QByteArray("<\r\nphoto.jpeg\r\nb.png\r\n>\r\n"), {"0=photo.jpeg", "1=b.png"}},
        {"no closing line", QByteArray("<\r\na.bmp\r\nb.jpg"), {"0=a.bmp", "1=b.jpg"}},
        {"200 000 bytes", QByteArray("<\r\n") + QByteArray(200000, 'x') + "\r\n>\r\n", {}},
        {"a name leaving the folder", QByteArray("<\r\na.bmp\r\n../x\r\n>\r\n"), {}},
        {"not available", std::nullopt, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file first means a case without a body finds no list. Each case starts from
        // the table the previous case left.
        terminal.terminal(1).files().remove("\\APPS\\PREIMG.CFG");
        if (c.body)
            terminal.terminal(1).files().put("\\APPS\\PREIMG.CFG", kvsim::Bytes(c.body->begin(), c.body->end()));
        // Taken per case, since successful cases change the table.
        const QStringList before = tableRows();
        const QJsonObject state = finished(accepted("POST", QStringLiteral("/api/v1/terminals/ks740/1/preimages/receive")));
        if (c.rows.isEmpty()) {
            EXPECT_EQ(state.value(QStringLiteral("state")).toString(), QStringLiteral("failed"));
            EXPECT_FALSE(state.value(QStringLiteral("error")).toString().isEmpty());
            EXPECT_EQ(tableRows(), before);
            continue;
        }
        EXPECT_EQ(state.value(QStringLiteral("state")).toString(), QStringLiteral("done"))
            << QJsonDocument(state).toJson().constData();
        EXPECT_EQ(tableRows(), c.rows);
        const QJsonArray result =
            state.value(QStringLiteral("result")).toObject().value(QStringLiteral("preimages")).toArray();
        ASSERT_EQ(result.size(), c.rows.size());
        // The second entry of the result must be number 1 with the file after "=" in the expected
        // row, e.g. "b.jpg" from "1=b.jpg".
        EXPECT_EQ(result[1].toObject().value(QStringLiteral("number")).toInt(), 1);
        EXPECT_EQ(result[1].toObject().value(QStringLiteral("file")).toString(),
                  c.rows[1].section(QLatin1Char('='), 1));
    }
    if (onPostgres)
        QSqlQuery(QStringLiteral("DROP TABLE %1").arg(table), check);
    // The handle is dropped before removeDatabase, which expects no handle to the connection to
    // remain.
    check = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("advert-check"));
}

INSTANTIATE_TEST_SUITE_P(Storages, ReceivedPreImages, ::testing::Values("SQLite", "PostgreSQL"));
