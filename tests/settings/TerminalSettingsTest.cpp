// The terminal-settings actions on the real libraries: kvsim terminals of every model, and a
// hand-driven ks710mgr terminal that never answers.
#include "EngineWithTerminals.h"
#include "PumpUntil.h"
#include "TestTerminal.h"

#include "FrameCodec.h"
#include "Ks710Terminal.h"
#include "Simulator.h"

#include "engine/Engine.h"
#include "engine/JobActions.h"
#include "engine/JobRunner.h"
#include "engine/TerminalList.h"
#include "settings/NetworkSettings.h"
#include "settings/TerminalSettings.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::pumpUntil;

namespace {

constexpr int kShortWaitMs = 1500; // the answer and acknowledgement waits in these tests

class SettingsFixture : public ::testing::Test, protected testsupport::EngineWithTerminals
{
protected:
    // Runs the engine with 4 passed to createEngine, with or without the driver library. It then
    // shortens both waits so that tests of unanswered terminals fail in about one and a half
    // seconds rather than at the library default. ASSERT_TRUE here returns only from this helper,
    // so a failed start surfaces in the test's later checks.
    void start(bool withDriver)
    {
        QString error;
        ASSERT_TRUE(createEngine(4, withDriver, &error)) << error.toStdString();
        ASSERT_TRUE(m_engine->start(&error)) << error.toStdString();
        m_engine->terminalSettings().setTimeouts({kShortWaitMs, kShortWaitMs});
    }

    // KS740-library models (740 and 760) connect to m_port and every other model to the driver
    // port. Simulators live in m_sims, so the returned reference stays valid after later pushes.
    // refreshTerminalList runs only after every terminal has identified, so the engine lists them
    // before a job addresses them.
    kvsim::Simulator &terminals(int model, int count = 1)
    {
        kvsim::SimulatorOptions options;
        options.port = (model == 740 || model == 760) ? m_port : m_driverPort;
        options.model = model;
        options.terminals = count;
        m_sims.push_back(std::make_unique<kvsim::Simulator>(options));
        std::string error;
        EXPECT_TRUE(m_sims.back()->start(&error)) << error;
        EXPECT_TRUE(m_sims.back()->waitAllIdentified(5s)) << model;
        m_engine->refreshTerminalList();
        return *m_sims.back();
    }

    // The ks710mgr number of the listed driver terminal of that model.
    int driverNumber(int model)
    {
        // Returns the id of the first row with that model, or -1 when none is listed. Callers
        // assert the number is positive before using it.
        const auto table = m_engine->terminalList().driverTable();
        for (int row = 0; row < table->count; ++row)
            if (table->models[row] == model)
                return table->ids[row];
        return -1;
    }

    JobSnapshot finished(const JobActions::Submission &submission)
    {
        // A refused submission carries no job, so the field and error are printed to show why.
        EXPECT_TRUE(submission.isAccepted())
            << submission.field.toStdString() << ": " << submission.error.toStdString();
        std::optional<JobSnapshot> snapshot;
        // Polls the job's snapshot for up to 10000 ms, well past the shortened waits, so a job
        // that times out still reaches a finished state.
        EXPECT_TRUE(pumpUntil(
            [&] {
                snapshot = m_engine->jobs().snapshot(submission.job);
                return snapshot && snapshot->isFinished();
            },
            10000));
        // A job that never finishes yields a default snapshot, so the caller's state check fails
        // instead of dereferencing an empty optional.
        return snapshot.value_or(JobSnapshot{});
    }

    QStringList memo()
    {
        // takeLogLines drains the queue, so lines are kept in m_memo to let repeated calls see
        // everything logged since the test began.
        m_memo << m_engine->queues().takeLogLines();
        return m_memo;
    }

    void TearDown() override
    {
        // The simulators are destroyed before stopAll runs.
        m_sims.clear();
        stopAll();
    }

    std::vector<std::unique_ptr<kvsim::Simulator>> m_sims;
    QStringList m_memo;
};

// KS740 terminals are addressed by their position in the engine's list, and driver terminals by
// their ks710mgr number.
JobTerminal ks740(int id) { return JobTerminal{JobTerminal::Library::Ks740, id}; }
JobTerminal driver(int id) { return JobTerminal{JobTerminal::Library::Driver, id}; }

// Builds one page per library. KS740 pages carry name, gateway, display time and mode, and driver
// pages carry the advert texts and time. The terminal IP has leading zeros so the tests can check
// that it is normalised, and the key is a recognisable string whose absence from logs and results
// is asserted.
NetworkSettings::Page samplePage(bool isKs740)
{
    NetworkSettings::Page page;
    if (isKs740) {
        page.name = QStringLiteral("Caixa Ção");
        page.gateway = QStringLiteral("192.168.1.1");
        page.displayTime = 9;
        page.mode = 0;
    } else {
        // The empty third text checks that a blank entry keeps its slot, leaving "à loja" at index
        // 1.
        page.texts = {QStringLiteral("Bem-vindo"), QStringLiteral("à loja"), QString(), QStringLiteral("Ofertas")};
        page.advertTime = 12;
    }
    page.terminalIp = QStringLiteral("192.168.001.010");
    page.serverIp = QStringLiteral("192.168.1.2");
    page.mask = QStringLiteral("255.255.255.0");
    page.networkInterface = 1;
    page.ssid = QStringLiteral("loja-wifi");
    page.security = NetworkSettings::SecurityWpa2;
    page.key = QStringLiteral("Segredo-Wifi-77");
    page.channel = 6;
    return page;
}

kvsim::Bytes u32Payload(std::uint32_t value)
{
    // Little-endian, least significant byte first: 257 becomes {1, 1, 0, 0}.
    return kvsim::Bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

kvsim::Bytes reply(std::uint16_t code, std::uint32_t value)
{
    // The display time travels as 16 bits, the option values as 32.
    kvsim::Bytes payload = u32Payload(value);
    // Truncating keeps the two low bytes, so reply(42, 7) carries {7, 0}.
    if (code == 42)
        payload.resize(2);
    return kvsim::FrameCodec::encode(code, payload);
}

bool received(kvsim::Simulator &sim, int number, std::uint16_t command)
{
    // Scans every recorded packet for one that the given terminal received (direction In) with
    // that command. It only sees what the simulator has logged so far, so callers wait on a later
    // job or event first.
    for (const kvsim::PacketEvent &event : sim.events().events())
        if (event.terminal == number && event.dir == kvsim::Direction::In && event.command == command)
            return true;
    return false;
}

// Silences a kvsim terminal and waits until it is: the simulator applies it on its own thread.
void silenceTerminal(kvsim::Simulator &sim, int number)
{
    sim.silence(number, 30);
    // The log line containing "silent for" is how the simulator reports the silence took effect.
    // Sending before it could let the terminal answer by itself and race the hand-made replies.
    const bool isSilent = sim.events().waitUntil(
        [&] {
            for (const kvsim::LogLine &line : sim.events().logLines())
                if (line.terminal == number && line.text.find("silent for") != std::string::npos)
                    return true;
            return false;
        },
        5s);
    ASSERT_TRUE(isSilent);
}

QByteArray bytesOf(const kvsim::Bytes &bytes)
{
    // Lets a simulator's stored bytes compare directly with the QByteArray records built by
    // NetworkSettings.
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

TEST_F(SettingsFixture, Ks740NetworkGoesOutByteExactAndComesBack)
{
    start(false);
    for (const int model : {740, 760}) {
        SCOPED_TRACE(model);
        kvsim::Simulator &sim = terminals(model);
        // Each pass adds one more simulator on the KS740 listener, so the 760 is the engine's
        // second terminal. Inside its own simulator it is still terminal 1.
        const int id = model == 740 ? 1 : 2;
        const NetworkSettings::Page page = samplePage(true);
        const JobSnapshot sent = finished(m_engine->jobActions().sendNetwork(ks740(id), page));
        ASSERT_EQ(sent.state, JobState::Done) << sent.error.toStdString();

        // The restart goes last; the terminal handles its commands in order.
        ASSERT_TRUE(sim.events().waitUntil([&] { return sim.terminal(1).state().restarts == 1; }, 5s));
        const kvsim::TerminalState state = sim.terminal(1).state();
        // The expected WiFi record comes from the same builder and check the engine uses, with
        // m_port as the server port, so a mismatch means the bytes that travelled were altered.
        const NetworkSettings::Check check = NetworkSettings::check(NetworkSettings::Library::Ks740, page, m_port);
        EXPECT_EQ(bytesOf(state.wifiConfig), NetworkSettings::ks740WifiRecord(page, check.wire));
        EXPECT_EQ(state.displayTimeSeconds, 9);

        const JobSnapshot got = finished(m_engine->jobActions().receiveNetwork(ks740(id)));
        ASSERT_EQ(got.state, JobState::Done) << got.error.toStdString();
        const QJsonObject r = got.result;
        EXPECT_EQ(r.value("terminalIp").toString(), QStringLiteral("192.168.1.10")) << "normalised before it left";
        EXPECT_EQ(r.value("serverIp").toString(), QStringLiteral("192.168.1.2"));
        EXPECT_EQ(r.value("mask").toString(), QStringLiteral("255.255.255.0"));
        EXPECT_EQ(r.value("gateway").toString(), QStringLiteral("192.168.1.1"));
        EXPECT_EQ(r.value("name").toString(), QStringLiteral("Caixa Ção"));
        EXPECT_EQ(r.value("serverPort").toInt(), m_port) << "the port our listener serves";
        EXPECT_EQ(r.value("interface").toString(), QStringLiteral("wifi"));
        EXPECT_EQ(r.value("ssid").toString(), QStringLiteral("loja-wifi"));
        EXPECT_EQ(r.value("security").toString(), QStringLiteral("wpa2"));
        EXPECT_EQ(r.value("mode").toString(), QStringLiteral("infrastructure"));
        EXPECT_EQ(r.value("channel").toInt(), 6);
        EXPECT_EQ(r.value("displayTime").toInt(), 9);
        EXPECT_TRUE(r.value("keySet").toBool());
        EXPECT_FALSE(r.value("mac").toString().isEmpty());
        // Only keySet reports the key; the key itself is never returned.
        EXPECT_FALSE(r.contains("key"));
    }
    // Waits until both models' receives have been logged, one "Configuration Received" each,
    // before counting sends. The lines are then checked for the WiFi key, which must never be
    // logged.
    ASSERT_TRUE(pumpUntil([&] { return memo().join(u'\n').count(QStringLiteral("Configuration Received")) == 2; }));
    const QString lines = memo().join(u'\n');
    EXPECT_EQ(lines.count(QStringLiteral("Configuration Sent")), 2);
    EXPECT_FALSE(lines.contains(QStringLiteral("Segredo-Wifi-77")));
}

TEST_F(SettingsFixture, DriverNetworkGoesOutByteExactAndComesBack)
{
    start(true);
    for (const int model : {750, 770}) {
        SCOPED_TRACE(model);
        kvsim::Simulator &sim = terminals(model);
        const int number = driverNumber(model);
        ASSERT_GT(number, 0);
        const NetworkSettings::Page page = samplePage(false);
        const JobSnapshot sent = finished(m_engine->jobActions().sendNetwork(driver(number), page));
        ASSERT_EQ(sent.state, JobState::Done) << sent.error.toStdString();

        auto *terminal = dynamic_cast<kvsim::Ks710Terminal *>(&sim.terminal(1));
        ASSERT_NE(terminal, nullptr);
        // The parameter record goes last: DHCP off where the terminal started with it on.
        ASSERT_TRUE(sim.events().waitUntil([&] { return terminal->ks710State().param[4] == 0; }, 5s));
        const kvsim::Ks710State state = terminal->ks710State();
        // The driver records take port 0 in the check, unlike the KS740 one, and include the
        // terminal's ks710mgr number.
        const NetworkSettings::Check check = NetworkSettings::check(NetworkSettings::Library::Driver, page, 0);
        EXPECT_EQ(bytesOf(state.wlan), NetworkSettings::driverWlanRecord(number, page, check.wire));
        EXPECT_EQ(bytesOf(state.config), NetworkSettings::driverConfigRecord(number, page, check.wire));
        EXPECT_EQ(bytesOf(state.param), NetworkSettings::driverParamRecord(number, page));

        const JobSnapshot got = finished(m_engine->jobActions().receiveNetwork(driver(number)));
        ASSERT_EQ(got.state, JobState::Done) << got.error.toStdString();
        const QJsonObject r = got.result;
        EXPECT_EQ(r.value("terminalIp").toString(), QStringLiteral("192.168.1.10"));
        EXPECT_EQ(r.value("texts").toArray().at(1).toString(), QStringLiteral("à loja"));
        EXPECT_EQ(r.value("advertTime").toInt(), 12);
        EXPECT_EQ(r.value("security").toString(), QStringLiteral("wpa2"));
        EXPECT_EQ(r.value("ssid").toString(), QStringLiteral("loja-wifi"));
        // dhcp reads false because the parameter record switched it off, which the param[4] wait
        // above already saw.
        EXPECT_FALSE(r.value("dhcp").toBool());
        EXPECT_TRUE(r.value("keySet").toBool());
        EXPECT_FALSE(r.contains("key"));
        EXPECT_FALSE(r.contains("mode")) << "a KS740 field";
        EXPECT_FALSE(QJsonDocument(r).toJson().contains("Segredo"));
    }
}

TEST_F(SettingsFixture, ARefusedPageSendsNothingAndMakesNoJob)
{
    start(false);
    kvsim::Simulator &sim = terminals(740);
    NetworkSettings::Page page = samplePage(true);
    // A WEP64 key with the non-hex "g" is refused at submission, naming the "key" field and
    // returning job 0.
    page.security = NetworkSettings::SecurityWep64;
    page.key = QStringLiteral("012345678g");
    const JobActions::Submission refused = m_engine->jobActions().sendNetwork(ks740(1), page);
    EXPECT_FALSE(refused.isAccepted());
    EXPECT_EQ(refused.field, QStringLiteral("key"));
    EXPECT_EQ(refused.job, 0);
    // A job after it has gone through the same connection: anything the refusal sent came first.
    ASSERT_EQ(finished(m_engine->jobActions().receiveOptions(ks740(1))).state, JobState::Done);
    // None of these commands may have reached the terminal, so the refused page left it untouched.
    for (const std::uint16_t command : {151, 23, 39, 121})
        EXPECT_FALSE(received(sim, 1, command)) << command;
}

TEST_F(SettingsFixture, MediaOptionsRoundTripAndEachSetIsConfirmed)
{
    start(false);
    kvsim::Simulator &sim = terminals(760);
    // Seven options are set, so the job counts seven steps, one confirmed set each, as the total
    // of 7 checks.
    TerminalSettings::Options options;
    options.displayTime = 11;
    options.keyboard = false;
    options.cardReader = true;
    options.sensor = TerminalSettings::Sensor{true, true};
    options.audio = true;
    options.volume = 35;
    options.brightness = 80;
    const JobSnapshot set = finished(m_engine->jobActions().setOptions(ks740(1), options));
    ASSERT_EQ(set.state, JobState::Done) << set.error.toStdString();
    EXPECT_EQ(set.total, 7);
    const kvsim::TerminalState state = sim.terminal(1).state();
    // The sensor set to enabled and active is stored as 257. Later in this file, 256 reads back as
    // enabled but not active.
    EXPECT_EQ(state.sensor, 257u);
    EXPECT_EQ(state.displayTimeSeconds, 11);
    EXPECT_FALSE(state.keypadEnabled);

    const JobSnapshot got = finished(m_engine->jobActions().receiveOptions(ks740(1)));
    ASSERT_EQ(got.state, JobState::Done) << got.error.toStdString();
    EXPECT_EQ(got.result.value("displayTime").toInt(), 11);
    EXPECT_EQ(got.result.value("sensor").toObject(), (QJsonObject{{"enabled", true}, {"active", true}}));
    EXPECT_TRUE(got.result.value("audio").toBool());
    EXPECT_EQ(got.result.value("volume").toInt(), 35);
    EXPECT_EQ(got.result.value("brightness").toInt(), 80);

    ASSERT_TRUE(pumpUntil([&] { return memo().join(u'\n').contains(QStringLiteral("Card Enable")); }));
    const QString lines = memo().join(u'\n');
    // The terminal's log texts are matched verbatim, spelling included.
    for (const char *text : {"Change time", "Key Desable", "Card Enable"})
        EXPECT_TRUE(lines.contains(QLatin1String(text))) << text;
}

TEST_F(SettingsFixture, MediaOptionsAreRefusedOnAKv740)
{
    start(false);
    terminals(740);
    TerminalSettings::Options options;
    // Volume is a media option the KV740 lacks, so the submission names "volume". The receive that
    // follows shows the model reports only its display time.
    options.volume = 10;
    const JobActions::Submission refused = m_engine->jobActions().setOptions(ks740(1), options);
    EXPECT_EQ(refused.field, QStringLiteral("volume"));
    const JobSnapshot got = finished(m_engine->jobActions().receiveOptions(ks740(1)));
    ASSERT_EQ(got.state, JobState::Done);
    EXPECT_EQ(got.result.keys(), QStringList{QStringLiteral("displayTime")});
}

// Terminal 1 holds its answers back; terminal 2 answers in its place, then terminal 1 answers with
// its own values back to back. Only terminal 1's count, each with the value it carried.
TEST_F(SettingsFixture, AnotherTerminalsRepliesChangeNothingAndBackToBackValuesStay)
{
    start(false);
    kvsim::Simulator &sim = terminals(760, 2);
    silenceTerminal(sim, 1);
    const JobActions::Submission asked = m_engine->jobActions().receiveOptions(ks740(1));
    // Waiting for the final request ensures every request is out before any reply is injected, so
    // each reply can only be read as an answer.
    ASSERT_TRUE(sim.events().waitFor(
        [](const kvsim::PacketEvent &e) {
            return e.terminal == 1 && e.dir == kvsim::Direction::In && e.command == 182; // the last ask
        },
        5s));
    // Terminal 2's replies carry 99 and 257 for terminal 1's questions. If they were taken,
    // displayTime would read 99 and the sensor would read active.
    for (const auto &[code, value] :
         std::vector<std::pair<int, int>>{{42, 99}, {171, 257}, {175, 1}, {179, 99}, {183, 99}})
        sim.raw(2, reply(code, value));
    // Terminal 1's five replies are sent with no gap between them, and each must fill its own
    // option: 256 gives enabled only, 0 gives audio off, 33 is the volume, 44 the brightness.
    for (const auto &[code, value] :
         std::vector<std::pair<int, int>>{{42, 7}, {171, 256}, {175, 0}, {179, 33}, {183, 44}})
        sim.raw(1, reply(code, value));
    const JobSnapshot got = finished(asked);
    ASSERT_EQ(got.state, JobState::Done) << got.error.toStdString();
    EXPECT_EQ(got.result.value("displayTime").toInt(), 7);
    EXPECT_EQ(got.result.value("sensor").toObject(), (QJsonObject{{"enabled", true}, {"active", false}}));
    EXPECT_FALSE(got.result.value("audio").toBool());
    EXPECT_EQ(got.result.value("volume").toInt(), 33);
    EXPECT_EQ(got.result.value("brightness").toInt(), 44);
}

TEST_F(SettingsFixture, ASetAnsweredWithFailureFailsNamingTheOption)
{
    start(false);
    kvsim::Simulator &sim = terminals(760, 2);
    silenceTerminal(sim, 1);
    TerminalSettings::Options options;
    // Only the sensor is set, so the job has a single step and its failure has to name it.
    options.sensor = TerminalSettings::Sensor{true, false};
    const JobActions::Submission set = m_engine->jobActions().setOptions(ks740(1), options);
    ASSERT_TRUE(sim.events().waitFor(
        [](const kvsim::PacketEvent &e) {
            return e.terminal == 1 && e.dir == kvsim::Direction::In && e.command == 168;
        },
        5s));
    // The success from terminal 2 must not complete terminal 1's set. Only the 0 from terminal 1
    // counts, failing the job with "set the sensor" and the code (-4).
    sim.raw(2, reply(169, 1)); // another terminal's success
    sim.raw(1, reply(169, 0));
    const JobSnapshot got = finished(set);
    EXPECT_EQ(got.state, JobState::Failed);
    EXPECT_TRUE(got.error.contains(QStringLiteral("set the sensor"))) << got.error.toStdString();
    EXPECT_TRUE(got.error.contains(QStringLiteral("(-4)"))) << got.error.toStdString();
}

TEST_F(SettingsFixture, Ks740MaintenanceIsDoneWhenSentAndRefusedBelowItsCapability)
{
    start(false);
    // No model is chosen, so the simulator uses its default, on the KS740 listener.
    kvsim::SimulatorOptions options;
    options.port = m_port;
    options.terminals = 2;
    m_sims.push_back(std::make_unique<kvsim::Simulator>(options));
    kvsim::Simulator &sim = *m_sims.back();
    // Configured before start so terminal 2 identifies with capability 31. The engine then refuses
    // restart for it, and the job fails naming "restart" without sending anything.
    sim.configure(2, [](kvsim::TerminalConfig &config) { config.capability = 31; });
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;
    ASSERT_TRUE(sim.waitAllIdentified(5s));

    EXPECT_EQ(finished(m_engine->jobActions().maintenance(ks740(1), TerminalSettings::Maintenance::Restart)).state,
              JobState::Done);
    EXPECT_EQ(finished(m_engine->jobActions().maintenance(ks740(1), TerminalSettings::Maintenance::Update)).state,
              JobState::Done);
    const JobSnapshot old = finished(
        m_engine->jobActions().maintenance(ks740(2), TerminalSettings::Maintenance::Restart));
    EXPECT_EQ(old.state, JobState::Failed);
    EXPECT_TRUE(old.error.contains(QStringLiteral("restart")));
    // Check is refused at submission for KS740 terminals, naming the "library" field.
    EXPECT_EQ(m_engine->jobActions().maintenance(ks740(1), TerminalSettings::Maintenance::Check).field,
              QStringLiteral("library"));
    // Waits for terminal 1 to have received command 113 before reading its restart count.
    EXPECT_TRUE(sim.events().waitUntil([&] { return received(sim, 1, 113); }, 2s));
    EXPECT_EQ(sim.terminal(1).state().restarts, 1u);
    EXPECT_FALSE(received(sim, 2, 121)) << "nothing sent to a terminal without the command";
}

// A kvsim KV750 acknowledges; a hand-driven terminal never does. The first's acknowledgement does
// not end the second's wait, and a chain that gets no record fails naming it.
TEST_F(SettingsFixture, DriverAcknowledgementsCountOnlyForTheirTerminal)
{
    start(true);
    kvsim::Simulator &sim = terminals(750);
    const int answering = driverNumber(750);
    // A TestTerminal that identifies as a 750 named "MUDO" and never acknowledges; hello returns
    // its ks710mgr number, or a value not above 0 on failure.
    TestTerminal mute(m_driverPort);
    const int silent = mute.hello(750, "MUDO");
    ASSERT_GT(silent, 0);
    m_engine->refreshTerminalList();

    // Submitted first, the silent terminal's restart is still waiting while the answering
    // terminal's three commands each finish Done. So an acknowledgement from one driver terminal
    // does not end another's wait.
    const JobActions::Submission waiting = m_engine->jobActions().maintenance(driver(silent),
                                                                              TerminalSettings::Maintenance::Restart);
    for (const auto command : {TerminalSettings::Maintenance::Restart, TerminalSettings::Maintenance::Update,
                               TerminalSettings::Maintenance::Check}) {
        const JobSnapshot acked = finished(m_engine->jobActions().maintenance(driver(answering), command));
        EXPECT_EQ(acked.state, JobState::Done) << acked.error.toStdString();
    }
    // After the acknowledgement wait the job fails naming "restart" and the code (-3).
    const JobSnapshot unanswered = finished(waiting);
    EXPECT_EQ(unanswered.state, JobState::Failed);
    EXPECT_TRUE(unanswered.error.contains(QStringLiteral("restart"))
                && unanswered.error.contains(QStringLiteral("(-3)")))
        << unanswered.error.toStdString();
    auto *terminal = dynamic_cast<kvsim::Ks710Terminal *>(&sim.terminal(1));
    ASSERT_NE(terminal, nullptr);
    EXPECT_EQ(terminal->ks710State().restarts, 1u);
    // The answering terminal records one restart and one update; Check is counted in neither.
    EXPECT_EQ(terminal->ks710State().updates, 1u);

    // A receive asked while the silent terminal's chain runs waits for it, then gets its own records.
    const JobActions::Submission unanswerable = m_engine->jobActions().receiveNetwork(driver(silent));
    // Submitted while the silent terminal holds the driver's receive chain, so it waits for that
    // chain to fail on its missing "extra record". It then gets its own records, and afterward no
    // one holds the chain, so driverChainHolder reads -1.
    const JobActions::Submission queuedBehind = m_engine->jobActions().receiveNetwork(driver(answering));
    const JobSnapshot chain = finished(unanswerable);
    EXPECT_EQ(chain.state, JobState::Failed);
    EXPECT_TRUE(chain.error.contains(QStringLiteral("extra record"))) << chain.error.toStdString();
    const JobSnapshot after = finished(queuedBehind);
    EXPECT_EQ(after.state, JobState::Done) << after.error.toStdString();
    EXPECT_FALSE(after.result.value("terminalIp").toString().isEmpty());
    EXPECT_EQ(m_engine->terminalSettings().driverChainHolder(), -1) << "every receive gives the chain back";
}

// Two terminals asked back to back: the library hands both terminals' records out of one queue, so
// the second chain waits for the first rather than taking its place and stranding it.
TEST_F(SettingsFixture, DriverReceivesRunOneChainAtATime)
{
    start(true);
    kvsim::Simulator &sim = terminals(750, 2);
    std::vector<int> numbers;
    const auto table = m_engine->terminalList().driverTable();
    for (int row = 0; row < table->count; ++row)
        numbers.push_back(table->ids[row]);
    ASSERT_EQ(numbers.size(), 2u);
    NetworkSettings::Page pages[2] = {samplePage(false), samplePage(false)};
    // A different terminal IP on the second page lets each receive prove it got its own terminal's
    // records, not the first's.
    pages[1].terminalIp = QStringLiteral("192.168.1.77");
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(finished(m_engine->jobActions().sendNetwork(driver(numbers[i]), pages[i])).state, JobState::Done);
    for (int i = 0; i < 2; ++i) {
        auto *terminal = dynamic_cast<kvsim::Ks710Terminal *>(&sim.terminal(i + 1));
        ASSERT_NE(terminal, nullptr);
        // Waits until both parameter records have arrived, DHCP off, before any receive starts.
        ASSERT_TRUE(sim.events().waitUntil([&] { return terminal->ks710State().param[4] == 0; }, 5s));
    }

    // The two receives are submitted back to back without waiting. Each must still report its own
    // address: .10 for the first, .77 for the second.
    const JobActions::Submission first = m_engine->jobActions().receiveNetwork(driver(numbers[0]));
    const JobActions::Submission second = m_engine->jobActions().receiveNetwork(driver(numbers[1]));
    const JobSnapshot got[2] = {finished(first), finished(second)};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(got[i].state, JobState::Done) << got[i].error.toStdString();
        EXPECT_EQ(got[i].result.value("terminalIp").toString(), i == 0 ? "192.168.1.10" : "192.168.1.77");
    }
    EXPECT_EQ(m_engine->terminalSettings().driverChainHolder(), -1);
}

// The pop-up's hidden "ConfigSerial": the first serial port's setup record, byte for byte.
TEST_F(SettingsFixture, SerialPortSetupGoesToTheFirstPort)
{
    // The driver is started only for the later KV750 refusal; the serial job goes to a KS740
    // terminal.
    start(true);
    kvsim::Simulator &sim = terminals(740);
    const JobSnapshot set = finished(m_engine->jobActions().openSerialPort(ks740(1)));
    ASSERT_EQ(set.state, JobState::Done) << set.error.toStdString();
    ASSERT_TRUE(sim.events().waitUntil([&] { return !sim.terminal(1).state().serialSetup[0].empty(); }, 5s));
    // 0x80, 0x25 is 9600 little-endian: 0x25 × 256 + 0x80 = 9472 + 128 = 9600.
    const kvsim::Bytes expected{1, 0, 0, 0, 0x80, 0x25, 0, 0, 0, 8, 10, 0}; // value 1, 9600 baud, 0, 8 bits, 10
    EXPECT_EQ(sim.terminal(1).state().serialSetup[0], expected);
    // Only the first port is set up; the second port's record stays empty.
    EXPECT_TRUE(sim.terminal(1).state().serialSetup[1].empty());

    terminals(750);
    // Driver terminals are refused at submission, naming the "library" field.
    EXPECT_EQ(m_engine->jobActions().openSerialPort(driver(driverNumber(750))).field, QStringLiteral("library"));
}

} // namespace
