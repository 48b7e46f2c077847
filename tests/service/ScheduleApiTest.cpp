// Terminal groups and advert lists scheduled by time of day, over the API with kvsim terminals and
// a fake clock: what each terminal receives at each boundary, on connecting, after a restart, the
// refusals that store nothing, and KV760-M playlists as an entry's content.
#include "ScheduleFixture.h"

using namespace scheduletest;

namespace {

TEST_F(ScheduleApi, GroupsNameTerminalsByIdNameAndPatternAndAreKeptInTheDataFolder)
{
    // The clock starts at 05:00 on the fixture's Monday, before any entry in these tests opens.
    startScheduled();
    startNamed({"PADARIA-1", "PADARIA-2", "CAIXA-3"});
    // A group member by id uses the engine's terminal id in the form "ks740/<id>", so it is read
    // from the terminal list by name rather than taken from the kvsim number.
    QString caixa;
    for (const QJsonValue &row : arrayOf(get(QStringLiteral("/api/v1/terminals"))))
        if (row[QStringLiteral("name")].toString() == QLatin1String("CAIXA-3"))
            caixa = QStringLiteral("ks740/%1").arg(row[QStringLiteral("id")].toInt());
    ASSERT_FALSE(caixa.isEmpty());

    // Counts the names in the group's "connected" array, which holds only members that are
    // connected now.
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
    // Expected counts: "PADARIA-*" matches two of the three names; "mixed" gets 2 from CAIXA-3 by
    // id plus PADARIA-1 by name, because no started terminal answers to "ks710mgr/9".
    for (const Case &c :
         {Case{"padaria", R"({"names":["PADARIA-*"]})", 2}, Case{"one-name", R"({"names":["PADARIA-2"]})", 1},
          Case{"by-id", QStringLiteral(R"({"terminals":["%1"]})").arg(caixa).toUtf8(), 1},
          Case{"mixed",
               QStringLiteral(R"({"terminals":["%1","ks710mgr/9"],"names":["PADARIA-1"]})").arg(caixa).toUtf8(), 2}}) {
        SCOPED_TRACE(c.group);
        // PUT creates the group under the path's name; the 200 is asserted before the count so
        // that a refusal shows the reply body.
        const HttpReply reply = put(QStringLiteral("/api/v1/groups/") + c.group, c.body);
        ASSERT_EQ(reply.status, 200) << reply.body.constData();
        EXPECT_EQ(connectedOf(QString::fromLatin1(c.group)), c.connected);
    }
    // All four groups put above are listed, none replacing another.
    EXPECT_EQ(arrayOf(get(QStringLiteral("/api/v1/groups"))).size(), 4);

    // A fresh read of the file holds the same groups.
    TerminalGroups reread(m_dir.path());
    // A second TerminalGroups reads the same data folder, which proves the groups were written out
    // and not only held by the engine.
    QString error;
    ASSERT_TRUE(reread.load(&error)) << qPrintable(error);
    ASSERT_EQ(reread.groups().size(), 4u);
    // The round trip keeps the mixed group's terminals and names alike, compared as JSON.
    EXPECT_EQ(reread.find(QStringLiteral("mixed"))->toJson(), m_engine->terminalGroups().find("mixed")->toJson());

    EXPECT_EQ(request("DELETE", QStringLiteral("/api/v1/groups/one-name")).status, 200);
    // The second delete finds nothing, so a repeated DELETE is refused with 404 rather than
    // accepted twice.
    EXPECT_EQ(request("DELETE", QStringLiteral("/api/v1/groups/one-name")).status, 404);
    // Loading the same object again picks up the file the delete rewrote: four groups become
    // three.
    ASSERT_TRUE(reread.load(&error));
    EXPECT_EQ(reread.groups().size(), 3u);
}

TEST_F(ScheduleApi, GroupBroadcastReachesOnlyItsMembers)
{
    startScheduled();
    // Started after the service, so the group below matches terminals the engine already lists.
    kvsim::Simulator &terminals = startNamed({"PADARIA-1", "PADARIA-2", "CAIXA-3"});
    ASSERT_EQ(put(QStringLiteral("/api/v1/groups/padaria"), R"({"names":["PADARIA-*"]})").status, 200);

    // An empty "lines" array is refused with 400 before any job is made.
    EXPECT_EQ(post(QStringLiteral("/api/v1/groups/padaria/message"), R"({"lines":[]})").status, 400);
    // An unknown group is 404 even when its body is valid.
    EXPECT_EQ(post(QStringLiteral("/api/v1/groups/nobody/message"), R"({"lines":["Pão"]})").status, 404);
    const HttpReply reply = post(QStringLiteral("/api/v1/groups/padaria/message"), R"({"lines":["Pão quente"]})");
    ASSERT_EQ(reply.status, 202) << reply.body.constData();
    // One job per member: the pattern matches PADARIA-1 and PADARIA-2, hence 2.
    EXPECT_EQ(objectOf(reply).value(QStringLiteral("jobs")).toArray().size(), 2);
    idle();

    std::map<int, int> texts;
    // Text commands are counted from each terminal's inbound events until two terminals have one,
    // or pumpUntil gives up.
    pumpUntil([&] {
        texts.clear();
        for (const kvsim::PacketEvent &event : terminals.events().events())
            if (event.dir == kvsim::Direction::In && event.command == kTextCommand)
                ++texts[event.terminal];
        return texts.size() >= 2;
    });
    EXPECT_EQ(texts.size(), 2u);
    // kvsim numbers follow the order of names given to startNamed, so terminal 3 is CAIXA-3.
    EXPECT_EQ(texts.count(3), 0u) << "CAIXA-3 is no member";
}

TEST_F(ScheduleApi, BadInputNamesTheFieldAndStoresNothing)
{
    // One good group is stored first so that each refusal can be checked against existing bytes.
    startScheduled();
    ASSERT_EQ(put(QStringLiteral("/api/v1/groups/padaria"), R"({"names":["PADARIA-*"]})").status, 200);
    const QString groupsFile = QDir(m_dir.path()).filePath(QString::fromLatin1(TerminalGroups::kFileName));
    const QString schedulesFile = QDir(m_dir.path()).filePath(QString::fromLatin1(AdvertSchedule::kFileName));
    // Snapshot of the groups file; no refused request below may change it.
    const QByteArray groupsBefore = fileBytes(groupsFile);

    struct Case
    {
        const char *path;
        QByteArray body;
        const char *field;
    };
    // Valid schedule fields, so each case built from them fails only on the field it adds.
    const QByteArray good = R"("group":"padaria","days":["mon"],"from":"06:00","to":"10:00")";
    for (const Case &c : {
             // The group name comes from the path, and one with a space is refused under "name".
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
        // Group paths take PUT and schedule paths take POST, matching the routes used elsewhere in
        // these tests.
        const HttpReply reply = request(QByteArray(c.path).startsWith("groups") ? "PUT" : "POST",
                                        QStringLiteral("/api/v1/") + QString::fromLatin1(c.path), c.body);
        EXPECT_EQ(reply.status, 400);
        // The error must name the field as a "<field>: " prefix, with array indexes and dotted
        // paths such as "adverts.rows[0].file".
        EXPECT_TRUE(objectOf(reply)
                        .value(QStringLiteral("error"))
                        .toString()
                        .startsWith(QString::fromLatin1(c.field) + QStringLiteral(": ")))
            << reply.body.constData();
    }
    EXPECT_EQ(fileBytes(groupsFile), groupsBefore);
    // No schedule was ever accepted, so the schedules file was never created.
    EXPECT_FALSE(QFile::exists(schedulesFile));
    EXPECT_TRUE(arrayOf(get(QStringLiteral("/api/v1/schedules"))).isEmpty());

    // A group a schedule uses stays.
    addEntry("{" + good + "}");
    // Deleting a group that an entry names is refused with 409, and the groups file stays as it
    // was.
    EXPECT_EQ(request("DELETE", QStringLiteral("/api/v1/groups/padaria")).status, 409);
    EXPECT_EQ(fileBytes(groupsFile), groupsBefore);
}

TEST_F(ScheduleApi, ADayOfThreeEntriesOverTwoGroupsSendsEachTerminalItsListAtEachBoundaryAndNothingElse)
{
    startScheduled();
    kvsim::Simulator &terminals = startNamed({"PADARIA-1", "PADARIA-2", "CAIXA-3"});
    // "*" matches every name, so "all" holds all three terminals.
    ASSERT_EQ(put(QStringLiteral("/api/v1/groups/all"), R"({"names":["*"]})").status, 200);
    ASSERT_EQ(put(QStringLiteral("/api/v1/groups/padaria"), R"({"names":["PADARIA-*"]})").status, 200);
    addEntry(
        R"({"group":"all","days":["mon","tue"],"from":"08:00","to":"20:00","adverts":{"rows":[{"file":"a.png"}]}})");
    addEntry(R"({"group":"padaria","days":["mon"],"from":"06:00","to":"10:00","adverts":{"rows":[{"file":"b.png"}]}})");
    addEntry(R"({"group":"all","days":["mon"],"from":"12:00","to":"14:00","adverts":{"rows":[{"file":"c.png"}]}})");
    idle();
    // At the fixture's starting 05:00 no entry has opened yet, so no picture has been sent.
    EXPECT_TRUE(pictures(terminals).empty()) << "nothing is open at 05:00";

    // The more specific group wins over the wider one that starts later (08:00); of two entries of
    // one group the later start wins (12:00).
    struct Step
    {
        int hour;
        Pictures expected;
    };
    // Pictures accumulate over the day: at 10:00 padaria closes and its members fall back to the
    // still-open "all" entry (a.png), at 14:00 c.png ends and a.png returns, and at 20:00 every
    // terminal gets the stored default.png.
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
        // Moves the fake clock to the hour, ticks the schedule once and waits for the jobs.
        at(monday(step.hour));
        Pictures seen;
        // Waits up to 5 seconds for the expected pictures, then checks again so that a mismatch
        // prints both maps.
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
    // A null next entry means that at 20:00 nothing else opens and the stored list returns.
    EXPECT_TRUE(query[QStringLiteral("next")][QStringLiteral("entry")].isNull());
}

TEST_F(ScheduleApi, TerminalsConnectingMidEntryGetItAtOnceAndARestartResendsOnce)
{
    startScheduled();
    kvsim::Simulator &first = startNamed({"PADARIA-1"});
    ASSERT_EQ(put(QStringLiteral("/api/v1/groups/padaria"), R"({"names":["PADARIA-*"]})").status, 200);
    // 07:00 lies inside the 06:00–10:00 window of the entry added next.
    m_now = monday(7);
    // Created while its window is open: it takes effect at once.
    addEntry(R"({"group":"padaria","days":["mon"],"from":"06:00","to":"10:00","adverts":{"rows":[{"file":"b.png"}]}})");
    idle();
    // No at() call here: the add itself sends the list, without a tick.
    EXPECT_TRUE(pumpUntil([&] { return pictures(first) == Pictures{{1, {"b.png"}}}; }));

    // A new terminal gets it with the next terminal-list rebuild, without a tick of the clock.
    kvsim::Simulator &second = startNamed({"PADARIA-2"});
    // Each simulator numbers its own terminals from 1, so PADARIA-2 shows as terminal 1 of
    // `second`.
    EXPECT_TRUE(pumpUntil([&] { return pictures(second) == Pictures{{1, {"b.png"}}}; }));
    idle();

    // A restart mid-entry: the schedule read anew from the data folder sends the list in force once.
    m_engine->advertSchedule().stop();
    // Builds a fresh schedule over the same engine and groups, on the fake clock, loads it from
    // the data folder and ticks twice; the return is the number of jobs created, so a second tick
    // that sent again would show up in the count.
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
    // Two jobs, one per connected terminal, even though both already hold b.png from before the
    // restart.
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
    // While the entry is in force, the terminal's query reports isDefault false.
    EXPECT_EQ(objectOf(get(QStringLiteral("/api/v1/terminals/ks740/1/schedule")))[QStringLiteral("isDefault")], false);

    const QString path = QStringLiteral("/api/v1/schedules/%1").arg(id);
    EXPECT_EQ(request("DELETE", path).status, 200);
    idle();
    // Deleting the open entry sends the stored list at once, with no tick.
    EXPECT_TRUE(pumpUntil([&] { return pictures(terminals) == Pictures{{1, {"b.png", "default.png"}}}; }));
    EXPECT_EQ(request("DELETE", path).status, 404);
    EXPECT_TRUE(arrayOf(get(QStringLiteral("/api/v1/schedules"))).isEmpty());
    const QJsonObject query = objectOf(get(QStringLiteral("/api/v1/terminals/ks740/1/schedule")));
    EXPECT_EQ(query[QStringLiteral("isDefault")], true);
    // With no entries left, no next change is reported.
    EXPECT_TRUE(query[QStringLiteral("next")].isNull());
    // A terminal id the engine does not list is 404.
    EXPECT_EQ(get(QStringLiteral("/api/v1/terminals/ks740/99/schedule")).status, 404);
}

TEST_F(ScheduleApi, SighupReadsGroupsAndSchedulesAgainAndKeepsThemWhenAFileIsDamaged)
{
    startScheduled();
    kvsim::Simulator &terminals = startNamed({"PADARIA-1"});
    const QDir data(m_dir.path());
    // Truncates, so shorter bytes fully replace what was in the file.
    const auto writeFile = [&](const char *name, const QByteArray &bytes) {
        QFile file(data.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    // Files as an operator would copy them in: made through the API, taken away, then put back.
    ASSERT_EQ(put(QStringLiteral("/api/v1/groups/padaria"), R"({"names":["PADARIA-*"]})").status, 200);
    const qint64 id = addEntry(
        R"({"group":"padaria","days":["mon"],"from":"06:00","to":"10:00","adverts":{"rows":[{"file":"b.png"}]}})");
    // Copies of both files as the API wrote them, to be written back by hand below.
    const QByteArray groups = fileBytes(data.filePath(QLatin1String(TerminalGroups::kFileName)));
    const QByteArray schedules = fileBytes(data.filePath(QLatin1String(AdvertSchedule::kFileName)));
    // The schedule goes first, because its group cannot be deleted while the schedule uses it.
    ASSERT_EQ(request("DELETE", QStringLiteral("/api/v1/schedules/%1").arg(id)).status, 200);
    ASSERT_EQ(request("DELETE", QStringLiteral("/api/v1/groups/padaria")).status, 200);
    m_now = monday(7);
    writeFile(TerminalGroups::kFileName, groups);
    writeFile(AdvertSchedule::kFileName, schedules);
    // Reads both files again, as on SIGHUP; the entry open at 07:00 is sent.
    m_engine->reloadConfiguration();
    idle();
    EXPECT_TRUE(pumpUntil([&] { return pictures(terminals) == Pictures{{1, {"b.png"}}}; }));
    EXPECT_EQ(arrayOf(get(QStringLiteral("/api/v1/schedules"))).size(), 1);

    // The schedules file is damaged first, then the groups file while the schedules file is still
    // damaged.
    for (const char *damaged : {AdvertSchedule::kFileName, TerminalGroups::kFileName}) {
        writeFile(damaged, "[{\"not json");
        m_engine->reloadConfiguration();
        // A tick at 08:00 must neither drop the entry nor resend it.
        at(monday(8));
        EXPECT_EQ(arrayOf(get(QStringLiteral("/api/v1/schedules"))).size(), 1) << damaged;
        EXPECT_EQ(get(QStringLiteral("/api/v1/groups/padaria")).status, 200) << damaged;
        EXPECT_EQ(objectOf(get(QStringLiteral("/api/v1/terminals/ks740/1/schedule")))[QStringLiteral("isDefault")],
                  false)
            << damaged;
    }
    // Across both bad reloads and the ticks, b.png was sent only once.
    EXPECT_EQ(pictures(terminals), (Pictures{{1, {"b.png"}}})) << "what is in force is not sent again";
    // One log line per damaged reload, so two in all.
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
    // One second before the first retry is due, the refused send has still made no job.
    at(monday(6, 0).addSecs(AdvertSchedule::kFirstRetrySeconds - 1));
    EXPECT_EQ(jobsSoFar(), before) << "no job while refused";
    // The picture is written again, so the retry at kFirstRetrySeconds can succeed.
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(QDir(m_dir.path()).filePath(QStringLiteral("Images/b.png"))));
    at(monday(6, 0).addSecs(AdvertSchedule::kFirstRetrySeconds));
    EXPECT_TRUE(pumpUntil([&] { return pictures(terminals) == Pictures{{1, {"b.png"}}}; }));
    // The log records the scheduled send for the terminal once it went through.
    EXPECT_TRUE(pumpUntil(
        [&] { return get(QStringLiteral("/api/v1/log?after=0")).body.contains("Scheduled adverts for ks740/"); }));
}

TEST_F(ScheduleApi, APlaylistEntryReachesTheGroupsKv760MTerminalsAsTheirPlaylistJob)
{
    startScheduled();
    kvsim::Simulator &kv740 = startNamed({"CAIXA-1"});
    // One KV760-M terminal, in its own simulator beside the KV740.
    kvsim::Simulator &media = startTerminals(1, 760);
    std::map<int, int> idOf; // model -> id
    // Refreshes until both models are listed; a model is mapped to its engine id, one terminal per
    // model.
    ASSERT_TRUE(pumpUntil([&] {
        m_engine->refreshTerminalList();
        for (const QJsonValue &row : arrayOf(get(QStringLiteral("/api/v1/terminals"))))
            idOf[row[QStringLiteral("model")].toInt()] = row[QStringLiteral("id")].toInt();
        return idOf.size() == 2;
    }));
    const int mediaId = idOf[760];
    ASSERT_EQ(put(QStringLiteral("/api/v1/groups/all"), R"({"names":["*"]})").status, 200);
    // The second item gives "N/A" for time and repeat, which the file below shows as 1 and 1.
    const QByteArray playlist = R"({"entries":[{"media":"promo.jpg","time":10,"repeat":3},)"
                                R"({"media":"INT_MEM\\clip.avi","time":"N/A","repeat":"N/A"}]})";
    // Refused: nothing stored.
    for (const auto &[adverts, field] :
         {std::pair<QByteArray, const char *>{R"({"playlist":{"entries":[]}})", "adverts.playlist.entries"},
          {R"({"playlist":{"entries":[{"media":"a|b.jpg","time":1,"repeat":1}]}})",
           "adverts.playlist.entries[0].media"},
          {R"({"playlist":{"entries":[{"media":"a.jpg","time":true,"repeat":1}]}})",
           "adverts.playlist.entries[0].time"},
          {R"({"playlist":)" + playlist + R"(,"rows":[{"file":"a.png"}]})", "adverts.playlist"}}) {
        const HttpReply refused = post(QStringLiteral("/api/v1/schedules"),
                                       R"({"group":"all","days":["mon"],"from":"08:00","to":"12:00","adverts":)"
                                           + adverts + "}");
        EXPECT_EQ(refused.status, 400) << adverts.constData();
        // Here only the field prefix is checked, not the ": " after it.
        EXPECT_TRUE(objectOf(refused).value(QStringLiteral("error")).toString().startsWith(QLatin1String(field)))
            << refused.body.constData();
    }
    EXPECT_TRUE(arrayOf(get(QStringLiteral("/api/v1/schedules"))).isEmpty());

    // Event count of the KV740 before the entry exists, to show later that it was sent nothing.
    const std::size_t kv740Before = kv740.events().eventCount();
    const qint64 id = addEntry(R"({"group":"all","days":["mon"],"from":"08:00","to":"12:00","adverts":{"playlist":)"
                               + playlist + "}}");
    const QString path = QStringLiteral("/api/v1/terminals/ks740/%1/schedule").arg(mediaId);
    QJsonObject inForce = objectOf(get(path));
    // At 05:00 the entry is not open yet; it shows up only as the next one, with both playlist
    // items.
    EXPECT_TRUE(inForce.value(QStringLiteral("isDefault")).toBool());
    EXPECT_EQ(inForce
                  .value(QStringLiteral("next"))[QStringLiteral("entry")][QStringLiteral("adverts")]
                                                [QStringLiteral("playlist")][QStringLiteral("entries")]
                  .toArray()
                  .size(),
              2)
        << QJsonDocument(inForce).toJson().constData();

    at(monday(8));
    EXPECT_TRUE(pumpUntil([&] {
        // The KV760-M receives the playlist as CONF_DIR/medias.conf; the loop waits until the
        // exact bytes arrive.
        const std::optional<kvsim::Bytes> sent = media.terminal(1).files().get("CONF_DIR/medias.conf");
        return sent
               && QByteArray(reinterpret_cast<const char *>(sent->data()), static_cast<qsizetype>(sent->size()))
                      == "<\r\n|promo.jpg|10|3|\r\n|INT_MEM\\clip.avi|1|1|\r\n>";
    })) << "the playlist the playlist route sends";
    inForce = objectOf(get(path));
    EXPECT_EQ(inForce.value(QStringLiteral("entry"))[QStringLiteral("id")].toInteger(), id);
    // The KV740 is in group "all" too, yet the playlist entry does not apply to it, so it stays on
    // its stored list.
    EXPECT_EQ(objectOf(get(QStringLiteral("/api/v1/terminals/ks740/%1/schedule").arg(idOf[740])))
                  .value(QStringLiteral("isDefault")),
              true)
        << "a playlist is for KV760-M terminals only";
    EXPECT_TRUE(pictures(kv740).empty());
    EXPECT_EQ(kv740.events().eventCount(), kv740Before) << "nothing sent to the KV740";
}
TEST(AdvertScheduleClock, WallClockTimesFollowTheZoneAcrossADaylightSavingChange)
{
    // Lisbon moves from UTC+0 to UTC+1 at 01:00 UTC on Sunday 29 March 2026.
    const QTimeZone lisbon("Europe/Lisbon");
    // Needs the zone database; a missing zone fails here rather than giving wrong times.
    ASSERT_TRUE(lisbon.isValid());
    QTemporaryDir dir;
    Ks740Library ks740;
    // A bare engine with no service or HTTP, enough for groups and the schedule.
    Engine engine(Engine::Options{dir.path(), 1}, ks740, nullptr);
    TerminalGroups &groups = engine.terminalGroups();
    QString error;
    TerminalGroup all;
    all.name = QStringLiteral("all");
    all.names = QStringList{QStringLiteral("*")};
    ASSERT_TRUE(groups.put(all, &error)) << qPrintable(error);
    AdvertSchedule &schedule = engine.advertSchedule();
    // Local times of the entries are read in Lisbon time instead of UTC.
    schedule.setTimeZone(lisbon);
    const auto entryOf = [](const char *from, const char *to) {
        ScheduleEntry entry;
        entry.group = QStringLiteral("all");
        // A single bit, so the entry is for Sunday only.
        entry.days = 1 << 6; // Sunday
        entry.from = QTime::fromString(QString::fromLatin1(from), u"HH:mm");
        entry.to = QTime::fromString(QString::fromLatin1(to), u"HH:mm");
        return entry;
    };
    const qint64 night = schedule.add(entryOf("00:30", "01:30"), &error);
    const qint64 morning = schedule.add(entryOf("06:00", "10:00"), &error);
    // A positive id means the entry was stored; the night entry's id is checked through the cases.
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
    // Example: at 09:00 UTC (10:00 local) the morning entry ends, and the next start is the
    // following Sunday at 00:30 local, still UTC+1, which is 23:30 UTC six days on.
    for (const Case &c : {Case{utc(0, 45), night, utc(1, 0)},  // 01:30 never comes: the entry ends at the jump
                          Case{utc(1, 0), 0, utc(5, 0)},       // 02:00 local
                          Case{utc(4, 59), 0, utc(5, 0)},      // 05:59 local
                          Case{utc(5, 0), morning, utc(9, 0)}, // 06:00 local, summer time
                          Case{utc(9, 0), 0, utc(23, 30).addDays(6)}}) {
        SCOPED_TRACE(c.at.toString(Qt::ISODate).toStdString());
        // Asks the schedule directly, at the case's time, which entry holds for this terminal and
        // when that changes.
        const AdvertSchedule::InForce inForce = schedule.inForce(terminal, QStringLiteral("T"), c.at);
        // No entry in force is shown as id 0.
        EXPECT_EQ(inForce.entry ? inForce.entry->id : 0, c.entry);
        EXPECT_EQ(inForce.nextChange.toUTC(), c.next);
    }
}
} // namespace
