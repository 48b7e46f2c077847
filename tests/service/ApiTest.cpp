// The HTTP API over a real socket, with the real libks740 and kvsim terminals.
#include "ServiceFixture.h"

#include "engine/EngineMetrics.h"
#include "engine/ApiConnectionGuard.h"
#include "engine/JobRunner.h"
#include "engine/StructuredLog.h"

#include "WaitUntil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include <sys/resource.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// Command number the tests watch for among packets coming in to a simulated terminal. A full
// picture send shows up as one such packet, so waiting on it proves a send happened, and a short
// wait that finds none proves nothing was sent.
constexpr std::uint16_t kFullImageCommand = 37;

TEST_F(ServiceFixture, RequestsAreAnsweredWithTheirStatusAndAFieldNamingError)
{
    startService();
    startTerminals(1, 740);
    // Changes only the first character, to '1' when the token starts with '0' and to '0'
    // otherwise. The wrong token keeps the real one's length, so it can only be refused by
    // comparing its content, never by its length alone.
    const QByteArray wrongToken = QByteArray(m_token).replace(0, 1, m_token.startsWith('0') ? "1" : "0");
    const QByteArray noToken;
    // One byte past kMaxBodyBytes, so the 413 row hits the limit by the smallest possible excess.
    const QByteArray huge(ServiceApi::kMaxBodyBytes + 1, ' ');
    // Starts with the whole real token, so a check that compared only a prefix would let it
    // through; its refusal needs the lengths to differ too.
    const QByteArray longer = m_token + m_token;
    const struct
    {
        const char *name;
        QByteArray method;
        QString path;
        QByteArray body;
        // Rows with nullptr are sent with the fixture's real token, as the 200 rows show; the
        // others point at the token to present instead.
        const QByteArray *token;
        int status;
        // Substring looked for in the reply body. An empty QString is contained in every string,
        // so rows with "" check only the status.
        QString inBody;
    } cases[] = {
        {"no token", "GET", "/api/v1/terminals", {}, &noToken, 401, "token"},
        {"wrong token", "GET", "/api/v1/terminals", {}, &wrongToken, 401, "token"},
        {"token of another length", "GET", "/api/v1/version", {}, &longer, 401, "token"},
        {"terminals", "GET", "/api/v1/terminals", {}, nullptr, 200, "\"library\":\"ks740\""},
        {"version", "GET", "/api/v1/version", {}, nullptr, 200, "\"version\""},
        {"metrics on loopback need no token", "GET", "/metrics", {}, &noToken, 200, ""},
        {"bad JSON", "POST", "/api/v1/terminals/ks740/1/screen", "{\"file\":", nullptr, 400, "body"},
        {"not an object", "POST", "/api/v1/terminals/ks740/1/screen", "[\"logo.jpg\"]", nullptr, 400, "body"},
        {"unknown field", "POST", "/api/v1/terminals/ks740/1/screen", R"({"file":"logo.jpg","x":1})", nullptr, 400,
         "x: unknown field"},
        {"file not text", "POST", "/api/v1/terminals/ks740/1/screen", R"({"file":12})", nullptr, 400, "file"},
        {"file name too long", "POST", "/api/v1/terminals/ks740/1/screen",
         "{\"file\":\"" + QByteArray(300, 'a') + ".jpg\"}", nullptr, 400, "file"},
        {"a name with ../", "POST", "/api/v1/terminals/ks740/1/screen", R"({"file":"../BD.ini"})", nullptr, 400,
         "file"},
        {"an absolute path", "POST", "/api/v1/terminals/ks740/1/screen", R"({"file":"/etc/passwd"})", nullptr, 400,
         "file"},
        {"a missing file", "POST", "/api/v1/terminals/ks740/1/screen", R"({"file":"nowhere.jpg"})", nullptr, 400,
         "file"},
        {"not a picture", "POST", "/api/v1/terminals/ks740/1/screen", R"({"file":"notes.txt"})", nullptr, 400, "file"},
        {"unknown terminal", "POST", "/api/v1/terminals/ks740/77/screen", R"({"file":"logo.jpg"})", nullptr, 404,
         "ks740/77"},
        {"unknown library", "POST", "/api/v1/terminals/ks999/1/screen", R"({"file":"logo.jpg"})", nullptr, 404, ""},
        {"unknown action", "POST", "/api/v1/terminals/ks740/1/dance", R"({"file":"logo.jpg"})", nullptr, 404, ""},
        {"huge body", "POST", "/api/v1/terminals/ks740/1/screen", huge, nullptr, 413, "body"},
        {"unknown job", "GET", "/api/v1/jobs/999", {}, nullptr, 404, "999"},
        {"cancel of an unknown job", "DELETE", "/api/v1/jobs/999", {}, nullptr, 404, "999"},
        {"a job id that is no number", "GET", "/api/v1/jobs/1x", {}, nullptr, 404, ""},
        {"wrong method", "PUT", "/api/v1/terminals", "{}", nullptr, 405, "GET"},
        {"wrong method on an action", "GET", "/api/v1/terminals/ks740/1/screen", {}, nullptr, 405, "POST"},
        {"log after a word", "GET", "/api/v1/log?after=ten", {}, nullptr, 400, "after"},
        {"log with an unknown query field", "GET", "/api/v1/log?before=3", {}, nullptr, 400, "before"},
        {"unknown path", "GET", "/api/v2/terminals", {}, nullptr, 404, ""},
    };
    // Counts the simulator's events before any request, so the final packet check looks only at
    // what the refused requests could have caused.
    const std::size_t before = m_terminals[0]->events().eventCount();
    // Waits until the engine lists the terminal, so the 404 for ks740/77 comes from the id and not
    // from a terminal that has not registered yet.
    ASSERT_TRUE(pumpUntil([&] { return !m_engine->terminalList().rows().empty(); }));
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        const HttpReply reply = request(row.method, row.path, row.body, row.token);
        EXPECT_EQ(reply.status, row.status) << reply.body.constData();
        EXPECT_TRUE(QString::fromUtf8(reply.body).contains(row.inBody)) << reply.body.constData();
        // Only refusals must carry an "error" member; success bodies have their own shapes.
        if (row.status >= 400) {
            EXPECT_TRUE(objectOf(reply).contains(QStringLiteral("error"))) << reply.body.constData();
        }
        // Checked on every reply, refusals included, so no error message ever quotes the presented
        // or real token.
        EXPECT_FALSE(reply.body.contains(m_token)) << "the token never comes back";
    }
    // A 300 ms window, starting at the count taken before the loop. No full-picture packet in it
    // means none of the rows, including the malformed file names, reached the terminal.
    EXPECT_FALSE(m_terminals[0]->waitPacket(1, kvsim::Direction::In, kFullImageCommand, 300ms, before))
        << "no refused request sent anything";
}

// The parameter is the model number handed to startTerminals; 740 and 760 are the values
// instantiated below.
class ScreenAction : public ServiceFixture, public ::testing::WithParamInterface<int>
{};

TEST_P(ScreenAction, SendsThePictureAsAJobAndTheMemoSaysSo)
{
    startService();
    kvsim::Simulator &terminal = startTerminals(1, GetParam());
    // The send is queued, not done: 202 comes back at once with the job's id, and the picture
    // travels later.
    const HttpReply accepted = request("POST", "/api/v1/terminals/ks740/1/screen", R"({"file":"logo.jpg"})");
    ASSERT_EQ(accepted.status, 202) << accepted.body.constData();
    const qint64 job = objectOf(accepted).value(QStringLiteral("job")).toInteger();
    ASSERT_GT(job, 0);

    // Waits for the picture packet first. The job is then polled only after the terminal has seen
    // the bytes.
    ASSERT_TRUE(terminal.waitPacket(1, kvsim::Direction::In, kFullImageCommand, 5s)) << "the picture arrives";
    QJsonObject state;
    // Polls the job endpoint until its state is "done". On a timeout, the last object fetched is
    // printed to show where the job stopped.
    ASSERT_TRUE(pumpUntil([&] {
        state = objectOf(get(QStringLiteral("/api/v1/jobs/%1").arg(job)));
        return state.value(QStringLiteral("state")).toString() == QLatin1String("done");
    })) << QJsonDocument(state).toJson().constData();
    EXPECT_EQ(state.value(QStringLiteral("terminal")).toString(), QStringLiteral("ks740/1"));
    // One step done out of one, and a nonzero byte count, for a single picture to a single
    // terminal.
    EXPECT_EQ(state.value(QStringLiteral("done")).toInt(), 1);
    EXPECT_EQ(state.value(QStringLiteral("total")).toInt(), 1);
    EXPECT_GT(state.value(QStringLiteral("bytes")).toInteger(), 0);
    // A picture fitted to the screen: green in the middle (640 x 240 is drawn into a wide box).
    const QSize screen = GetParam() == 740 ? QSize(320, 240) : QSize(480, 272);
    ASSERT_TRUE(terminal.waitScreen(
        1,
        [&](const QImage &image) {
            // Samples the centre pixel. The picture is fitted into the screen, so the centre lands
            // in its green area on both models.
            const QColor middle = image.pixelColor(screen.width() / 2, screen.height() / 2);
            return image.size() == screen && middle.green() > 60 && middle.red() < 60;
        },
        5s));

    // The memo, through the log endpoint: one "Image Sent" line, and nothing after "next".
    QJsonObject log;
    // Reads the log from the start, after=0, until the memo mentions the send. The line may be
    // written after the job is reported done.
    ASSERT_TRUE(pumpUntil([&] {
        log = objectOf(get(QStringLiteral("/api/v1/log?after=0")));
        return QJsonDocument(log).toJson().contains("Image Sent");
    }));
    const QJsonArray lines = log.value(QStringLiteral("lines")).toArray();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last()
                    .toObject()
                    .value(QStringLiteral("text"))
                    .toString()
                    .endsWith(QStringLiteral(" - 127.0.0.1 - Image Sent")));
    // "next" is the "n" of the last line returned. Asking for after=next then gives no lines and
    // the same "next", so a client can page by feeding "next" back.
    const qint64 next = log.value(QStringLiteral("next")).toInteger();
    EXPECT_EQ(next, lines.last().toObject().value(QStringLiteral("n")).toInteger());
    const QJsonObject later = objectOf(get(QStringLiteral("/api/v1/log?after=%1").arg(next)));
    EXPECT_TRUE(later.value(QStringLiteral("lines")).toArray().isEmpty());
    EXPECT_EQ(later.value(QStringLiteral("next")).toInteger(), next);
}

// Runs the screen test once per model: 740, then 760.
INSTANTIATE_TEST_SUITE_P(Kv740AndKv760M, ScreenAction, ::testing::Values(740, 760));

TEST_F(ServiceFixture, JobsOnTwoTerminalsAllArriveEachTerminalsInTurn)
{
    startService();
    kvsim::Simulator &terminals = startTerminals(2, 740);
    const std::size_t before = terminals.events().eventCount();
    std::vector<qint64> jobs;
    // Two jobs for terminal 1 and one for terminal 2. Terminal 1's pair must queue behind each
    // other rather than be lost.
    for (const int terminal : {1, 1, 2}) {
        const HttpReply accepted = request("POST", QStringLiteral("/api/v1/terminals/ks740/%1/screen").arg(terminal),
                                           R"({"file":"logo.jpg"})");
        ASSERT_EQ(accepted.status, 202) << accepted.body.constData();
        jobs.push_back(objectOf(accepted).value(QStringLiteral("job")).toInteger());
    }
    // Waits on the engine's own job snapshots rather than the HTTP view, until all three jobs are
    // finished.
    ASSERT_TRUE(pumpUntil([&] {
        return std::all_of(jobs.begin(), jobs.end(),
                           [&](qint64 id) { return m_engine->jobs().snapshot(id)->isFinished(); });
    }));
    for (const qint64 id : jobs)
        EXPECT_EQ(m_engine->jobs().snapshot(id)->state, JobState::Done);
    // A send is done once written; the simulator may read it a moment later.
    std::vector<int> pictures;
    // Recounts from scratch on every poll, from the event count taken before the requests, the
    // incoming picture packets per simulated terminal number. Index 0 stays unused. The poll ends
    // once 3 pictures are seen.
    ASSERT_TRUE(pumpUntil([&] {
        pictures.assign(3, 0);
        const auto events = terminals.events().events();
        for (std::size_t i = before; i < events.size(); ++i)
            if (events[i].command == kFullImageCommand && events[i].dir == kvsim::Direction::In)
                ++pictures[static_cast<std::size_t>(events[i].terminal)];
        return pictures[1] + pictures[2] == 3;
    }));
    // The library numbers terminals in the order they identified: either simulated one may be ks740/1.
    EXPECT_EQ(std::minmax(pictures[1], pictures[2]), std::minmax(1, 2));
    // Each delivered picture adds its own "Image Sent" memo line, three in all.
    ASSERT_TRUE(
        pumpUntil([&] { return m_engine->eventLog().memoLines().filter(QStringLiteral("Image Sent")).size() == 3; }));
}

TEST_F(ServiceFixture, CancelOfAQueuedJobSendsNothing)
{
    startService();
    kvsim::Simulator &terminal = startTerminals(1, 740);
    // An earlier job holds the terminal until the test lets it go, so the picture job waits its turn.
    std::atomic<bool> isReleased{false};
    // A job that occupies terminal 1. Its single step blocks until isReleased is set, for at most
    // 10000 ms, so the HTTP job submitted next has to wait in the queue.
    JobSpec holder;
    holder.action = QStringLiteral("hold");
    holder.terminal = {JobTerminal::Library::Ks740, 1};
    holder.steps.push_back({QStringLiteral("hold"), 0, [&] {
                                testsupport::waitUntil([&] { return isReleased.load(); }, 10000);
                                return 1;
                            }});
    const qint64 first = m_engine->jobs().submit(std::move(holder));
    // Taken after the holder is submitted. The holder sends nothing, so any picture packet after
    // this count would come from the cancelled job.
    const std::size_t before = terminal.events().eventCount();
    const HttpReply accepted = request("POST", "/api/v1/terminals/ks740/1/screen", R"({"file":"logo.jpg"})");
    ASSERT_EQ(accepted.status, 202);
    const qint64 second = objectOf(accepted).value(QStringLiteral("job")).toInteger();
    // The job reads "queued" because the holder still owns terminal 1.
    EXPECT_EQ(objectOf(get(QStringLiteral("/api/v1/jobs/%1").arg(second))).value(QStringLiteral("state")).toString(),
              QStringLiteral("queued"));

    // Cancelling a queued job answers 200 with the job's new state in the body.
    const HttpReply cancelled = request("DELETE", QStringLiteral("/api/v1/jobs/%1").arg(second));
    ASSERT_EQ(cancelled.status, 200) << cancelled.body.constData();
    EXPECT_EQ(objectOf(cancelled).value(QStringLiteral("state")).toString(), QStringLiteral("cancelled"));
    // Released only after the cancel. Releasing earlier would let the picture job start, so the
    // cancel would no longer be testing a queued job.
    isReleased = true;
    // Once the holder finishes, the runner is free to move on to the next job for terminal 1. Only
    // from then does the silence below mean the cancelled job was dropped.
    ASSERT_TRUE(pumpUntil([&] { return m_engine->jobs().snapshot(first)->isFinished(); }));
    EXPECT_FALSE(terminal.waitPacket(1, kvsim::Direction::In, kFullImageCommand, 300ms, before))
        << "the cancelled job sent nothing";
    // The cancellation itself leaves a memo line, "screen cancelled", visible through the log
    // endpoint.
    ASSERT_TRUE(pumpUntil([&] {
        return QJsonDocument(objectOf(get(QStringLiteral("/api/v1/log")))).toJson().contains("screen cancelled");
    }));
}

// Every sample line is `name{labels} value` and every family has its # TYPE before its samples.
void expectExpositionFormat(const QByteArray &text)
{
    // Sample line: a metric name, then an optional {label="value",...} set whose values contain no
    // quote or newline, one space, and a number, +Inf or NaN. A trailing timestamp would not
    // match.
    static const QRegularExpression sample(QStringLiteral(
        R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[a-zA-Z_][a-zA-Z0-9_]*="[^"\n]*"(,[a-zA-Z_][a-zA-Z0-9_]*="[^"\n]*")*\})? (-?[0-9.]+(e[+-]?[0-9]+)?|\+Inf|NaN)$)"));
    // Only counter, gauge and histogram types are accepted; any other type fails the check.
    static const QRegularExpression type(
        QStringLiteral(R"(^# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram)$)"));
    // Maps each family name to its declared type, filled as TYPE lines are met. A sample is
    // therefore judged only against the TYPE lines above it.
    QMap<QString, QString> families;
    int samples = 0;
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        // HELP lines are not checked; only their TYPE counterparts matter here.
        if (line.isEmpty() || line.startsWith(QLatin1String("# HELP ")))
            continue;
        // Any other comment line must be a well-formed TYPE line. The ASSERTs here return from
        // this void helper on the first bad line.
        if (line.startsWith(QLatin1Char('#'))) {
            const auto match = type.match(line);
            ASSERT_TRUE(match.hasMatch()) << qPrintable(line);
            ASSERT_FALSE(families.contains(match.captured(1))) << "one # TYPE per family: " << qPrintable(line);
            families.insert(match.captured(1), match.captured(2));
            continue;
        }
        const auto match = sample.match(line);
        ASSERT_TRUE(match.hasMatch()) << qPrintable(line);
        QString family = match.captured(1);
        // A histogram's series carry suffixes its TYPE line lacks. For example,
        // varnel_lookup_seconds_bucket has no TYPE of its own, but varnel_lookup_seconds is typed
        // histogram, so the sample is filed under varnel_lookup_seconds.
        for (const char *suffix : {"_bucket", "_sum", "_count"})
            if (!families.contains(family) && family.endsWith(QLatin1String(suffix))
                && families.value(family.chopped(qstrlen(suffix))) == QLatin1String("histogram"))
                family.chop(qstrlen(suffix));
        EXPECT_TRUE(families.contains(family)) << "no # TYPE before " << qPrintable(line);
        ++samples;
    }
    // More than ten samples, so a body that is empty or nearly so fails even when every line it
    // has is well formed.
    EXPECT_GT(samples, 10);
}

// Finds the line whose text up to the first space is exactly the series, label set included as
// written. For example, "varnel_lookup_seconds_count 5" gives 5. A series that is not present
// gives -1.
double sampleValue(const QByteArray &text, const QByteArray &series)
{
    for (const QByteArray &line : text.split('\n'))
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1).toDouble();
    return -1;
}

TEST_F(ServiceFixture, MetricsCountEveryScanAndParseAsTheExpositionFormat)
{
    startService();
    kvsim::Simulator &terminal = startTerminals(1, 760);
    // Snapshot taken before any scan. The counters are process-wide, so only deltas against it are
    // compared.
    const QByteArray before = get(QStringLiteral("/metrics")).body;
    // Without a product source a scan is counted and gets the failure screen, but it is no lookup
    // and opens no first-byte timing that a later answer could close.
    const std::uint64_t scansBefore = EngineMetrics::instance().scans(EngineMetrics::Library::Ks740);
    // Scanned while no product source is set: the scan counts, but no lookup is made and no
    // first-byte timing starts.
    terminal.scan(1, "123");
    ASSERT_TRUE(
        pumpUntil([&] { return EngineMetrics::instance().scans(EngineMetrics::Library::Ks740) > scansBefore; }));
    // A key press answered afterwards paints the screen; that is not the scan's answer.
    const std::size_t keyFrom = terminal.events().eventCount();
    // The key press's answer must be out of the way before the timed scans. Otherwise its first
    // byte could close a scan's timing.
    terminal.key(1, '5');
    // Waits for the terminal to receive a packet with command 35 after the key, as the answer to
    // the press.
    ASSERT_TRUE(terminal.waitPacket(1, kvsim::Direction::In, 35, 5s, keyFrom)) << "the key press is answered";
    m_engine->settings().DataBaseProdType = 1; // the TXT table, empty here: every barcode is not found
    // The changed settings are published before the timed scans, so those scans run against the
    // TXT table.
    m_engine->publishSettings();
    constexpr int kScans = 5;
    for (int i = 0; i < kScans; ++i) {
        // Each barcode differs, "789100010" followed by i.
        terminal.scan(1, "78910001" + std::to_string(i));
        // One scan at a time: the first byte of each answer closes that scan's timing.
        ASSERT_TRUE(pumpUntil([&] {
            // Waits until the first-byte count passes the count in the "before" text plus i + 1.
            // With a baseline of 0 and i = 0, the wait ends at 1. Each scan is then timed alone.
            return EngineMetrics::instance().firstByte().count()
                   >= static_cast<std::uint64_t>(sampleValue(before, "varnel_scan_to_first_answer_byte_seconds_count"))
                          + i + 1;
        }));
    }
    const HttpReply after = get(QStringLiteral("/metrics"));
    ASSERT_EQ(after.status, 200);
    // Prometheus text exposition format, version 0.0.4.
    EXPECT_TRUE(after.contentType.startsWith("text/plain; version=0.0.4")) << after.contentType.constData();
    expectExpositionFormat(after.body);
    const auto delta = [&](const QByteArray &series) {
        return sampleValue(after.body, series) - sampleValue(before, series);
    };
    // Six, kScans + 1: the five timed scans plus the earlier "123" scan, which was counted without
    // a lookup.
    EXPECT_EQ(delta(R"(varnel_scans_received_total{library="ks740"})"), kScans + 1);
    // Only the five timed scans were looked up and answered. Every lookup, answer count and timing
    // below grows by five, not six.
    EXPECT_EQ(delta(R"(varnel_answers_total{outcome="not_found"})"), kScans);
    EXPECT_EQ(delta("varnel_lookup_seconds_count"), kScans);
    EXPECT_EQ(delta(R"(varnel_lookup_seconds_bucket{le="+Inf"})"), kScans);
    EXPECT_EQ(delta("varnel_scan_to_first_answer_byte_seconds_count"), kScans);
    // A gauge read as an absolute value: one 760 terminal on the ks740 library is connected now.
    EXPECT_EQ(sampleValue(after.body, R"(varnel_terminals_connected{library="ks740",model="760"})"), 1);
    // A Unix time in seconds. The check fails for zero or for a value counted from process start.
    EXPECT_GT(sampleValue(after.body, "process_start_time_seconds"), 1.6e9);
}

TEST_F(ServiceFixture, JsonLogWritesOneObjectPerMemoLine)
{
    startService();
    // JSON logging is switched on before the terminal connects and scans, so the scan's memo line
    // is written as an object.
    m_headless->setJsonLog(true);
    m_engine->settings().DataBaseProdType = 1;
    m_engine->publishSettings();
    kvsim::Simulator &terminal = startTerminals(1, 740);
    terminal.scan(1, "7891000100103");
    QList<QJsonObject> objects;
    // Each poll drains the service, flushes the memo sink and rereads it from the start. Lines
    // that are not JSON objects are skipped. The stream is left at its end afterwards, where it
    // stood before the rewind.
    ASSERT_TRUE(pumpUntil([&] {
        m_headless->drain();
        std::fflush(m_memoSink);
        std::rewind(m_memoSink);
        objects.clear();
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, m_memoSink)) {
            const QJsonDocument line = QJsonDocument::fromJson(QByteArray(buffer).trimmed());
            if (line.isObject())
                objects.append(line.object());
        }
        std::fseek(m_memoSink, 0, SEEK_END);
        return std::any_of(objects.begin(), objects.end(), [](const QJsonObject &object) {
            return object.value(QStringLiteral("kind")).toString() == QLatin1String("Bar Code Read");
        });
    }));
    // Switched off through a static call once the lines are collected, so the JSON mode does not
    // outlast this test.
    StructuredLog::enable(false);
    // The ASSERT above only passes once such an object exists, so the search finds one.
    const QJsonObject scan = *std::find_if(objects.begin(), objects.end(), [](const QJsonObject &object) {
        return object.value(QStringLiteral("kind")).toString() == QLatin1String("Bar Code Read");
    });
    EXPECT_EQ(scan.value(QStringLiteral("library")).toString(), QStringLiteral("ks740"));
    EXPECT_EQ(scan.value(QStringLiteral("terminal")).toInt(), 1);
    EXPECT_EQ(scan.value(QStringLiteral("ip")).toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(scan.value(QStringLiteral("barcode")).toString(), QStringLiteral("7891000100103"));
    EXPECT_EQ(scan.value(QStringLiteral("found")), QJsonValue(false)) << "the TXT table is empty";
    // Defaults to -1 when "latency_ms" is missing or not a number, so a missing latency fails the
    // check.
    EXPECT_GE(scan.value(QStringLiteral("latency_ms")).toDouble(-1), 0.0);
    EXPECT_TRUE(QDateTime::fromString(scan.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs).isValid());
    EXPECT_TRUE(
        scan.value(QStringLiteral("text")).toString().endsWith(QStringLiteral(" - Bar Code Read: 7891000100103")));
    // Every object carries "kind" and "time". Counting the texts that mention the scan shows its
    // memo line appears as exactly one object.
    int scanObjects = 0;
    for (const QJsonObject &object : objects) {
        EXPECT_TRUE(object.contains(QStringLiteral("kind")) && object.contains(QStringLiteral("time")));
        scanObjects += object.value(QStringLiteral("text")).toString().contains(QStringLiteral("Bar Code Read"));
    }
    EXPECT_EQ(scanObjects, 1) << "the scan's memo line is not printed a second time";
}

// A raw client: whatever it writes, then what the server answers, up to a whole response or the close.
QByteArray exchange(quint16 port, const QByteArray &request, int timeoutMs = 10000)
{
    // A plain QTcpSocket, so bytes go out exactly as written, malformed or not.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QByteArray answer;
    bool isClosed = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { isClosed = true; });
    socket.write(request);
    // Stops at the server's close or at a whole response, whichever comes first; the timeout
    // bounds the wait.
    pumpEventsUntil([&] { return isClosed || isWholeResponse(answer); }, timeoutMs);
    // Picks up bytes that arrived after the last readyRead handler ran.
    answer += socket.readAll();
    return answer;
}

TEST_F(ServiceFixture, AnOversizedBodyIsRefusedBeforeItIsReadWhole)
{
    startService();
    // Promises 104857600 bytes, the 100 MiB of the comment below, far past kMaxBodyBytes.
    const QByteArray headers = "POST /api/v1/terminals/ks740/1/screen HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
                               + m_token + "\r\nContent-Length: 104857600\r\n\r\n";
    // 3 MiB of a promised 100 MiB: refused once the limit is passed, without waiting for the rest.
    const QByteArray answer = exchange(m_api->port(), headers + QByteArray(3 * 1024 * 1024, '{'));
    // The 413 must arrive while most of the promised body is still unsent, which proves the limit
    // is checked as bytes arrive.
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 413")) << answer.left(200).constData();
    EXPECT_TRUE(answer.contains("\"error\":\"body")) << answer.left(400).constData();
}

TEST_F(ServiceFixture, HalfSentRequestsNeitherBlockOthersNorStayOpen)
{
    startService();
    // Shortens the server's two timeouts to 300 and 900 ms, so both stuck clients are dropped
    // within seconds.
    m_api->setTimeoutsMs(300, 900);
    const QByteArray request = "GET /api/v1/version HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + m_token
                               + "\r\n\r\n";
    // One client stops halfway; the other sends a byte every 100 ms, never silent for the idle time.
    QTcpSocket stalled, trickling;
    bool isStalledClosed = false, isTricklingClosed = false;
    QObject::connect(&stalled, &QTcpSocket::disconnected, [&] { isStalledClosed = true; });
    QObject::connect(&trickling, &QTcpSocket::disconnected, [&] { isTricklingClosed = true; });
    stalled.connectToHost(QHostAddress::LocalHost, m_api->port());
    trickling.connectToHost(QHostAddress::LocalHost, m_api->port());
    // The first 30 bytes only, then silence.
    stalled.write(request.left(30));
    int sent = 0;
    QTimer drip;
    // One byte every 100 ms, always stopping one byte short. The request is never whole, so only
    // the server's time limit can end this connection.
    QObject::connect(&drip, &QTimer::timeout, [&] {
        if (sent < request.size() - 1)
            trickling.write(request.mid(sent++, 1));
    });
    drip.start(100);

    // Answered while both half-sent connections are still open, so neither blocks the server.
    EXPECT_EQ(get(QStringLiteral("/api/v1/version")).status, 200) << "other clients are answered meanwhile";
    EXPECT_TRUE(pumpUntil([&] { return isStalledClosed; }, 10000)) << "the silent connection is closed";
    EXPECT_TRUE(pumpUntil([&] { return isTricklingClosed; }, 10000)) << "the trickling request runs out of time";
    // Fewer bytes sent than the cap shows the server closed the trickling connection on time, not
    // because the drip ran out.
    EXPECT_LT(sent, request.size() - 1) << "closed before the request was whole";
}

TEST_F(ServiceFixture, EachRawRequestGetsOneRightAnswerAndClosesWhenItShould)
{
    startService();
    const QByteArray auth = "Authorization: Bearer " + m_token + "\r\n";
    const struct
    {
        const char *name;
        QByteArray request;
        const char *status;
        const char *inBody;
        bool closes;
        // Defaults to 1. Rows kept open expect 2 after the repeat, and the pipelined row expects 2
        // from its single write.
        int answers = 1; // by the close, or after the same request once more when kept open
    } cases[] = {
        {"bearer in lower case", "GET /api/v1/version HTTP/1.1\r\nHost: x\r\nAuthorization: bearer " + m_token + "\r\n\r\n",
         "200", "\"version\"", false, 2},
        {"connection close", "GET /api/v1/version HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + auth + "\r\n", "200",
         "\"version\"", true},
        {"HTTP/1.0", "GET /api/v1/version HTTP/1.0\r\n" + auth + "\r\n", "200", "\"version\"", true},
        {"websocket upgrade", "GET /api/v1/version HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                              "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" + auth + "\r\n",
         "400", "upgrade", true},
        {"upgrade without a token", "GET /api/v1/reports/general HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\n"
                                    "Upgrade: websocket\r\n\r\n",
         "400", "upgrade", true},
        {"h2c upgrade", "GET /api/v1/version HTTP/1.1\r\nHost: x\r\nConnection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\n"
                        "HTTP2-Settings: AAMAAABkAARAAAAAAAIAAAAA\r\n" + auth + "\r\n",
         "400", "upgrade", true},
        {"no token, a body promised and not sent", "POST /api/v1/terminals/ks740/1/screen HTTP/1.1\r\nHost: x\r\n"
                                                   "Content-Length: 1000000\r\n\r\n",
         "401", "token", true},
        {"oversized headers", "GET /api/v1/version HTTP/1.1\r\nHost: x\r\n" + auth + "X-Pad: "
                                  + QByteArray(ApiConnectionGuard::kMaxHeaderBytes, 'p') + "\r\n\r\n",
         "413", "headers", true},
        {"chunked body", "POST /api/v1/terminals/ks740/1/screen HTTP/1.1\r\nHost: x\r\n" + auth
                             + "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"a\":\r\n0\r\n\r\n",
         "413", "body", true},
        {"not HTTP", "HELLO\r\n\r\n", "400", "request", true},
        {"an upgrade behind another request", "GET /api/v1/version HTTP/1.1\r\nHost: x\r\n" + auth
                                                  + "\r\nGET /api/v1/version HTTP/1.1\r\nHost: x\r\nConnection: "
                                                    "Upgrade\r\nUpgrade: websocket\r\n" + auth + "\r\n",
         "200", "\"version\"", true, 2},
    };
    // A QtMessageHandler is a plain function pointer, so the lambda cannot capture. It reaches the
    // counter through this static pointer instead.
    int warnings = 0;
    static int *counted = nullptr;
    counted = &warnings;
    // Counts messages at or above QtWarningMsg in QtMsgType's numeric order.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &) {
        if (type >= QtWarningMsg)
            ++*counted;
    });
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        // A fresh connection per row, so one row's close or leftover bytes cannot affect the next.
        RawClient client(m_api->port());
        client.socket.write(row.request);
        ASSERT_TRUE(pumpUntil([&] { return isWholeResponse(client.answer); }, 5000)) << client.answer.left(300).constData();
        EXPECT_TRUE(client.answer.startsWith(QByteArray("HTTP/1.1 ") + row.status)) << client.answer.left(300).constData();
        EXPECT_TRUE(client.answer.contains(row.inBody)) << client.answer.left(300).constData();
        // Rows that close must say so in a "Connection: close" header and then actually close.
        if (row.closes) {
            EXPECT_TRUE(client.answer.contains("Connection: close")) << client.answer.left(300).constData();
            EXPECT_TRUE(pumpUntil([&] { return client.isClosed; }, 5000)) << "closed after the answer";
        } else {
            // Kept open: a second request on the same connection is answered as well.
            client.socket.write(row.request);
            EXPECT_TRUE(pumpUntil([&] { return answersIn(client.answer) == 2 && client.answer.endsWith("}"); }, 5000));
        }
        // The pipelined row gets one 200 for its first request and one refusal for the upgrade
        // behind it, then the close.
        EXPECT_EQ(answersIn(client.answer), row.answers) << client.answer.left(600).constData();
    }
    // The previous handler is restored before the warning count is checked.
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings, 0) << "no journal line for any of them";
    // Nothing stays counted against the shared receive budget once every connection is done.
    EXPECT_EQ(m_api->connectionGuard().bufferedBytes(), 0);
}

TEST_F(ServiceFixture, ConnectionsAreCappedInTotalAndPerPeerAndTheApiStillAnswers)
{
    startService();
    ApiConnectionGuard &guard = m_api->connectionGuard();
    const int perPeer = 3;
    // At most 6 connections in all and 3 from any one peer address.
    guard.setConnectionLimits(6, perPeer);
    // One peer opens its share and five more: the five are refused at once.
    std::vector<std::unique_ptr<RawClient>> first;
    for (int i = 0; i < perPeer + 5; ++i)
        first.push_back(std::make_unique<RawClient>(m_api->port(), QHostAddress(QStringLiteral("127.0.0.2"))));
    auto refused = [](const std::vector<std::unique_ptr<RawClient>> &clients) {
        return std::count_if(clients.begin(), clients.end(), [](const auto &client) { return client->isClosed; });
    };
    // Waits until exactly the five extras are closed and three are held, which shows the per-peer
    // cap and not the total of 6 is what refused them.
    ASSERT_TRUE(pumpUntil([&] { return refused(first) == 5 && guard.connectionCount() == perPeer; }))
        << refused(first) << " refused, " << guard.connectionCount() << " held";
    for (const auto &client : first) {
        if (client->isClosed) {
            // Each refused connection gets a 503 before the close, not a silent drop.
            EXPECT_TRUE(client->answer.startsWith("HTTP/1.1 503")) << client->answer.constData();
        }
    }
    EXPECT_EQ(get(QStringLiteral("/api/v1/version")).status, 200) << "another peer is answered";

    // A second peer fills the total: a new caller waits for room and is answered once one goes.
    std::vector<std::unique_ptr<RawClient>> second;
    for (int i = 0; i < perPeer; ++i)
        second.push_back(std::make_unique<RawClient>(m_api->port(), QHostAddress(QStringLiteral("127.0.0.3"))));
    ASSERT_TRUE(pumpUntil([&] { return guard.connectionCount() == 6; })) << guard.connectionCount();
    // Held back while the total is full. It is neither refused nor answered until a slot frees.
    RawClient waiting(m_api->port());
    waiting.socket.write("GET /api/v1/version HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + m_token + "\r\n\r\n");
    // Aborting one of the first peer's connections frees a slot, and the waiting caller is then
    // taken and answered.
    first.front()->socket.abort();
    EXPECT_TRUE(pumpUntil([&] { return isWholeResponse(waiting.answer); })) << waiting.answer.constData();
    EXPECT_TRUE(waiting.answer.startsWith("HTTP/1.1 200")) << waiting.answer.constData();
    EXPECT_EQ(refused(second), 0);
}

// Fills every descriptor number below the highest one in use and lowers the limit to it, so the next
// descriptor the process asks for is refused (EMFILE); the destructor gives everything back.
class DescriptorsRunOut
{
public:
    DescriptorsRunOut()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        int highest = 0;
        // Highest descriptor number currently open, read from the entries in /proc/self/fd.
        for (const QString &name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System))
            highest = std::max(highest, name.toInt());
        // open returns the lowest free number, so these fillers plug every gap below the highest
        // number in use. The loop stops at the first filler at or above that number, or when open
        // fails.
        for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
            m_fillers.push_back(fd);
            if (fd >= highest)
                break;
        }
        rlimit low = m_saved;
        // Sets the limit one above the highest number in use. For example, with 0, 1, 2 and 5
        // open, the fillers take 3, 4 and 6, and the limit becomes 7, leaving no free number below
        // it.
        low.rlim_cur = static_cast<rlim_t>(std::max(highest, m_fillers.empty() ? 0 : m_fillers.back()) + 1);
        ::setrlimit(RLIMIT_NOFILE, &low);
    }
    ~DescriptorsRunOut() { giveBack(); }
    // Raises the limit again, then closes the fillers. Clearing the list makes the later call from
    // the destructor do nothing more.
    void giveBack()
    {
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
        for (int fd : m_fillers)
            ::close(fd);
        m_fillers.clear();
    }

private:
    rlimit m_saved{};
    std::vector<int> m_fillers;
};

TEST_F(ServiceFixture, AFailedAcceptPausesTheListenerWhichResumesOnceDescriptorsAreBack)
{
    startService();
    int errors = 0;
    // Counts every failed accept the listener reports while descriptors are exhausted.
    QObject::connect(&m_api->connectionGuard(), &QTcpServer::acceptError, [&] { ++errors; });
    // The client's descriptor is taken before they run out; its connection then waits in the
    // backlog while the listener cannot take it.
    QTcpSocket socket;
    QByteArray answer;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    // Binding creates the client's descriptor now, before the process runs out of them.
    ASSERT_TRUE(socket.bind(QHostAddress::LocalHost));
    {
        DescriptorsRunOut runOut;
        socket.connectToHost(QHostAddress::LocalHost, m_api->port());
        socket.write("GET /api/v1/version HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + m_token + "\r\n\r\n");
        // A second error means the listener tried again after pausing, rather than giving up.
        ASSERT_TRUE(pumpUntil([&] { return errors >= 2; })) << "tried again after a pause";
        // Descriptors come back while the connection still waits in the backlog, and it is then
        // accepted and answered.
        runOut.giveBack();
        EXPECT_TRUE(pumpUntil([&] { return isWholeResponse(answer); })) << answer.constData();
    }
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.constData();
    // Retries follow a pause. An accept retried at once would pile up many errors in the time this
    // test waits.
    EXPECT_LE(errors, 10) << "a failing accept is retried after a pause, not at once";
}

TEST_F(ServiceFixture, RequestBytesBeingReceivedHaveOneBudgetOverAllConnections)
{
    startService();
    ApiConnectionGuard &guard = m_api->connectionGuard();
    // 700000 bytes for all connections together. Each request below promises a 600000-byte body.
    guard.setBufferedBytesBudget(700000);
    const QByteArray head = "POST /api/v1/terminals/ks740/1/screen HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
                            + m_token + "\r\nContent-Length: 600000\r\n\r\n";
    RawClient first(m_api->port());
    first.socket.write(head + QByteArray(400000, ' '));
    // The first request's head and 400000 body bytes are held, so the count is above 400000.
    ASSERT_TRUE(pumpUntil([&] { return guard.bufferedBytes() > 400000; }));
    RawClient second(m_api->port());
    second.socket.write(head + QByteArray(400000, ' '));
    // The second request would push the total well past 700000, so it is refused with 503 while
    // the first keeps its place.
    ASSERT_TRUE(pumpUntil([&] { return isWholeResponse(second.answer); })) << guard.bufferedBytes();
    EXPECT_TRUE(second.answer.startsWith("HTTP/1.1 503")) << second.answer.left(300).constData();
    EXPECT_FALSE(first.isClosed) << "the first request goes on";
    // Completes the first request's 600000-byte body. A body of spaces is not a JSON object, hence
    // the 400.
    first.socket.write(QByteArray(200000, ' '));
    EXPECT_TRUE(pumpUntil([&] { return isWholeResponse(first.answer); }));
    EXPECT_TRUE(first.answer.startsWith("HTTP/1.1 400")) << first.answer.left(300).constData();
    // Both requests have ended, so their bytes leave the budget.
    EXPECT_TRUE(pumpUntil([&] { return guard.bufferedBytes() == 0; })) << guard.bufferedBytes();
}

TEST_F(ServiceFixture, AFullJobQueueAnswers429ForOneTerminalAndForAll)
{
    startService();
    startTerminals(2, 740);
    ASSERT_TRUE(pumpUntil([&] { return m_engine->terminalList().rows().size() == 2; }));
    // Shared with the jobs, which may still start once the test body has ended.
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable opened;
        bool isOpen = false;
    };
    // Held through a shared_ptr because the workers keep running the blocking jobs, and may still
    // start one, after the test body has returned.
    auto gate = std::make_shared<Gate>();
    struct Opener
    {
        std::shared_ptr<Gate> gate;
        // Runs on every exit from the test, a failed ASSERT included. Every blocked worker is then
        // released.
        ~Opener() // a failing test never leaves the workers blocked
        {
            {
                const std::lock_guard lock(gate->mutex);
                gate->isOpen = true;
            }
            gate->opened.notify_all();
        }
    } opener{gate};
    auto blocked = [gate](JobTerminal terminal) {
        JobSpec spec;
        spec.action = QStringLiteral("block");
        spec.terminal = terminal;
        spec.work = [gate](JobContext &) {
            std::unique_lock lock(gate->mutex);
            gate->opened.wait(lock, [&] { return gate->isOpen; });
            return JobOutcome{};
        };
        return spec;
    };
    // Terminal 1 busy, and its queue full.
    const JobTerminal one{JobTerminal::Library::Ks740, 1};
    // kMaxQueuedPerTerminal + 1 jobs: one running on terminal 1 and the rest filling its queue.
    for (int i = 0; i <= JobRunner::kMaxQueuedPerTerminal; ++i)
        m_engine->jobs().submit(blocked(one));
    const QByteArray screen = R"({"file":"logo.jpg"})";
    HttpReply reply = request("POST", QStringLiteral("/api/v1/terminals/ks740/1/screen"), screen);
    EXPECT_EQ(reply.status, 429) << reply.body.constData();
    // The 429 names the terminal whose queue is full.
    EXPECT_TRUE(reply.body.contains("ks740/1")) << reply.body.constData();
    EXPECT_EQ(request("POST", QStringLiteral("/api/v1/terminals/ks740/2/screen"), screen).status, 202)
        << "another terminal still queues";
    // The whole queue full: nothing more queues, while reading state still answers.
    for (int i = 0; i < JobRunner::kDefaultWorkers + JobRunner::kMaxQueued; ++i)
        m_engine->jobs().submit(blocked(JobTerminal{}));
    EXPECT_EQ(request("POST", QStringLiteral("/api/v1/terminals/ks740/2/screen"), screen).status, 429);
    // Reading state still answers while nothing more can be queued.
    EXPECT_EQ(get(QStringLiteral("/api/v1/terminals")).status, 200);
    EXPECT_EQ(get(QStringLiteral("/api/v1/jobs/1")).status, 200);
    // Counting ids from 1, this is the last of terminal 1's batch. Cancelling it still answers 200
    // with the queue full.
    EXPECT_EQ(request("DELETE", QStringLiteral("/api/v1/jobs/%1").arg(JobRunner::kMaxQueuedPerTerminal + 1)).status,
              200);
}

TEST_F(ServiceFixture, MetricsNeedTheTokenWhenTheApiListensBeyondLoopback)
{
    startService();
    // A second API on the same engine, bound to every IPv4 address on port 0, so the system picks
    // a free port.
    ServiceApi open(*m_engine, m_engine->jobActions());
    QString error;
    ASSERT_TRUE(open.start(QHostAddress::AnyIPv4, 0, &error)) << qPrintable(error);
    EXPECT_FALSE(open.isLoopback());
    // The exception for loopback metrics does not apply here, so the same tokenless request is
    // refused.
    const QByteArray answer = exchange(open.port(), "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 401")) << answer.left(200).constData();
}

TEST_F(ServiceFixture, TokenIsCreatedOwnerOnlyOnceAndKept)
{
    startService();
    const QString path = QDir(m_dir.path()).filePath(QLatin1String(ServiceApi::kTokenFileName));
    struct stat info
    {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The token file is readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The token's length is twice kTokenBytes.
    EXPECT_EQ(m_token.size(), 2 * ServiceApi::kTokenBytes);
    QString error;
    EXPECT_EQ(ServiceApi::loadOrCreateToken(m_dir.path(), &error), m_token) << "a restart keeps the token";
    // One that others could read is made owner-only before it is used.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    // Loading a token file that others can read restores owner-only permission and keeps the same
    // token.
    EXPECT_EQ(ServiceApi::loadOrCreateToken(m_dir.path(), &error), m_token) << qPrintable(error);
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(ServiceApi::isSameToken(m_token, m_token));
    EXPECT_FALSE(ServiceApi::isSameToken(m_token.left(m_token.size() - 1), m_token));
    // Two empty tokens never match, so an empty stored token can grant no access.
    EXPECT_FALSE(ServiceApi::isSameToken(QByteArray(), QByteArray()));
}

TEST(ServiceApiAddress, ListenAddressesParse)
{
    const struct
    {
        const char *text;
        bool isValid;
        const char *host;
        quint16 port;
    } cases[] = {
        {"8740", true, "127.0.0.1", 8740},
        {"0.0.0.0:8740", true, "0.0.0.0", 8740},
        {"[::1]:9000", true, "::1", 9000},
        {"localhost:80", true, "127.0.0.1", 80},
        {"70000", false, "", 0},
        {"host.example:80", false, "", 0},
        {"12ab", false, "", 0},
        {"", false, "", 0},
    };
    for (const auto &row : cases) {
        // Each row names itself in the trace, so a failure shows which text was being parsed.
        SCOPED_TRACE(row.text);
        QHostAddress address;
        quint16 port = 0;
        QString error;
        // Checks only whether parsing succeeds; address and port are compared only for valid rows.
        ASSERT_EQ(ServiceApi::parseListenAddress(QString::fromLatin1(row.text), &address, &port, &error), row.isValid)
            << qPrintable(error);
        if (row.isValid) {
            EXPECT_EQ(address, QHostAddress(QString::fromLatin1(row.host)));
            EXPECT_EQ(port, row.port);
        }
    }
}

} // namespace
