// KV760-M stored media and playlists through the service API, on kvsim terminals over the real
// library: playlists sent and read back, the media list of each terminal, delete / clean / play with
// files held and absent, and refusals that send nothing.
#include "ServiceFixture.h"

#include "content/MediaPlaylist.h"
#include "engine/MediaActions.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {
// The command numbers these tests expect the engine to send to a KV760-M terminal. commands()
// compares what the simulator received against sequences built from these names.
enum : std::uint16_t {
    kReqFile = 97,
    kSendFile = 99,
    kReloadAdverts = 117,
    kShowLocalMedia = 166,
    kDeleteLocalMedia = 184,
    kCleanInternal = 186,
    kCleanCard = 188
};

// Packets the engine sends on its own: keep-alives and the identity request of a new terminal.
const std::set<std::uint16_t> kBackground{17, 27}; // keep-alives

// Copies the bytes of the text unchanged, with no encoding conversion, so a QByteArray can be
// stored as a file on a simulated terminal.
kvsim::Bytes bytesOf(const QByteArray &text) { return kvsim::Bytes(text.begin(), text.end()); }

QByteArray textOf(const std::optional<kvsim::Bytes> &bytes)
{
    // An absent file becomes the literal "<missing>", so a comparison against expected content
    // fails with a readable value instead of an empty array.
    return bytes ? QByteArray(reinterpret_cast<const char *>(bytes->data()), static_cast<qsizetype>(bytes->size()))
                 : QByteArray("<missing>");
}

// A terminal's media inventory as it sends it: CR LF lines.
QByteArray inventory(const QStringList &internal)
{
    // The section header comes first, and entries are numbered from 1. For example,
    // {"a.jpg","b.mp3"} gives "[INT_MEM]\r\nmedia1=a.jpg\r\nmedia2=b.mp3\r\n".
    QByteArray ini = "[INT_MEM]\r\n";
    for (int i = 0; i < internal.size(); ++i)
        ini += "media" + QByteArray::number(i + 1) + "=" + internal[i].toLatin1() + "\r\n";
    return ini;
}

QStringList namesOf(const QJsonValue &media)
{
    // Keeps the order of the JSON array. A value that is not an array gives an empty list, because
    // QJsonValue::toArray returns an empty array for other types.
    QStringList names;
    for (const QJsonValue &name : media.toArray())
        names.append(name.toString());
    return names;
}

// Fixture for the KV760-M media tests. It adds a URL prefix per terminal, a command filter that
// drops background packets, and a way to place a media inventory on a simulated terminal.
class MediaApi : public ServiceFixture
{
protected:
    // Every endpoint here lives under the ks740 library with the terminal's number as its id. For
    // example, base(2) is "/api/v1/terminals/ks740/2".
    QString base(int id) const { return QStringLiteral("/api/v1/terminals/ks740/%1").arg(id); }

    // The commands terminal `number` received after event `from`, keep-alives left out.
    std::vector<std::uint16_t> commands(kvsim::Simulator &terminals, std::size_t from, int number = 1)
    {
        // Each event is reduced to its command number so that a whole sequence can be compared
        // with one EXPECT_EQ. The order is kept as commandsSince returns it.
        std::vector<std::uint16_t> seen;
        for (const kvsim::PacketEvent &event : commandsSince(terminals, from, kBackground, number))
            seen.push_back(event.command);
        return seen;
    }

    void holdInventory(kvsim::Simulator &terminals, int number, const QStringList &names)
    {
        // The inventory is stored as CONF_DIR/all_medias.conf. A later list read by the service
        // reports exactly these names with an INT_MEM prefix, as the two-terminal test expects.
        terminals.terminal(number).files().put("CONF_DIR/all_medias.conf", bytesOf(inventory(names)));
    }
};

} // namespace

// One body is sent to each playlist. The test then checks the commands sent, the exact file the
// terminal holds, and the rows read back. Finally an empty list is sent.
TEST_F(MediaApi, SentPlaylistsReadBackWithTheSameRows)
{
    startService();
    kvsim::Simulator &terminal = startTerminals(1, 760);
    // The three rows cover numeric time and repeat, the "N/A" strings, a stored-folder prefix, a
    // name with a space, and an audio row with a picture. Time may arrive as a JSON number or as a
    // string.
    const QByteArray body = R"({"entries":[{"media":"a.jpg","time":10,"repeat":3},)"
                            R"({"media":"INT_MEM\\b.avi","time":"N/A","repeat":"N/A"},)"
                            R"({"media":"song one.mp3","time":"5","repeat":2,"picture":"SDCARD1\\pic.jpg"}]})";
    // "<" and ">" frame CR LF separated rows. The "N/A" row is stored as 1|1, and only the row
    // with a picture gets a fifth field.
    const QByteArray lines = "<\r\n|a.jpg|10|3|\r\n|INT_MEM\\b.avi|1|1|\r\n|song one.mp3|5|2|SDCARD1\\pic.jpg|\r\n>";
    // Both playlists go through the same rules and differ only in the remote file they are written
    // to.
    for (const auto &[list, remote] :
         {std::pair{"adverts", "CONF_DIR/medias.conf"}, std::pair{"sensor", "CONF_DIR/presence_sensor.conf"}}) {
        SCOPED_TRACE(list);
        // The event count is taken before the request, so commands() sees only what this PUT
        // caused.
        const std::size_t before = terminal.events().eventCount();
        const QJsonObject sent = finished(accepted("PUT", base(1) + "/playlists/" + list, body));
        EXPECT_EQ(sent.value("state").toString(), "done") << QJsonDocument(sent).toJson().constData();
        // A send is the file upload followed by the reload command. Any other packet between or
        // after them, apart from background packets, fails the check.
        EXPECT_EQ(commands(terminal, before), (std::vector<std::uint16_t>{kSendFile, kReloadAdverts}));
        EXPECT_EQ(textOf(terminal.terminal(1).files().get(remote)), lines);

        // Read-back cells are all strings. Numbers come back as "10" and "3", and an absent
        // picture as "". The .avi row comes back as "N/A" although its stored line holds 1|1.
        const QJsonObject read = finished(accepted("GET", base(1) + "/playlists/" + list));
        ASSERT_EQ(read.value("state").toString(), "done") << QJsonDocument(read).toJson().constData();
        const QJsonArray entries = read.value("result").toObject().value("entries").toArray();
        ASSERT_EQ(entries.size(), 3);
        EXPECT_EQ(entries[0].toObject(),
                  (QJsonObject{{"media", "a.jpg"}, {"time", "10"}, {"repeat", "3"}, {"picture", ""}}));
        EXPECT_EQ(entries[1].toObject(),
                  (QJsonObject{{"media", "INT_MEM\\b.avi"}, {"time", "N/A"}, {"repeat", "N/A"}, {"picture", ""}}));
        EXPECT_EQ(
            entries[2].toObject(),
            (QJsonObject{{"media", "song one.mp3"}, {"time", "5"}, {"repeat", "2"}, {"picture", "SDCARD1\\pic.jpg"}}));
    }
    // An empty list is a list: the terminal holds "<" and ">" and reads back no entries.
    EXPECT_EQ(finished(accepted("PUT", base(1) + "/playlists/adverts", R"({"entries":[]})")).value("state").toString(),
              "done");
    EXPECT_EQ(textOf(terminal.terminal(1).files().get("CONF_DIR/medias.conf")), "<\r\n>");
    const QJsonObject empty = finished(accepted("GET", base(1) + "/playlists/adverts"));
    EXPECT_EQ(empty.value("state").toString(), "done");
    EXPECT_EQ(empty.value("result").toObject().value("entries").toArray().size(), 0);
}

// Four jobs are in flight at once over three rounds. Each reply must carry its own terminal's
// media and playlist, never the other terminal's.
TEST_F(MediaApi, TwoTerminalsAskedAtOnceEachGetTheirOwnLists)
{
    startService();
    kvsim::Simulator &terminals = startTerminals(2, 760);
    holdInventory(terminals, 1, {"one.jpg", "one b.mp3"});
    holdInventory(terminals, 2, {"two.avi"});
    // Each terminal holds a distinct one-row playlist, so the first entry's name shows which
    // terminal answered.
    terminals.terminal(1).files().put("CONF_DIR/medias.conf", bytesOf("<\r\n|one.jpg|4|4|\r\n>"));
    terminals.terminal(2).files().put("CONF_DIR/medias.conf", bytesOf("<\r\n|two.avi|1|1|\r\n>"));
    const int rounds = 3;
    for (int round = 0; round < rounds; ++round) {
        // All four jobs are started before any is awaited, so the reads overlap on the engine
        // rather than running one after another.
        const qint64 media1 = accepted("GET", base(1) + "/media");
        const qint64 media2 = accepted("GET", base(2) + "/media");
        const qint64 list1 = accepted("GET", base(1) + "/playlists/adverts");
        const qint64 list2 = accepted("GET", base(2) + "/playlists/adverts");
        // The media list prefixes each inventory name with its storage and keeps the order of the
        // inventory.
        EXPECT_EQ(namesOf(finished(media1).value("result").toObject().value("media")),
                  (QStringList{"INT_MEM\\one.jpg", "INT_MEM\\one b.mp3"}));
        EXPECT_EQ(namesOf(finished(media2).value("result").toObject().value("media")),
                  (QStringList{"INT_MEM\\two.avi"}));
        const auto firstMedia = [](const QJsonObject &job) {
            // A reply without entries yields "" here rather than an exception, because
            // QJsonArray::at returns an undefined value out of range. Such a reply then fails the
            // comparison.
            return job.value("result").toObject().value("entries").toArray().at(0).toObject().value("media").toString();
        };
        EXPECT_EQ(firstMedia(finished(list1)), "one.jpg");
        EXPECT_EQ(firstMedia(finished(list2)), "two.avi");
    }
}

// Each case runs against a terminal restored to the same files. The case checks the end state of
// the job, the error text, and the exact commands sent.
TEST_F(MediaApi, DeleteCleanAndPlayEndOnTheTerminalsReply)
{
    startService();
    kvsim::Simulator &terminal = startTerminals(1, 760);
    // A real PNG is built, so the held pic.png holds the bytes of a valid picture.
    QImage picture(48, 32, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    struct Case
    {
        const char *what;
        QByteArray method;
        QString path;
        QByteArray body;
        // The expected commands, in order. When the last one is kReqFile, the case also checks the
        // media list returned by the job.
        std::vector<std::uint16_t> commands;
        const char *state;
        const char *error; // part of the failure
    };
    // Delete and clean end with kReqFile because the list is read again afterwards. A delete that
    // fails stops after its own command, and play sends only kShowLocalMedia. In the paths, %5C
    // encodes "\" and %2F encodes "/".
    const std::vector<Case> cases{
        {"delete a held file", "DELETE", "/media/INT_MEM%5Cb.avi", {}, {kDeleteLocalMedia, kReqFile}, "done", ""},
        {"delete with a forward slash",
         "DELETE",
         "/media/INT_MEM%2Fc.jpg",
         {},
         {kDeleteLocalMedia, kReqFile},
         "done",
         ""},
        {"delete an absent file",
         "DELETE",
         "/media/INT_MEM%5Cgone.avi",
         {},
         {kDeleteLocalMedia},
         "failed",
         "did not delete"},
        {"play a held file", "POST", "/media/play", R"({"name":"INT_MEM\\pic.png"})", {kShowLocalMedia}, "done", ""},
        {"play an absent file",
         "POST",
         "/media/play",
         R"({"name":"INT_MEM\\none.png"})",
         {kShowLocalMedia},
         "failed",
         "Não foi possível executar mídia!"},
        {"clean the internal memory",
         "POST",
         "/media/clean",
         R"({"storage":"internal"})",
         {kCleanInternal, kReqFile},
         "done",
         ""},
        {"clean the card", "POST", "/media/clean", R"({"storage":"card"})", {kCleanCard, kReqFile}, "done", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The inventory and the three files are put back before every case, so no case depends on
        // what an earlier one deleted or cleaned.
        holdInventory(terminal, 1, {"pic.png"});
        terminal.terminal(1).files().put("INT_MEM\\b.avi", bytesOf("video"));
        terminal.terminal(1).files().put("INT_MEM\\c.jpg", bytesOf("jpeg"));
        terminal.terminal(1).files().put("INT_MEM\\pic.png", bytesOf(png));
        const std::size_t before = terminal.events().eventCount();
        const QJsonObject state = finished(accepted(c.method, base(1) + c.path, c.body));
        EXPECT_EQ(state.value("state").toString(), QString::fromLatin1(c.state))
            << QJsonDocument(state).toJson().constData();
        // contains("") is true for any string, so cases that expect "done" accept whatever error
        // text the job holds.
        EXPECT_TRUE(state.value("error").toString().contains(QString::fromUtf8(c.error)))
            << state.value("error").toString().toStdString();
        EXPECT_EQ(commands(terminal, before), c.commands);
        // The re-read list is the held inventory. It shows only pic.png even after b.avi or c.jpg
        // is deleted, since the inventory file never listed them.
        if (c.commands.back() == kReqFile) {
            EXPECT_EQ(namesOf(state.value("result").toObject().value("media")), QStringList{"INT_MEM\\pic.png"})
                << "the list is read again";
        }
    }
}

// Every request here must be refused by the service itself. Afterwards neither terminal may have
// received a command, and no local playlist file may exist.
TEST_F(MediaApi, RefusalsSendNothingAndWriteNothing)
{
    startService();
    kvsim::Simulator &media = startTerminals(1, 760);
    // A terminal of model 740 that the cases address as id 2. Each media route on it must be
    // refused with the KV760-Mídia choice message.
    kvsim::Simulator &kv740 = startTerminals(1, 740);
    struct Case
    {
        QByteArray method;
        QString path;
        QByteArray body;
        int status;
        const char *error;
    };
    const QString one = QStringLiteral("/api/v1/terminals/ks740/1");
    const QString other = QStringLiteral("/api/v1/terminals/ks740/2");
    // Builds a two-entry body whose first entry is valid, so every validation error is expected at
    // index 1, as "entries[1].<field>".
    const auto entries = [](const char *entry) {
        return QByteArray(R"({"entries":[{"media":"ok.jpg","time":1,"repeat":1},)") + entry + "]}";
    };
    // Builds 100 valid entries, one more than the limit of 99 named in the expected error.
    QByteArray hundred = R"({"entries":[)";
    for (int i = 0; i < 100; ++i)
        hundred += QByteArray(i ? "," : "") + R"({"media":"a.jpg","time":1,"repeat":1})";
    hundred += "]}";
    // The first group is refused by terminal model, then an unknown id gives 404. After that come
    // entry validation, names and storages for delete, play and clean, wrong methods, and an
    // unknown playlist.
    const std::vector<Case> cases{
        {"GET", other + "/media", {}, 400, "terminal: Choose a Terminal. KV760-Mídia"},
        {"PUT", other + "/playlists/adverts", R"({"entries":[]})", 400, "KV760-Mídia"},
        {"DELETE", other + "/media/a.jpg", {}, 400, "KV760-Mídia"},
        {"POST", other + "/media/clean", R"({"storage":"internal"})", 400, "KV760-Mídia"},
        {"POST", other + "/media/play", R"({"name":"a.jpg"})", 400, "KV760-Mídia"},
        {"GET", "/api/v1/terminals/ks740/9/media", {}, 404, "no connected terminal"},
        {"PUT", one + "/playlists/adverts", entries(R"({"media":"..\\x.jpg","time":1,"repeat":1})"), 400,
         "entries[1].media"},
        {"PUT", one + "/playlists/adverts", entries(R"({"media":"a|b.jpg","time":1,"repeat":1})"), 400,
         "entries[1].media"},
        {"PUT", one + "/playlists/adverts", entries(R"({"media":"a.jpg","time":"12a","repeat":1})"), 400,
         "entries[1].time"},
        {"PUT", one + "/playlists/adverts", entries(R"({"media":"a.jpg","time":"","repeat":1})"), 400,
         "entries[1].time"},
        {"PUT", one + "/playlists/sensor", entries(R"({"media":"a.jpg","time":1,"repeat":1000})"), 400,
         "entries[1].repeat"},
        {"PUT", one + "/playlists/sensor", entries(R"({"media":"a.jpg","time":1,"repeat":1.5})"), 400,
         "entries[1].repeat"},
        {"PUT", one + "/playlists/sensor", entries(R"({"media":"a.jpg","time":1,"repeat":1,"picture":"b.jpg"})"), 400,
         "entries[1].picture"},
        {"PUT", one + "/playlists/sensor", entries(R"({"media":"a.mp3","time":1,"repeat":1,"picture":"b.doc"})"), 400,
         "entries[1].picture"},
        {"PUT", one + "/playlists/sensor", entries(R"({"media":"a\r\n.jpg","time":1,"repeat":1})"), 400,
         "entries[1].media"},
        {"PUT", one + "/playlists/sensor", entries(R"({"media":"a.jpg","time":1,"repeat":1,"colour":"red"})"), 400,
         "entries[1].colour: unknown field"},
        {"PUT", one + "/playlists/adverts", hundred, 400, "entries: at most 99"},
        {"PUT", one + "/playlists/adverts", R"({"rows":[]})", 400, "rows: unknown field"},
        {"DELETE", one + "/media/INT_MEM%5C..%5Cx.jpg", {}, 400, "name:"},
        {"DELETE", one + "/media/USB%5Cx.jpg", {}, 400, "name:"},
        {"POST", one + "/media/play", R"({"name":"a|b.png"})", 400, "name:"},
        {"POST", one + "/media/play", R"({})", 400, "name:"},
        {"POST", one + "/media/clean", R"({"storage":"usb"})", 400, "storage:"},
        {"POST", one + "/media", {}, 405, "allowed: GET"},
        {"POST", one + "/playlists/adverts", {}, 405, "allowed: GET, PUT"},
        {"GET", one + "/playlists/other", {}, 404, "no playlist"},
    };
    // Counts are taken once, before all cases. A command sent by any single case therefore shows
    // up in the final checks.
    const std::size_t mediaBefore = media.events().eventCount();
    const std::size_t kv740Before = kv740.events().eventCount();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method.toStdString() + " " + c.path.toStdString());
        const HttpReply reply = request(c.method, c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << reply.body.constData();
        EXPECT_TRUE(objectOf(reply).value("error").toString().contains(QString::fromUtf8(c.error)))
            << reply.body.constData();
    }
    EXPECT_EQ(commands(media, mediaBefore), std::vector<std::uint16_t>{});
    EXPECT_EQ(commands(kv740, kv740Before), std::vector<std::uint16_t>{});
    // The service must not have written a local copy of either playlist for a refused PUT.
    for (const auto kind : {MediaPlaylist::Kind::Adverts, MediaPlaylist::Kind::Sensor})
        EXPECT_FALSE(QFile::exists(MediaPlaylist::localPath(m_dir.path(), kind)));
}

TEST_F(MediaApi, SilentTerminalFailsTheListJobAndCancelStopsTheWait)
{
    startService();
    // Short waits let the silent terminal fail the list job quickly. They are set back to the
    // defaults before the cancel part.
    m_engine->media().setWaits(600ms, 600ms);
    kvsim::Simulator &terminal = startTerminals(1, 760);
    holdInventory(terminal, 1, {"a.jpg"});
    ASSERT_TRUE(terminal.silence(1, 3));
    const QJsonObject state = finished(accepted("GET", base(1) + "/media"));
    // An unanswered list read ends as failed with the terminal's no-media message, not as a
    // successful empty list.
    EXPECT_EQ(state.value("state").toString(), "failed");
    EXPECT_TRUE(state.value("error").toString().contains("Não existem mídias armazenadas no Terminal Selecionado"))
        << state.value("error").toString().toStdString();

    // With the default waits, the play job is still waiting on the silent terminal when the cancel
    // arrives.
    m_engine->media().setWaits(MediaActions::kListWait, MediaActions::kReplyWait);
    ASSERT_TRUE(terminal.silence(1, 3));
    const qint64 job = accepted("POST", base(1) + "/media/play", R"({"name":"a.jpg"})");
    // The cancel is sent only after the job is seen running, so it stops a job that is waiting on
    // the terminal.
    ASSERT_TRUE(pumpUntil(
        [&] { return objectOf(get(QStringLiteral("/api/v1/jobs/%1").arg(job))).value("state") == "running"; }));
    EXPECT_EQ(request("DELETE", QStringLiteral("/api/v1/jobs/%1").arg(job)).status, 200);
    // The job ends as "cancelled", not as failed after its wait runs out.
    EXPECT_EQ(finished(job).value("state").toString(), "cancelled");
}
