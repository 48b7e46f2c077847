// The proof report over long spans and daylight-saving days, its Cancel, and KV760-M playlists as
// schedule content.
#include "ScheduleFixture.h"

#include <QElapsedTimer>

using namespace scheduletest;

namespace {
const QTimeZone kBerlin("Europe/Berlin");

class ShownReportSpan : public ShownProof
{
protected:
    // The service on the zone's wall clock, its proof table made by a first report.
    void startInZone()
    {
        useGeneralDatabase();
        startScheduled();
        settingsForGeneralDatabase();
        m_engine->advertSchedule().setTimeZone(kBerlin);
        ASSERT_EQ(get(QStringLiteral("/api/v1/reports/shown?from=2026-01-01&to=2026-01-01")).status, 200);
    }

    void insert(const char *at, const char *terminal, const char *kind, const char *item, const char *pause = "")
    {
        QSqlQuery row(m_check);
        row.prepare(QStringLiteral("INSERT INTO %1 (shown_at, terminal, name, kind, item, source, result, pause, loop) "
                                   "VALUES (?, ?, 'CAIXA', ?, ?, 'hand', 'done', ?, '1')")
                        .arg(shownTable()));
        for (const char *value : {at, terminal, kind, item, pause})
            row.addBindValue(QString::fromLatin1(value));
        ASSERT_TRUE(row.exec()) << qPrintable(row.lastError().text());
    }

    // item + day -> hours in force
    std::map<std::pair<QString, QString>, double> hoursOf(const QString &query)
    {
        const HttpReply reply = get(QStringLiteral("/api/v1/reports/shown?") + query);
        EXPECT_EQ(reply.status, 200) << reply.body.constData();
        std::map<std::pair<QString, QString>, double> hours;
        for (const QJsonValue &row : objectOf(reply).value(QStringLiteral("rows")).toArray())
            hours[{row[QStringLiteral("item")].toString(), row[QStringLiteral("day")].toString()}] =
                row[QStringLiteral("hoursInForce")].toDouble();
        return hours;
    }
};

TEST_P(ShownReportSpan, DaysAcrossADaylightSavingChangeHaveTheHoursOfTheLocalZone)
{
    ASSERT_TRUE(kBerlin.isValid());
    startInZone();
    // Berlin skips 02:00-03:00 on Sunday 29 March 2026 and repeats it on Sunday 25 October 2026.
    insert("2026-03-28 12:00:00", "ks740/1", "list", "spring.png");
    insert("2026-03-30 12:00:00", "ks740/1", "left", "");
    insert("2026-03-29 01:00:00", "ks740/2", "list", "night.png");
    insert("2026-03-29 04:00:00", "ks740/2", "left", "");
    insert("2026-10-24 12:00:00", "ks740/3", "list", "autumn.png");
    insert("2026-10-26 12:00:00", "ks740/3", "left", "");
    m_now = QDateTime(QDate(2026, 12, 1), QTime(0, 0), QTimeZone::utc());

    const std::map<std::pair<QString, QString>, double> expected{
        {{"spring.png", "2026-03-28"}, 12}, {{"spring.png", "2026-03-29"}, 23}, {{"spring.png", "2026-03-30"}, 12},
        {{"night.png", "2026-03-29"}, 2}, // 01:00 to 04:00 on the wall, two hours by the clock
        {{"autumn.png", "2026-10-24"}, 12}, {{"autumn.png", "2026-10-25"}, 25}, {{"autumn.png", "2026-10-26"}, 12}};
    for (const char *span : {"from=2026-03-28&to=2026-10-26", "from=2026-01-01&to=2026-12-31"}) {
        SCOPED_TRACE(span);
        const auto hours = hoursOf(QLatin1String(span));
        ASSERT_EQ(hours.size(), expected.size());
        for (const auto &[key, value] : expected)
            EXPECT_NEAR(hours.at(key), value, 0.001) << key.first.toStdString() << " " << key.second.toStdString();
    }
}

TEST_P(ShownReportSpan, AYearIsReadADayAtATimeWithEachListCarriedAcrossTheDays)
{
    startInZone();
    insert("2025-12-31 18:00:00", "ks740/1", "list", "old.png", "10"); // before the span: in force from its start
    insert("2026-02-01 06:00:00", "ks740/1", "list", "feb.png", "10");
    insert("2026-02-01 06:00:00", "ks740/2", "list", "two.png", "10");
    insert("2026-07-15 12:00:00", "ks740/2", "list", "jul.png", "10");
    insert("2026-07-15 12:00:00", "ks740/2", "list", "jul.png", "10"); // twice in the list: in force once
    m_now = QDateTime(QDate(2026, 8, 1), QTime(0, 0), kBerlin); // now: the year's read stops here

    const HttpReply reply = get(QStringLiteral("/api/v1/reports/shown?from=2026-01-01&to=2026-12-31"));
    ASSERT_EQ(reply.status, 200) << reply.body.constData();
    std::map<QString, std::pair<int, double>> byItem; // days, hours
    std::map<QString, qint64> times;
    for (const QJsonValue &row : objectOf(reply).value(QStringLiteral("rows")).toArray()) {
        const QString item = row[QStringLiteral("item")].toString();
        ++byItem[item].first;
        byItem[item].second += row[QStringLiteral("hoursInForce")].toDouble();
        times[item] += row[QStringLiteral("times")].toInteger();
    }
    const auto hoursBetween = [](const QDateTime &a, const QDateTime &b) { return a.secsTo(b) / 3600.0; };
    const QDateTime yearStart(QDate(2026, 1, 1), QTime(0, 0), kBerlin);
    const QDateTime february(QDate(2026, 2, 1), QTime(6, 0), kBerlin);
    const QDateTime july(QDate(2026, 7, 15), QTime(12, 0), kBerlin);
    EXPECT_EQ(byItem["old.png"].first, 32);
    EXPECT_NEAR(byItem["old.png"].second, hoursBetween(yearStart, february), 0.001);
    EXPECT_EQ(byItem["feb.png"].first, 181) << "1 February to 31 July";
    EXPECT_NEAR(byItem["feb.png"].second, hoursBetween(february, m_now), 0.001) << "one hour less in March";
    EXPECT_NEAR(byItem["two.png"].second, hoursBetween(february, july), 0.001);
    EXPECT_NEAR(byItem["jul.png"].second, hoursBetween(july, m_now), 0.001);
    EXPECT_EQ(times, (std::map<QString, qint64>{{"feb.png", 1}, {"jul.png", 2}, {"old.png", 0}, {"two.png", 1}}));
}

TEST_P(ShownReportSpan, CancelStopsTheRunningStatementAndTheWaitingReadIsAnswered409)
{
    startInZone();
    // The proof table replaced by a view whose every read takes far longer than the test.
    QSqlQuery(m_check).exec(QStringLiteral("DROP TABLE %1").arg(shownTable()));
    // Columns made from the rows, so that no condition on them is known false before the rows are read.
    const QString columns = QStringLiteral("'2026-12-14 ' || x AS shown_at, 'ks740/' || x AS terminal, '' AS name, "
                                           "'list' AS kind, '' AS item, '' AS source, 'done' AS result, '' AS pause, "
                                           "'' AS loop");
    ASSERT_TRUE(QSqlQuery(m_check).exec(
        m_isPostgres ? QStringLiteral("CREATE VIEW %1 AS SELECT %2 FROM (SELECT 1 AS x FROM pg_sleep(60)) AS slow")
                           .arg(shownTable(), columns)
                     : QStringLiteral("CREATE VIEW %1 AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                                      "WHERE x < 10000000000) SELECT %2 FROM c WHERE x < 0")
                           .arg(shownTable(), columns)))
        << qPrintable(m_check.lastError().text());

    RawClient report(m_api->port());
    report.socket.write("GET /api/v1/reports/shown?from=2026-12-14&to=2026-12-14 HTTP/1.1\r\nHost: x\r\n"
                        "Authorization: Bearer " + m_token + "\r\n\r\n");
    qint64 job = 0;
    ASSERT_TRUE(pumpUntil([&] {
        for (qint64 id = 1; id < 100 && job == 0; ++id)
            if (const std::optional<JobSnapshot> read = m_engine->jobs().snapshot(id);
                read && read->action == QLatin1String("report") && read->state == JobState::Running)
                job = id;
        return job != 0;
    }));
    const HttpReply listed = get(QStringLiteral("/api/v1/jobs/%1").arg(job));
    EXPECT_TRUE(objectOf(listed).value(QStringLiteral("cancellable")).toBool()) << listed.body.constData();
    QElapsedTimer stopping;
    stopping.start();
    EXPECT_EQ(request("DELETE", QStringLiteral("/api/v1/jobs/%1").arg(job)).status, 200);
    ASSERT_TRUE(pumpUntil([&] { return isWholeResponse(report.answer); })) << report.answer.constData();
    EXPECT_TRUE(report.answer.startsWith("HTTP/1.1 409")) << report.answer.constData();
    EXPECT_LT(stopping.elapsed(), m_engine->dataSources().timeout().count())
        << "stopped by the Cancel, not by the statement timeout";
    EXPECT_EQ(m_engine->jobs().snapshot(job)->state, JobState::Cancelled);
    if (m_isPostgres) {
        QSqlQuery running(m_check);
        ASSERT_TRUE(pumpUntil([&] {
            return running.exec(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE state = 'active' AND "
                                               "query LIKE '%%1%' AND pid <> pg_backend_pid()")
                                    .arg(shownTable()))
                   && running.next() && running.value(0).toInt() == 0;
        })) << "the server stopped the statement";
    }
    QSqlQuery(m_check).exec(QStringLiteral("DROP VIEW %1").arg(shownTable()));
}

INSTANTIATE_TEST_SUITE_P(Sources, ShownReportSpan, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto &info) { return std::string(info.param); });

TEST_F(ScheduleApi, APlaylistEntryReachesTheGroupsKv760MTerminalsAsTheirPlaylistJob)
{
    startScheduled();
    kvsim::Simulator &kv740 = startNamed({"CAIXA-1"});
    kvsim::Simulator &media = startTerminals(1, 760);
    std::map<int, int> idOf; // model -> id
    ASSERT_TRUE(pumpUntil([&] {
        m_engine->btUpDateTermClick();
        for (const QJsonValue &row : arrayOf(get(QStringLiteral("/api/v1/terminals"))))
            idOf[row[QStringLiteral("model")].toInt()] = row[QStringLiteral("id")].toInt();
        return idOf.size() == 2;
    }));
    const int mediaId = idOf[760];
    ASSERT_EQ(put(QStringLiteral("/api/v1/groups/all"), R"({"names":["*"]})").status, 200);
    const QByteArray playlist = R"({"entries":[{"media":"promo.jpg","time":10,"repeat":3},)"
                                R"({"media":"INT_MEM\\clip.avi","time":"N/A","repeat":"N/A"}]})";
    // Refused: nothing stored.
    for (const auto &[adverts, field] :
         {std::pair<QByteArray, const char *>{R"({"playlist":{"entries":[]}})", "adverts.playlist.entries"},
          {R"({"playlist":{"entries":[{"media":"a|b.jpg","time":1,"repeat":1}]}})", "adverts.playlist.entries[0].media"},
          {R"({"playlist":{"entries":[{"media":"a.jpg","time":true,"repeat":1}]}})", "adverts.playlist.entries[0].time"},
          {R"({"playlist":)" + playlist + R"(,"rows":[{"file":"a.png"}]})", "adverts.playlist"}}) {
        const HttpReply refused = post(QStringLiteral("/api/v1/schedules"),
                                       R"({"group":"all","days":["mon"],"from":"08:00","to":"12:00","adverts":)" + adverts
                                           + "}");
        EXPECT_EQ(refused.status, 400) << adverts.constData();
        EXPECT_TRUE(objectOf(refused).value(QStringLiteral("error")).toString().startsWith(QLatin1String(field)))
            << refused.body.constData();
    }
    EXPECT_TRUE(arrayOf(get(QStringLiteral("/api/v1/schedules"))).isEmpty());

    const std::size_t kv740Before = kv740.events().eventCount();
    const qint64 id = addEntry(R"({"group":"all","days":["mon"],"from":"08:00","to":"12:00","adverts":{"playlist":)"
                               + playlist + "}}");
    const QString path = QStringLiteral("/api/v1/terminals/ks740/%1/schedule").arg(mediaId);
    QJsonObject inForce = objectOf(get(path));
    EXPECT_TRUE(inForce.value(QStringLiteral("isDefault")).toBool());
    EXPECT_EQ(inForce.value(QStringLiteral("next"))[QStringLiteral("entry")][QStringLiteral("adverts")]
                  [QStringLiteral("playlist")][QStringLiteral("entries")]
                      .toArray()
                      .size(),
              2)
        << QJsonDocument(inForce).toJson().constData();

    at(monday(8));
    EXPECT_TRUE(pumpUntil([&] {
        const std::optional<kvsim::Bytes> sent = media.terminal(1).files().get("CONF_DIR/medias.conf");
        return sent && QByteArray(reinterpret_cast<const char *>(sent->data()), static_cast<qsizetype>(sent->size()))
                           == "<\r\n|promo.jpg|10|3|\r\n|INT_MEM\\clip.avi|1|1|\r\n>";
    })) << "the playlist the playlist route sends";
    inForce = objectOf(get(path));
    EXPECT_EQ(inForce.value(QStringLiteral("entry"))[QStringLiteral("id")].toInteger(), id);
    EXPECT_EQ(objectOf(get(QStringLiteral("/api/v1/terminals/ks740/%1/schedule").arg(idOf[740])))
                  .value(QStringLiteral("isDefault")),
              true)
        << "a playlist is for KV760-M terminals only";
    EXPECT_TRUE(pictures(kv740).empty());
    EXPECT_EQ(kv740.events().eventCount(), kv740Before) << "nothing sent to the KV740";
}
} // namespace
