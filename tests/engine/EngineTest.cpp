// The engine end to end without a display: the real libks740 on a loopback port, kvsim terminals,
// the poll thread, the answer workers, the queues and the log table in SQLite.
#include "engine/Engine.h"
#include "EchoAnswers.h"
#include "core/Ks710DriverLink.h"
#include "core/Ks740Library.h"
#include "core/TerminalAnswers.h"
#include "engine/KeyPressAnswer.h"
#include "engine/LogRowWriter.h"
#include "engine/PollLoop.h"
#include "engine/TerminalQueues.h"
#include "queries/DataSourceRegistry.h"

#include "Simulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "EngineWithTerminals.h"
#include "PumpUntil.h"
#include "TestPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using testsupport::pumpUntil;

// Returns the packet's "text" field as a std::string; a packet without that field gives an empty
// string, so a comparison against it simply fails.
std::string textOf(const kvsim::PacketEvent &event)
{
    return event.fields.value(QStringLiteral("text")).toString().toStdString();
}

// Each test gets one engine from EngineWithTerminals and, if it asks, a simulator with terminals.
// Set m_withDriver and m_answers before startEngine, because both are read there. TearDown stops
// everything the test started.
class EngineFixture : public ::testing::Test, protected testsupport::EngineWithTerminals
{
protected:
    // Order matters here. The engine is created, given its answers and started. The product source
    // is then set to 1 before the test's adjust callback runs, so a test can override it (the
    // no-source test sets 0). publishSettings comes last, so the engine gets the adjusted values.
    void startEngine(int workerCount = 4, const std::function<void(Settings &)> &adjust = {})
    {
        QString error;
        ASSERT_TRUE(createEngine(workerCount, m_withDriver, &error)) << qPrintable(error);
        // Echo answers are built only when the test has not plugged its own, and only after
        // createEngine, since they are handed m_ks740 and m_driver.
        if (!m_answers) {
            m_echo = std::make_unique<EchoAnswers>(m_ks740, m_driver.get());
            m_answers = m_echo.get();
        }
        m_engine->setAnswers(m_answers);
        ASSERT_TRUE(m_engine->start(&error)) << qPrintable(error);
        m_engine->settings().DataBaseProdType = 1; // the TXT source: barcodes are answered
        if (adjust)
            adjust(m_engine->settings());
        m_engine->publishSettings();
    }

    // Starts count simulated terminals of one model against the engine's port; tests then address
    // them through m_sim as 1 to count.
    void startTerminals(int count, int model)
    {
        std::string error;
        ASSERT_TRUE(startSimulator(count, model, &error)) << error;
    }

    void TearDown() override { stopAll(); }

    // takeLogLines empties the engine's queue, so lines are kept in m_logLines across calls; each
    // call returns every line seen so far, the newest last.
    QStringList drainedLogLines()
    {
        m_logLines += m_engine->queues().takeLogLines();
        return m_logLines;
    }

    bool m_withDriver = false;
    // The echo answer unless a test plugs its own: the terminal shows what it read, so these tests
    // need no product data.
    std::unique_ptr<EchoAnswers> m_echo;
    TerminalAnswers *m_answers = nullptr;
    QStringList m_logLines;
};

TEST_F(EngineFixture, ScanTravelsToTheAnswerAndTheMemo)
{
    startEngine();
    startTerminals(1, 740);
    // The scan ends in CR LF; the first command 35 packet back to terminal 1 and the memo line
    // must both carry the bare barcode.
    m_sim->scan(1, "7891000100103\r\n");
    const auto text = m_sim->waitPacket(1, kvsim::Direction::In, 35, 5s);
    ASSERT_TRUE(text);
    EXPECT_EQ(textOf(*text), "7891000100103") << "CR and LF are left out of the barcode";
    // The memo line can lag the screen, so the check is retried through pumpUntil over the
    // accumulated lines.
    ASSERT_TRUE(pumpUntil([&] { return drainedLogLines().join('\n').contains(QStringLiteral("Bar Code Read")); }));
    EXPECT_TRUE(m_logLines.last().endsWith(QStringLiteral(" - 127.0.0.1 - Bar Code Read: 7891000100103")))
        << qPrintable(m_logLines.last());
}

TEST_F(EngineFixture, ScanWithoutAProductSourceIsLoggedAndStillAnswered)
{
    // Product source 0 comes from the adjust callback, after the fixture's default of 1; the
    // expected memo line is the language table's acaoprod message, whatever its wording.
    startEngine(4, [](Settings &settings) { settings.DataBaseProdType = 0; });
    startTerminals(1, 740);
    m_sim->scan(1, "123");
    ASSERT_TRUE(pumpUntil([&] {
        return !drainedLogLines().isEmpty()
               && m_logLines.last().contains(m_engine->language().message(LanguageTable::MessageSlot::acaoprod));
    }));
    // The answer runs (the product answer paints the not-configured failure screen); the scan is
    // no "Bar Code Read" of a source.
    const auto text = m_sim->waitPacket(1, kvsim::Direction::In, 35, 5s);
    ASSERT_TRUE(text) << "the terminal gets a screen";
    EXPECT_EQ(textOf(*text), "123");
    // Drains once more so lines logged after the screen arrived are also searched for a "Bar Code
    // Read".
    drainedLogLines();
    EXPECT_FALSE(m_logLines.join('\n').contains(QStringLiteral("Bar Code Read"))) << qPrintable(m_logLines.join('\n'));
}

TEST_F(EngineFixture, KeyPressesAreAnsweredOncePerKeyboardTick)
{
    startEngine();
    startTerminals(2, 740);
    m_engine->refreshTerminalList(); // the tick re-enables every listed terminal
    // Events recorded before this index come from connecting and identifying; every search below
    // starts after it.
    const std::size_t start = m_sim->events().eventCount();
    m_sim->key(1, '5');
    m_sim->key(2, '7');
    // Both keyboards go off; only the press handled first gets the on-screen answer.
    ASSERT_TRUE(m_sim->waitPacket(1, kvsim::Direction::In, 49, 5s, start));
    ASSERT_TRUE(m_sim->waitPacket(2, kvsim::Direction::In, 49, 5s, start));
    // The next tick turns every keyboard back on.
    ASSERT_TRUE(pumpUntil([&] {
        // Counts command 49 packets sent to the terminals with value 1 since start; the check
        // passes once both terminals have had one.
        int enables = 0;
        const auto events = m_sim->events().events();
        for (std::size_t i = start; i < events.size(); ++i)
            if (events[i].command == 49 && events[i].dir == kvsim::Direction::In
                && events[i].fields.value(QStringLiteral("value")).toInt() == 1)
                ++enables;
        return enables >= 2;
    })) <<
        [&] {
            std::string seen;
            const auto events = m_sim->events().events();
            for (std::size_t i = start; i < events.size(); ++i)
                seen += std::to_string(events[i].terminal) + (events[i].dir == kvsim::Direction::In ? "<" : ">")
                        + std::to_string(events[i].command) + " "
                        + QJsonDocument(events[i].fields).toJson(QJsonDocument::Compact).toStdString() + "\n";
            return seen;
        }();
    // Exactly one command 35 packet across both terminals: the press handled second gets no text.
    int texts = 0;
    const auto events = m_sim->events().events();
    for (std::size_t i = start; i < events.size(); ++i)
        if (events[i].command == 35)
            ++texts;
    EXPECT_EQ(texts, 1);
}

TEST_F(EngineFixture, TerminalListLabelsEveryModelAndFollowsTheSelection)
{
    startEngine();
    startTerminals(1, 740);
    // A second simulator of model 760 on the same port becomes the engine's second terminal and is
    // expected to be labelled KV760-Mídia.
    kvsim::SimulatorOptions options;
    options.port = m_port;
    options.model = 760;
    kvsim::Simulator media(options);
    std::string error;
    ASSERT_TRUE(media.start(&error)) << error;
    ASSERT_TRUE(media.waitAllIdentified(5s));

    m_engine->refreshTerminalList();
    TerminalList &list = m_engine->terminalList();
    ASSERT_EQ(list.rows().size(), 2u);
    EXPECT_EQ(list.lines(false),
              (QStringList{QStringLiteral("127.0.0.1 : 1 # KV740"), QStringLiteral("127.0.0.1 : 2 # KV760-Mídia")}));
    EXPECT_EQ(list.selection().SelectedTermId, 1) << "a rebuild selects item 0";
    // select takes a row index; row 1 is the 760, and a KS740-library row carries
    // SelectedDriverTerm -1.
    const TerminalList::Selection picked = list.select(1);
    EXPECT_EQ(picked.SelectedTermId, 2);
    EXPECT_EQ(picked.SelectedDriverTerm, -1);
    EXPECT_EQ(picked.KVSelect, QStringLiteral("KV760-Mídia"));
    EXPECT_TRUE(picked.isTerm760Enabled);
    m_engine->refreshTerminalList();
    EXPECT_EQ(list.selection().SelectedTermId, 2) << "the rebuild keeps the selected terminal";
}

TEST_F(EngineFixture, EveryModelOfBothLibrariesIsListedWithItsLabel)
{
    // Must be set before startEngine, which passes it to createEngine so the driver library and
    // m_driverPort exist.
    m_withDriver = true;
    startEngine();
    std::vector<std::unique_ptr<kvsim::Simulator>> terminals;
    for (const int model : {740, 760, 750, 710, 770}) {
        kvsim::SimulatorOptions options;
        // Models 740 and 760 connect to the KS740 port; 750, 710 and 770 connect to the driver
        // port, giving three driver rows and two KS740 rows.
        options.port = (model == 740 || model == 760) ? m_port : m_driverPort;
        options.model = model;
        terminals.push_back(std::make_unique<kvsim::Simulator>(options));
        std::string error;
        ASSERT_TRUE(terminals.back()->start(&error)) << error;
        ASSERT_TRUE(terminals.back()->waitAllIdentified(5s)) << model;
    }
    m_engine->refreshTerminalList();
    const QStringList lines = m_engine->terminalList().lines(false);
    ASSERT_EQ(lines.size(), 5) << qPrintable(lines.join(u'|'));
    // ks710mgr rows first, in the library's order, then the KS740 ones.
    QStringList labels;
    for (const QString &line : lines)
        labels << line.section(QStringLiteral(" # "), 1);
    // The three driver rows are sorted before comparing, so only their labels are checked; one of
    // them has an empty label.
    QStringList driverLabels = labels.mid(0, 3);
    driverLabels.sort();
    EXPECT_EQ(driverLabels, (QStringList{QString(), QStringLiteral("KV750"), QStringLiteral("KV760")}));
    EXPECT_EQ(labels.mid(3), (QStringList{QStringLiteral("KV740"), QStringLiteral("KV760-Mídia")}));
    EXPECT_GE(m_engine->terminalList().selection().SelectedDriverTerm, 1) << "item 0 is a ks710mgr terminal";

    // A KV750 scan goes through the driver library and back to its screen.
    kvsim::Simulator &kv750 = *terminals[2];
    const std::size_t before = kv750.events().eventCount();
    kv750.scan(1, "7891000100103");
    // Any packet sent to the KV750 after the scan counts as its answer.
    const bool isAnswered =
        kv750.events()
            .waitFor([](const kvsim::PacketEvent &event) { return event.dir == kvsim::Direction::In; }, 5s, before)
            .has_value();
    ASSERT_TRUE(isAnswered) << qPrintable(drainedLogLines().join(u'\n'));
    ASSERT_TRUE(pumpUntil([&] { return drainedLogLines().join('\n').contains(QStringLiteral("\"7891000100103\"")); }))
        << "a ks710mgr barcode is logged in quotes";
}

TEST_F(EngineFixture, StatusRepliesBecomeTriplesAndStatusTexts)
{
    startEngine();
    startTerminals(1, 760);
    // The test itself makes the library call; a positive return is required before waiting for the
    // engine to turn the terminal's reply into a triple.
    ASSERT_GT(kv_pedevolume(1), 0);
    std::vector<EngineQueues::ReplyTriple> replies;
    ASSERT_TRUE(pumpUntil([&] {
        // takeReplies empties the queue, so replies are collected across retries.
        for (const auto &reply : m_engine->queues().takeReplies())
            replies.push_back(reply);
        return !replies.empty();
    }));
    EXPECT_EQ(replies[0].eventCode, 18);
    EXPECT_EQ(replies[0].terminalId, 1);
    EXPECT_EQ(m_engine->queues().takeStatusTexts(), QStringList{QStringLiteral("Config recebida com sucesso!")});
}

TEST_F(EngineFixture, ConfigurationRecordsReachTheGuiThreadWithWifiAndMac)
{
    startEngine();
    startTerminals(1, 760);
    // The spy is attached before any request, so an emission during the calls below is not missed.
    QSignalSpy received(&m_engine->pollLoop(), &PollLoop::configurationReceived);
    ASSERT_GT(kv_reqconfigwifi(1), 0);
    // Asking for the Wi-Fi data first and waiting for the terminal's reply makes the configuration
    // record that follows carry Wi-Fi and a MAC.
    ASSERT_TRUE(m_sim->waitPacket(1, kvsim::Direction::Out, 154, 5s)) << "the Wi-Fi record is waiting first";
    ASSERT_GT(PedeConfig(1), 0);
    // The signal may already be in the spy when this runs; wait is called only while it is empty.
    ASSERT_TRUE(!received.isEmpty() || received.wait(5000));
    // The first argument of the first emission, unwrapped from its QVariant.
    const auto configuration = received.at(0).at(0).value<TerminalConfiguration>();
    EXPECT_EQ(configuration.source, TerminalConfiguration::Source::Ks740);
    EXPECT_EQ(configuration.terminal, 1);
    EXPECT_FALSE(configuration.terminalIp.isEmpty());
    EXPECT_TRUE(configuration.hasWifi);
    EXPECT_EQ(configuration.mac.size(), 17);
}

TEST_F(EngineFixture, ScansAreLoggedInTheLogTable)
{
    startEngine(4, [](Settings &settings) {
        settings.ckHabLog = true;
        settings.Alias = QStringLiteral("VarnelDB");
        settings.TbLog = QStringLiteral("Log");
    });
    {
        QString error;
        QSqlDatabase db = m_engine->dataSources().open(QStringLiteral("VarnelDB"), {}, {}, QStringLiteral("test"),
                                                       &error);
        ASSERT_TRUE(db.isOpen()) << qPrintable(error);
        ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral(
            "CREATE TABLE Log (ID INTEGER, Time TEXT, IP TEXT, Function TEXT, Result TEXT, Product TEXT)")));
    }
    // Three terminals scan five codes each, giving 15 rows that must be numbered 0 to 14 with no
    // number repeated, all from 127.0.0.1.
    startTerminals(3, 740);
    for (int t = 1; t <= 3; ++t)
        for (int i = 0; i < 5; ++i)
            m_sim->scan(t, "code-" + std::to_string(t) + "-" + std::to_string(i));
    QSqlDatabase db = m_engine->dataSources().open(QStringLiteral("VarnelDB"), {}, {}, QStringLiteral("test"));
    // Each retry flushes the writer before counting; 10000 is handed to pumpUntil instead of its
    // default.
    ASSERT_TRUE(pumpUntil(
        [&] {
            m_engine->logRows().flush();
            QSqlQuery count(db);
            return count.exec(QStringLiteral("SELECT COUNT(*) FROM Log")) && count.next()
                   && count.value(0).toInt() == 15;
        },
        10000));
    QSqlQuery rows(db);
    ASSERT_TRUE(
        rows.exec(QStringLiteral("SELECT MIN(ID), MAX(ID), COUNT(DISTINCT ID), MIN(Function), MAX(IP) FROM Log")));
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.value(0).toInt(), 0);
    EXPECT_EQ(rows.value(1).toInt(), 14);
    EXPECT_EQ(rows.value(2).toInt(), 15);
    EXPECT_EQ(rows.value(3).toString(), QStringLiteral("Bar Code Read"));
    EXPECT_EQ(rows.value(4).toString(), QStringLiteral("127.0.0.1"));
    // Connections the test opened on this thread are closed before TearDown stops the engine.
    m_engine->dataSources().closeThreadConnections();
}

TEST_F(EngineFixture, ScansAreLoggedInAPostgreSqlLogTable)
{
    // The cluster is given through VARNEL_PG_* environment variables; without a port the test
    // fails instead of skipping.
    const QByteArray port = qgetenv("VARNEL_PG_PORT");
    ASSERT_FALSE(port.isEmpty()) << "no PostgreSQL cluster: run through scripts/test, or "
                                    "eval \"$(scripts/pg-cluster start /tmp/pg)\" first";
    ASSERT_TRUE(m_dir.isValid());
    // aliases.ini is written to m_dir before startEngine, giving the alias ShopPg its QPSQL
    // driver, host, port and database as CR LF lines.
    QFile aliases(QDir(m_dir.path()).filePath(QStringLiteral("aliases.ini")));
    ASSERT_TRUE(aliases.open(QIODevice::WriteOnly));
    aliases.write("[ShopPg]\r\ndriver=QPSQL\r\nhost=" + qgetenv("VARNEL_PG_HOST") + "\r\nport=" + port
                  + "\r\ndatabase=" + qgetenv("VARNEL_PG_DATABASE") + "\r\n");
    aliases.close();
    // Each run logs into its own table: test programs may share the cluster at the same time.
    const QString table = QStringLiteral("log_%1").arg(QCoreApplication::applicationPid());
    startEngine(4, [&](Settings &settings) {
        settings.ckHabLog = true;
        settings.Alias = QStringLiteral("ShopPg");
        settings.User = QString::fromLocal8Bit(qgetenv("VARNEL_PG_USER"));
        settings.Password = QString::fromLocal8Bit(qgetenv("VARNEL_PG_PASSWORD"));
        settings.TbLog = table;
    });
    const Settings &settings = m_engine->settings();
    QString error;
    QSqlDatabase db = m_engine->dataSources().open(settings.Alias, settings.User, settings.Password,
                                                   QStringLiteral("test"), &error);
    ASSERT_TRUE(db.isOpen()) << qPrintable(error);
    // A table left by an earlier run with the same name is dropped first; the result of that drop
    // is not checked.
    QSqlQuery(db).exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(table));
    ASSERT_TRUE(QSqlQuery(db).exec(
        QStringLiteral("CREATE TABLE %1 (id INTEGER, time TEXT, ip TEXT, function TEXT, result TEXT, product TEXT)")
            .arg(table)));
    startTerminals(2, 760);
    for (const char *code : {"a0", "a1", "a2", "a3"})
        m_sim->scan(1, code);
    // A NUL in a code, which PostgreSQL text cannot hold, costs no row of the batch.
    for (const std::string &code : {std::string("b0"), std::string("b\0" "1", 3), std::string("b2"), std::string("b3")})
        m_sim->scan(2, code);
    // Eight distinct ids with a maximum of 7 means ids 0 to 7, none missing or repeated, given
    // numbering starts at 0.
    ASSERT_TRUE(pumpUntil(
        [&] {
            m_engine->logRows().flush();
            QSqlQuery count(db);
            return count.exec(QStringLiteral("SELECT COUNT(DISTINCT id), MAX(id) FROM %1").arg(table)) && count.next()
                   && count.value(0).toInt() == 8 && count.value(1).toInt() == 7;
        },
        10000));
    QSqlQuery nul(db);
    // The backslash in this SQL literal is plain text, so the row must hold the escaped text
    // b\x001 for the code with the NUL.
    ASSERT_TRUE(nul.exec(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE result = 'b\\x001'").arg(table)) && nul.next());
    EXPECT_EQ(nul.value(0).toInt(), 1);
    QSqlQuery(db).exec(QStringLiteral("DROP TABLE %1").arg(table));
    m_engine->dataSources().closeThreadConnections();
}

// An answer that holds terminal 1 until the test lets it go.
class HeldAnswers final : public TerminalAnswers
{
public:
    // A terminal 1 barcode waits until release or 10 seconds; wait_for gives up the mutex while
    // waiting, so other terminals' barcodes are recorded at once. Each barcode is appended after
    // its wait, so answered is in the order the answers finished.
    Answer answerKs740Barcode(int, int terminalId, const QString &barcode, const Settings &) override
    {
        std::unique_lock lock(mutex);
        if (terminalId == 1)
            released.wait_for(lock, 10s, [this] { return isReleased; });
        answered.push_back(barcode);
        return {};
    }
    // Driver barcodes and cards get empty answers here.
    Answer answerDriverBarcode(int, int, const QString &, const Settings &) override { return {}; }
    AnswerSteps answerCard(int, int, const QString &, const Settings &) override { return {}; }
    void release()
    {
        const std::lock_guard lock(mutex);
        isReleased = true;
        released.notify_all();
    }
    // Copies the list under the lock, so the test can read it while workers append.
    QStringList snapshot()
    {
        const std::lock_guard lock(mutex);
        return answered;
    }
    // Guards isReleased and answered, which both the test thread and the answer workers touch.
    std::mutex mutex;
    std::condition_variable released;
    bool isReleased = false;
    QStringList answered;
};

TEST_F(EngineFixture, ASlowAnswerHoldsUpNoOtherTerminal)
{
    HeldAnswers answers;
    // Set before startEngine, which then plugs these answers in instead of the echo ones.
    m_answers = &answers;
    startEngine(4);
    startTerminals(3, 740);
    m_sim->scan(1, "first-of-1");
    m_sim->scan(1, "second-of-1");
    m_sim->scan(2, "of-2");
    m_sim->scan(3, "of-3");
    // While terminal 1 is held, the scans of terminals 2 and 3 must both be answered.
    EXPECT_TRUE(pumpUntil([&] { return answers.snapshot().size() == 2; }));
    QStringList others = answers.snapshot();
    others.sort();
    EXPECT_EQ(others, (QStringList{QStringLiteral("of-2"), QStringLiteral("of-3")}));
    answers.release();
    // Terminal 1 ends on its newest scan. The older one is answered first only when it was taken
    // alone; taken together with the newer one, it is only logged (newer scans replace older ones).
    ASSERT_TRUE(pumpUntil([&] {
        const QStringList answered = answers.snapshot();
        return answered.size() >= 3 && answered.last() == QStringLiteral("second-of-1");
    }));
    // Entries after the first two are terminal 1's, in the order they finished.
    const QStringList held = answers.snapshot().mid(2);
    EXPECT_TRUE(held == QStringList{QStringLiteral("second-of-1")}
                || held == (QStringList{QStringLiteral("first-of-1"), QStringLiteral("second-of-1")}))
        << qPrintable(held.join(u','));
}

TEST_F(EngineFixture, ATerminalBusyWithAFileSendHoldsUpNoOtherTerminal)
{
    startEngine(1);          // one answer worker: a worker parked on terminal 1's socket would stop every answer
    testpeer::TestPeer busy; // id 1; never reads, so a big file send stays on its socket
    ASSERT_TRUE(busy.connectAndIdentify(m_port, 740));
    startTerminals(1, 740); // id 2
    // 5 MiB of 'x', enough that a peer which never reads keeps kv_sendfile blocked.
    const QString path = m_dir.filePath(QStringLiteral("big.bin"));
    {
        QFile big(path);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(5 * 1024 * 1024, 'x'));
    }
    // The send blocks until the peer's socket fails, so it runs on its own thread and is joined
    // after busy.close().
    std::thread sender([&] { m_ks740.kv_sendfile(1, path, QByteArrayLiteral("big.bin")); });
    // The barcode is sent only once the transfer has begun, so its answer meets a busy socket.
    ASSERT_TRUE(pumpUntil([&] { return m_ks740.isTransferring(1); }));
    ASSERT_TRUE(busy.sendBarcode("for-the-busy-one"));
    // Its answer waits in its own queue, not on a worker.
    ASSERT_TRUE(pumpUntil([&] { return m_engine->answerQueues().queuedEvents() == 1; }));
    const std::size_t before = m_sim->events().eventCount();
    m_sim->scan(1, "for-the-other-one");
    // A 3 s window: the other terminal's answer must not wait for the transfer.
    const auto text = m_sim->waitPacket(1, kvsim::Direction::In, 35, 3s, before);
    ASSERT_TRUE(text) << "the other terminal is answered while terminal 1's socket is taken";
    EXPECT_EQ(textOf(*text), "for-the-other-one");
    busy.close(); // the send fails, the engine drops the leaver's answer
    sender.join();
    // Once the leaver's answer is dropped, no event remains queued.
    EXPECT_TRUE(pumpUntil([&] { return m_engine->answerQueues().queuedEvents() == 0; }));
}

TEST_F(EngineFixture, AFloodFromOneTerminalStaysBoundedAndTheScreenEndsOnTheLastScan)
{
    startEngine();
    startTerminals(2, 740);
    // Written by the flood thread and read by the test thread, hence atomic.
    std::atomic<bool> isFlooding{true};
    std::size_t mostQueued = 0;
    // Terminal 1 sends 10000 scans from another thread while the test samples the queued event
    // count every millisecond.
    std::thread flood([&] {
        for (int i = 0; i < 10000; ++i)
            m_sim->scan(1, "flood-" + std::to_string(i));
        isFlooding = false;
    });
    const std::size_t before = m_sim->events().eventCount();
    // Terminal 2 scans while the flood runs; its answer is waited for before the sampling loop
    // starts.
    m_sim->scan(2, "meanwhile");
    const bool isOtherAnswered = m_sim->waitPacket(2, kvsim::Direction::In, 35, 5s, before).has_value();
    while (isFlooding) {
        mostQueued = std::max(mostQueued, m_engine->answerQueues().queuedEvents());
        std::this_thread::sleep_for(1ms);
    }
    flood.join();
    EXPECT_TRUE(isOtherAnswered) << "a flood on one terminal leaves the others answered";
    EXPECT_LE(mostQueued, 4u) << "newer scans replace older ones: the queue stays bounded";
    // The library's store drops scans once full; after the flood, the last scan is the one painted.
    std::this_thread::sleep_for(200ms);
    // Scanned after the flood has ended and a 200 ms pause; retried for up to 10000 until the
    // newest command 35 packet to terminal 1 shows it.
    m_sim->scan(1, "last");
    ASSERT_TRUE(pumpUntil(
        [&] {
            std::string lastText;
            for (const kvsim::PacketEvent &event : m_sim->events().events())
                if (event.terminal == 1 && event.dir == kvsim::Direction::In && event.command == 35)
                    lastText = textOf(event);
            return lastText == "last";
        },
        10000));
}

} // namespace
