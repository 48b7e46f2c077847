// The report endpoints over HTTP, on the demo database, with kvsim terminals scanning.
#include "ServiceFixture.h"

#include "core/PasswordStore.h"
#include "engine/JobRunner.h"
#include "engine/ReportActions.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QTemporaryDir>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// Parses the reply body as a JSON object; a body that is not a JSON object gives an empty object,
// so lookups on it give undefined values.
QJsonObject object(const HttpReply &reply) { return QJsonDocument::fromJson(reply.body).object(); }

// Runs the service on copies of the demo settings and database script; db() opens BD/varnel.db in
// the test folder so the tests can seed and inspect the log table directly.
class ReportsApi : public ServiceFixture
{
protected:
    void SetUp() override
    {
        // The base setup comes first, since the copies go into its folder m_dir.
        ServiceFixture::SetUp();
        // The demo installation: settings, and the embedded database seeded from its script.
        const QDir demo(QStringLiteral(VARNEL_DEMO_DIR));
        ASSERT_TRUE(QFile::copy(demo.filePath(QStringLiteral("BD.ini")),
                                QDir(m_dir.path()).filePath(QStringLiteral("BD.ini"))));
        ASSERT_TRUE(QFile::copy(demo.filePath(QStringLiteral("BD/varnel.sql")),
                                QDir(m_dir.path()).filePath(QStringLiteral("BD/varnel.sql"))));
        // Started only once both files are in place, so the service reads these settings and
        // builds its database from the script.
        startService();
        // The tests below rely on logging being on in the demo settings; the refusals test
        // switches it off itself.
        ASSERT_TRUE(m_engine->settings().ckHabLog);
    }
    void TearDown() override
    {
        // The test's own connection name is removed before the base teardown, so the next test
        // adds it afresh against its own folder.
        QSqlDatabase::removeDatabase(QStringLiteral("reports-test"));
        ServiceFixture::TearDown();
    }

    // Added and opened on first use under a fixed name; later calls in the same test get that same
    // connection.
    QSqlDatabase db()
    {
        if (!QSqlDatabase::contains(QStringLiteral("reports-test"))) {
            QSqlDatabase added = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reports-test"));
            added.setDatabaseName(QDir(m_dir.path()).filePath(QStringLiteral("BD/varnel.db")));
            added.open();
        }
        return QSqlDatabase::database(QStringLiteral("reports-test"));
    }

    // Inserts one log row with the function fixed to "Bar Code Read"; the VALUES list is
    // positional, so the table must have exactly these six columns in this order.
    void addLog(int id, const QString &time, const QString &ip, const QString &barcode, const QString &product)
    {
        QSqlQuery query(db());
        query.prepare(QStringLiteral("INSERT INTO log VALUES (?, ?, ?, 'Bar Code Read', ?, ?)"));
        for (const QVariant &value : {QVariant(id), QVariant(time), QVariant(ip), QVariant(barcode), QVariant(product)})
            query.addBindValue(value);
        ASSERT_TRUE(query.exec());
    }

    // Row count of a table, or -1 when the query yields no row, as when the table is gone; the
    // name is joined into the SQL, so only fixed names are passed.
    qint64 count(const QString &table)
    {
        QSqlQuery query(db());
        query.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table);
        return query.next() ? query.value(0).toLongLong() : -1;
    }

    // Polls the job until its state is done, failed or cancelled; if that does not happen within
    // the limit, the last answer is returned as is and the caller's state check fails on it.
    QJsonObject finishedJob(qint64 id)
    {
        QJsonObject job;
        pumpUntil(
            [&] {
                job = object(get(QStringLiteral("/api/v1/jobs/%1").arg(id)));
                const QString state = job.value(QStringLiteral("state")).toString();
                return state == QLatin1String("done") || state == QLatin1String("failed")
                       || state == QLatin1String("cancelled");
            },
            10000);
        return job;
    }
};

// A wrong token gives 401, and each bad parameter gives its status with an error that starts with
// that parameter's name; none of these requests may start a job or create the reports folder.
TEST_F(ReportsApi, RefusalsNameTheParameterAndStartNoJob)
{
    const QByteArray wrong = "wrong";
    // This call passes "wrong" in place of the fixture's token.
    EXPECT_EQ(request("GET", QStringLiteral("/api/v1/reports/general"), {}, &wrong).status, 401);

    struct Case
    {
        const char *query;
        int status;
        const char *errorStarts;
    };
    // Unknown report: 404; month 13, a word for a date, from after to, top=0, top on a report that
    // takes none, limit=0, limit 10001 even for csv, and a negative after: 400.
    const std::vector<Case> cases = {
        {"/api/v1/reports/sales", 404, "no report"},
        {"/api/v1/reports/general?format=doc", 400, "format"},
        {"/api/v1/reports/general?from=2026-13-01", 400, "from"},
        {"/api/v1/reports/general?to=yesterday", 400, "to"},
        {"/api/v1/reports/general?from=2026-12-14&to=2026-12-13", 400, "from: after to"},
        {"/api/v1/reports/most-searched?top=0", 400, "top"},
        {"/api/v1/reports/general?top=3", 400, "top"},
        {"/api/v1/reports/general?limit=0", 400, "limit"},
        {"/api/v1/reports/general?limit=10001&format=csv", 400, "limit"},
        {"/api/v1/reports/general?after=-1", 400, "after"},
    };
    // Taken before the refusals; at the end it must be unchanged, with nothing queued or running.
    const qint64 jobsBefore = m_engine->jobs().counts().done;
    for (const Case &c : cases) {
        const HttpReply reply = get(QString::fromUtf8(c.query));
        EXPECT_EQ(reply.status, c.status) << c.query;
        EXPECT_TRUE(object(reply).value(QStringLiteral("error")).toString().startsWith(QLatin1String(c.errorStarts)))
            << c.query << " " << reply.body.constData();
    }

    // Logging off: the spreadsheet export and Clear Report do nothing, as in the window.
    m_engine->settings().ckHabLog = false;
    // With ckHabLog off, the xlsx export answers 409 and so does clear, even with credentials in
    // the body.
    EXPECT_EQ(get(QStringLiteral("/api/v1/reports/general?format=xlsx")).status, 409);
    EXPECT_EQ(request("POST", QStringLiteral("/api/v1/reports/clear"), R"({"user":"a","password":"b"})").status, 409);
    // No general database: the "acao" message.
    m_engine->settings().Alias.clear();
    // With Alias cleared, both a JSON read and a csv export answer 409 with the "cannot be carried
    // through" message.
    for (const char *path : {"/api/v1/reports/general", "/api/v1/reports/not-found?format=csv"}) {
        const HttpReply reply = get(QString::fromUtf8(path));
        EXPECT_EQ(reply.status, 409) << path;
        EXPECT_TRUE(object(reply)
                        .value(QStringLiteral("error"))
                        .toString()
                        .startsWith(QLatin1String("The action cannot be carried through.")))
            << reply.body.constData();
    }
    const JobRunner::Counts counts = m_engine->jobs().counts();
    EXPECT_EQ(counts.queued + counts.running, 0);
    EXPECT_EQ(counts.done, jobsBefore);
    // No refused request may have created the reports folder.
    EXPECT_FALSE(QDir(m_dir.filePath(QLatin1String(ReportActions::kFolder))).exists());
}

// not-found lists only barcodes logged with an empty product that the source still lacks; row 2
// logged no product, but its barcode is now in the source, so it is left out.
TEST_F(ReportsApi, NotFoundListsOnlyWhatTheProductSourceLacks)
{
    // Empties the demo log so the five rows below are the only ones.
    QSqlQuery(db()).exec(QStringLiteral("DELETE FROM log"));
    // (row, product source) -> listed
    addLog(0, QStringLiteral("2026-12-13T10:00:00"), QStringLiteral("10.0.0.1"), QStringLiteral("999"),
           QString()); // missing: listed
    addLog(1, QStringLiteral("2026-12-13T10:01:00"), QStringLiteral("10.0.0.2"), QStringLiteral("999"), QString());
    addLog(2, QStringLiteral("2026-12-13T10:02:00"), QStringLiteral("10.0.0.1"), QStringLiteral("7891000100103"),
           QString()); // now in the source
    addLog(3, QStringLiteral("2026-12-13T10:03:00"), QStringLiteral("10.0.0.1"), QStringLiteral("7891000053508"),
           QStringLiteral("Café")); // found
    addLog(4, QStringLiteral("2026-12-13T10:04:00"), QStringLiteral("10.0.0.1"), QStringLiteral("' OR '1'='1"),
           QString()); // listed
    // Counted first so the test can show the report leaves the products table as it was, even for
    // the barcode made of quotes.
    const qint64 products = count(QStringLiteral("products"));

    const HttpReply reply = get(QStringLiteral("/api/v1/reports/not-found"));
    ASSERT_EQ(reply.status, 200) << reply.body.constData();
    const QJsonObject answer = object(reply);
    EXPECT_EQ(answer.value(QStringLiteral("report")).toString(), QStringLiteral("not-found"));
    // No from parameter was given, so the answer's from is null.
    EXPECT_TRUE(answer.value(QStringLiteral("from")).isNull());
    EXPECT_EQ(answer.value(QStringLiteral("unreadable")).toInt(), 0);
    const QJsonArray rows = answer.value(QStringLiteral("rows")).toArray();
    ASSERT_EQ(rows.size(), 2) << reply.body.constData();
    // The two scans of 999 from two addresses merge into one row: 2 scans, 2 terminals, first and
    // last being the earliest and latest times.
    EXPECT_EQ(rows[0].toObject(), (QJsonObject{{"barcode", "999"},
                                               {"scans", 2},
                                               {"terminals", 2},
                                               {"first", "2026-12-13T10:00:00"},
                                               {"last", "2026-12-13T10:01:00"}}));
    // The barcode made of quotes comes back as plain text in the second row.
    EXPECT_EQ(rows[1].toObject().value(QStringLiteral("barcode")).toString(), QStringLiteral("' OR '1'='1"));
    EXPECT_EQ(count(QStringLiteral("products")), products);
    // The report only reads: all five log rows remain.
    EXPECT_EQ(count(QStringLiteral("log")), 5);

    // General pages: `next` is the `after` of the following page.
    const QJsonObject page = object(get(QStringLiteral("/api/v1/reports/general?limit=2&after=0")));
    EXPECT_EQ(page.value(QStringLiteral("rows")).toArray().size(), 2);
    // A row carries every log column, the empty product as an empty string.
    EXPECT_EQ(page.value(QStringLiteral("rows")).toArray()[0].toObject(), (QJsonObject{{"id", 1},
                                                                                       {"time", "2026-12-13T10:01:00"},
                                                                                       {"ip", "10.0.0.2"},
                                                                                       {"function", "Bar Code Read"},
                                                                                       {"result", "999"},
                                                                                       {"product", ""}}));
    EXPECT_EQ(page.value(QStringLiteral("next")).toInt(), 2);
}

TEST_F(ReportsApi, ScansFromTerminalsRaiseTodaysCounts)
{
    kvsim::Simulator &terminal = startTerminals(1, 740);
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    // Today at both ends keeps the report to the day the test runs.
    const QString path = QStringLiteral("/api/v1/reports/most-searched?from=%1&to=%1").arg(today);
    // The count the most-searched report gives a barcode, or 0 when the barcode is not listed.
    auto countOf = [&](const QString &barcode) {
        for (const QJsonValue &row : object(get(path)).value(QStringLiteral("rows")).toArray())
            if (row.toObject().value(QStringLiteral("barcode")).toString() == barcode)
                return row.toObject().value(QStringLiteral("count")).toInt();
        return 0;
    };
    // A baseline, since earlier scans today may already count for this barcode.
    const int before = countOf(QStringLiteral("7891000100103"));
    // Scans in quick succession: those a newer scan overtakes are not answered, yet their rows still
    // carry their product, which the report groups by.
    terminal.scan(1, "7891000100103");
    terminal.scan(1, "7891000100103");
    terminal.scan(1, "4000000000001");
    // The rows the engine writes are read back through the locale's own time text.
    EXPECT_TRUE(pumpUntil([&] { return countOf(QStringLiteral("7891000100103")) == before + 2; }, 10000));
    const QJsonObject missing = object(get(QStringLiteral("/api/v1/reports/not-found?from=%1&to=%1").arg(today)));
    // No row of today's log may have a time the report failed to read.
    EXPECT_EQ(missing.value(QStringLiteral("unreadable")).toInt(), 0);
    // Polled until the unknown barcode heads the not-found list from today on.
    EXPECT_TRUE(pumpUntil(
        [&] {
            const QJsonArray rows = object(get(QStringLiteral("/api/v1/reports/not-found?from=%1").arg(today)))
                                        .value(QStringLiteral("rows"))
                                        .toArray();
            return !rows.isEmpty()
                   && rows[0].toObject().value(QStringLiteral("barcode")).toString() == QLatin1String("4000000000001");
        },
        10000));
    // Reading scans per hour from today must give at least one row, the last of them an hour of
    // today.
    const QJsonArray hours = object(get(QStringLiteral("/api/v1/reports/scans-per-hour?from=%1").arg(today)))
                                 .value(QStringLiteral("rows"))
                                 .toArray();
    ASSERT_FALSE(hours.isEmpty());
    EXPECT_TRUE(hours.last().toObject().value(QStringLiteral("hour")).toString().startsWith(today));
}

TEST_F(ReportsApi, ExportIsAJobWhoseFileIsServedOnceDoneAndGoesWithACancel)
{
    QSqlQuery(db()).exec(QStringLiteral("DELETE FROM log"));
    // The barcode holds a comma, so the CSV must quote it.
    addLog(0, QStringLiteral("2026-12-13T10:00:00"), QStringLiteral("10.0.0.1"), QStringLiteral("A,1"),
           QStringLiteral("Tea"));

    // The csv format turns the request into a job: 202 with the job's id instead of the rows.
    HttpReply reply = get(QStringLiteral("/api/v1/reports/general?format=csv"));
    ASSERT_EQ(reply.status, 202) << reply.body.constData();
    const qint64 id = object(reply).value(QStringLiteral("job")).toInteger();
    const QJsonObject job = finishedJob(id);
    EXPECT_EQ(job.value(QStringLiteral("state")).toString(), QStringLiteral("done"))
        << QJsonDocument(job).toJson().constData();
    EXPECT_EQ(job.value(QStringLiteral("file")).toString(), QStringLiteral("Report General.csv"));
    reply = get(QStringLiteral("/api/v1/jobs/%1/file").arg(id));
    ASSERT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.contentType.startsWith("text/csv"));
    // A header row, then the data row with "A,1" quoted because of its comma, each ending in CRLF.
    EXPECT_EQ(reply.body,
              "id,time,ip,function,result,product\r\n0,2026-12-13T10:00:00,10.0.0.1,Bar Code Read,\"A,1\",Tea\r\n");
    // The served file stays in the job's own folder, Reports/<job id>.
    EXPECT_TRUE(QFile::exists(m_dir.filePath(QStringLiteral("Reports/%1/Report General.csv").arg(id))));

    // Every worker busy: the export waits, its file is not there yet, and a cancel removes it.
    std::mutex mutex;
    std::condition_variable released;
    bool isReleased = false;
    std::vector<qint64> blockers;
    // One blocking job per default worker, each waiting on the flag, so the next job stays queued.
    for (int i = 0; i < JobRunner::kDefaultWorkers; ++i) {
        JobSpec spec;
        spec.action = QStringLiteral("block");
        // The lambdas refer to the local mutex and flag; the blockers are released and awaited
        // before the test returns, so those locals outlive every run.
        spec.work = [&](JobContext &) {
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return isReleased; });
            return JobOutcome{};
        };
        blockers.push_back(m_engine->jobs().submit(std::move(spec)));
    }
    reply = get(QStringLiteral("/api/v1/reports/most-searched?format=xlsx"));
    ASSERT_EQ(reply.status, 202);
    const qint64 waiting = object(reply).value(QStringLiteral("job")).toInteger();
    // A queued export has no file yet: 409.
    EXPECT_EQ(get(QStringLiteral("/api/v1/jobs/%1/file").arg(waiting)).status, 409);
    // Cancels the export while it is still queued.
    EXPECT_EQ(request("DELETE", QStringLiteral("/api/v1/jobs/%1").arg(waiting)).status, 200);
    {
        // The flag is set under the mutex before notify_all, so a worker between its predicate
        // check and its wait cannot miss the wakeup.
        const std::lock_guard lock(mutex);
        isReleased = true;
    }
    released.notify_all();
    // Once the workers are free, the export ends as cancelled, has no file to serve and left no
    // folder.
    EXPECT_EQ(finishedJob(waiting).value(QStringLiteral("state")).toString(), QStringLiteral("cancelled"));
    EXPECT_EQ(get(QStringLiteral("/api/v1/jobs/%1/file").arg(waiting)).status, 404);
    EXPECT_FALSE(QDir(m_dir.filePath(QStringLiteral("Reports/%1").arg(waiting))).exists());
    // Waits for every blocker so none is still running when the fixture tears down.
    for (qint64 blocker : blockers)
        finishedJob(blocker);
}

// Three requests pipelined on one connection, the first a report read queued behind busy workers:
// once the workers are free, the answers come back in request order, while a second read,
// cancelled while queued, answers 409.
TEST_F(ReportsApi, PipelinedAnswersKeepTheRequestOrderAndACancelledReadAnswers409)
{
    // Every worker busy: a report read waits for its job. The gate is shared with the jobs, which
    // may outlive a failing test body.
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable released;
        bool isReleased = false;
        void release()
        {
            {
                const std::lock_guard lock(mutex);
                isReleased = true;
            }
            released.notify_all();
        }
    };
    // Shared by the jobs and the guard below, so the gate lives as long as whichever of them ends
    // last.
    auto gate = std::make_shared<Gate>();
    std::vector<qint64> blockers;
    for (int i = 0; i < JobRunner::kDefaultWorkers; ++i) {
        JobSpec spec;
        spec.action = QStringLiteral("block");
        spec.work = [gate](JobContext &) {
            std::unique_lock lock(gate->mutex);
            gate->released.wait(lock, [&] { return gate->isReleased; });
            return JobOutcome{};
        };
        blockers.push_back(m_engine->jobs().submit(std::move(spec)));
    }
    struct Release
    {
        std::shared_ptr<Gate> gate;
        ~Release() { gate->release(); } // a failing test never leaves the workers blocked
    } guard{gate};
    // Raw requests carry the fixture's token header themselves.
    const QByteArray auth = "Authorization: Bearer " + m_token + "\r\n";
    RawClient client(m_api->port());
    // One write holds all three requests: the report, the version and an unknown job.
    client.socket.write("GET /api/v1/reports/general HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n"
                        "GET /api/v1/version HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n"
                        "GET /api/v1/jobs/999999 HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n");
    // The test takes job ids as consecutive: the report read's job follows the last blocker, and
    // its snapshot appearing shows the read is queued.
    const qint64 read = blockers.back() + 1;
    ASSERT_TRUE(pumpUntil([&] { return m_engine->jobs().snapshot(read).has_value(); }));
    // A second read on its own connection, cancelled while queued.
    RawClient cancelled(m_api->port());
    cancelled.socket.write("GET /api/v1/reports/most-searched HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n");
    // The second read's job takes the next id.
    ASSERT_TRUE(pumpUntil([&] { return m_engine->jobs().snapshot(read + 1).has_value(); }));
    // Cancelling this job is what turns the second read's answer into 409.
    EXPECT_EQ(request("DELETE", QStringLiteral("/api/v1/jobs/%1").arg(read + 1)).status, 200);
    EXPECT_TRUE(pumpUntil([&] { return isWholeResponse(cancelled.answer); }));
    EXPECT_TRUE(cancelled.answer.startsWith("HTTP/1.1 409")) << cancelled.answer.constData();
    EXPECT_TRUE(cancelled.answer.contains("cancelled")) << cancelled.answer.constData();
    // Even the version and unknown-job answers, which need no job, are held behind the waiting
    // report.
    EXPECT_TRUE(client.answer.isEmpty()) << "nothing overtakes the waiting report: " << client.answer.constData();

    gate->release();
    // Three answers with a closing brace at the end, meaning the last JSON body has arrived whole.
    ASSERT_TRUE(pumpUntil([&] { return answersIn(client.answer) == 3 && client.answer.endsWith("}"); }))
        << client.answer.constData();
    const qsizetype report = client.answer.indexOf("\"report\":\"general\"");
    const qsizetype version = client.answer.indexOf("\"version\"");
    const qsizetype missing = client.answer.indexOf("HTTP/1.1 404");
    EXPECT_TRUE(client.answer.startsWith("HTTP/1.1 200")) << client.answer.constData();
    // The answers appear in the buffer in request order: report, then version, then the 404.
    EXPECT_TRUE(report >= 0 && report < version && version < missing) << client.answer.constData();
    for (qint64 blocker : blockers)
        finishedJob(blocker);
}

// Writes the bytes, then sets the file's modification time and finally both times of its folder,
// the age the clean-up reads.
void touch(const QString &path, const QByteArray &bytes, const QDateTime &when)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    // Reopened because setFileTime acts on an open file.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    file.close();
    // The export's folder carries the age the clean-up reads.
    const QString folder = QFileInfo(path).absolutePath();
    ::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(),
                std::array<timespec, 2>{timespec{when.toSecsSinceEpoch(), 0}, timespec{when.toSecsSinceEpoch(), 0}}.data(),
                0);
}

// Folder 3 is days old and goes; folders 10 to 14 are recent, 10 bytes each except 13 with 5000; a
// count limit of 4 removes 10, then a size limit of 2000 removes 11, 12 and 13 (5030, 5020, 5010,
// then 10 bytes left), keeping 14.
TEST_F(ReportsApi, CleanUpNeverFollowsALinkAndKeepsTheFolderWithinItsQuota)
{
    // The file outside the reports folder, reachable only through the links below.
    QTemporaryDir outside;
    const QString secret = outside.filePath(QStringLiteral("keep/secret.txt"));
    const QDateTime old = QDateTime::currentDateTime().addDays(-3);
    touch(secret, "not ours", old);
    const QDir reports(m_dir.filePath(QLatin1String(ReportActions::kFolder)));
    // An old export holding links to a folder and a file outside, and a linked folder beside it.
    touch(reports.filePath(QStringLiteral("3/Report General.csv")), "a", old);
    // Inside the old export, a link to the outside folder and one to the outside file; 7 is a link
    // at the top of the reports folder.
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("keep")), reports.filePath(QStringLiteral("3/folder"))));
    ASSERT_TRUE(QFile::link(secret, reports.filePath(QStringLiteral("3/file.csv"))));
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("keep")), reports.filePath(QStringLiteral("7"))));
    ::utimensat(AT_FDCWD, QFile::encodeName(reports.filePath(QStringLiteral("3"))).constData(),
                std::array<timespec, 2>{timespec{old.toSecsSinceEpoch(), 0}, timespec{old.toSecsSinceEpoch(), 0}}.data(),
                0);
    // Five recent exports, oldest first, one of them large.
    const QDateTime now = QDateTime::currentDateTime();
    // Folders 10 to 14, timed ten down to six minutes ago, a minute apart, so 10 is the oldest.
    for (int i = 0; i < 5; ++i)
        touch(reports.filePath(QStringLiteral("1%1/r.csv").arg(i)), QByteArray(i == 3 ? 5000 : 10, 'x'),
              now.addSecs(-600 + i * 60));

    // Keeps at most four exports and a million bytes: only the old one and the oldest recent one
    // exceed these.
    m_engine->reportActions().removeOldFiles(4, 1000000);
    EXPECT_TRUE(QFile::exists(secret)) << "nothing outside the folder goes";
    EXPECT_TRUE(QFileInfo(reports.filePath(QStringLiteral("7"))).isSymLink()) << "a link is left alone";
    EXPECT_FALSE(QFileInfo::exists(reports.filePath(QStringLiteral("3")))) << "the old export goes";
    EXPECT_FALSE(reports.exists(QStringLiteral("10"))) << "over the count: the oldest goes";
    EXPECT_TRUE(reports.exists(QStringLiteral("11")));

    // With a limit of 2000 bytes, folders go oldest first until the rest fits.
    m_engine->reportActions().removeOldFiles(4, 2000);
    EXPECT_FALSE(reports.exists(QStringLiteral("11")));
    EXPECT_FALSE(reports.exists(QStringLiteral("12")));
    EXPECT_FALSE(reports.exists(QStringLiteral("13"))) << "over the size: oldest first until it fits";
    EXPECT_TRUE(reports.exists(QStringLiteral("14")));
    EXPECT_TRUE(QFile::exists(secret));

    // A linked Reports folder is not cleaned at all.
    QTemporaryDir elsewhere;
    touch(elsewhere.filePath(QStringLiteral("1/r.csv")), "x", old);
    // The reports folder is replaced by a link to another folder, whose old file must survive a
    // clean-up with the default limits.
    ASSERT_TRUE(QDir(reports).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere.path(), reports.path()));
    m_engine->reportActions().removeOldFiles();
    EXPECT_TRUE(QFile::exists(elsewhere.filePath(QStringLiteral("1/r.csv"))));
}

// An export whose job folder is already taken writes into "<id>-2"; a failed export removes only
// the folder it made, never the files that were there before.
TEST_F(ReportsApi, AnExportTakesAFolderOfItsOwnAndAFailedOneRemovesOnlyWhatItWrote)
{
    // Earlier runs' exports in the folders the next two job ids would name.
    JobSpec probe;
    probe.action = QStringLiteral("probe");
    probe.work = [](JobContext &) { return JobOutcome{}; };
    // The probe's id plus one is the id the next job takes, as the assertions on id check.
    const qint64 next = m_engine->jobs().submit(std::move(probe)) + 1;
    // Files left in the folders the next two jobs would name.
    const QString earlier = m_dir.filePath(QStringLiteral("Reports/%1/Report General.csv").arg(next));
    touch(earlier, "yesterday's", QDateTime::currentDateTime());
    const QString earlierToo = m_dir.filePath(QStringLiteral("Reports/%1/Report General.csv").arg(next + 1));
    touch(earlierToo, "also yesterday's", QDateTime::currentDateTime());

    HttpReply reply = get(QStringLiteral("/api/v1/reports/general?format=csv"));
    ASSERT_EQ(reply.status, 202) << reply.body.constData();
    const qint64 id = object(reply).value(QStringLiteral("job")).toInteger();
    ASSERT_EQ(id, next);
    ASSERT_EQ(finishedJob(id).value(QStringLiteral("state")).toString(), QStringLiteral("done"));
    EXPECT_EQ(get(QStringLiteral("/api/v1/jobs/%1/file").arg(id)).body.left(3), "id,");
    // Reports/<id> already held a file, so this export's file lands in Reports/<id>-2 and the
    // earlier one is untouched.
    EXPECT_TRUE(QFile::exists(m_dir.filePath(QStringLiteral("Reports/%1-2/Report General.csv").arg(id))));

    // The log table gone: the export fails, and the earlier file stays.
    ASSERT_TRUE(QSqlQuery(db()).exec(QStringLiteral("DROP TABLE log")));
    reply = get(QStringLiteral("/api/v1/reports/general?format=csv"));
    ASSERT_EQ(reply.status, 202) << reply.body.constData();
    const qint64 failed = object(reply).value(QStringLiteral("job")).toInteger();
    ASSERT_EQ(failed, next + 1);
    EXPECT_EQ(finishedJob(failed).value(QStringLiteral("state")).toString(), QStringLiteral("failed"));
    // The failed export had taken Reports/<failed>-2 and removes it, leaving Reports/<failed> and
    // its earlier file.
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("Reports/%1-2").arg(failed))));
    // Both earlier files keep their exact bytes.
    for (const auto &[path, text] : {std::pair{earlier, QByteArray("yesterday's")},
                                     std::pair{earlierToo, QByteArray("also yesterday's")}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
        EXPECT_EQ(file.readAll(), text);
    }
}

TEST_F(ReportsApi, ClearNeedsTheOperatorPasswordAndSaysHowManyRowsWent)
{
    // The password store in the test folder, where the service looks for it.
    PasswordStore store(m_dir.filePath(QString::fromLatin1(PasswordStore::kFileName)), 1000);
    QString error;
    ASSERT_TRUE(store.write(QStringLiteral("boss"), QStringLiteral("s3cret"), 1, &error)) << qPrintable(error);
    QSqlQuery(db()).exec(QStringLiteral("DELETE FROM log"));
    for (int i = 0; i < 3; ++i)
        addLog(i, QStringLiteral("2026-12-13T10:00:00"), QStringLiteral("10.0.0.1"), QStringLiteral("A"),
               QStringLiteral("Tea"));

    // A wrong guess is refused, and so is the next one until its back-off has passed, even the right one.
    auto clear = [&](const char *body) { return request("POST", QStringLiteral("/api/v1/reports/clear"), body); };
    // Retries while the answer is 429, so each guess is made once its back-off has passed.
    auto afterBackOff = [&](const char *body) {
        HttpReply reply;
        pumpUntil([&] { return (reply = clear(body)).status != 429; }, 10000);
        return reply;
    };
    // A wrong password, then the right one with "Boss": each is 403, so the user name compares
    // case-sensitively; right after each, even the correct pair gets 429 with a wait hint, and the
    // log keeps its three rows.
    for (const char *body : {R"({"user":"boss","password":"wrong"})", R"({"user":"Boss","password":"s3cret"})"}) {
        EXPECT_EQ(afterBackOff(body).status, 403) << body;
        const HttpReply refused = clear(R"({"user":"boss","password":"s3cret"})");
        EXPECT_EQ(refused.status, 429) << refused.body.constData();
        EXPECT_TRUE(refused.body.contains("try again in")) << refused.body.constData();
        EXPECT_EQ(count(QStringLiteral("log")), 3);
    }
    // A body without a password is refused as 400.
    EXPECT_EQ(clear(R"({"user":"boss"})").status, 400);
    const HttpReply reply = afterBackOff(R"({"user":"boss","password":"s3cret"})");
    ASSERT_EQ(reply.status, 200) << reply.body.constData();
    // The answer counts the deleted rows: 3.
    EXPECT_EQ(object(reply).value(QStringLiteral("rows")).toInt(), 3);
    EXPECT_EQ(count(QStringLiteral("log")), 0);
    // The service log gains a line ending with the count of rows cleared.
    EXPECT_TRUE(pumpUntil([&] {
        for (const QJsonValue &line :
             object(get(QStringLiteral("/api/v1/log"))).value(QStringLiteral("lines")).toArray())
            if (line.toObject()
                    .value(QStringLiteral("text"))
                    .toString()
                    .endsWith(QLatin1String(" - Log table cleared: 3 rows")))
                return true;
        return false;
    }));
}

// scripts/pull-logs into a central table on the shared PostgreSQL cluster: stopped half way, run
// again, and run once more after the store's service restarted, it holds each store row once.
class PullLogs : public ReportsApi
{
protected:
    // Runs the script against this store while the API answers; its JSON summary.
    QJsonObject pull(const QStringList &extra)
    {
        // Runs scripts/pull-logs as its own process against this service.
        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // VARNEL_PG_HOST becomes PGHOST and so on, the standard PostgreSQL client variables.
        for (const char *name : {"HOST", "PORT", "USER", "PASSWORD", "DATABASE"})
            env.insert(QStringLiteral("PG") + QLatin1String(name),
                       qEnvironmentVariable((QByteArray("VARNEL_PG_") + name).constData()));
        script.setProcessEnvironment(env);
        script.start(QStringLiteral(VARNEL_SOURCE_DIR "/scripts/pull-logs"),
                     QStringList{QStringLiteral("--api"), QStringLiteral("http://127.0.0.1:%1").arg(m_api->port()),
                                 QStringLiteral("--token-file"), QDir(m_dir.path()).filePath(QStringLiteral("api-token")),
                                 QStringLiteral("--store"), m_store}
                         + extra);
        // Waits for the script to exit within the limit; a non-zero exit code prints its standard
        // error.
        EXPECT_TRUE(pumpUntil([&] { return script.state() == QProcess::NotRunning; }, 30000));
        EXPECT_EQ(script.exitCode(), 0) << script.readAllStandardError().constData();
        // Standard output is the JSON summary, whose rows and bytes the test reads.
        return QJsonDocument::fromJson(script.readAllStandardOutput()).object();
    }

    // (id, product) of the store's rows, in the store's log table or the central one.
    std::vector<std::pair<qint64, QString>> storeRows()
    {
        // The store's own rows, read through db() in id order.
        std::vector<std::pair<qint64, QString>> rows;
        QSqlQuery query(db());
        query.exec(QStringLiteral("SELECT ID, Product FROM log ORDER BY ID"));
        while (query.next())
            rows.emplace_back(query.value(0).toLongLong(), query.value(1).toString());
        return rows;
    }
    std::vector<std::pair<qint64, QString>> centralRows()
    {
        std::vector<std::pair<qint64, QString>> rows;
        QSqlQuery query(central());
        // Only this store's rows, bound as a parameter, in id order to compare with storeRows().
        query.prepare(QStringLiteral("SELECT id, product FROM varnel_scan_log WHERE store = ? ORDER BY id"));
        query.addBindValue(m_store);
        query.exec();
        while (query.next())
            rows.emplace_back(query.value(0).toLongLong(), query.value(1).toString());
        return rows;
    }
    // Opened on first use against the cluster named by the VARNEL_PG_* variables.
    QSqlDatabase central()
    {
        if (!QSqlDatabase::contains(QStringLiteral("pull-central"))) {
            QSqlDatabase added = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("pull-central"));
            added.setHostName(qEnvironmentVariable("VARNEL_PG_HOST"));
            added.setPort(qEnvironmentVariableIntValue("VARNEL_PG_PORT"));
            added.setUserName(qEnvironmentVariable("VARNEL_PG_USER"));
            added.setPassword(qEnvironmentVariable("VARNEL_PG_PASSWORD"));
            added.setDatabaseName(qEnvironmentVariable("VARNEL_PG_DATABASE"));
            added.open();
        }
        return QSqlDatabase::database(QStringLiteral("pull-central"));
    }
    void TearDown() override
    {
        if (QSqlDatabase::contains(QStringLiteral("pull-central"))) {
            // Removes this store's rows from the shared table so they do not build up over runs.
            QSqlQuery(central()).exec(QStringLiteral("DELETE FROM varnel_scan_log WHERE store = '%1'").arg(m_store));
            QSqlDatabase::database(QStringLiteral("pull-central")).close();
            QSqlDatabase::removeDatabase(QStringLiteral("pull-central"));
        }
        ReportsApi::TearDown();
    }

    // The process id keeps the rows of test processes running in parallel apart in the shared
    // table.
    const QString m_store = QStringLiteral("store-%1").arg(QCoreApplication::applicationPid());
};

TEST_F(PullLogs, CentralTableHoldsEveryRowOnceAcrossStopsAndAStoreRestart)
{
    // Without a cluster the test is skipped, not failed.
    if (qEnvironmentVariableIsEmpty("VARNEL_PG_PORT"))
        GTEST_SKIP() << "no PostgreSQL cluster (scripts/test starts one with scripts/pg-cluster)";
    ASSERT_TRUE(QSqlQuery(db()).exec(QStringLiteral("DELETE FROM log")));
    constexpr int kFirstRows = 25;
    // 25 rows; every fifth product holds a comma, quotes and a line break, which must come through
    // the API and the script unchanged.
    for (int id = 0; id < kFirstRows; ++id)
        addLog(id, QStringLiteral("2026-12-13T10:%1:00").arg(id % 60, 2, 10, QLatin1Char('0')), "10.0.0.2",
               QStringLiteral("789%1").arg(id), id % 5 == 0 ? QStringLiteral("Café, \"500 g\"\nnova linha") : "Arroz");

    // The centre stops after one page, then pulls the rest.
    EXPECT_EQ(pull({"--limit", "10", "--max-pages", "1"}).value(QStringLiteral("rows")).toInt(), 10);
    // One page of ten rows was pulled, and exactly those ten arrived.
    EXPECT_EQ(centralRows().size(), 10u);
    // The second run copies the remaining fifteen, none twice, leaving the central rows equal to
    // the store's.
    EXPECT_EQ(pull({"--limit", "10"}).value(QStringLiteral("rows")).toInt(), kFirstRows - 10);
    EXPECT_EQ(centralRows(), storeRows());

    // The store's service restarts; rows written since arrive, the others are not copied again.
    QSqlDatabase::database(QStringLiteral("reports-test")).close();
    // The connection is closed and removed before the restart; db() opens it afresh for the new
    // rows.
    QSqlDatabase::removeDatabase(QStringLiteral("reports-test"));
    // Stops the service and starts it again; the rows written after the restart must arrive
    // without the 25 already pulled being copied again.
    ServiceFixture::TearDown();
    startService();
    for (int id = kFirstRows; id < kFirstRows + 5; ++id)
        addLog(id, QStringLiteral("2026-12-13T11:00:00"), "10.0.0.3", QStringLiteral("789%1").arg(id), "Feijão");
    // Only the five rows written after the restart are copied.
    const QJsonObject after = pull({});
    EXPECT_EQ(after.value(QStringLiteral("rows")).toInt(), 5);
    EXPECT_EQ(pull({}).value(QStringLiteral("rows")).toInt(), 0) << "nothing new: nothing copied";
    EXPECT_EQ(centralRows(), storeRows());
    // Rows and bytes of the last pull, and bytes per row from dividing by its five rows.
    std::printf("pull-logs: %d rows, %d bytes of API answers (%.0f bytes a row)\n",
                after.value(QStringLiteral("rows")).toInt(), after.value(QStringLiteral("bytes")).toInt(),
                after.value(QStringLiteral("bytes")).toDouble() / 5);
}

} // namespace
