// Terminal groups and advert lists scheduled by time of day, over the API with kvsim terminals and
// a fake clock: what each terminal receives at each boundary, on connecting, after a restart, and
// the refusals that store nothing.
#include "ServiceFixture.h"
#include "Gate.h"

#include "engine/AdvertSchedule.h"
#include "engine/JobRunner.h"
#include "engine/ShownLog.h"
#include "engine/TerminalGroups.h"
#include "queries/DataSourceRegistry.h"
#include "queries/ProductAnswers.h"
#include "queries/TxtTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>

#include <map>
#include <string>
#include <tuple>
#include <vector>

using namespace std::chrono_literals;

namespace {
constexpr std::uint16_t kSendFile = 99;
constexpr std::uint16_t kTextCommand = 35;

QJsonObject objectOf(const HttpReply &reply) { return QJsonDocument::fromJson(reply.body).object(); }
QJsonArray arrayOf(const HttpReply &reply) { return QJsonDocument::fromJson(reply.body).array(); }

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// 14 December 2026 is a Monday.
QDateTime monday(int hour, int minute = 0)
{
    return QDateTime(QDate(2026, 12, 14), QTime(hour, minute), QTimeZone::utc());
}

class ScheduleApi : public ServiceFixture
{
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        for (const auto &[name, colour] :
             std::vector<std::pair<QString, Qt::GlobalColor>>{{"a.png", Qt::red},
                                                              {"b.png", Qt::blue},
                                                              {"c.png", Qt::yellow},
                                                              {"default.png", Qt::white},
                                                              {"updadv.bmp", Qt::gray},
                                                              {"loading.bmp", Qt::black}}) {
            QImage picture(64, 48, QImage::Format_RGB32);
            picture.fill(colour);
            ASSERT_TRUE(picture.save(QDir(m_dir.path()).filePath(QStringLiteral("Images/") + name)));
        }
    }

    // The service with its clock in our hands (UTC as the local zone) and the stored KV740 list.
    void startScheduled()
    {
        startService();
        QFile table(QDir(m_dir.path()).filePath(QString::fromLatin1(TxtTable::kAdvert740File)));
        ASSERT_TRUE(table.open(QIODevice::WriteOnly));
        table.write("default.png|5|3|KV740|\r\n");
        table.close();
        m_engine->settings().ckTxtAdv = true;
        m_engine->settings().ckHabAdv = true;
        ASSERT_TRUE(m_engine->loadTxtTable(m_engine->advert740Table(), TxtTable::kAdvert740File, true));
        useClock(m_engine->advertSchedule());
    }

    void useClock(AdvertSchedule &schedule)
    {
        schedule.setTimeZone(QTimeZone::utc());
        schedule.setClock([this] { return m_now; });
    }

    // KV740 terminals with these names, identified and listed by the engine.
    kvsim::Simulator &startNamed(const std::vector<std::string> &names)
    {
        kvsim::SimulatorOptions options;
        options.port = m_port;
        options.terminals = static_cast<int>(names.size());
        m_terminals.push_back(std::make_unique<kvsim::Simulator>(options));
        kvsim::Simulator &terminals = *m_terminals.back();
        for (std::size_t i = 0; i < names.size(); ++i)
            terminals.configure(static_cast<int>(i + 1), [&](kvsim::TerminalConfig &config) {
                config.name = names[i];
                config.mac[5] = static_cast<std::uint8_t>(config.mac[5] + m_terminals.size() * 16 + i);
            });
        std::string error;
        EXPECT_TRUE(terminals.start(&error)) << error;
        EXPECT_TRUE(terminals.waitAllIdentified(5s));
        EXPECT_TRUE(pumpUntil(
            [&] {
                m_engine->refreshTerminalList();
                int named = 0;
                for (const TerminalList::Row &row : m_engine->terminalList().rows())
                    named += std::find(names.begin(), names.end(), row.name.toStdString()) != names.end();
                return named == static_cast<int>(names.size());
            },
            5000));
        return terminals;
    }

    // The advert pictures each terminal of `terminals` received, by kvsim number, in order.
    static std::map<int, std::vector<std::string>> pictures(kvsim::Simulator &terminals)
    {
        std::map<int, std::vector<std::string>> seen;
        for (const kvsim::PacketEvent &event : terminals.events().events()) {
            const std::string name = event.fields.value(QStringLiteral("name")).toString().toStdString();
            if (event.dir == kvsim::Direction::In && event.command == kSendFile && name.rfind("\\Images\\", 0) == 0)
                seen[event.terminal].push_back(name.substr(8));
        }
        return seen;
    }

    qint64 jobsSoFar() const
    {
        const JobRunner::Counts counts = m_engine->jobs().counts();
        return counts.queued + counts.running + counts.done + counts.failed + counts.cancelled;
    }

    // Moves the clock and ticks; then waits until every job has ended.
    void at(const QDateTime &time)
    {
        m_now = time;
        m_engine->advertSchedule().tick();
        idle();
    }

    void idle()
    {
        EXPECT_TRUE(pumpUntil(
            [&] {
                const JobRunner::Counts counts = m_engine->jobs().counts();
                return counts.queued == 0 && counts.running == 0;
            },
            15000));
    }

    HttpReply post(const QString &path, const QByteArray &body) { return request("POST", path, body); }
    HttpReply put(const QString &path, const QByteArray &body) { return request("PUT", path, body); }

    qint64 addEntry(const QByteArray &body)
    {
        const HttpReply reply = post(QStringLiteral("/api/v1/schedules"), body);
        EXPECT_EQ(reply.status, 201) << reply.body.constData();
        return objectOf(reply).value(QStringLiteral("id")).toInteger();
    }

    QDateTime m_now = monday(5);
};

using Pictures = std::map<int, std::vector<std::string>>;

TEST_F(ScheduleApi, GroupsNameTerminalsByIdNameAndPatternAndAreKeptInTheDataFolder)
{
    startScheduled();
    startNamed({"PADARIA-1", "PADARIA-2", "CAIXA-3"});
    QString caixa;
    for (const QJsonValue &row : arrayOf(get(QStringLiteral("/api/v1/terminals"))))
        if (row[QStringLiteral("name")].toString() == QLatin1String("CAIXA-3"))
            caixa = QStringLiteral("ks740/%1").arg(row[QStringLiteral("id")].toInt());
    ASSERT_FALSE(caixa.isEmpty());

    const auto connectedOf = [&](const QString &group) {
        QStringList names;
        for (const QJsonValue &member :
             objectOf(get(QStringLiteral("/api/v1/groups/") + group)).value(QStringLiteral("connected")).toArray())
            names.append(member.toString());
        return names.size();
    };
    struct Case
    {
        const char *group;
        QByteArray body;
        int connected;
    };
    for (const Case &c :
         {Case{"padaria", R"({"names":["PADARIA-*"]})", 2}, Case{"one-name", R"({"names":["PADARIA-2"]})", 1},
          Case{"by-id", QStringLiteral(R"({"terminals":["%1"]})").arg(caixa).toUtf8(), 1},
          Case{"mixed",
               QStringLiteral(R"({"terminals":["%1","ks710mgr/9"],"names":["PADARIA-1"]})").arg(caixa).toUtf8(), 2}}) {
        SCOPED_TRACE(c.group);
        const HttpReply reply = put(QStringLiteral("/api/v1/groups/") + c.group, c.body);
        ASSERT_EQ(reply.status, 200) << reply.body.constData();
        EXPECT_EQ(connectedOf(QString::fromLatin1(c.group)), c.connected);
    }
    EXPECT_EQ(arrayOf(get(QStringLiteral("/api/v1/groups"))).size(), 4);

    // A fresh read of the file holds the same groups.
    TerminalGroups reread(m_dir.path());
    QString error;
    ASSERT_TRUE(reread.load(&error)) << qPrintable(error);
    ASSERT_EQ(reread.groups().size(), 4u);
    EXPECT_EQ(reread.find(QStringLiteral("mixed"))->toJson(), m_engine->terminalGroups().find("mixed")->toJson());

    EXPECT_EQ(request("DELETE", QStringLiteral("/api/v1/groups/one-name")).status, 200);
    EXPECT_EQ(request("DELETE", QStringLiteral("/api/v1/groups/one-name")).status, 404);
    ASSERT_TRUE(reread.load(&error));
    EXPECT_EQ(reread.groups().size(), 3u);
}

TEST_F(ScheduleApi, GroupBroadcastReachesOnlyItsMembers)
{
    startScheduled();
    kvsim::Simulator &terminals = startNamed({"PADARIA-1", "PADARIA-2", "CAIXA-3"});
    ASSERT_EQ(put(QStringLiteral("/api/v1/groups/padaria"), R"({"names":["PADARIA-*"]})").status, 200);

    EXPECT_EQ(post(QStringLiteral("/api/v1/groups/padaria/message"), R"({"lines":[]})").status, 400);
    EXPECT_EQ(post(QStringLiteral("/api/v1/groups/nobody/message"), R"({"lines":["Pão"]})").status, 404);
    const HttpReply reply = post(QStringLiteral("/api/v1/groups/padaria/message"), R"({"lines":["Pão quente"]})");
    ASSERT_EQ(reply.status, 202) << reply.body.constData();
    EXPECT_EQ(objectOf(reply).value(QStringLiteral("jobs")).toArray().size(), 2);
    idle();

    std::map<int, int> texts;
    pumpUntil([&] {
        texts.clear();
        for (const kvsim::PacketEvent &event : terminals.events().events())
            if (event.dir == kvsim::Direction::In && event.command == kTextCommand)
                ++texts[event.terminal];
        return texts.size() >= 2;
    });
    EXPECT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts.count(3), 0u) << "CAIXA-3 is no member";
}

TEST_F(ScheduleApi, BadInputNamesTheFieldAndStoresNothing)
{
    startScheduled();
    ASSERT_EQ(put(QStringLiteral("/api/v1/groups/padaria"), R"({"names":["PADARIA-*"]})").status, 200);
    const QString groupsFile = QDir(m_dir.path()).filePath(QString::fromLatin1(TerminalGroups::kFileName));
    const QString schedulesFile = QDir(m_dir.path()).filePath(QString::fromLatin1(AdvertSchedule::kFileName));
    const QByteArray groupsBefore = fileBytes(groupsFile);

    struct Case
    {
        const char *path;
        QByteArray body;
        const char *field;
    };
    const QByteArray good = R"("group":"padaria","days":["mon"],"from":"06:00","to":"10:00")";
    for (const Case &c : {
             Case{"groups/bad name", R"({"names":["X"]})", "name"},
             Case{"groups/empty", R"({})", "terminals"},
             Case{"groups/x", R"({"terminals":["ks740/x"]})", "terminals[0]"},
             Case{"groups/x", R"({"terminals":["pos/1"]})", "terminals[0]"},
             Case{"groups/x", R"({"names":[""]})", "names[0]"},
             Case{"groups/x", R"({"members":["a"]})", "members"},
             Case{"schedules", R"({"group":"nobody","days":["mon"],"from":"06:00","to":"10:00"})", "group"},
             Case{"schedules", R"({"group":"padaria","days":["mon"],"from":"10:00","to":"10:00"})", "to"},
             Case{"schedules", R"({"group":"padaria","days":["mon"],"from":"11:00","to":"10:00"})", "to"},
             Case{"schedules", R"({"group":"padaria","days":["mon","funday"],"from":"06:00","to":"10:00"})", "days[1]"},
             Case{"schedules", R"({"group":"padaria","days":[],"from":"06:00","to":"10:00"})", "days"},
             Case{"schedules", R"({"group":"padaria","days":["mon"],"from":"6h","to":"10:00"})", "from"},
             Case{"schedules", R"({"group":"padaria","days":["mon"],"from":"06:00","to":"25:00"})", "to"},
             Case{"schedules", "{" + good + R"(,"adverts":{"rows":[{"file":"missing.png"}]}})", "adverts.rows[0].file"},
             Case{"schedules", "{" + good + R"(,"adverts":{"rows":[{"file":"a.png","pause":"x"}]}})",
                  "adverts.rows[0].pause"},
             Case{"schedules", "{" + good + R"(,"adverts":{"list":"summer"}})", "adverts.list"},
             Case{"schedules", "{" + good + R"(,"colour":1})", "colour"},
         }) {
        SCOPED_TRACE(c.body.constData());
        const HttpReply reply = request(QByteArray(c.path).startsWith("groups") ? "PUT" : "POST",
                                        QStringLiteral("/api/v1/") + QString::fromLatin1(c.path), c.body);
        EXPECT_EQ(reply.status, 400);
        EXPECT_TRUE(objectOf(reply)
                        .value(QStringLiteral("error"))
                        .toString()
                        .startsWith(QString::fromLatin1(c.field) + QStringLiteral(": ")))
            << reply.body.constData();
    }
    EXPECT_EQ(fileBytes(groupsFile), groupsBefore);
    EXPECT_FALSE(QFile::exists(schedulesFile));
    EXPECT_TRUE(arrayOf(get(QStringLiteral("/api/v1/schedules"))).isEmpty());

    // A group a schedule uses stays.
    addEntry("{" + good + "}");
    EXPECT_EQ(request("DELETE", QStringLiteral("/api/v1/groups/padaria")).status, 409);
    EXPECT_EQ(fileBytes(groupsFile), groupsBefore);
}

TEST_F(ScheduleApi, ADayOfThreeEntriesOverTwoGroupsSendsEachTerminalItsListAtEachBoundaryAndNothingElse)
{
    startScheduled();
    kvsim::Simulator &terminals = startNamed({"PADARIA-1", "PADARIA-2", "CAIXA-3"});
    ASSERT_EQ(put(QStringLiteral("/api/v1/groups/all"), R"({"names":["*"]})").status, 200);
    ASSERT_EQ(put(QStringLiteral("/api/v1/groups/padaria"), R"({"names":["PADARIA-*"]})").status, 200);
    addEntry(
        R"({"group":"all","days":["mon","tue"],"from":"08:00","to":"20:00","adverts":{"rows":[{"file":"a.png"}]}})");
    addEntry(R"({"group":"padaria","days":["mon"],"from":"06:00","to":"10:00","adverts":{"rows":[{"file":"b.png"}]}})");
    addEntry(R"({"group":"all","days":["mon"],"from":"12:00","to":"14:00","adverts":{"rows":[{"file":"c.png"}]}})");
    idle();
    EXPECT_TRUE(pictures(terminals).empty()) << "nothing is open at 05:00";

    // The more specific group wins over the wider one that starts later (08:00); of two entries of
    // one group the later start wins (12:00).
    struct Step
    {
        int hour;
        Pictures expected;
    };
    const std::vector<Step> steps{
        {6, {{1, {"b.png"}}, {2, {"b.png"}}}},
        {8, {{1, {"b.png"}}, {2, {"b.png"}}, {3, {"a.png"}}}},
        {9, {{1, {"b.png"}}, {2, {"b.png"}}, {3, {"a.png"}}}},
        {10, {{1, {"b.png", "a.png"}}, {2, {"b.png", "a.png"}}, {3, {"a.png"}}}},
        {12, {{1, {"b.png", "a.png", "c.png"}}, {2, {"b.png", "a.png", "c.png"}}, {3, {"a.png", "c.png"}}}},
        {14,
         {{1, {"b.png", "a.png", "c.png", "a.png"}},
          {2, {"b.png", "a.png", "c.png", "a.png"}},
          {3, {"a.png", "c.png", "a.png"}}}},
        {20,
         {{1, {"b.png", "a.png", "c.png", "a.png", "default.png"}},
          {2, {"b.png", "a.png", "c.png", "a.png", "default.png"}},
          {3, {"a.png", "c.png", "a.png", "default.png"}}}},
        {23,
         {{1, {"b.png", "a.png", "c.png", "a.png", "default.png"}},
          {2, {"b.png", "a.png", "c.png", "a.png", "default.png"}},
          {3, {"a.png", "c.png", "a.png", "default.png"}}}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.hour);
        at(monday(step.hour));
        Pictures seen;
        EXPECT_TRUE(pumpUntil([&] { return (seen = pictures(terminals)) == step.expected; }, 5000));
        EXPECT_EQ(seen, step.expected);
        // The minute after a boundary sends nothing more.
        const qint64 settled = jobsSoFar();
        at(monday(step.hour, 1));
        EXPECT_EQ(jobsSoFar(), settled);
    }

    // What the query says for PADARIA-1 at 09:00 on Tuesday: the 08:00 entry, until 20:00.
    m_now = QDateTime(QDate(2026, 12, 15), QTime(9, 0), QTimeZone::utc());
    const QJsonObject query = objectOf(get(QStringLiteral("/api/v1/terminals/ks740/1/schedule")));
    EXPECT_EQ(query[QStringLiteral("entry")][QStringLiteral("from")].toString(), QStringLiteral("08:00"));
    EXPECT_EQ(QDateTime::fromString(query[QStringLiteral("next")][QStringLiteral("at")].toString(), Qt::ISODate),
              QDateTime(QDate(2026, 12, 15), QTime(20, 0), QTimeZone::utc()));
    EXPECT_TRUE(query[QStringLiteral("next")][QStringLiteral("entry")].isNull());
}

TEST_F(ScheduleApi, TerminalsConnectingMidEntryGetItAtOnceAndARestartResendsOnce)
{
    startScheduled();
    kvsim::Simulator &first = startNamed({"PADARIA-1"});
    ASSERT_EQ(put(QStringLiteral("/api/v1/groups/padaria"), R"({"names":["PADARIA-*"]})").status, 200);
    m_now = monday(7);
    // Created while its window is open: it takes effect at once.
    addEntry(R"({"group":"padaria","days":["mon"],"from":"06:00","to":"10:00","adverts":{"rows":[{"file":"b.png"}]}})");
    idle();
    EXPECT_TRUE(pumpUntil([&] { return pictures(first) == Pictures{{1, {"b.png"}}}; }));

    // A new terminal gets it with the next terminal-list rebuild, without a tick of the clock.
    kvsim::Simulator &second = startNamed({"PADARIA-2"});
    EXPECT_TRUE(pumpUntil([&] { return pictures(second) == Pictures{{1, {"b.png"}}}; }));
    idle();

    // A restart mid-entry: the schedule read anew from the data folder sends the list in force once.
    m_engine->advertSchedule().stop();
    const auto restartedSends = [&](const QDateTime &time) {
        AdvertSchedule restarted(*m_engine, m_engine->terminalGroups());
        useClock(restarted);
        m_now = time;
        QString error;
        EXPECT_TRUE(restarted.load(&error)) << qPrintable(error);
        const qint64 before = jobsSoFar();
        restarted.tick();
        restarted.tick();
        idle();
        return jobsSoFar() - before;
    };
    EXPECT_EQ(restartedSends(monday(8)), 2);
    EXPECT_TRUE(pumpUntil([&] { return pictures(first) == Pictures{{1, {"b.png", "b.png"}}}; }));
    // Down across the end of the entry: the terminals get their stored list back once.
    EXPECT_EQ(restartedSends(monday(11)), 2);
    EXPECT_TRUE(pumpUntil([&] { return pictures(first) == Pictures{{1, {"b.png", "b.png", "default.png"}}}; }));
    // And a later restart outside every entry leaves them alone.
    EXPECT_EQ(restartedSends(monday(12)), 0);
}

TEST_F(ScheduleApi, DeletingTheEntryInForceGivesTheStoredListBack)
{
    startScheduled();
    kvsim::Simulator &terminals = startNamed({"PADARIA-1"});
    ASSERT_EQ(put(QStringLiteral("/api/v1/groups/padaria"), R"({"names":["PADARIA-*"]})").status, 200);
    m_now = monday(7);
    const qint64 id = addEntry(
        R"({"group":"padaria","days":["mon"],"from":"06:00","to":"10:00","adverts":{"rows":[{"file":"b.png"}]}})");
    idle();
    EXPECT_EQ(objectOf(get(QStringLiteral("/api/v1/terminals/ks740/1/schedule")))[QStringLiteral("isDefault")], false);

    const QString path = QStringLiteral("/api/v1/schedules/%1").arg(id);
    EXPECT_EQ(request("DELETE", path).status, 200);
    idle();
    EXPECT_TRUE(pumpUntil([&] { return pictures(terminals) == Pictures{{1, {"b.png", "default.png"}}}; }));
    EXPECT_EQ(request("DELETE", path).status, 404);
    EXPECT_TRUE(arrayOf(get(QStringLiteral("/api/v1/schedules"))).isEmpty());
    const QJsonObject query = objectOf(get(QStringLiteral("/api/v1/terminals/ks740/1/schedule")));
    EXPECT_EQ(query[QStringLiteral("isDefault")], true);
    EXPECT_TRUE(query[QStringLiteral("next")].isNull());
    EXPECT_EQ(get(QStringLiteral("/api/v1/terminals/ks740/99/schedule")).status, 404);
}

TEST_F(ScheduleApi, SighupReadsGroupsAndSchedulesAgainAndKeepsThemWhenAFileIsDamaged)
{
    startScheduled();
    kvsim::Simulator &terminals = startNamed({"PADARIA-1"});
    const QDir data(m_dir.path());
    const auto writeFile = [&](const char *name, const QByteArray &bytes) {
        QFile file(data.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    // Files as an operator would copy them in: made through the API, taken away, then put back.
    ASSERT_EQ(put(QStringLiteral("/api/v1/groups/padaria"), R"({"names":["PADARIA-*"]})").status, 200);
    const qint64 id = addEntry(
        R"({"group":"padaria","days":["mon"],"from":"06:00","to":"10:00","adverts":{"rows":[{"file":"b.png"}]}})");
    const QByteArray groups = fileBytes(data.filePath(QLatin1String(TerminalGroups::kFileName)));
    const QByteArray schedules = fileBytes(data.filePath(QLatin1String(AdvertSchedule::kFileName)));
    ASSERT_EQ(request("DELETE", QStringLiteral("/api/v1/schedules/%1").arg(id)).status, 200);
    ASSERT_EQ(request("DELETE", QStringLiteral("/api/v1/groups/padaria")).status, 200);
    m_now = monday(7);
    writeFile(TerminalGroups::kFileName, groups);
    writeFile(AdvertSchedule::kFileName, schedules);
    m_engine->reloadConfiguration();
    idle();
    EXPECT_TRUE(pumpUntil([&] { return pictures(terminals) == Pictures{{1, {"b.png"}}}; }));
    EXPECT_EQ(arrayOf(get(QStringLiteral("/api/v1/schedules"))).size(), 1);

    for (const char *damaged : {AdvertSchedule::kFileName, TerminalGroups::kFileName}) {
        writeFile(damaged, "[{\"not json");
        m_engine->reloadConfiguration();
        at(monday(8));
        EXPECT_EQ(arrayOf(get(QStringLiteral("/api/v1/schedules"))).size(), 1) << damaged;
        EXPECT_EQ(get(QStringLiteral("/api/v1/groups/padaria")).status, 200) << damaged;
        EXPECT_EQ(objectOf(get(QStringLiteral("/api/v1/terminals/ks740/1/schedule")))[QStringLiteral("isDefault")],
                  false)
            << damaged;
    }
    EXPECT_EQ(pictures(terminals), (Pictures{{1, {"b.png"}}})) << "what is in force is not sent again";
    EXPECT_TRUE(pumpUntil([&] {
        return get(QStringLiteral("/api/v1/log?after=0")).body.count("the groups and schedules in force are kept") == 2;
    }));
}

TEST_F(ScheduleApi, AFailedSendIsRetriedWithBackOff)
{
    startScheduled();
    kvsim::Simulator &terminals = startNamed({"PADARIA-1"});
    ASSERT_EQ(put(QStringLiteral("/api/v1/groups/padaria"), R"({"names":["PADARIA-*"]})").status, 200);
    addEntry(R"({"group":"padaria","days":["mon"],"from":"06:00","to":"10:00","adverts":{"rows":[{"file":"b.png"}]}})");
    // The picture is gone by the time the boundary comes: the send is refused, then retried.
    ASSERT_TRUE(QFile::remove(QDir(m_dir.path()).filePath(QStringLiteral("Images/b.png"))));
    const qint64 before = jobsSoFar();
    at(monday(6));
    at(monday(6, 0).addSecs(AdvertSchedule::kFirstRetrySeconds - 1));
    EXPECT_EQ(jobsSoFar(), before) << "no job while refused";
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(QDir(m_dir.path()).filePath(QStringLiteral("Images/b.png"))));
    at(monday(6, 0).addSecs(AdvertSchedule::kFirstRetrySeconds));
    EXPECT_TRUE(pumpUntil([&] { return pictures(terminals) == Pictures{{1, {"b.png"}}}; }));
    EXPECT_TRUE(pumpUntil(
        [&] { return get(QStringLiteral("/api/v1/log?after=0")).body.contains("Scheduled adverts for ks740/"); }));
}

TEST(AdvertScheduleClock, WallClockTimesFollowTheZoneAcrossADaylightSavingChange)
{
    // Lisbon moves from UTC+0 to UTC+1 at 01:00 UTC on Sunday 29 March 2026.
    const QTimeZone lisbon("Europe/Lisbon");
    ASSERT_TRUE(lisbon.isValid());
    QTemporaryDir dir;
    Ks740Library ks740;
    Engine engine(Engine::Options{dir.path(), 1}, ks740, nullptr);
    TerminalGroups &groups = engine.terminalGroups();
    QString error;
    TerminalGroup all;
    all.name = QStringLiteral("all");
    all.names = QStringList{QStringLiteral("*")};
    ASSERT_TRUE(groups.put(all, &error)) << qPrintable(error);
    AdvertSchedule &schedule = engine.advertSchedule();
    schedule.setTimeZone(lisbon);
    const auto entryOf = [](const char *from, const char *to) {
        ScheduleEntry entry;
        entry.group = QStringLiteral("all");
        entry.days = 1 << 6; // Sunday
        entry.from = QTime::fromString(QString::fromLatin1(from), u"HH:mm");
        entry.to = QTime::fromString(QString::fromLatin1(to), u"HH:mm");
        return entry;
    };
    const qint64 night = schedule.add(entryOf("00:30", "01:30"), &error);
    const qint64 morning = schedule.add(entryOf("06:00", "10:00"), &error);
    ASSERT_GT(morning, 0) << qPrintable(error);

    const JobTerminal terminal{JobTerminal::Library::Ks740, 1};
    const auto utc = [](int hour, int minute) {
        return QDateTime(QDate(2026, 3, 29), QTime(hour, minute), QTimeZone::utc());
    };
    struct Case
    {
        QDateTime at;
        qint64 entry;
        QDateTime next;
    };
    for (const Case &c : {Case{utc(0, 45), night, utc(1, 0)},  // 01:30 never comes: the entry ends at the jump
                          Case{utc(1, 0), 0, utc(5, 0)},       // 02:00 local
                          Case{utc(4, 59), 0, utc(5, 0)},      // 05:59 local
                          Case{utc(5, 0), morning, utc(9, 0)}, // 06:00 local, summer time
                          Case{utc(9, 0), 0, utc(23, 30).addDays(6)}}) {
        SCOPED_TRACE(c.at.toString(Qt::ISODate).toStdString());
        const AdvertSchedule::InForce inForce = schedule.inForce(terminal, QStringLiteral("T"), c.at);
        EXPECT_EQ(inForce.entry ? inForce.entry->id : 0, c.entry);
        EXPECT_EQ(inForce.nextChange.toUTC(), c.next);
    }
}
} // namespace

namespace {
// Proof of what was shown, on the embedded SQLite file and on the PostgreSQL cluster.
class ShownProof : public ScheduleApi, public ::testing::WithParamInterface<const char *>
{
protected:
    void TearDown() override
    {
        ScheduleApi::TearDown();
        if (m_check.isValid()) {
            if (m_isPostgres)
                QSqlQuery(m_check).exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(shownTable()));
            m_check.close();
            m_check = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("shown-check"));
        }
    }

    // The general database of the test; false when it cannot be had.
    void useGeneralDatabase()
    {
        m_isPostgres = std::string(GetParam()) == "PostgreSQL";
        m_logTable = m_isPostgres ? QStringLiteral("log_%1").arg(QCoreApplication::applicationPid())
                                  : QStringLiteral("log");
        QFile aliases(QDir(m_dir.path()).filePath(QStringLiteral("aliases.ini")));
        ASSERT_TRUE(aliases.open(QIODevice::WriteOnly));
        if (m_isPostgres) {
            const QByteArray port = qgetenv("VARNEL_PG_PORT");
            ASSERT_FALSE(port.isEmpty()) << "no PostgreSQL cluster: run through scripts/test, or "
                                            "eval \"$(scripts/pg-cluster start /tmp/pg)\" first";
            aliases.write("[ShopPg]\ndriver=QPSQL\nhost=" + qgetenv("VARNEL_PG_HOST") + "\nport=" + port
                          + "\ndatabase=" + qgetenv("VARNEL_PG_DATABASE") + "\n");
            m_check = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("shown-check"));
            m_check.setHostName(QString::fromLocal8Bit(qgetenv("VARNEL_PG_HOST")));
            m_check.setPort(port.toInt());
            m_check.setDatabaseName(QString::fromLocal8Bit(qgetenv("VARNEL_PG_DATABASE")));
            m_check.setUserName(QString::fromLocal8Bit(qgetenv("VARNEL_PG_USER")));
            m_check.setPassword(QString::fromLocal8Bit(qgetenv("VARNEL_PG_PASSWORD")));
        } else {
            aliases.write("[TestDB]\ndriver=QSQLITE\ndatabase=BD/test.db\n");
            m_check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("shown-check"));
            m_check.setDatabaseName(QDir(m_dir.path()).filePath(QStringLiteral("BD/test.db")));
        }
        ASSERT_TRUE(m_check.open()) << qPrintable(m_check.lastError().text());
        QSqlQuery(m_check).exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(shownTable()));
        if (!m_isPostgres) {
            ASSERT_TRUE(QSqlQuery(m_check).exec(QStringLiteral("CREATE TABLE unrelated (x INTEGER)")));
        }
    }

    void settingsForGeneralDatabase()
    {
        m_engine->dataSources().reload();
        Settings &settings = m_engine->settings();
        settings.Alias = m_isPostgres ? QStringLiteral("ShopPg") : QStringLiteral("TestDB");
        settings.TbLog = m_logTable;
        if (m_isPostgres) {
            settings.User = QString::fromLocal8Bit(qgetenv("VARNEL_PG_USER"));
            settings.Password = QString::fromLocal8Bit(qgetenv("VARNEL_PG_PASSWORD"));
        }
    }

    QString shownTable() const { return m_logTable + QStringLiteral("_shown"); }

    // The index each terminal's last list before a report's span is looked up in.
    bool hasTerminalIndex()
    {
        QSqlQuery query(m_check);
        query.prepare(m_isPostgres ? QStringLiteral("SELECT indexdef FROM pg_indexes WHERE indexname = ?")
                                   : QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?"));
        query.bindValue(0, shownTable() + QStringLiteral("_terminal_at"));
        return query.exec() && query.next()
               && query.value(0).toString().contains(QLatin1String("terminal"), Qt::CaseInsensitive);
    }

    bool m_isPostgres = false;
    QString m_logTable;
    QSqlDatabase m_check;
};
} // namespace

TEST_P(ShownProof, ReportCountsEqualWhatTheTerminalsReceived)
{
    useGeneralDatabase();
    startScheduled();
    settingsForGeneralDatabase();
    kvsim::Simulator &terminals = startNamed({"PADARIA-1", "CAIXA-2"});
    ASSERT_EQ(put(QStringLiteral("/api/v1/groups/all"), R"({"names":["*"]})").status, 200);
    ASSERT_EQ(put(QStringLiteral("/api/v1/groups/padaria"), R"({"names":["PADARIA-*"]})").status, 200);
    addEntry(R"({"group":"all","days":["mon"],"from":"08:00","to":"20:00",
                 "adverts":{"rows":[{"file":"a.png"},{"file":"c.png"}]}})");
    addEntry(R"({"group":"padaria","days":["mon"],"from":"06:00","to":"10:00","adverts":{"rows":[{"file":"b.png"}]}})");
    for (const int hour : {6, 8, 10, 20})
        at(monday(hour));
    const Pictures expected{{1, {"b.png", "a.png", "c.png", "default.png"}}, {2, {"a.png", "c.png", "default.png"}}};
    EXPECT_TRUE(pumpUntil([&] { return pictures(terminals) == expected; }, 5000));
    at(monday(20, 1)); // the last sends' ends are noticed

    // What kvsim received, per terminal name and picture.
    const std::map<int, QString> names{{1, "PADARIA-1"}, {2, "CAIXA-2"}};
    std::map<std::pair<QString, QString>, qint64> received, reported;
    for (const auto &[terminal, files] : pictures(terminals))
        for (const std::string &file : files)
            ++received[{names.at(terminal), QString::fromStdString(file)}];
    const HttpReply report = get(QStringLiteral("/api/v1/reports/shown?from=2026-12-14&to=2026-12-14"));
    ASSERT_EQ(report.status, 200) << report.body.constData();
    EXPECT_TRUE(hasTerminalIndex()) << "made with the table";
    for (const QJsonValue &row : objectOf(report).value(QStringLiteral("rows")).toArray()) {
        EXPECT_EQ(row[QStringLiteral("day")].toString(), QStringLiteral("2026-12-14"));
        EXPECT_EQ(row[QStringLiteral("kind")].toString(), QStringLiteral("list"));
        reported[{row[QStringLiteral("name")].toString(), row[QStringLiteral("item")].toString()}] +=
            row[QStringLiteral("times")].toInteger();
    }
    EXPECT_EQ(reported, received);

    const QJsonArray bakery =
        objectOf(get(QStringLiteral("/api/v1/reports/shown?from=2026-12-14&to=2026-12-14&group=padaria")))
            .value(QStringLiteral("rows"))
            .toArray();
    EXPECT_EQ(bakery.size(), 4) << "b, a, c and default on PADARIA-1 only";
    for (const QJsonValue &row : bakery)
        EXPECT_EQ(row[QStringLiteral("name")].toString(), QStringLiteral("PADARIA-1"));
    EXPECT_TRUE(objectOf(get(QStringLiteral("/api/v1/reports/shown?from=2026-12-15&to=2026-12-20")))
                    .value(QStringLiteral("rows"))
                    .toArray()
                    .isEmpty());
    const HttpReply csv = get(QStringLiteral("/api/v1/reports/shown?from=2026-12-14&to=2026-12-14&format=csv"));
    EXPECT_TRUE(csv.contentType.startsWith("text/csv"));
    EXPECT_EQ(csv.body.count("\r\n"), 1 + static_cast<qsizetype>(received.size()));
    const HttpReply sheet = get(QStringLiteral("/api/v1/reports/shown?from=2026-12-14&to=2026-12-14&format=xlsx"));
    EXPECT_EQ(sheet.status, 200) << sheet.body.left(200).constData();
    EXPECT_TRUE(sheet.contentType.startsWith("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"));
    EXPECT_TRUE(sheet.body.startsWith("PK\x03\x04")) << "a zip workbook";
    for (const char *query : {"from=2026-12-14", "from=14-12-2026&to=2026-12-14", "from=2026-12-15&to=2026-12-14",
                              "from=2026-12-14&to=2026-12-14&group=nobody", "from=2026-12-14&to=2026-12-14&format=xml"})
        EXPECT_EQ(get(QStringLiteral("/api/v1/reports/shown?") + QLatin1String(query)).status, 400) << query;
}

INSTANTIATE_TEST_SUITE_P(Sources, ShownProof, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto &info) { return std::string(info.param); });

TEST_P(ShownProof, ListsSentByHandAndWhatVarnelPaintsAreRecordedOnceDone)
{
    QFile prices(QDir(m_dir.path()).filePath(QString::fromLatin1(TxtTable::kProductFile)));
    ASSERT_TRUE(prices.open(QIODevice::WriteOnly));
    prices.write("7891000100103|Arroz|21.90|20|60|RED|30|160|GREEN|WHITE|||c.png|\r\n");
    prices.close();
    useGeneralDatabase();
    startScheduled();
    settingsForGeneralDatabase();
    m_engine->settings().DataBaseProdType = 1;
    ASSERT_TRUE(m_engine->loadTxtTable(m_engine->productTable(), TxtTable::kProductFile, true));
    m_engine->publishSettings();
    ProductAnswers::Timings timings;
    timings.advertWaitMs = 50;
    timings.settleMs = 0;
    m_engine->productAnswers().setTimings(timings);
    kvsim::Simulator &terminals = startNamed({"CAIXA-1"});

    const QString terminal = QStringLiteral("/api/v1/terminals/ks740/1/");
    EXPECT_EQ(post(terminal + "adverts", R"({"rows":[{"file":"a.png","pause":5,"loop":3},{"file":"b.png"}]})").status,
              202);
    idle();
    EXPECT_EQ(post(terminal + "adverts", R"({"rows":[{"file":"missing.png"}]})").status, 400);
    EXPECT_EQ(post(terminal + "preimages", R"({"files":["default.png"]})").status, 202);
    idle();
    EXPECT_EQ(post(terminal + "message", R"({"lines":["Pão quente"]})").status, 202);
    idle();
    EXPECT_EQ(post(terminal + "image", R"({"file":"b.png"})").status, 202);
    idle();
    terminals.scan(1, "7891000100103"); // answered, then its advert c.png painted

    // kind, item, source -> times
    using Shown = std::map<std::tuple<QString, QString, QString>, qint64>;
    const Shown expected{{{"list", "a.png", "hand"}, 1},       {{"list", "b.png", "hand"}, 1},
                         {{"preimage", "default.png", "hand"}, 1}, {{"message", "Pão quente", "hand"}, 1},
                         {{"image", "image", "hand"}, 1},      {{"advert", "c.png", "answer"}, 1}};
    Shown reported;
    EXPECT_TRUE(pumpUntil(
        [&] {
            reported.clear();
            m_engine->advertSchedule().shownLog()->flush();
            QSqlQuery rows(m_check);
            rows.exec(QStringLiteral("SELECT kind, item, source, terminal, name, result FROM %1").arg(shownTable()));
            while (rows.next()) {
                EXPECT_EQ(rows.value(3).toString(), QStringLiteral("ks740/1"));
                EXPECT_EQ(rows.value(4).toString(), QStringLiteral("CAIXA-1"));
                EXPECT_EQ(rows.value(5).toString(), QStringLiteral("done"));
                ++reported[{rows.value(0).toString(), rows.value(1).toString(), rows.value(2).toString()}];
            }
            return reported == expected;
        },
        5000));
    EXPECT_EQ(reported, expected);
    const HttpReply report = get(QStringLiteral("/api/v1/reports/shown?from=2026-12-14&to=2026-12-14"));
    EXPECT_EQ(objectOf(report).value(QStringLiteral("rows")).toArray().size(), static_cast<qsizetype>(expected.size()))
        << report.body.constData();
}

TEST_P(ShownProof, HoursInForceAndEstimatedPlaysFollowTheListsPausesAndLoopsUntilTheTerminalLeaves)
{
    useGeneralDatabase();
    // A table of the first version, without the pause and loop columns: they are added.
    ASSERT_TRUE(QSqlQuery(m_check).exec(
        QStringLiteral("CREATE TABLE %1 (shown_at VARCHAR(64), terminal VARCHAR(64), name VARCHAR(64), "
                       "kind VARCHAR(64), item VARCHAR(255), source VARCHAR(64), result VARCHAR(64))")
            .arg(shownTable())));
    startScheduled(); // the stored list: default.png, pause 5, loop 3
    settingsForGeneralDatabase();
    kvsim::Simulator &terminals = startNamed({"CAIXA-1"});
    ASSERT_EQ(put(QStringLiteral("/api/v1/groups/all"), R"({"names":["*"]})").status, 200);
    addEntry(R"({"group":"all","days":["mon"],"from":"08:00","to":"20:00","adverts":{"rows":[
                 {"file":"a.png","pause":5,"loop":3},{"file":"c.png","pause":10,"loop":1}]}})");
    at(monday(8));
    at(monday(20));
    at(monday(20, 1)); // the last send's end is noticed
    m_now = monday(22); // the terminal leaves; the list rebuilt notices it
    terminals.stop();
    ASSERT_TRUE(pumpUntil([&] {
        m_engine->refreshTerminalList();
        return m_engine->terminalList().rows().empty();
    }));

    struct Expected
    {
        const char *item;
        double hours;
        double plays;
    };
    // One loop of the entry's list is 5 x 3 + 10 x 1 = 25 s; of the stored list 15 s.
    const std::vector<Expected> expected{{"a.png", 12, 12 * 3600 / 25.0 * 3},
                                         {"c.png", 12, 12 * 3600 / 25.0},
                                         {"default.png", 2, 2 * 3600 / 15.0 * 3}};
    m_now = monday(23);
    const QJsonArray rows = objectOf(get(QStringLiteral("/api/v1/reports/shown?from=2026-12-14&to=2026-12-15")))
                                .value(QStringLiteral("rows"))
                                .toArray();
    ASSERT_EQ(rows.size(), static_cast<qsizetype>(expected.size())) << QJsonDocument(rows).toJson().constData();
    EXPECT_TRUE(hasTerminalIndex()) << "added to the table of the first version";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const QJsonValue row = rows[static_cast<qsizetype>(i)];
        EXPECT_EQ(row[QStringLiteral("day")].toString(), QStringLiteral("2026-12-14"));
        EXPECT_EQ(row[QStringLiteral("item")].toString(), QLatin1String(expected[i].item));
        EXPECT_EQ(row[QStringLiteral("times")].toInteger(), 1);
        EXPECT_NEAR(row[QStringLiteral("hoursInForce")].toDouble(), expected[i].hours, 0.01) << expected[i].item;
        EXPECT_NEAR(row[QStringLiteral("estimatedPlays")].toDouble(), expected[i].plays, 1) << expected[i].item;
    }

    // A list without pauses is in force all the same, with no estimate; it runs on into the next day
    // up to now.
    kvsim::Simulator &again = startNamed({"CAIXA-1"});
    (void)again;
    m_now = QDateTime(QDate(2026, 12, 15), QTime(6, 0), QTimeZone::utc());
    ASSERT_EQ(post(QStringLiteral("/api/v1/terminals/ks740/1/adverts"), R"({"rows":[{"file":"b.png"}]})").status, 202);
    idle();
    // The send's row is stamped when the engine takes it from the finished job: wait for the row
    // itself before the clock moves on.
    ASSERT_TRUE(pumpUntil([&] {
        m_engine->advertSchedule().shownLog()->flush();
        QSqlQuery row(m_check);
        return row.exec(QStringLiteral("SELECT 1 FROM %1 WHERE item = 'b.png'").arg(shownTable())) && row.next();
    }));
    m_now = QDateTime(QDate(2026, 12, 15), QTime(9, 0), QTimeZone::utc());
    const QJsonArray next = objectOf(get(QStringLiteral("/api/v1/reports/shown?from=2026-12-15&to=2026-12-15")))
                                .value(QStringLiteral("rows"))
                                .toArray();
    ASSERT_EQ(next.size(), 1) << QJsonDocument(next).toJson().constData();
    EXPECT_EQ(next[0][QStringLiteral("item")].toString(), QStringLiteral("b.png"));
    EXPECT_NEAR(next[0][QStringLiteral("hoursInForce")].toDouble(), 3, 0.01);
    EXPECT_TRUE(next[0][QStringLiteral("estimatedPlays")].isNull());
}

TEST_P(ShownProof, TheApiAnswersWhileAShownReportIsRead)
{
    useGeneralDatabase();
    startScheduled();
    settingsForGeneralDatabase();
    // Every worker held at the gate: the report's read waits there, and the API still answers.
    testsupport::Gate gate;
    qint64 lastBlocker = 0;
    for (int i = 0; i < JobRunner::kDefaultWorkers; ++i) {
        JobSpec spec;
        spec.action = QStringLiteral("block");
        spec.work = [&gate](JobContext &) {
            gate.wait();
            return JobOutcome{};
        };
        lastBlocker = m_engine->jobs().submit(std::move(spec));
    }
    RawClient report(m_api->port());
    report.socket.write("GET /api/v1/reports/shown?from=2026-12-14&to=2026-12-14 HTTP/1.1\r\nHost: x\r\n"
                        "Authorization: Bearer " + m_token + "\r\n\r\n");
    ASSERT_TRUE(pumpUntil([&] {
        const std::optional<JobSnapshot> read = m_engine->jobs().snapshot(lastBlocker + 1);
        return read && read->action == QLatin1String("report");
    })) << "the report is read by a job";

    const HttpReply version = get(QStringLiteral("/api/v1/version"));
    EXPECT_EQ(version.status, 200) << version.body.constData();
    EXPECT_TRUE(report.answer.isEmpty()) << report.answer.constData();

    gate.open();
    ASSERT_TRUE(pumpUntil([&] { return isWholeResponse(report.answer); })) << report.answer.constData();
    EXPECT_TRUE(report.answer.startsWith("HTTP/1.1 200")) << report.answer.constData();
    EXPECT_TRUE(report.answer.contains("\"rows\":[]")) << report.answer.constData();
}

TEST_P(ShownProof, EachTerminalsLastListBeforeTheSpanIsInForceUntilItLeaves)
{
    useGeneralDatabase();
    startScheduled();
    settingsForGeneralDatabase();
    // The first report makes the table.
    ASSERT_EQ(get(QStringLiteral("/api/v1/reports/shown?from=2026-12-01&to=2026-12-01")).status, 200);
    struct Sent
    {
        const char *at, *terminal, *kind, *item, *result;
    };
    // Only the last done list or departure of each terminal before the span counts.
    const std::vector<Sent> sent{
        {"2026-12-10 08:00:00", "ks740/1", "list", "a.png", "done"},
        {"2026-12-12 09:00:00", "ks740/1", "list", "b.png", "done"},
        {"2026-12-13 10:00:00", "ks740/1", "image", "x.png", "done"}, // not a list: b.png stays
        {"2026-12-11 08:00:00", "ks740/2", "list", "c.png", "done"},
        {"2026-12-12 08:00:00", "ks740/2", "left", "", "done"}, // gone: nothing in force
        {"2026-12-09 08:00:00", "ks740/3", "list", "e.png", "done"},
        {"2026-12-13 08:00:00", "ks740/3", "list", "d.png", "failed"}, // never shown: e.png stays
    };
    for (const Sent &row : sent) {
        QSqlQuery insert(m_check);
        insert.prepare(QStringLiteral("INSERT INTO %1 (shown_at, terminal, name, kind, item, source, result) "
                                      "VALUES (?, ?, 'CAIXA', ?, ?, 'hand', ?)")
                           .arg(shownTable()));
        for (const char *value : {row.at, row.terminal, row.kind, row.item, row.result})
            insert.addBindValue(QString::fromLatin1(value));
        ASSERT_TRUE(insert.exec()) << qPrintable(insert.lastError().text());
    }
    m_now = monday(12);
    const QJsonArray rows = objectOf(get(QStringLiteral("/api/v1/reports/shown?from=2026-12-14&to=2026-12-14")))
                                .value(QStringLiteral("rows"))
                                .toArray();
    ASSERT_EQ(rows.size(), 2) << QJsonDocument(rows).toJson().constData();
    const std::vector<std::pair<QString, QString>> expected{{"ks740/1", "b.png"}, {"ks740/3", "e.png"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const QJsonValue row = rows[static_cast<qsizetype>(i)];
        EXPECT_EQ(row[QStringLiteral("terminal")].toString(), expected[i].first);
        EXPECT_EQ(row[QStringLiteral("item")].toString(), expected[i].second);
        EXPECT_EQ(row[QStringLiteral("times")].toInt(), 0);
        EXPECT_NEAR(row[QStringLiteral("hoursInForce")].toDouble(), 12, 0.01);
    }
}
