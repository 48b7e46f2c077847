// The console's event stream and the terminal rows it starts from, with kvsim terminals.
#include "ConsoleFixture.h"

#include "engine/ConsoleEvents.h"
#include "engine/ConsoleHub.h"
#include "engine/ServiceEvents.h"
#include "queries/ProductAnswers.h"
#include "queries/TxtTable.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

// Adds a one-product start-up and a filter for stream events by type to the console fixture.
class ConsoleEvents_ : public ConsoleFixture
{
protected:
    // The service on a product table holding one product.
    void startWithProducts()
    {
        // The product file is written into the fixture's directory before startService, and
        // answerFromTextTable comes after it.
        QFile prices(QDir(m_dir.path()).filePath(QString::fromLatin1(TxtTable::kProductFile)));
        ASSERT_TRUE(prices.open(QIODevice::WriteOnly));
        // The barcode and "Arroz Tipo 1" in this row are what the scan events and terminal rows
        // are later checked against.
        prices.write("7891000100103|Arroz Tipo 1|21.90|20|60|RED|30|160|GREEN|WHITE||||\r\n");
        prices.close();
        startService();
        answerFromTextTable();
    }
    // An empty std::function for also means the event type alone decides the match.
    static auto ofType(const char *type, const std::function<bool(const QJsonObject &)> &also = {})
    {
        return [type, also](const StreamEvent &event) { return event.type == type && (!also || also(event.data)); };
    }
};

TEST_F(ConsoleEvents_, AKvsimTerminalsConnectScansJobAndLeaveArriveInOrder)
{
    startWithProducts();
    const SignedIn session = signIn(m_token);
    std::unique_ptr<RawClient> stream = subscribe(session.cookie);
    // No terminals have started yet, so the hello event's terminal list must be empty.
    const std::optional<StreamEvent> hello = waitEvent(*stream, ofType("hello"));
    ASSERT_TRUE(hello);
    EXPECT_TRUE(hello->data.value(QStringLiteral("terminals")).toArray().isEmpty());
    // stream->answer holds all the bytes received so far, so parseAnswer reads the head, and the
    // body begins with the stream's retry line.
    const RawAnswer head = parseAnswer(stream->answer);
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.header("content-type").startsWith("text/event-stream"));
    EXPECT_TRUE(head.body.startsWith("retry: 2000\n"));

    kvsim::Simulator &terminals = startTerminals(1, 740);
    const std::optional<StreamEvent> connected = waitEvent(*stream, ofType("terminal"));
    ASSERT_TRUE(connected);
    const QJsonObject terminal = connected->data;
    EXPECT_EQ(terminal.value(QStringLiteral("state")).toString(), QStringLiteral("connected"));
    EXPECT_EQ(terminal.value(QStringLiteral("model")).toInt(), 740);
    EXPECT_EQ(terminal.value(QStringLiteral("library")).toString(), QStringLiteral("ks740"));
    EXPECT_EQ(terminal.value(QStringLiteral("ip")).toString(), QStringLiteral("127.0.0.1"));
    const int id = terminal.value(QStringLiteral("id")).toInt();

    // The time taken before the scan caps the reported latency: it cannot exceed the time elapsed
    // since then.
    const qint64 beforeScan = QDateTime::currentMSecsSinceEpoch();
    terminals.scan(1, "7891000100103");
    const std::optional<StreamEvent> found = waitEvent(*stream, ofType("scan"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->data.value(QStringLiteral("barcode")).toString(), QStringLiteral("7891000100103"));
    EXPECT_TRUE(found->data.value(QStringLiteral("found")).toBool());
    EXPECT_EQ(found->data.value(QStringLiteral("description")).toString(), QStringLiteral("Arroz Tipo 1"));
    EXPECT_EQ(found->data.value(QStringLiteral("id")).toInt(), id);
    const qint64 latency = found->data.value(QStringLiteral("latencyMs")).toInteger(-1);
    EXPECT_GE(latency, 0);
    EXPECT_LE(latency, QDateTime::currentMSecsSinceEpoch() - beforeScan) << "measured within the scan's life";
    terminals.scan(1, "0000000000000");
    // Filtering on the barcode keeps the wait from matching the earlier scan event.
    const std::optional<StreamEvent> missing = waitEvent(*stream, ofType("scan", [](const QJsonObject &data) {
        return data.value(QStringLiteral("barcode")).toString() == QLatin1String("0000000000000");
    }));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->data.value(QStringLiteral("found")).toBool());

    // Starting a screen job answers 202 with a job id, and the job's progress then arrives as
    // events carrying that id.
    const RawAnswer started = call("POST", QStringLiteral("/api/v1/terminals/ks740/%1/screen").arg(id),
                                   withSession(session), R"({"file":"logo.jpg"})");
    ASSERT_EQ(started.status, 202) << started.body.constData();
    const qint64 job = started.json().value(QStringLiteral("job")).toInteger();
    const auto ofJob = [job](const char *state) {
        return ofType("job", [job, state](const QJsonObject &data) {
            return data.value(QStringLiteral("id")).toInteger() == job
                   && data.value(QStringLiteral("state")).toString() == QLatin1String(state);
        });
    };
    ASSERT_TRUE(waitEvent(*stream, ofJob("running")));
    const std::optional<StreamEvent> done = waitEvent(*stream, ofJob("done"), 10000);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->data.value(QStringLiteral("kind")).toString(), QStringLiteral("screen"));
    EXPECT_EQ(done->data.value(QStringLiteral("progress")).toInt(), 100);

    ASSERT_TRUE(terminals.disconnect(1));
    // Refreshing on each check lets the engine notice the disconnect while the wait runs.
    const std::optional<StreamEvent> left = waitEvent(*stream, [&](const StreamEvent &event) {
        m_engine->refreshTerminalList();
        return event.type == "terminal" && event.data.value(QStringLiteral("state")).toString() == QLatin1String("left");
    });
    ASSERT_TRUE(left);
    EXPECT_EQ(left->data.value(QStringLiteral("id")).toInt(), id);

    // In the order they happened, numbered upwards; the memo tells of the connect and the leave.
    const std::vector<StreamEvent> events = streamEvents(stream->answer);
    // Event ids across the whole stream must rise in the order the events were sent.
    EXPECT_TRUE(std::is_sorted(events.begin(), events.end(),
                               [](const StreamEvent &a, const StreamEvent &b) { return a.id < b.id; }));
    ASSERT_TRUE(waitEvent(*stream, ofType("memo", [](const QJsonObject &data) {
        return data.value(QStringLiteral("text")).toString().contains(QLatin1String("Terminal left"));
    })));
    const QString memoText = memo().join('\n');
    EXPECT_TRUE(memoText.contains(QStringLiteral("Terminal connected: KV740")));
    EXPECT_TRUE(memoText.contains(QStringLiteral("Terminal left: KV740")));
}

TEST_F(ConsoleEvents_, TerminalRowsAndMetricsTellSinceWhenAndTheLastScanAndKeepWhoLeft)
{
    startWithProducts();
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    kvsim::Simulator &terminals = startTerminals(2, 740);
    terminals.scan(1, "7891000100103");
    // Each call fetches the list again, so a poll sees the latest rows.
    const auto rowOf = [&](int index) {
        return QJsonDocument::fromJson(get(QStringLiteral("/api/v1/terminals")).body).array().at(index).toObject();
    };
    ASSERT_TRUE(pumpUntil([&] { return rowOf(0).value(QStringLiteral("scansToday")).toInt() == 1; }));
    const QJsonObject scanned = rowOf(0);
    EXPECT_EQ(scanned.value(QStringLiteral("state")).toString(), QStringLiteral("connected"));
    // The timestamps must be in order: before ≤ connectedSince ≤ lastScanAt ≤ lastEventAt.
    EXPECT_GE(scanned.value(QStringLiteral("connectedSince")).toInteger(), before);
    EXPECT_GE(scanned.value(QStringLiteral("lastScanAt")).toInteger(), scanned.value(QStringLiteral("connectedSince")).toInteger());
    EXPECT_GE(scanned.value(QStringLiteral("lastEventAt")).toInteger(), scanned.value(QStringLiteral("lastScanAt")).toInteger());
    const QJsonObject lastScan = scanned.value(QStringLiteral("lastScan")).toObject();
    EXPECT_EQ(lastScan.value(QStringLiteral("barcode")).toString(), QStringLiteral("7891000100103"));
    EXPECT_TRUE(lastScan.value(QStringLiteral("found")).toBool());
    EXPECT_EQ(lastScan.value(QStringLiteral("description")).toString(), QStringLiteral("Arroz Tipo 1"));
    EXPECT_TRUE(lastScan.contains(QStringLiteral("latencyMs")));
    // The second terminal never scanned, so its scan fields are null and it has no offlineSince
    // key at all.
    const QJsonObject idle = rowOf(1);
    EXPECT_TRUE(idle.value(QStringLiteral("lastScanAt")).isNull());
    EXPECT_TRUE(idle.value(QStringLiteral("lastScan")).isNull());
    EXPECT_EQ(idle.value(QStringLiteral("scansToday")).toInt(), 0);
    EXPECT_FALSE(idle.contains(QStringLiteral("offlineSince")));

    const int leaving = idle.value(QStringLiteral("id")).toInt();
    ASSERT_TRUE(terminals.disconnect(2));
    // The engine's live list shrinks to one row, while the API must still report the terminal that
    // left, marked offline.
    ASSERT_TRUE(pumpUntil([&] {
        m_engine->refreshTerminalList();
        return m_engine->terminalList().rows().size() == 1;
    }));
    const QJsonArray rows = QJsonDocument::fromJson(get(QStringLiteral("/api/v1/terminals")).body).array();
    ASSERT_EQ(rows.size(), 2) << "the one that left stays, for an hour";
    const QJsonObject gone = rows.at(1).toObject();
    EXPECT_EQ(gone.value(QStringLiteral("id")).toInt(), leaving);
    EXPECT_EQ(gone.value(QStringLiteral("state")).toString(), QStringLiteral("offline"));
    EXPECT_GE(gone.value(QStringLiteral("offlineSince")).toInteger(), before);
    EXPECT_TRUE(gone.value(QStringLiteral("connectedSince")).isNull());

    const QByteArray metrics = get(QStringLiteral("/metrics")).body;
    // The label prefix stops before the name's value so the match does not depend on the
    // terminal's name.
    const QByteArray labels = "{library=\"ks740\",id=\"" + QByteArray::number(leaving) + "\",name=\"";
    EXPECT_TRUE(metrics.contains("# TYPE varnel_terminal_up gauge"));
    EXPECT_TRUE(metrics.contains("# TYPE varnel_terminal_last_seen_seconds gauge"));
    const qsizetype up = metrics.indexOf("varnel_terminal_up" + labels);
    ASSERT_GE(up, 0) << metrics.constData();
    // The gauge line for the terminal that left must end in a value of 0.
    EXPECT_TRUE(metrics.mid(up, metrics.indexOf('\n', up) - up).endsWith(" 0"));
    // One up series per terminal, the one that left included.
    EXPECT_EQ(metrics.count("varnel_terminal_up{"), 2);
}

TEST_F(ConsoleEvents_, ALastEventIdReplaysWhatTheRingStillHoldsElseAHelloStartsAfresh)
{
    startService();
    const SignedIn session = signIn(m_token);
    ConsoleEvents &events = m_engine->console().events();
    // publish returns the id it gave the event, so first + 1 belongs to "two".
    const qint64 first = events.publish("memo", QJsonObject{{QStringLiteral("text"), QStringLiteral("one")}});
    events.publish("memo", QJsonObject{{QStringLiteral("text"), QStringLiteral("two")}});
    const qint64 last = events.publish("memo", QJsonObject{{QStringLiteral("text"), QStringLiteral("three")}});

    // A Last-Event-ID of first asks for everything after it, so replay starts at "two" and no
    // hello is sent.
    std::unique_ptr<RawClient> resumed = subscribe(session.cookie, QByteArray::number(first));
    ASSERT_TRUE(waitEvent(*resumed, [last](const StreamEvent &event) { return event.id == last; }));
    std::vector<StreamEvent> replayed = streamEvents(resumed->answer);
    ASSERT_GE(replayed.size(), 2u);
    EXPECT_EQ(replayed[0].id, first + 1);
    EXPECT_EQ(replayed[0].data.value(QStringLiteral("text")).toString(), QStringLiteral("two"));
    EXPECT_TRUE(std::none_of(replayed.begin(), replayed.end(), [](const StreamEvent &e) { return e.type == "hello"; }));

    // kKept + 10 more events push first out of the ring, so it can no longer be resumed from.
    for (int i = 0; i < ConsoleEvents::kKept + 10; ++i)
        events.publish("memo", QJsonObject{{QStringLiteral("text"), QString::number(i)}});
    // A stale id and an id that cannot be parsed both get a hello carrying the current last id in
    // place of a replay.
    for (const QByteArray &lastId : {QByteArray::number(first), QByteArray("not a number")}) {
        std::unique_ptr<RawClient> fresh = subscribe(session.cookie, lastId);
        const std::optional<StreamEvent> hello = waitEvent(*fresh, [](const StreamEvent &e) { return e.type == "hello"; });
        ASSERT_TRUE(hello) << lastId.constData();
        EXPECT_EQ(hello->id, events.lastId());
    }
    EXPECT_EQ(call("GET", QStringLiteral("/api/v1/events")).status, 401) << "no session, no stream";
}

TEST_F(ConsoleEvents_, ASubscriberThatStopsReadingIsDroppedWhileAnswersGoOn)
{
    startService();
    const SignedIn session = signIn(m_token);
    // Reads at most a little: the rest stays in the kernel's buffers and then in the server's.
    QTcpSocket stalled;
    // A 1024-byte read buffer and no code reading this socket mean the stream's bytes pile up in
    // the kernel's buffers and then in the server's.
    stalled.setReadBufferSize(1024);
    stalled.connectToHost(QHostAddress::LocalHost, m_api->port());
    ASSERT_TRUE(pumpUntil([&] { return stalled.state() == QAbstractSocket::ConnectedState; }));
    // keepsConnection is true so the server holds the stream open on this socket.
    stalled.write(requestBytes("GET", QStringLiteral("/api/v1/events"), {{"Cookie", session.cookie}}, {}, true));
    std::unique_ptr<RawClient> reading = subscribe(session.cookie);
    ASSERT_TRUE(pumpUntil([&] { return m_api->events().subscriberCount() == 2; }));

    // 8000-character memos fill the buffers within a few batches.
    const QString text(8000, QLatin1Char('x'));
    int published = 0;
    // Publishes in batches of 50 and checks that /version still answers 200 after each batch. It
    // stops once the stalled subscriber is dropped or more than 5000 events have gone out, and
    // gives up after 20 seconds.
    ASSERT_TRUE(pumpUntil([&] {
        for (int i = 0; i < 50; ++i, ++published)
            m_engine->console().events().publish("memo", QJsonObject{{QStringLiteral("text"), text}});
        EXPECT_EQ(call("GET", QStringLiteral("/api/v1/version"), {{"Authorization", "Bearer " + m_token}}).status, 200);
        return m_api->events().subscriberCount() == 1 || published > 5000;
    }, 20000));
    EXPECT_EQ(m_api->events().subscriberCount(), 1) << "the stalled one is dropped, the reader stays";
    // Once dropped, the stalled socket is either closed or holds whatever the server had already
    // sent.
    EXPECT_TRUE(pumpUntil([&] { return stalled.state() == QAbstractSocket::UnconnectedState || stalled.bytesAvailable() > 0; }));
    const qint64 newest = m_engine->console().events().lastId();
    // The reader must still receive the newest event, so dropping the stalled subscriber cost it
    // nothing.
    EXPECT_TRUE(waitEvent(*reading, [newest](const StreamEvent &event) { return event.id == newest; }, 15000))
        << "the reader got everything";
}

} // namespace
