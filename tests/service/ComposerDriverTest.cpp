// Message, instant image and composition sends to ks710mgr terminals through the stand-in library,
// beside a KV740, with kvsim terminals of each kind.
#include "EngineWithTerminals.h"
#include "PumpUntil.h"

#include "content/Composition.h"
#include "engine/ComposerActions.h"
#include "engine/JobRunner.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <future>

using namespace std::chrono_literals;

namespace {

// Commands a driver terminal records for a message and a picture; the last two are commands the
// KV740 simulator records.
constexpr std::uint16_t kDriverMessage = 0x84;
constexpr std::uint16_t kDriverImage = 0x85;
constexpr std::uint16_t kDisplayTimeCommand = 39;
constexpr std::uint16_t kFullImageCommand = 37;
// For a KV740 full image: 768 + 76800 = 77568 bytes.
constexpr std::uint32_t kKv740ImageBytes = 768 + 320 * 240; // palette and pixels

// SetUp connects a KV750 and then a KV710 driver terminal, in that order, so m_driverTerminals[0]
// is the KV750 and [1] the KV710. It then starts one KV740 simulator and waits until all three are
// listed.
class ComposerDriver : public ::testing::Test, public testsupport::EngineWithTerminals
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(createEngine(2, true, &error)) << qPrintable(error);
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("Images")));
        // half.png is 256 x 64: the left 128 columns are dark blue and the rest is white.
        QImage picture(256, 64, QImage::Format_RGB32);
        picture.fill(Qt::white);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 128; ++x)
                picture.setPixelColor(x, y, Qt::darkBlue);
        ASSERT_TRUE(picture.save(QDir(m_dir.path()).filePath(QStringLiteral("Images/half.png"))));
        ASSERT_TRUE(m_engine->start(&error)) << qPrintable(error);
        // This order fixes the indexes of m_driverTerminals that the tests rely on.
        for (int model : {750, 710})
            connectDriverTerminal(model);
        std::string simError;
        ASSERT_TRUE(startSimulator(1, 740, &simError)) << simError;
        // Makes the engine list the terminals that just connected; the wait below needs all three
        // rows.
        m_engine->refreshTerminalList();
        ASSERT_TRUE(testsupport::pumpUntil([&] { return m_engine->terminalList().rows().size() == 3; }));
    }
    void TearDown() override
    {
        // The driver simulators are destroyed before stopAll() runs.
        m_driverTerminals.clear();
        stopAll();
    }

    // An ASSERT failure here returns only from this helper; gtest then records the failure and
    // SetUp goes on.
    void connectDriverTerminal(int model)
    {
        kvsim::SimulatorOptions options;
        options.port = m_driverPort;
        options.model = model;
        auto simulator = std::make_unique<kvsim::Simulator>(options);
        std::string error;
        ASSERT_TRUE(simulator->start(&error)) << error;
        ASSERT_TRUE(simulator->waitAllIdentified(5s));
        m_driverTerminals.push_back(std::move(simulator));
    }

    // The ks710mgr number of the driver terminal of that model.
    int driverNumber(int model)
    {
        for (const TerminalList::Row &row : m_engine->terminalList().rows())
            if (row.model == model)
                return row.id;
        return -1;
    }

    // Polls until the job reports it has finished; if the job never finishes or is unknown, a
    // default-constructed JobSnapshot comes back.
    JobSnapshot finished(qint64 job)
    {
        std::optional<JobSnapshot> snapshot;
        testsupport::pumpUntil([&] {
            snapshot = m_engine->jobs().snapshot(job);
            return snapshot && snapshot->isFinished();
        });
        return snapshot.value_or(JobSnapshot{});
    }

    static std::vector<kvsim::PacketEvent> inbound(kvsim::Simulator &terminal, std::uint16_t command)
    {
        std::vector<kvsim::PacketEvent> found;
        for (const kvsim::PacketEvent &event : terminal.events().events())
            if (event.dir == kvsim::Direction::In && event.command == command)
                found.push_back(event);
        return found;
    }

    // The memo lines so far: they come through the engine's queue, which this test empties itself.
    QString memo()
    {
        // takeLogLines() removes the lines it returns, so they must be accumulated in m_memo or a
        // later check would miss them.
        m_memo += m_engine->queues().takeLogLines();
        return m_memo.join('\n');
    }
    bool memoShows(const QString &text)
    {
        // No limit is passed, so pumpUntil uses its default wait.
        return testsupport::pumpUntil([&] { return memo().contains(text); });
    }
    QStringList m_memo;

    std::vector<std::unique_ptr<kvsim::Simulator>> m_driverTerminals; // KV750, KV710
};

TEST_F(ComposerDriver, MessageAndPicturesReachAKv750)
{
    ComposerActions &actions = m_engine->composerActions();
    // Addressed through the driver library by its ks710mgr number, not through the KS740 library.
    const JobTerminal kv750{JobTerminal::Library::Driver, driverNumber(750)};
    kvsim::Simulator &terminal = *m_driverTerminals[0];

    // Two lines with a display time of 7, which the terminal must record in its own seconds field.
    const auto message = actions.sendMessage(kv750, {QStringLiteral("Oferta"), QStringLiteral("Hoje")}, 7);
    ASSERT_TRUE(message.isAccepted()) << qPrintable(message.error);
    EXPECT_EQ(finished(message.job).state, JobState::Done);
    // The library hands the frame over; the terminal records it when it arrives.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return inbound(terminal, kDriverMessage).size() == 1; }));
    const auto messages = inbound(terminal, kDriverMessage);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].fields.value(QStringLiteral("line1")).toString(), QStringLiteral("Oferta"));
    EXPECT_EQ(messages[0].fields.value(QStringLiteral("line2")).toString(), QStringLiteral("Hoje"));
    EXPECT_EQ(messages[0].fields.value(QStringLiteral("seconds")).toInt(), 7);

    // The instant image uses 5 seconds and the composition 6, so the two picture packets below can
    // be told apart.
    const auto image = actions.sendImageFile(kv750, QStringLiteral("half.png"), 5);
    ASSERT_TRUE(image.isAccepted()) << qPrintable(image.error);
    EXPECT_EQ(finished(image.job).state, JobState::Done);
    Composition composition = Composition::initial();
    composition.seconds = 6;
    const auto composed = actions.sendComposition(kv750, composition);
    ASSERT_TRUE(composed.isAccepted()) << qPrintable(composed.error);
    EXPECT_EQ(finished(composed.job).state, JobState::Done);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return inbound(terminal, kDriverImage).size() == 2; }));
    const auto pictures = inbound(terminal, kDriverImage);
    ASSERT_EQ(pictures.size(), 2u);
    // Both pictures arrive at 128 x 64, although half.png is 256 x 64, and in send order with
    // their own seconds.
    for (const auto &[event, seconds] : {std::pair{pictures[0], 5}, std::pair{pictures[1], 6}}) {
        EXPECT_EQ(event.fields.value(QStringLiteral("width")).toInt(), 128);
        EXPECT_EQ(event.fields.value(QStringLiteral("height")).toInt(), 64);
        EXPECT_EQ(event.fields.value(QStringLiteral("seconds")).toInt(), seconds);
    }
    // The instant image as saved: the dark half black, the other white, 1 bit.
    const QImage saved(QDir(m_dir.path()).filePath(QStringLiteral("Images/temp2.bmp")));
    // The saved file is 1 bit deep; x 10 lies in the dark left half and turns black, while x 100
    // lies in the white half.
    ASSERT_EQ(saved.size(), QSize(128, 64));
    EXPECT_EQ(saved.depth(), 1);
    EXPECT_EQ(saved.pixelColor(10, 10), QColor(Qt::black));
    EXPECT_EQ(saved.pixelColor(100, 10), QColor(Qt::white));
}

TEST_F(ComposerDriver, RefusalsSendNothing)
{
    ComposerActions &actions = m_engine->composerActions();
    const JobTerminal kv750{JobTerminal::Library::Driver, driverNumber(750)};
    const JobTerminal kv710{JobTerminal::Library::Driver, driverNumber(710)};
    const struct
    {
        const char *name;
        // A callable per case, so each call runs inside the loop under its own trace label.
        std::function<JobActions::Submission()> send;
        QString field;
    } cases[] = {
        {"picture to a text-only terminal", [&] { return actions.sendImageFile(kv710, QStringLiteral("half.png"), 3); },
         "terminal"},
        {"composition to a text-only terminal", [&] { return actions.sendComposition(kv710, Composition::initial()); },
         "terminal"},
        {"254 holds a ks710mgr picture", [&] { return actions.sendImageFile(kv750, QStringLiteral("half.png"), 254); },
         "seconds"},
        {"70000 seconds", [&] { return actions.sendMessage(kv750, {QStringLiteral("a")}, 70000); }, "seconds"},
        {"100-character line", [&] { return actions.sendMessage(kv750, {QString(100, QLatin1Char('x'))}, 3); },
         "lines"},
        {"a line outside Windows-1252", [&] { return actions.sendMessage(kv750, {QStringLiteral("Ωmega")}, 3); },
         "lines"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A refused submission carries the name of the field it rejects in field.
        const JobActions::Submission submission = c.send();
        EXPECT_FALSE(submission.isAccepted());
        EXPECT_EQ(submission.field, c.field);
    }
    // Checked straight after the refusals: neither driver terminal has any message or picture
    // packet.
    for (auto &terminal : m_driverTerminals)
        for (const std::uint16_t command : {kDriverMessage, kDriverImage})
            EXPECT_TRUE(inbound(*terminal, command).empty());
}

TEST_F(ComposerDriver, PicturesToAllSkipTextOnlyTerminalsAndMessagesReachEveryOne)
{
    ComposerActions &actions = m_engine->composerActions();
    const auto image = actions.sendImageFileToAll(QStringLiteral("half.png"), 4);
    ASSERT_TRUE(image.isAccepted()) << qPrintable(image.error);
    const JobSnapshot imageJob = finished(image.job);
    EXPECT_EQ(imageJob.state, JobState::Done) << qPrintable(imageJob.error);
    // The KV710 is not part of the picture job's steps.
    EXPECT_EQ(imageJob.total, 3) << "make the picture, the KV750, the KV740";
    EXPECT_TRUE(testsupport::pumpUntil([&] { return inbound(*m_driverTerminals[0], kDriverImage).size() == 1; }));
    // Checked once the KV750's picture has arrived: the text-only KV710 got none.
    EXPECT_TRUE(inbound(*m_driverTerminals[1], kDriverImage).empty());
    // The KV740 gets its full image through the KS740 library; 37 is kFullImageCommand.
    ASSERT_TRUE(m_sim->waitPacket(1, kvsim::Direction::In, 37, 5s));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return inbound(*m_sim, kDisplayTimeCommand).size() == 1; }));

    // A message to all also reaches the text-only KV710.
    const auto message = actions.sendMessageToAll({QStringLiteral("Hi")}, 4);
    ASSERT_TRUE(message.isAccepted());
    EXPECT_EQ(finished(message.job).state, JobState::Done);
    for (auto &terminal : m_driverTerminals)
        EXPECT_TRUE(testsupport::pumpUntil([&] { return inbound(*terminal, kDriverMessage).size() == 1; }));
}

TEST_F(ComposerDriver, AnUnconfirmedPictureIsNotSentAndDoesNotStopTheOthers)
{
    // The KV750 takes its pictures but never confirms one within the library's wait.
    const auto setImageWait = reinterpret_cast<void (*)(int)>(m_driver->symbol("ks710mgr_test_setimagewait"));
    ASSERT_NE(setImageWait, nullptr);
    setImageWait(300);
    kvsim::Simulator &kv750Terminal = *m_driverTerminals[0];
    ASSERT_TRUE(kv750Terminal.silence(1, 60));
    ComposerActions &actions = m_engine->composerActions();
    const JobTerminal kv750{JobTerminal::Library::Driver, driverNumber(750)};

    // Each case names the memo text its failure must produce.
    const struct
    {
        const char *name;
        std::function<JobActions::Submission()> send;
        QString failure;
    } cases[] = {
        {"instant image", [&] { return actions.sendImageFile(kv750, QStringLiteral("half.png"), 5); },
         QStringLiteral("image failed")},
        {"composition", [&] { return actions.sendComposition(kv750, Composition::initial()); },
         QStringLiteral("composition failed")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const JobActions::Submission submission = c.send();
        ASSERT_TRUE(submission.isAccepted()) << qPrintable(submission.error);
        const JobSnapshot job = finished(submission.job);
        EXPECT_EQ(job.state, JobState::Failed);
        // The failed list names the "send image" step.
        EXPECT_TRUE(job.failed.contains(QStringLiteral("send image"))) << qPrintable(job.failed.join(','));
        EXPECT_TRUE(memoShows(c.failure));
    }
    // Both pictures still left the library; only the confirmation never came.
    EXPECT_TRUE(testsupport::pumpUntil([&] { return inbound(kv750Terminal, kDriverImage).size() == 2; }))
        << "both pictures went out; neither was confirmed";
    // Neither failed job wrote a success line.
    EXPECT_FALSE(memo().contains(QStringLiteral("Image Sent"))) << qPrintable(memo());
    EXPECT_FALSE(memo().contains(QStringLiteral("Messager Sent")));

    // To all: the KV740 still gets its picture; the job fails naming the KV750 alone, and the line
    // is written for the terminal that got everything.
    const auto all = actions.sendImageFileToAll(QStringLiteral("half.png"), 5);
    ASSERT_TRUE(all.isAccepted()) << qPrintable(all.error);
    const JobSnapshot allJob = finished(all.job);
    EXPECT_EQ(allJob.state, JobState::Failed);
    // Only the KV750, as ks710mgr/<id>, is listed as failed; the KV740 is not.
    EXPECT_EQ(allJob.failed, QStringList{QStringLiteral("ks710mgr/%1").arg(kv750.id)});
    ASSERT_TRUE(m_sim->waitPacket(1, kvsim::Direction::In, kFullImageCommand, 5s));
    // The send to all still writes its success line, with an empty address.
    EXPECT_TRUE(memoShows(QStringLiteral(" -  - Image Sent")));
    // Puts the library's wait back to 5000 once the test is done.
    setImageWait(5000);
}

// Three KV740 terminals on the KS740 library alone.
class ComposerBroadcast : public ::testing::Test, public testsupport::EngineWithTerminals
{
protected:
    // One simulator serves all three KV740 terminals and the driver library is left out; SetUp
    // waits until the engine lists three rows.
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(createEngine(2, false, &error)) << qPrintable(error);
        ASSERT_TRUE(m_engine->start(&error)) << qPrintable(error);
        std::string simError;
        ASSERT_TRUE(startSimulator(3, 740, &simError)) << simError;
        m_engine->refreshTerminalList();
        ASSERT_TRUE(testsupport::pumpUntil([&] { return m_engine->terminalList().rows().size() == 3; }));
    }
    void TearDown() override { stopAll(); }

    // Filters the shared simulator's log by terminal number as well as direction and command.
    std::vector<kvsim::PacketEvent> inbound(int terminal, std::uint16_t command)
    {
        std::vector<kvsim::PacketEvent> found;
        for (const kvsim::PacketEvent &event : m_sim->events().events())
            if (event.terminal == terminal && event.dir == kvsim::Direction::In && event.command == command)
                found.push_back(event);
        return found;
    }
};

TEST_F(ComposerBroadcast, CancelAfterTheFirstTerminalLeavesTheOthersUntouched)
{
    // The second terminal of the list is busy with a job of its own: the send to all waits there,
    // once the first terminal has its whole picture, and is cancelled while it waits.
    const std::vector<TerminalList::Row> rows = m_engine->terminalList().rows();
    // The hold step blocks until release.set_value(); a shared_future can be copied into the
    // step's lambda.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    JobSpec holder;
    holder.action = QStringLiteral("hold");
    // The holder job occupies the second listed terminal, where the send to all will have to wait.
    holder.terminal = JobTerminal{JobTerminal::Library::Ks740, rows[1].id};
    JobStep hold;
    hold.name = QStringLiteral("hold");
    hold.run = [released] {
        released.wait();
        return 1;
    };
    holder.steps.push_back(std::move(hold));
    JobRunner &jobs = m_engine->jobs();
    const qint64 holderJob = jobs.submit(std::move(holder));
    // The holder must be running before the broadcast is submitted, so that the second terminal is
    // busy when the broadcast reaches it.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return jobs.snapshot(holderJob)->state == JobState::Running; }));

    Composition composition = Composition::initial();
    composition.seconds = 6;
    const auto all = m_engine->composerActions().sendCompositionToAll(composition);
    ASSERT_TRUE(all.isAccepted()) << qPrintable(all.error);
    // The result is kept, not asserted, so a timeout is reported and the cancel below still runs.
    const bool firstDone = testsupport::pumpUntil([&] { return jobs.snapshot(all.job)->done == 2; });
    EXPECT_TRUE(firstDone) << "the picture made and the first terminal's part sent";
    EXPECT_TRUE(jobs.cancel(all.job));
    // The holder is released only after the cancel, so the broadcast cannot move on to the second
    // terminal before the cancel has been made.
    release.set_value();
    std::optional<JobSnapshot> job;
    // Both jobs must finish; the holder finishes once it is released.
    ASSERT_TRUE(testsupport::pumpUntil([&] {
        job = jobs.snapshot(all.job);
        return job && job->isFinished() && jobs.snapshot(holderJob)->isFinished();
    }));
    EXPECT_EQ(job->state, JobState::Cancelled) << qPrintable(job->error);
    // done stays at 2: the picture made plus the first terminal's part.
    EXPECT_EQ(job->done, 2);

    // One terminal got the display time and one whole picture; the two others got nothing at all.
    std::vector<int> reached;
    // The simulator numbers its terminals from 1 to 3.
    for (int terminal = 1; terminal <= 3; ++terminal) {
        const auto times = inbound(terminal, kDisplayTimeCommand);
        if (times.empty()) {
            // A terminal without a display time must have no picture either.
            EXPECT_TRUE(inbound(terminal, kFullImageCommand).empty()) << "terminal " << terminal;
            continue;
        }
        reached.push_back(terminal);
        // The library has handed the picture over; the terminal records it once it has read it all.
        EXPECT_TRUE(m_sim->waitPacket(terminal, kvsim::Direction::In, kFullImageCommand, 5s));
        const auto images = inbound(terminal, kFullImageCommand);
        ASSERT_EQ(images.size(), 1u);
        // A length of 77568 shows a whole picture, not a partly sent one.
        EXPECT_EQ(images[0].length, kKv740ImageBytes) << "a whole picture";
        ASSERT_EQ(times.size(), 1u);
        EXPECT_EQ(times[0].fields.value(QStringLiteral("seconds")).toInt(), 6);
    }
    EXPECT_EQ(reached.size(), 1u);
    QStringList memo;
    // Accumulates the drained memo lines until the cancellation line shows up.
    testsupport::pumpUntil([&] {
        memo += m_engine->queues().takeLogLines();
        return memo.join('\n').contains(QStringLiteral("composition cancelled"));
    });
    EXPECT_TRUE(memo.join('\n').contains(QStringLiteral("composition cancelled"))) << qPrintable(memo.join('\n'));
    // A cancelled send to all writes no success line, even though one terminal got the picture.
    EXPECT_FALSE(memo.join('\n').contains(QStringLiteral("Image Sent")));
}

} // namespace
