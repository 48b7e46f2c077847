// A terminal that leaves while its answer (or an operator job) is still sending, and a newcomer that
// takes its id or number: the newcomer never receives what was meant for the leaver. The real
// libraries on loopback, raw sockets as terminals, the engine's poll thread and answer workers.
#include "EngineWithTerminals.h"
#include "TestPeer.h"
#include "TestTerminal.h"
#include "WaitUntil.h"

#include "core/ColourCodes.h"
#include "core/DriverLink.h"
#include "engine/EngineMetrics.h"
#include "core/Ks740Link.h"
#include "core/TerminalAnswers.h"
#include "core/Windows1252.h"
#include "engine/JobRunner.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int kFill = 33, kText = 35, kImage = 37, kKeepAlive = 17;
constexpr int kScreenWidth = 320, kScreenHeight = 240, kPaletteBytes = 768;
// Short stand-ins for the answer's 2.2 s advert wait, so many rounds fit in a few seconds.
constexpr auto kAdvertWait = 25ms;
// How long a newcomer listens for anything it did not ask for: well past the leaver's last step.
constexpr int kListenMs = 80;

// The product answer's shape: a first screen (fill, text, full-screen picture) and, after a wait, an
// advert picture; a card answer's: a name screen, then the points. The driver answer: the price,
// then a message.
class LeaverAnswers final : public TerminalAnswers
{
public:
    LeaverAnswers(Ks740Link &ks740, DriverLink *driver)
        : m_ks740(ks740), m_driver(driver), m_palette(kPaletteBytes, '\x10'),
          m_pixels(kScreenWidth * kScreenHeight, '\x07')
    {}

    Answer answerKs740Barcode(int, int terminalId, const QString &barcode, const Settings &) override
    {
        m_ks740.ClearDisplay(terminalId, ColourCodes::kWhite);
        m_ks740.EnviaTexto(terminalId, 10, 100, Windows1252::encode(barcode), QByteArrayLiteral("\\fonts\\a.bmp"),
                           ColourCodes::kBlack, ColourCodes::kWhite);
        m_ks740.kv_sendimage(terminalId, m_palette, m_pixels);
        Answer answer;
        answer.steps.later.push_back(AnswerStep{
            kAdvertWait, true, [this, terminalId] { m_ks740.kv_sendimage(terminalId, m_palette, m_pixels); }});
        return answer;
    }
    Answer answerDriverBarcode(int, int terminal, const QString &barcode, const Settings &) override
    {
        m_driver->bSendProdPrice(terminal, Windows1252::encode(barcode), QByteArrayLiteral("1,00"));
        Answer answer;
        answer.steps.later.push_back(AnswerStep{kAdvertWait, true, [this, terminal] {
                                                    m_driver->bSendDisplayMsg(terminal, QByteArrayLiteral("advert"),
                                                                              QByteArrayLiteral("line"), 3);
                                                }});
        return answer;
    }
    AnswerSteps answerCard(int, int terminalId, const QString &cardCode, const Settings &) override
    {
        m_ks740.ClearDisplay(terminalId, ColourCodes::kWhite);
        m_ks740.EnviaTexto(terminalId, 10, 60, Windows1252::encode(cardCode), QByteArrayLiteral("\\fonts\\a.bmp"),
                           ColourCodes::kBlack, ColourCodes::kWhite);
        AnswerSteps steps;
        steps.later.push_back(AnswerStep{kAdvertWait, false, [this, terminalId] {
                                             m_ks740.EnviaTexto(terminalId, 10, 120, QByteArrayLiteral("1234 points"),
                                                                QByteArrayLiteral("\\fonts\\a.bmp"),
                                                                ColourCodes::kBlack, ColourCodes::kWhite);
                                         }});
        return steps;
    }

private:
    Ks740Link &m_ks740;
    DriverLink *m_driver;
    const QByteArray m_palette;
    const QByteArray m_pixels;
};

std::vector<std::uint8_t> cardPayload(const std::string &code)
{
    std::vector<std::uint8_t> payload(388, 0);
    std::copy(code.begin(), code.end(), payload.begin() + 128);
    payload[384] = 2; // the second string only
    return payload;
}

// Where the leaver hangs up, measured from the first packet of its answer.
enum class Leave { BeforeThePicture, DuringThePicture, DuringTheAdvertWait };

class DepartedTerminal : public ::testing::Test, protected testsupport::EngineWithTerminals
{
protected:
    void start(bool withDriver)
    {
        QString error;
        ASSERT_TRUE(createEngine(4, withDriver, &error)) << qPrintable(error);
        m_answers = std::make_unique<LeaverAnswers>(m_ks740, m_driver.get());
        m_engine->setAnswers(m_answers.get());
        ASSERT_TRUE(m_engine->start(&error)) << qPrintable(error);
        m_engine->settings().DataBaseProdType = 1; // the TXT source: barcodes are answered
        m_engine->settings().ckHabCard = true;
        m_engine->settings().ckTxtCard = true;
        m_engine->publishSettings();
    }
    void TearDown() override { stopAll(); }

    // True once no KS740 terminal with that identification word is registered.
    bool noKs740Holds(std::uint32_t ident)
    {
        return testsupport::waitUntil([&] {
            for (int id = 1; id <= 254; ++id)
                if (m_ks740.kv_getident(id) == ident)
                    return false;
            return true;
        });
    }

    // A newcomer from another address with the leaver's identification: what it receives unasked
    // within kListenMs (keep-alives aside), as command numbers.
    std::vector<int> newcomerHears(std::uint32_t ident)
    {
        testpeer::TestPeer newcomer;
        if (!newcomer.connectFrom(m_port, "127.0.0.2") || !newcomer.identify(ident))
            return {-1};
        std::vector<int> heard;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kListenMs);
        for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
            const auto packet = newcomer.receive(
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()));
            if (packet && packet->command != kKeepAlive)
                heard.push_back(packet->command);
        }
        newcomer.close();
        if (!noKs740Holds(ident))
            heard.push_back(-2);
        return heard;
    }

    // One leaver and one newcomer, `rounds` times, on `lanes` lanes at once (each lane its own
    // identification word, so the lanes' waits never mix). Returns the rounds in which a newcomer
    // heard something, with what it heard.
    std::vector<std::string> runKs740Rounds(int lanes, int rounds, bool isCard)
    {
        std::mutex mutex;
        std::vector<std::string> leaks;
        std::vector<std::thread> threads;
        for (int lane = 0; lane < lanes; ++lane) {
            threads.emplace_back([&, lane] {
                const std::uint32_t ident = testpeer::identWord(740, 32 + lane);
                for (int round = 0; round < rounds; ++round) {
                    const Leave leave = isCard ? Leave::BeforeThePicture : static_cast<Leave>(round % 3);
                    std::string problem = leaveDuringAnswer(ident, lane, round, leave, isCard);
                    if (problem.empty()) {
                        const std::vector<int> heard = newcomerHears(ident);
                        for (const int command : heard)
                            problem += std::to_string(command) + ' ';
                    }
                    if (!problem.empty()) {
                        const std::lock_guard lock(mutex);
                        leaks.push_back("lane " + std::to_string(lane) + " round " + std::to_string(round) + ": "
                                        + problem);
                    }
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        return leaks;
    }

    // The leaver scans (or swipes), hangs up at `leave`, and is gone from the registry. Empty when
    // all went as planned, else what did not.
    std::string leaveDuringAnswer(std::uint32_t ident, int lane, int round, Leave leave, bool isCard)
    {
        testpeer::TestPeer leaver;
        if (!leaver.connect(m_port) || !leaver.identify(ident))
            return "leaver not identified";
        const std::string code = "L" + std::to_string(lane) + "R" + std::to_string(round);
        if (isCard)
            leaver.sendPacket(69, cardPayload(code));
        else
            leaver.sendBarcode(code);
        const auto first = leaver.receive(3000);
        if (!first || first->command != kFill)
            return "no answer for the leaver";
        if (leave == Leave::DuringThePicture) {
            // The text, then a part of the picture's bytes.
            leaver.receive(1000);
            std::uint8_t part[4096];
            ::recv(leaver.socket(), part, sizeof part, MSG_WAITALL);
        } else if (leave == Leave::DuringTheAdvertWait) {
            for (auto packet = leaver.receive(1000); packet && packet->command != kImage;
                 packet = leaver.receive(1000)) {}
        }
        leaver.close();
        return noKs740Holds(ident) ? std::string() : "the leaver stayed registered";
    }

    std::unique_ptr<LeaverAnswers> m_answers;
};

TEST_F(DepartedTerminal, ANewcomerOnALeaversIdNeverGetsTheLeaversProductAnswer)
{
    start(false);
    const auto before = EngineMetrics::instance().departedSendsDropped(EngineMetrics::Library::Ks740);
    // 200 rounds: the leave before the picture, during it and during the advert wait, in turn.
    const std::vector<std::string> leaks = runKs740Rounds(4, 50, false);
    EXPECT_TRUE(leaks.empty()) << leaks.size() << " of 200 newcomers heard the leaver's answer, first: "
                               << (leaks.empty() ? std::string() : leaks.front());
    EXPECT_GT(EngineMetrics::instance().departedSendsDropped(EngineMetrics::Library::Ks740), before)
        << "the leavers' advert steps were dropped and counted";
}

TEST_F(DepartedTerminal, ANewcomerOnALeaversIdNeverGetsTheLeaversCardAnswer)
{
    start(false);
    const std::vector<std::string> leaks = runKs740Rounds(4, 25, true);
    EXPECT_TRUE(leaks.empty()) << leaks.size() << " of 100 newcomers heard the leaver's card answer, first: "
                               << (leaks.empty() ? std::string() : leaks.front());
}

TEST_F(DepartedTerminal, AKv750NewcomerOnTheStandInNeverGetsTheLeaversAnswer)
{
    start(true);
    std::vector<std::string> leaks;
    for (int round = 0; round < 60; ++round) {
        int number = 0;
        {
            TestTerminal leaver(m_driverPort);
            number = leaver.hello(750, "leaver");
            ASSERT_GT(number, 0);
            leaver.scan("R" + std::to_string(round));
            ASSERT_TRUE(leaver.expect(TestTerminal::kProduct)) << "round " << round;
        } // hangs up during the advert wait
        ASSERT_TRUE(testsupport::waitUntil([&] { return m_driver->iTypeTerm(number) == 0; }));
        TestTerminal newcomer(m_driverPort);
        ASSERT_EQ(newcomer.hello(750, "newcomer"), number) << "the newcomer takes the leaver's number";
        for (auto frame = newcomer.readFrameWithin(kListenMs); frame; frame = newcomer.readFrameWithin(kListenMs))
            if (frame->type != TestTerminal::kLive)
                leaks.push_back("round " + std::to_string(round) + ": frame " + std::to_string(frame->type));
        newcomer.close();
        ASSERT_TRUE(testsupport::waitUntil([&] { return m_driver->iTypeTerm(number) == 0; }));
    }
    EXPECT_TRUE(leaks.empty()) << leaks.size() << " of 60 newcomers heard the leaver's answer, first: "
                               << (leaks.empty() ? std::string() : leaks.front());
}

TEST_F(DepartedTerminal, AJobForALeaverFailsWithTerminalLeftAndSendsNothingToTheNewcomer)
{
    start(false);
    const std::uint32_t ident = testpeer::identWord(740);
    testpeer::TestPeer leaver;
    ASSERT_TRUE(leaver.connect(m_port) && leaver.identify(ident));
    int id = 0;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        for (id = 1; id <= 254; ++id)
            if (m_ks740.kv_getident(id) == ident)
                return true;
        return false;
    }));

    // The job's second step waits until the newcomer holds the leaver's id.
    std::mutex mutex;
    std::condition_variable changed;
    bool isFirstSent = false, isNewcomerIn = false;
    const QByteArray palette(kPaletteBytes, '\x10'), pixels(kScreenWidth * kScreenHeight, '\x07');
    JobSpec spec;
    spec.action = QStringLiteral("screen");
    spec.terminal = JobTerminal{JobTerminal::Library::Ks740, id};
    spec.sentText = QStringLiteral("Image Sent");
    spec.steps.push_back(JobStep{QStringLiteral("fill"), 0, [&] {
                                     const int result = m_ks740.ClearDisplay(id, ColourCodes::kWhite);
                                     const std::lock_guard lock(mutex);
                                     isFirstSent = true;
                                     changed.notify_all();
                                     return result;
                                 }});
    spec.steps.push_back(JobStep{QStringLiteral("send image"), 0, [&] {
                                     std::unique_lock lock(mutex);
                                     changed.wait_for(lock, 5s, [&] { return isNewcomerIn; });
                                     lock.unlock();
                                     return m_ks740.kv_sendimage(id, palette, pixels);
                                 }});
    const qint64 job = m_engine->jobs().submit(std::move(spec));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return isFirstSent; }));
    }
    leaver.close();
    ASSERT_TRUE(noKs740Holds(ident));
    testpeer::TestPeer newcomer;
    ASSERT_TRUE(newcomer.connectFrom(m_port, "127.0.0.2") && newcomer.identify(ident));
    ASSERT_EQ(m_ks740.kv_getident(id), ident) << "the newcomer holds the leaver's id";
    {
        const std::lock_guard lock(mutex);
        isNewcomerIn = true;
        changed.notify_all();
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_engine->jobs().snapshot(job)->isFinished(); }));
    const JobSnapshot done = *m_engine->jobs().snapshot(job);
    EXPECT_EQ(done.state, JobState::Failed);
    EXPECT_EQ(done.error, QStringLiteral("terminal left"));
    const auto heard = newcomer.receive(kListenMs);
    EXPECT_FALSE(heard && heard->command != kKeepAlive) << "the newcomer got command " << heard->command;
}

} // namespace
