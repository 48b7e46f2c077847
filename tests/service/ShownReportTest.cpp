// Proof of what was shown, on the embedded SQLite file and on the PostgreSQL cluster: the report's
// counts against what kvsim received, hours in force over long spans and daylight-saving days, and
// its Cancel.
#include "ScheduleFixture.h"

#include <QElapsedTimer>

using namespace scheduletest;

namespace {
// A zone with daylight saving, so the report's days can be 23 or 25 hours long. The tests give it
// to the advert schedule and read the expected hours on its wall clock.
const QTimeZone kBerlin("Europe/Berlin");

// Runs under the same two data sources as ShownProof (see the instantiation below). It adds two
// helpers: one writes proof rows straight into the table through the check connection, and one
// reads a report back as hours in force per item and day. Because rows are written by hand, a test
// can place a list before a span, on a daylight-saving day or twice over, without driving a
// terminal.
class ShownReportSpan : public ShownProof
{
protected:
    // The service on the zone's wall clock, its proof table made by a first report.
    void startInZone()
    {
        // The database is chosen before the service starts, and its settings are written after.
        // setTimeZone then makes the report cut its days on Berlin's wall clock rather than UTC.
        useGeneralDatabase();
        startScheduled();
        settingsForGeneralDatabase();
        m_engine->advertSchedule().setTimeZone(kBerlin);
        // insert() writes into shownTable() directly and does not go through the service, so the
        // table has to exist before any insert. The dates asked for here do not matter; only the
        // status is checked.
        ASSERT_EQ(get(QStringLiteral("/api/v1/reports/shown?from=2026-01-01&to=2026-01-01")).status, 200);
    }

    // Writes one proof row as a done hand send named 'CAIXA' with loop '1'. The default empty
    // pause gives a list with no pause, which the report keeps in force but makes no estimate for.
    // The values are bound in the order of the placeholders, so the loop below must list them in
    // column order.
    void insert(const char *at, const char *terminal, const char *kind, const char *item, const char *pause = "")
    {
        QSqlQuery row(m_check);
        row.prepare(QStringLiteral("INSERT INTO %1 (shown_at, terminal, name, kind, item, source, result, pause, loop) "
                                   "VALUES (?, ?, 'CAIXA', ?, ?, 'hand', 'done', ?, '1')")
                        .arg(shownTable()));
        for (const char *value : {at, terminal, kind, item, pause})
            row.addBindValue(QString::fromLatin1(value));
        // On failure, the database's own error text is printed.
        ASSERT_TRUE(row.exec()) << qPrintable(row.lastError().text());
    }

    // item + day -> hours in force
    std::map<std::pair<QString, QString>, double> hoursOf(const QString &query)
    {
        // hoursOf: the query string is appended to the report path as given.
        const HttpReply reply = get(QStringLiteral("/api/v1/reports/shown?") + query);
        EXPECT_EQ(reply.status, 200) << reply.body.constData();
        // Keyed by (item, day). If two rows share an item and a day, the later one overwrites the
        // earlier, so callers give each terminal its own items.
        std::map<std::pair<QString, QString>, double> hours;
        for (const QJsonValue &row : objectOf(reply).value(QStringLiteral("rows")).toArray())
            hours[{row[QStringLiteral("item")].toString(), row[QStringLiteral("day")].toString()}] =
                row[QStringLiteral("hoursInForce")].toDouble();
        return hours;
    }
};

// Each list below is followed by a "left" row for the same terminal, which ends it. Its hours on
// each local day are therefore the wall-clock time in force, shortened or lengthened by the clock
// change.
TEST_P(ShownReportSpan, DaysAcrossADaylightSavingChangeHaveTheHoursOfTheLocalZone)
{
    // Without zone data, kBerlin is invalid and none of the hours below would hold, so the test
    // stops here.
    ASSERT_TRUE(kBerlin.isValid());
    startInZone();
    // Berlin skips 02:00-03:00 on Sunday 29 March 2026 and repeats it on Sunday 25 October 2026.
    insert("2026-03-28 12:00:00", "ks740/1", "list", "spring.png");
    insert("2026-03-30 12:00:00", "ks740/1", "left", "");
    // night.png lies inside the spring-forward night, so 01:00 to 04:00 covers only two real
    // hours.
    insert("2026-03-29 01:00:00", "ks740/2", "list", "night.png");
    insert("2026-03-29 04:00:00", "ks740/2", "left", "");
    // autumn.png spans the fall-back day, which has 25 hours.
    insert("2026-10-24 12:00:00", "ks740/3", "list", "autumn.png");
    insert("2026-10-26 12:00:00", "ks740/3", "left", "");
    // Now is set well past October so that no list is cut short by the present.
    m_now = QDateTime(QDate(2026, 12, 1), QTime(0, 0), QTimeZone::utc());

    const std::map<std::pair<QString, QString>, double> expected{
        {{"spring.png", "2026-03-28"}, 12}, {{"spring.png", "2026-03-29"}, 23}, {{"spring.png", "2026-03-30"}, 12},
        {{"night.png", "2026-03-29"}, 2}, // 01:00 to 04:00 on the wall, two hours by the clock
        {{"autumn.png", "2026-10-24"}, 12}, {{"autumn.png", "2026-10-25"}, 25}, {{"autumn.png", "2026-10-26"}, 12}};
    // One span starts on the first list's day and the other covers the whole year. Both must give
    // the same seven rows: days with no list produce no rows, and a span's edges do not change
    // hours inside it.
    for (const char *span : {"from=2026-03-28&to=2026-10-26", "from=2026-01-01&to=2026-12-31"}) {
        SCOPED_TRACE(span);
        const auto hours = hoursOf(QLatin1String(span));
        // The size check catches extra rows, such as a night.png row on another day, which the
        // per-key loop below would not see.
        ASSERT_EQ(hours.size(), expected.size());
        for (const auto &[key, value] : expected)
            EXPECT_NEAR(hours.at(key), value, 0.001) << key.first.toStdString() << " " << key.second.toStdString();
    }
}

// The year is read a day at a time. Each list stays in force across days until its terminal's next
// list replaces it, and the read stops at now.
TEST_P(ShownReportSpan, AYearIsReadADayAtATimeWithEachListCarriedAcrossTheDays)
{
    startInZone();
    // Written on terminal 1 before the span, so it shows no sends in the span yet is in force from
    // 1 January.
    insert("2025-12-31 18:00:00", "ks740/1", "list", "old.png", "10"); // before the span: in force from its start
    // Replaces old.png on terminal 1 from 1 February 06:00.
    insert("2026-02-01 06:00:00", "ks740/1", "list", "feb.png", "10");
    // Terminal 2's list, which jul.png replaces on 15 July.
    insert("2026-02-01 06:00:00", "ks740/2", "list", "two.png", "10");
    insert("2026-07-15 12:00:00", "ks740/2", "list", "jul.png", "10");
    insert("2026-07-15 12:00:00", "ks740/2", "list", "jul.png", "10"); // twice in the list: in force once
    m_now = QDateTime(QDate(2026, 8, 1), QTime(0, 0), kBerlin);        // now: the year's read stops here

    const HttpReply reply = get(QStringLiteral("/api/v1/reports/shown?from=2026-01-01&to=2026-12-31"));
    ASSERT_EQ(reply.status, 200) << reply.body.constData();
    // For each item, first counts its rows (one per day), second sums hoursInForce, and times sums
    // the sends reported in the span.
    std::map<QString, std::pair<int, double>> byItem; // days, hours
    std::map<QString, qint64> times;
    for (const QJsonValue &row : objectOf(reply).value(QStringLiteral("rows")).toArray()) {
        const QString item = row[QStringLiteral("item")].toString();
        ++byItem[item].first;
        byItem[item].second += row[QStringLiteral("hoursInForce")].toDouble();
        times[item] += row[QStringLiteral("times")].toInteger();
    }
    // secsTo counts real seconds, so the spring-forward hour is missing from any interval that
    // crosses 29 March.
    const auto hoursBetween = [](const QDateTime &a, const QDateTime &b) { return a.secsTo(b) / 3600.0; };
    const QDateTime yearStart(QDate(2026, 1, 1), QTime(0, 0), kBerlin);
    const QDateTime february(QDate(2026, 2, 1), QTime(6, 0), kBerlin);
    const QDateTime july(QDate(2026, 7, 15), QTime(12, 0), kBerlin);
    // 31 days of January plus 1 February up to 06:00 gives 32 days.
    EXPECT_EQ(byItem["old.png"].first, 32);
    // 31 × 24 + 6 = 750 hours from 1 January 00:00 to 1 February 06:00.
    EXPECT_NEAR(byItem["old.png"].second, hoursBetween(yearStart, february), 0.001);
    // 28 + 31 + 30 + 31 + 30 + 31 = 181 days. Now is 1 August 00:00, so August has no row.
    EXPECT_EQ(byItem["feb.png"].first, 181) << "1 February to 31 July";
    EXPECT_NEAR(byItem["feb.png"].second, hoursBetween(february, m_now), 0.001) << "one hour less in March";
    // two.png ends when jul.png is sent on the same terminal.
    EXPECT_NEAR(byItem["two.png"].second, hoursBetween(february, july), 0.001);
    EXPECT_NEAR(byItem["jul.png"].second, hoursBetween(july, m_now), 0.001);
    // old.png's send lies before the span, so its count is 0. jul.png counts both of its rows,
    // even though its hours are counted once.
    EXPECT_EQ(times, (std::map<QString, qint64>{{"feb.png", 1}, {"jul.png", 2}, {"old.png", 0}, {"two.png", 1}}));
}

// The report's read is made to hang on a slow view. A Cancel of its job must then end the
// statement and answer the waiting HTTP request with 409, well before the data source's statement
// timeout.
TEST_P(ShownReportSpan, CancelStopsTheRunningStatementAndTheWaitingReadIsAnswered409)
{
    startInZone();
    // The proof table replaced by a view whose every read takes far longer than the test.
    QSqlQuery(m_check).exec(QStringLiteral("DROP TABLE %1").arg(shownTable()));
    // Columns made from the rows, so that no condition on them is known false before the rows are read.
    const QString columns = QStringLiteral("'2026-12-14 ' || x AS shown_at, 'ks740/' || x AS terminal, '' AS name, "
                                           "'list' AS kind, '' AS item, '' AS source, 'done' AS result, '' AS pause, "
                                           "'' AS loop");
    // The view takes the dropped table's name, so the report reads it unchanged. On PostgreSQL it
    // sleeps 60 s before its one row. On SQLite the recursive count runs toward 10^10 and WHERE x
    // < 0 keeps every row out, so the read yields nothing but has to walk the whole count.
    ASSERT_TRUE(QSqlQuery(m_check).exec(
        m_isPostgres
            ? QStringLiteral("CREATE VIEW %1 AS SELECT %2 FROM (SELECT 1 AS x FROM pg_sleep(60)) AS slow")
                  .arg(shownTable(), columns)
            : QStringLiteral("CREATE VIEW %1 AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                             "WHERE x < 10000000000) SELECT %2 FROM c WHERE x < 0")
                  .arg(shownTable(), columns)))
        << qPrintable(m_check.lastError().text());

    // The request is written by hand on a raw socket, so the test can go on pumping events and
    // issuing other calls while the answer is still pending.
    RawClient report(m_api->port());
    report.socket.write("GET /api/v1/reports/shown?from=2026-12-14&to=2026-12-14 HTTP/1.1\r\nHost: x\r\n"
                        "Authorization: Bearer "
                        + m_token + "\r\n\r\n");
    qint64 job = 0;
    // pumpUntil repeats the lambda until it returns true. Job ids 1 to 99 are searched for a
    // report job in the Running state, and the search stops at the first one found because job
    // becomes nonzero.
    ASSERT_TRUE(pumpUntil([&] {
        for (qint64 id = 1; id < 100 && job == 0; ++id)
            if (const std::optional<JobSnapshot> read = m_engine->jobs().snapshot(id);
                read && read->action == QLatin1String("report") && read->state == JobState::Running)
                job = id;
        return job != 0;
    }));
    // The jobs API must mark a running report as cancellable, or the DELETE below would not be
    // expected to stop it.
    const HttpReply listed = get(QStringLiteral("/api/v1/jobs/%1").arg(job));
    EXPECT_TRUE(objectOf(listed).value(QStringLiteral("cancellable")).toBool()) << listed.body.constData();
    // The timer starts just before the Cancel, so the elapsed time covers only the Cancel and the
    // answer that follows it.
    QElapsedTimer stopping;
    stopping.start();
    EXPECT_EQ(request("DELETE", QStringLiteral("/api/v1/jobs/%1").arg(job)).status, 200);
    ASSERT_TRUE(pumpUntil([&] { return isWholeResponse(report.answer); })) << report.answer.constData();
    // The pending read is answered 409 rather than with rows or a timeout error.
    EXPECT_TRUE(report.answer.startsWith("HTTP/1.1 409")) << report.answer.constData();
    EXPECT_LT(stopping.elapsed(), m_engine->dataSources().timeout().count())
        << "stopped by the Cancel, not by the statement timeout";
    EXPECT_EQ(m_engine->jobs().snapshot(job)->state, JobState::Cancelled);
    // Only PostgreSQL shows running statements. pg_stat_activity is polled until no active
    // statement mentions the view. pg_backend_pid() leaves out this checking query, whose own text
    // contains the name too, and the % signs around %1 are LIKE wildcards.
    if (m_isPostgres) {
        QSqlQuery running(m_check);
        ASSERT_TRUE(pumpUntil([&] {
            return running.exec(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE state = 'active' AND "
                                               "query LIKE '%%1%' AND pid <> pg_backend_pid()")
                                    .arg(shownTable()))
                   && running.next() && running.value(0).toInt() == 0;
        })) << "the server stopped the statement";
    }
    // The view is dropped; this statement's result is not checked.
    QSqlQuery(m_check).exec(QStringLiteral("DROP VIEW %1").arg(shownTable()));
}

// The parameter string becomes the suffix of each test's name, so every test runs once on SQLite
// and once on PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Sources, ShownReportSpan, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace

// Two simulated terminals are driven through a Monday's schedule. The report's per-name, per-item
// counts must then equal what the simulator recorded, and the filters, export formats and bad
// queries are checked against the same data.
TEST_P(ShownProof, ReportCountsEqualWhatTheTerminalsReceived)
{
    useGeneralDatabase();
    startScheduled();
    settingsForGeneralDatabase();
    kvsim::Simulator &terminals = startNamed({"PADARIA-1", "CAIXA-2"});
    // "*" puts both terminals in group all; only PADARIA-1 matches "PADARIA-*".
    ASSERT_EQ(put(QStringLiteral("/api/v1/groups/all"), R"({"names":["*"]})").status, 200);
    ASSERT_EQ(put(QStringLiteral("/api/v1/groups/padaria"), R"({"names":["PADARIA-*"]})").status, 200);
    addEntry(R"({"group":"all","days":["mon"],"from":"08:00","to":"20:00",
                 "adverts":{"rows":[{"file":"a.png"},{"file":"c.png"}]}})");
    addEntry(R"({"group":"padaria","days":["mon"],"from":"06:00","to":"10:00","adverts":{"rows":[{"file":"b.png"}]}})");
    // The clock is stepped to each entry's edges. At 20:00 both lists end and the terminals fall
    // back to default.png, which is why default.png appears in the expected pictures.
    for (const int hour : {6, 8, 10, 20})
        at(monday(hour));
    const Pictures expected{{1, {"b.png", "a.png", "c.png", "default.png"}}, {2, {"a.png", "c.png", "default.png"}}};
    EXPECT_TRUE(pumpUntil([&] { return pictures(terminals) == expected; }, 5000));
    at(monday(20, 1)); // the last sends' ends are noticed

    // What kvsim received, per terminal name and picture.
    const std::map<int, QString> names{{1, "PADARIA-1"}, {2, "CAIXA-2"}};
    // received counts each picture the simulator got, keyed by the terminal's name through the
    // names map. reported sums the report's times under the same key, so equal maps mean nothing
    // is missing, extra or counted twice.
    std::map<std::pair<QString, QString>, qint64> received, reported;
    for (const auto &[terminal, files] : pictures(terminals))
        for (const std::string &file : files)
            ++received[{names.at(terminal), QString::fromStdString(file)}];
    const HttpReply report = get(QStringLiteral("/api/v1/reports/shown?from=2026-12-14&to=2026-12-14"));
    ASSERT_EQ(report.status, 200) << report.body.constData();
    EXPECT_TRUE(hasTerminalIndex()) << "made with the table";
    for (const QJsonValue &row : objectOf(report).value(QStringLiteral("rows")).toArray()) {
        // Every row must fall on the one Monday and be of kind list, because only scheduled lists
        // were sent.
        EXPECT_EQ(row[QStringLiteral("day")].toString(), QStringLiteral("2026-12-14"));
        EXPECT_EQ(row[QStringLiteral("kind")].toString(), QStringLiteral("list"));
        reported[{row[QStringLiteral("name")].toString(), row[QStringLiteral("item")].toString()}] +=
            row[QStringLiteral("times")].toInteger();
    }
    EXPECT_EQ(reported, received);

    // With group=padaria, only names matching that group's pattern are kept.
    const QJsonArray bakery =
        objectOf(get(QStringLiteral("/api/v1/reports/shown?from=2026-12-14&to=2026-12-14&group=padaria")))
            .value(QStringLiteral("rows"))
            .toArray();
    EXPECT_EQ(bakery.size(), 4) << "b, a, c and default on PADARIA-1 only";
    for (const QJsonValue &row : bakery)
        EXPECT_EQ(row[QStringLiteral("name")].toString(), QStringLiteral("PADARIA-1"));
    // A later span with no sends returns an empty rows array.
    EXPECT_TRUE(objectOf(get(QStringLiteral("/api/v1/reports/shown?from=2026-12-15&to=2026-12-20")))
                    .value(QStringLiteral("rows"))
                    .toArray()
                    .isEmpty());
    const HttpReply csv = get(QStringLiteral("/api/v1/reports/shown?from=2026-12-14&to=2026-12-14&format=csv"));
    EXPECT_TRUE(csv.contentType.startsWith("text/csv"));
    // Each line ends in CRLF, so the count is one header plus one line per (name, item) pair
    // received.
    EXPECT_EQ(csv.body.count("\r\n"), 1 + static_cast<qsizetype>(received.size()));
    const HttpReply sheet = get(QStringLiteral("/api/v1/reports/shown?from=2026-12-14&to=2026-12-14&format=xlsx"));
    EXPECT_EQ(sheet.status, 200) << sheet.body.left(200).constData();
    EXPECT_TRUE(sheet.contentType.startsWith("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"));
    EXPECT_TRUE(sheet.body.startsWith("PK\x03\x04")) << "a zip workbook";
    // In turn: to is missing, the date is not year-month-day, from is after to, the group is
    // unknown, and the format is unknown. Each must be refused with 400.
    for (const char *query : {"from=2026-12-14", "from=14-12-2026&to=2026-12-14", "from=2026-12-15&to=2026-12-14",
                              "from=2026-12-14&to=2026-12-14&group=nobody", "from=2026-12-14&to=2026-12-14&format=xml"})
        EXPECT_EQ(get(QStringLiteral("/api/v1/reports/shown?") + QLatin1String(query)).status, 400) << query;
}

// Runs every ShownProof test once per data source, named after it.
INSTANTIATE_TEST_SUITE_P(Sources, ShownProof, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto &info) { return std::string(info.param); });

// Each kind of send made by hand, and the advert painted after a scan's answer, must leave one
// done row with the terminal's address and name.
TEST_P(ShownProof, ListsSentByHandAndWhatVarnelPaintsAreRecordedOnceDone)
{
    QFile prices(QDir(m_dir.path()).filePath(QString::fromLatin1(TxtTable::kProductFile)));
    ASSERT_TRUE(prices.open(QIODevice::WriteOnly));
    prices.write("7891000100103|Arroz|21.90|20|60|RED|30|160|GREEN|WHITE|||c.png|\r\n");
    prices.close();
    useGeneralDatabase();
    startScheduled();
    settingsForGeneralDatabase();
    answerFromTextTable();
    kvsim::Simulator &terminals = startNamed({"CAIXA-1"});

    const QString terminal = QStringLiteral("/api/v1/terminals/ks740/1/");
    // 202 means the send was accepted and runs as a job; idle() waits for it before the next send.
    EXPECT_EQ(post(terminal + "adverts", R"({"rows":[{"file":"a.png","pause":5,"loop":3},{"file":"b.png"}]})").status,
              202);
    idle();
    // A list naming a missing file is refused at once and leaves no row, which is why missing.png
    // is absent from expected.
    EXPECT_EQ(post(terminal + "adverts", R"({"rows":[{"file":"missing.png"}]})").status, 400);
    EXPECT_EQ(post(terminal + "preimages", R"({"files":["default.png"]})").status, 202);
    idle();
    EXPECT_EQ(post(terminal + "message", R"({"lines":["Pão quente"]})").status, 202);
    idle();
    // The expected rows record a single image under the item "image", not under its file name.
    EXPECT_EQ(post(terminal + "image", R"({"file":"b.png"})").status, 202);
    idle();
    terminals.scan(1, "7891000100103"); // answered, then its advert c.png painted

    // kind, item, source -> times
    using Shown = std::map<std::tuple<QString, QString, QString>, qint64>;
    // One row for each send, with source "hand" for API sends and "answer" for the advert that
    // followed the scan.
    const Shown expected{{{"list", "a.png", "hand"}, 1},           {{"list", "b.png", "hand"}, 1},
                         {{"preimage", "default.png", "hand"}, 1}, {{"message", "Pão quente", "hand"}, 1},
                         {{"image", "image", "hand"}, 1},          {{"advert", "c.png", "answer"}, 1}};
    Shown reported;
    // Rows reach the table through the shown log, so it is flushed on every pass. reported is
    // cleared first so that repeated passes do not add up.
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
    // The repeat shows the difference between the maps if pumpUntil gave up.
    EXPECT_EQ(reported, expected);
    const HttpReply report = get(QStringLiteral("/api/v1/reports/shown?from=2026-12-14&to=2026-12-14"));
    // The report groups by kind and item on the day, so the six rows above give six report rows.
    EXPECT_EQ(objectOf(report).value(QStringLiteral("rows")).toArray().size(), static_cast<qsizetype>(expected.size()))
        << report.body.constData();
}

TEST_P(ShownProof, HoursInForceAndEstimatedPlaysFollowTheListsPausesAndLoopsUntilTheTerminalLeaves)
{
    // The old table is created before startScheduled, so the service finds it at start and must
    // add the pause and loop columns itself.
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
    // 08:00 sends the entry's list; 20:00 ends it and sends the stored list back.
    at(monday(8));
    at(monday(20));
    at(monday(20, 1));  // the last send's end is noticed
    m_now = monday(22); // the terminal leaves; the list rebuilt notices it
    terminals.stop();
    // The terminal list is rebuilt until the stopped terminal drops out of it. That departure ends
    // default.png at 22:00.
    ASSERT_TRUE(pumpUntil([&] {
        m_engine->refreshTerminalList();
        return m_engine->terminalList().rows().empty();
    }));

    // The expected hours in force and the estimated plays for one item.
    struct Expected
    {
        const char *item;
        double hours;
        double plays;
    };
    // One loop of the entry's list is 5 x 3 + 10 x 1 = 25 s; of the stored list 15 s.
    const std::vector<Expected> expected{
        {"a.png", 12, 12 * 3600 / 25.0 * 3}, {"c.png", 12, 12 * 3600 / 25.0}, {"default.png", 2, 2 * 3600 / 15.0 * 3}};
    // Now moves past the departure; the hours must still stop at 22:00.
    m_now = monday(23);
    const QJsonArray rows = objectOf(get(QStringLiteral("/api/v1/reports/shown?from=2026-12-14&to=2026-12-15")))
                                .value(QStringLiteral("rows"))
                                .toArray();
    // The rows are compared by position, so the report must return them in the order a.png, c.png,
    // default.png.
    ASSERT_EQ(rows.size(), static_cast<qsizetype>(expected.size())) << QJsonDocument(rows).toJson().constData();
    EXPECT_TRUE(hasTerminalIndex()) << "added to the table of the first version";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const QJsonValue row = rows[static_cast<qsizetype>(i)];
        EXPECT_EQ(row[QStringLiteral("day")].toString(), QStringLiteral("2026-12-14"));
        EXPECT_EQ(row[QStringLiteral("item")].toString(), QLatin1String(expected[i].item));
        // Each item was sent once that day.
        EXPECT_EQ(row[QStringLiteral("times")].toInteger(), 1);
        EXPECT_NEAR(row[QStringLiteral("hoursInForce")].toDouble(), expected[i].hours, 0.01) << expected[i].item;
        // The tolerance of one play allows for rounding.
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
    // b.png was sent at 06:00 and is still in force, so by 09:00 it has 3 hours on the 15th.
    m_now = QDateTime(QDate(2026, 12, 15), QTime(9, 0), QTimeZone::utc());
    const QJsonArray next = objectOf(get(QStringLiteral("/api/v1/reports/shown?from=2026-12-15&to=2026-12-15")))
                                .value(QStringLiteral("rows"))
                                .toArray();
    ASSERT_EQ(next.size(), 1) << QJsonDocument(next).toJson().constData();
    EXPECT_EQ(next[0][QStringLiteral("item")].toString(), QStringLiteral("b.png"));
    EXPECT_NEAR(next[0][QStringLiteral("hoursInForce")].toDouble(), 3, 0.01);
    // A list with no pause has no estimate, and the report returns null for it, not 0.
    EXPECT_TRUE(next[0][QStringLiteral("estimatedPlays")].isNull());
}

// The report's read runs as a worker job. While every worker is blocked, that job waits, yet other
// API calls are still answered.
TEST_P(ShownProof, TheApiAnswersWhileAShownReportIsRead)
{
    useGeneralDatabase();
    startScheduled();
    settingsForGeneralDatabase();
    // Every worker held at the gate: the report's read waits there, and the API still answers.
    testsupport::Gate gate;
    qint64 lastBlocker = 0;
    // One blocking job per worker fills the pool. lastBlocker keeps the id of the last one.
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
                        "Authorization: Bearer "
                        + m_token + "\r\n\r\n");
    ASSERT_TRUE(pumpUntil([&] {
        // The report is expected to be given the next job id after the blockers, since the ids are
        // taken one after another.
        const std::optional<JobSnapshot> read = m_engine->jobs().snapshot(lastBlocker + 1);
        return read && read->action == QLatin1String("report");
    })) << "the report is read by a job";

    // Answered while all workers are held, so the version call needs no worker.
    const HttpReply version = get(QStringLiteral("/api/v1/version"));
    EXPECT_EQ(version.status, 200) << version.body.constData();
    // The report stays unanswered until a worker is free.
    EXPECT_TRUE(report.answer.isEmpty()) << report.answer.constData();

    // Opening the gate frees the blockers, and the waiting report job then runs.
    gate.open();
    ASSERT_TRUE(pumpUntil([&] { return isWholeResponse(report.answer); })) << report.answer.constData();
    EXPECT_TRUE(report.answer.startsWith("HTTP/1.1 200")) << report.answer.constData();
    // No proof rows were written, so the report has an empty rows array.
    EXPECT_TRUE(report.answer.contains("\"rows\":[]")) << report.answer.constData();
}

// Before the span, only each terminal's last done list or departure counts. It is carried into the
// span and stays in force until now, with no sends counted.
TEST_P(ShownProof, EachTerminalsLastListBeforeTheSpanIsInForceUntilItLeaves)
{
    useGeneralDatabase();
    startScheduled();
    settingsForGeneralDatabase();
    // The first report makes the table.
    ASSERT_EQ(get(QStringLiteral("/api/v1/reports/shown?from=2026-12-01&to=2026-12-01")).status, 200);
    struct Sent
    {
        // One proof row. Pause and loop are left out, so they take the table's defaults.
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
    // The rows go through the check connection, in the order of the vector; their timestamps, not
    // the insert order, decide which is last.
    for (const Sent &row : sent) {
        QSqlQuery insert(m_check);
        insert.prepare(QStringLiteral("INSERT INTO %1 (shown_at, terminal, name, kind, item, source, result) "
                                      "VALUES (?, ?, 'CAIXA', ?, ?, 'hand', ?)")
                           .arg(shownTable()));
        for (const char *value : {row.at, row.terminal, row.kind, row.item, row.result})
            insert.addBindValue(QString::fromLatin1(value));
        ASSERT_TRUE(insert.exec()) << qPrintable(insert.lastError().text());
    }
    // Noon on the Monday of the span, so each list in force from the day's start has 12 hours.
    m_now = monday(12);
    const QJsonArray rows = objectOf(get(QStringLiteral("/api/v1/reports/shown?from=2026-12-14&to=2026-12-14")))
                                .value(QStringLiteral("rows"))
                                .toArray();
    // ks740/2 left before the span, so only terminals 1 and 3 have a list in force.
    ASSERT_EQ(rows.size(), 2) << QJsonDocument(rows).toJson().constData();
    const std::vector<std::pair<QString, QString>> expected{{"ks740/1", "b.png"}, {"ks740/3", "e.png"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const QJsonValue row = rows[static_cast<qsizetype>(i)];
        EXPECT_EQ(row[QStringLiteral("terminal")].toString(), expected[i].first);
        EXPECT_EQ(row[QStringLiteral("item")].toString(), expected[i].second);
        // The sends lie before the span, so none are counted on the day.
        EXPECT_EQ(row[QStringLiteral("times")].toInt(), 0);
        EXPECT_NEAR(row[QStringLiteral("hoursInForce")].toDouble(), 12, 0.01);
    }
}
