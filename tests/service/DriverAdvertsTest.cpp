// Advert lists for ks710mgr terminals: a kvsim KV750 on the stand-in library, asked for by the
// terminal itself (reply 392) or sent by the operator.
#include "EngineWithTerminals.h"

#include "engine/AdvertActions.h"
#include "engine/JobRunner.h"
#include "queries/TxtTable.h"

#include "Ks710Terminal.h"
#include "PumpUntil.h"
#include "WaitUntil.h"

#include <atomic>

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Prepares a data folder with three pictures and a two-row advert table, then starts the engine
// with both advert settings on; each test brings up its own simulator.
class DriverAdverts : public ::testing::Test, protected testsupport::EngineWithTerminals
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath(QStringLiteral("Images"));
        QDir(m_dir.path()).mkpath(QStringLiteral("BD"));
        // upd.bmp is not in the table, so only promo.bmp and second.bmp reach the terminal.
        for (const char *name : {"promo.bmp", "second.bmp", "upd.bmp"}) {
            QImage picture(128, 64, QImage::Format_RGB32);
            picture.fill(Qt::black);
            ASSERT_TRUE(picture.save(m_dir.filePath(QStringLiteral("Images/") + QLatin1String(name))));
        }
        // Row fields are separated by '|' and rows end in CRLF.
        QFile table(m_dir.filePath(QString::fromLatin1(TxtTable::kAdvert750File)));
        ASSERT_TRUE(table.open(QIODevice::WriteOnly));
        // The second row's pause and loop are empty: 0 and 0 on the terminal.
        table.write("promo.bmp|5|3|KV750|\r\nsecond.bmp|||KV750|\r\n");
        table.close();
        QString error;
        ASSERT_TRUE(createEngine(4, true, &error)) << qPrintable(error);
        ASSERT_TRUE(m_engine->start(&error)) << qPrintable(error);
        Settings &settings = m_engine->settings();
        settings.ckHabAdv = true;
        settings.ckTxtAdv = true;
        // The two flags take effect through `publishSettings`.
        m_engine->publishSettings();
        ASSERT_TRUE(m_engine->loadTxtTable(m_engine->advert750Table(), TxtTable::kAdvert750File, true));
    }

    void TearDown() override { stopAll(); }

    // Starts one KV750 on the driver port and waits for it to be identified; EXPECT is used
    // because the function must return the terminal. The `dynamic_cast` on a reference throws
    // `std::bad_cast` if terminal 1 is of another type.
    kvsim::Ks710Terminal &startKv750()
    {
        kvsim::SimulatorOptions options;
        options.port = m_driverPort;
        options.terminals = 1;
        options.model = 750;
        m_sim = std::make_unique<kvsim::Simulator>(options);
        std::string error;
        EXPECT_TRUE(m_sim->start(&error)) << error;
        EXPECT_TRUE(m_sim->waitAllIdentified(5s));
        return dynamic_cast<kvsim::Ks710Terminal &>(m_sim->terminal(1));
    }
};

} // namespace

TEST_F(DriverAdverts, AKv750AskingAfterItsWelcomeGetsItsListOnce)
{
    kvsim::Ks710Terminal &terminal = startKv750();
    // The terminal asks by itself once welcomed; the list comes from the TXT table.
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            const kvsim::Ks710State state = terminal.ks710State();
            // `updatingAdverts` false with two slots means the closing frame arrived.
            return state.adverts.size() == 2 && !state.updatingAdverts;
        },
        10000));
    const kvsim::Ks710State state = terminal.ks710State();
    EXPECT_EQ(state.adverts[0].slot, 1);
    // From the row "promo.bmp|5|3": 3 is the loop and becomes `repeat`, 5 is the pause and becomes
    // `seconds`.
    EXPECT_EQ(state.adverts[0].repeat, 3) << "a6 is the loop";
    EXPECT_EQ(state.adverts[0].seconds, 5) << "a7 is the pause";
    EXPECT_EQ(state.adverts[1].slot, 2);
    EXPECT_EQ(state.adverts[1].repeat, 0);
    EXPECT_EQ(state.adverts[1].seconds, 0);
    // The terminal may ask again before its list is whole; each of those asks after the last job ended.
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            // Waits for the advert job to end, so the job counts are settled.
            const JobRunner::Counts counts = m_engine->jobs().counts();
            return counts.done >= 1 && counts.queued == 0 && counts.running == 0;
        },
        5000));
    EXPECT_EQ(m_engine->jobs().counts().failed, 0);

    // Two requests while the terminal is busy with another job: the first is queued behind it and
    // the second, finding it queued, is dropped.
    const int number = terminal.hostNumber();
    // The hold step blocks a job worker, for up to 10 s, until `isReleased` is set.
    std::atomic<bool> isReleased{false};
    JobSpec holder;
    holder.action = QStringLiteral("hold");
    holder.terminal = {JobTerminal::Library::Driver, number};
    holder.steps.push_back({QStringLiteral("hold"), 0, [&] {
                                testsupport::waitUntil([&] { return isReleased.load(); }, 10000);
                                return 1;
                            }});
    m_engine->jobs().submit(std::move(holder));
    // Taken after the holder was submitted, so it counts only jobs done from here on.
    const qint64 doneBefore = m_engine->jobs().counts().done;
    m_engine->adverts().terminalAskedForAdverts(number);
    m_engine->adverts().terminalAskedForAdverts(number);
    // Released only after both asks, so both arrive while the holder is still running.
    isReleased = true;
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            const JobRunner::Counts counts = m_engine->jobs().counts();
            return counts.queued == 0 && counts.running == 0;
        },
        10000));
    // Holder plus one advert job: the second ask added no job.
    EXPECT_EQ(m_engine->jobs().counts().done, doneBefore + 2) << "the holder and one advert job";
    EXPECT_EQ(m_engine->jobs().counts().failed, 0);
}

TEST_F(DriverAdverts, OperatorRowsGoWithTheirSlotsAndAreNeverSaved)
{
    kvsim::Ks710Terminal &terminal = startKv750();
    // Lets the welcome advert job end first, so the sent list is not overwritten by it.
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            const JobRunner::Counts counts = m_engine->jobs().counts();
            return counts.done >= 1 && counts.queued == 0 && counts.running == 0;
        },
        10000));
    m_engine->refreshTerminalList();
    // A row holds name, pause and loop. "second.bmp","8","2" becomes slot 1 with repeat 2 and
    // seconds 8; empty fields become 0; the same picture may take two slots.
    const QList<AdvertRow> rows{{"second.bmp", "8", "2", {}}, {"promo.bmp", "", "", {}}, {"second.bmp", "1", "", {}}};
    const AdvertActions::Submission submission = m_engine->adverts().sendAdverts(
        {JobTerminal::Library::Driver, terminal.hostNumber()}, rows);
    ASSERT_TRUE(submission.isAccepted()) << qPrintable(submission.error);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return m_engine->jobs().snapshot(submission.job)->isFinished(); }, 10000));
    EXPECT_EQ(m_engine->jobs().snapshot(submission.job)->state, JobState::Done);
    const kvsim::Ks710State state = terminal.ks710State();
    ASSERT_EQ(state.adverts.size(), 3u);
    const std::vector<std::array<int, 3>> expected{{1, 2, 8}, {2, 0, 0}, {3, 0, 1}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(state.adverts[i].slot, expected[i][0]) << i;
        EXPECT_EQ(state.adverts[i].repeat, expected[i][1]) << i;
        EXPECT_EQ(state.adverts[i].seconds, expected[i][2]) << i;
    }
    // Sending did not write the rows into the advert table.
    EXPECT_EQ(m_engine->advert750Table().rowCells(0).value(0), QStringLiteral("promo.bmp")) << "the table is unchanged";

    // ks710mgr terminals have no stop, start or delete, nor pre-images.
    const JobTerminal driverTerminal{JobTerminal::Library::Driver, terminal.hostNumber()};
    // Each refusal names the "terminal" field as the cause.
    EXPECT_EQ(m_engine->adverts().advertCommand(driverTerminal, AdvertSequences::Command::Stop).field,
              QStringLiteral("terminal"));
    EXPECT_EQ(m_engine->adverts().sendPreImages(driverTerminal, QStringList{"promo.bmp"}).field,
              QStringLiteral("terminal"));
}

TEST_F(DriverAdverts, AKv740ScanIsAnsweredAtOnceWhileAKv750ConfirmsItsPicturesSlowly)
{
    QFile prices(m_dir.filePath(QString::fromLatin1(TxtTable::kProductFile)));
    ASSERT_TRUE(prices.open(QIODevice::WriteOnly));
    // One product row, so the KV740 scan below finds a price.
    prices.write("7891000100103|Arroz|21.90|10|60|BLUE|10|170|RED|WHITE||||\r\n");
    prices.close();
    m_engine->settings().DataBaseProdType = 1; // the TXT price table
    m_engine->publishSettings();
    ASSERT_TRUE(m_engine->loadTxtTable(m_engine->productTable(), TxtTable::kProductFile, true));

    kvsim::SimulatorOptions kv740Options;
    // The KV740 connects on `m_port`, not on the driver port the KV750 uses.
    kv740Options.port = m_port;
    kv740Options.model = 740;
    kvsim::Simulator kv740(kv740Options);
    std::string error;
    ASSERT_TRUE(kv740.start(&error)) << error;
    ASSERT_TRUE(kv740.waitAllIdentified(5s));

    // Each picture frame is confirmed 800 ms after it arrived: the advert job the KV750 asks for
    // after its welcome (five frames) holds one job worker for seconds.
    kvsim::SimulatorOptions options;
    options.port = m_driverPort;
    options.model = 750;
    m_sim = std::make_unique<kvsim::Simulator>(options);
    // Applies the 800 ms confirm delay to terminal 1 only.
    m_sim->configure(1, [](kvsim::TerminalConfig &config) { config.pictureConfirmDelayMs = 800; });
    ASSERT_TRUE(m_sim->start(&error)) << error;
    auto &kv750 = dynamic_cast<kvsim::Ks710Terminal &>(m_sim->terminal(1));
    // The advert job has started, and it stays busy through the slow confirmations.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return kv750.ks710State().updatingAdverts; }, 10000))
        << "the opening frame reached the KV750";

    // Only events after this count are searched, so an older packet cannot match.
    const std::size_t before = kv740.events().eventCount();
    kv740.scan(1, "7891000100103");
    const auto answer = kv740.events().waitFor(
        [](const kvsim::PacketEvent &event) { return event.dir == kvsim::Direction::In && event.command == 35; }, 5s,
        before);
    ASSERT_TRUE(answer) << "the KV740 scan is answered";
    // The answer came while the KV750 still waited for its list: the advert job had not ended.
    const kvsim::Ks710State during = kv750.ks710State();
    EXPECT_TRUE(during.updatingAdverts) << "the KV750's closing frame had not come yet";
    EXPECT_LT(during.adverts.size(), 2u);
    // No job has ended yet, so the scan answer did not wait behind the advert job.
    EXPECT_EQ(m_engine->jobs().counts().done, 0);

    // 15 s leaves room for the five frames, confirmed 800 ms apart.
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            const kvsim::Ks710State state = kv750.ks710State();
            const JobRunner::Counts counts = m_engine->jobs().counts();
            return state.adverts.size() == 2 && !state.updatingAdverts && counts.running == 0 && counts.queued == 0;
        },
        15000));
    EXPECT_EQ(m_engine->jobs().counts().failed, 0);
}
