// The option pages over kvsim terminals and a hand-driven ks710mgr terminal: the KV760-M panel's
// round trip, the "Outros" time box, and lamps that go green only on their own terminal's
// acknowledgement; the restart button's hold-off, the instant-image box the "Outros" commands empty
// and the pop-up's hidden serial-port entry.
#include "AppTestMain.h"
#include "WindowFixture.h"

#include "Simulator.h"
#include "TestTerminal.h"

#include "content/ComposerBackground.h"
#include "engine/JobRunner.h"
#include "window/MessagePage.h"
#include "window/OptionPages.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>

using namespace std::chrono_literals;

// One window fixture with a driver port, a model 760 simulator on the main port, a model 750
// simulator and a hand-driven TestTerminal on the driver port are built once in initTestCase and
// shared by every test slot. QtTest runs the slots in declaration order, and later slots rely on
// what earlier ones left behind, such as TimerRS1's interval.
class OptionPagesTest : public QObject
{
    Q_OBJECT

private:
    // Owns the window and engine whose ports the simulators and the mute terminal connect to, so
    // it is reset after them in cleanupTestCase.
    std::unique_ptr<WindowFixture> m_fixture;
    // Index 0 is the model 760 simulator on the main port and index 1 the model 750 one, in the
    // order initTestCase starts them; tests reach the KV760-M through m_sims[0].
    std::vector<std::unique_ptr<kvsim::Simulator>> m_sims;
    // Says hello but is never made to answer a command, so jobs sent to it can only end in
    // failure.
    std::unique_ptr<TestTerminal> m_mute;
    TfrmVarnel &w() { return m_fixture->window(); }

    // The error text filled in by startKvsim becomes the failure message when no simulator comes
    // back.
    void connect(int model, std::uint16_t port)
    {
        std::string error;
        m_sims.push_back(testsupport::startKvsim(port, model, 1, &error));
        QVERIFY2(m_sims.back(), error.c_str());
    }

    // Selects the list row of the terminal with that library and id.
    void selectTerminal(bool isKs740, int id)
    {
        // Refreshed first, so terminals that connected since the last refresh are in the rows.
        m_fixture->engine().refreshTerminalList();
        const auto rows = m_fixture->engine().terminalList().rows();
        for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
            // Models 740 and 760 both count as the Ks740 library; any other model, 750 here,
            // counts as the other one.
            const bool rowIsKs740 = rows[row].model == 740 || rows[row].model == 760;
            if (rowIsKs740 == isKs740 && rows[row].id == id) {
                // Through the list, as the operator picks it: the pages' buttons follow the choice.
                w().terminals->ListBoxConec->setCurrentRow(row);
                // setCurrentRow does not emit a click, so the click handler is called by hand to
                // update the pages as an operator's click would.
                w().terminals->ListBoxConecClick();
                return;
            }
        }
        // Reached when no row matches, for instance when the terminal has not connected yet.
        QFAIL("terminal not listed");
    }

    // False both for an unknown job id (no snapshot) and for a job still running, so it can be
    // polled with QTRY_VERIFY.
    bool finished(qint64 job)
    {
        const auto snapshot = m_fixture->engine().jobs().snapshot(job);
        return snapshot && snapshot->isFinished();
    }

private slots:
    void initTestCase()
    {
        WindowFixture::Files files;
        files.withDriver = true;
        m_fixture = std::make_unique<WindowFixture>(files);
        QString error;
        QVERIFY2(m_fixture->start(&error), qPrintable(error));
        // The KV760-M goes on the main port and the 750 on the driver port; the order fixes the
        // m_sims indices.
        connect(760, m_fixture->port());
        connect(750, m_fixture->driverPort());
        m_mute = std::make_unique<TestTerminal>(m_fixture->driverPort());
        QVERIFY(m_mute->hello(750, "MUDO") > 0);
        // Short timeouts let the mute terminal's job end within the 5000 ms waits of the lamp
        // test.
        m_fixture->engine().terminalSettings().setTimeouts({1500, 1500});
    }

    void cleanupTestCase()
    {
        m_mute.reset();
        m_sims.clear();
        m_fixture.reset();
    }

    void panelSendsAndReceivesAKv760M()
    {
        // Sends sensor flags and brightness 42, clears them on screen, then receives and expects
        // the terminal's values back.
        auto *panel = qobject_cast<Panel760Page *>(w().strip->GroupBox760);
        QVERIFY(panel);
        selectTerminal(true, 1);
        panel->CheckBoxHabSensor->click();
        // "Ativo" is enabled only once "Hab" is ticked.
        QVERIFY(panel->CheckBoxAtivoSensor->isEnabled());
        panel->CheckBoxAtivoSensor->setChecked(true);
        panel->ButtonSensorEnviar->click();
        // Each send is awaited before the next click, because lastJob then names the newer job.
        QTRY_VERIFY_WITH_TIMEOUT(finished(panel->lastJob()), 5000);
        panel->TrackBarBrilho->setValue(42);
        panel->ButtonDisplayEnviar->click();
        QTRY_VERIFY_WITH_TIMEOUT(finished(panel->lastJob()), 5000);

        panel->CheckBoxHabSensor->click(); // unticking clears "Ativo" too
        QVERIFY(!panel->CheckBoxAtivoSensor->isChecked());
        // Set to 0 so that reading back 42 proves the value came from the terminal.
        panel->TrackBarBrilho->setValue(0);
        panel->ButtonDisplayReceber->click();
        QTRY_COMPARE_WITH_TIMEOUT(panel->TrackBarBrilho->value(), 42, 5000);
        QVERIFY(panel->CheckBoxHabSensor->isChecked());
        QVERIFY(panel->CheckBoxAtivoSensor->isChecked());
    }

    void otherTimeBoxFallsBackToThreeSeconds()
    {
        auto *outros = qobject_cast<OutrosPage *>(w().strip->gbOutros);
        QVERIFY(outros);
        selectTerminal(true, 1);
        // "1 2" is no number: the send puts "3" in the box at once, before the job runs, and the
        // simulator ends up with 3 seconds.
        outros->EdtOther->setText(QStringLiteral("1 2"));
        outros->BtnOtherTimeSend->click();
        QCOMPARE(outros->EdtOther->text(), QStringLiteral("3"));
        QTRY_VERIFY_WITH_TIMEOUT(finished(outros->lastJob()), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(int(m_sims[0]->terminal(1).state().displayTimeSeconds), 3, 5000);
    }

    void lampsGoGreenOnlyOnTheirTerminalsAcknowledgement()
    {
        MaintenancePanel *messages = w().strip->gbMenseger->maintenance;
        QVERIFY(messages);
        const auto table = m_fixture->engine().terminalList().driverTable();
        int answering = -1;
        // Takes any driver-table id other than the mute one's, the last such if there are several;
        // that is the 750 simulator's terminal.
        for (int row = 0; row < table->count; ++row)
            if (table->ids[row] != m_mute->number())
                answering = table->ids[row];
        QVERIFY(answering > 0);

        // The mute terminal never acknowledges: its lamp stays yellow, while the answering
        // terminal's acknowledgements arrive in the meantime.
        selectTerminal(false, m_mute->number());
        messages->btMsgUpDate->click();
        const qint64 muteJob = messages->lastJob();
        // Yellow right after the click marks a command awaiting its acknowledgement.
        QCOMPARE(messages->spMsgUpDate->property("lamp").toString(), QStringLiteral("yellow"));
        selectTerminal(false, answering);
        messages->btCheckLive->click();
        QTRY_COMPARE_WITH_TIMEOUT(messages->spMsgCheckLive->property("lamp").toString(), QStringLiteral("lime"), 5000);
        QCOMPARE(messages->spMsgUpDate->property("lamp").toString(), QStringLiteral("yellow"));
        QTRY_VERIFY_WITH_TIMEOUT(finished(muteJob), 5000);
        // Even when the job fails, the mute terminal's lamp stays yellow and never turns lime.
        QCOMPARE(m_fixture->engine().jobs().snapshot(muteJob)->state, JobState::Failed);
        QCOMPARE(messages->spMsgUpDate->property("lamp").toString(), QStringLiteral("yellow"));
    }

    void statusTextStaysAboutThreeSecondsAndTheLastQueuedShows()
    {
        w().TAtualizatela.stop(); // ticked by hand here
        EngineQueues &queues = m_fixture->engine().queues();
        // A first tick before queuing, so both texts arrive between two ticks and only the last
        // one is shown.
        w().TAtualizatelaTimer();
        queues.appendStatusText(QStringLiteral("Sucesso!"));
        queues.appendStatusText(QStringLiteral("Config recebida com sucesso!"));
        w().TAtualizatelaTimer();
        QCOMPARE(w().StatusBar1->text(), QStringLiteral("Config recebida com sucesso!"));
        // The text shown at the first tick survives ticks 2 to 5 and is cleared at tick 6.
        for (int tick = 2; tick <= 5; ++tick) {
            w().TAtualizatelaTimer();
            QCOMPARE(w().StatusBar1->text(), QStringLiteral("Config recebida com sucesso!"));
        }
        w().TAtualizatelaTimer(); // the sixth tick: about 3 s at 500 ms
        QCOMPARE(w().StatusBar1->text(), QString());
        queues.appendStatusText(QStringLiteral("Sucesso"));
        w().TAtualizatelaTimer();
        QCOMPARE(w().StatusBar1->text(), QStringLiteral("Sucesso"));
        w().TAtualizatela.start();
    }

    void restartButtonIsHeldOffAfterStart()
    {
        MaintenancePanel *messages = w().strip->gbMenseger->maintenance;
        // Polled, because the button goes off only after startup finishes.
        QTRY_VERIFY_WITH_TIMEOUT(!messages->btMsgRestart->isEnabled(), 2000);
        QVERIFY(messages->TimerRS1.isActive());
        QCOMPARE(messages->TimerRS1.interval(), 20000);
        // When the hold-off ends the button comes back.
        messages->TimerRS1.start(10);
        QTRY_VERIFY_WITH_TIMEOUT(messages->btMsgRestart->isEnabled(), 2000);
        QVERIFY(!messages->TimerRS1.isActive());
    }

    // Both timers stop while a KV760-M media upload runs and start when it ends: the button goes
    // off again 500 ms later, and TimerRS2's further ticks do not push TimerRS1's schedule back.
    void restartButtonIsHeldOffAgainAfterAKv760MUpload()
    {
        MaintenancePanel *messages = w().strip->gbMenseger->maintenance;
        messages->TimerRS1.setInterval(20000); // the test above shortened it
        QVERIFY(messages->btMsgRestart->isEnabled());
        // The signal is emitted directly, standing for an upload without running one.
        emit w().strip->gbAdv->mediaUploadRunning(true);
        QVERIFY(!messages->TimerRS1.isActive());
        QVERIFY(!messages->TimerRS2.isActive());
        QTest::qWait(700);
        QVERIFY(messages->btMsgRestart->isEnabled()); // nothing ticks during the upload
        emit w().strip->gbAdv->mediaUploadRunning(false);
        QVERIFY(messages->TimerRS1.isActive());
        QVERIFY(messages->TimerRS2.isActive());
        QTRY_VERIFY_WITH_TIMEOUT(!messages->btMsgRestart->isEnabled(), 2000);
        // If TimerRS2's ticks restarted TimerRS1, its remaining time would be back near 20000 ms
        // after the wait below.
        const int remaining = messages->TimerRS1.remainingTime();
        QTest::qWait(700); // TimerRS2 ticks again
        QVERIFY(!messages->btMsgRestart->isEnabled());
        QVERIFY2(messages->TimerRS1.remainingTime() < remaining, "TimerRS1 keeps its schedule");
        // The handler is called directly instead of waiting 20 s; it ends the hold-off and stops
        // TimerRS2.
        messages->TimerRS1Timer();
        QVERIFY(messages->btMsgRestart->isEnabled());
        QVERIFY(!messages->TimerRS2.isActive());
    }

    void outrosCommandsEmptyTheInstantImageBox()
    {
        auto *outros = qobject_cast<OutrosPage *>(w().strip->gbOutros);
        QVERIFY(outros);
        QLineEdit *box = w().strip->gbMenseger->edMsgLoad;
        ComposerBackground &background = m_fixture->engine().composerBackground();
        const QString picture = QStringLiteral("/images/answer.bmp");
        selectTerminal(true, 1);
        // A refused time sends nothing and leaves the box as it was.
        background.set(picture, ComposerBackground::Box::edMsgLoad);
        QCOMPARE(box->text(), picture);
        // 70000 is refused: lastJob stays the same, so no job was queued.
        outros->EdtOther->setText(QStringLiteral("70000"));
        const qint64 before = outros->lastJob();
        outros->BtnOtherTimeSend->click();
        QCOMPARE(outros->lastJob(), before);
        QCOMPARE(box->text(), picture);
        outros->EdtOther->setText(QStringLiteral("12"));
        // The picture is put back before each button, so each of the five commands is shown to
        // empty the box on its own; the object name tells which one failed.
        for (QPushButton *button : {outros->BtnOtherTimeSend, outros->BtnOtherTecHab, outros->BtnOtherTecDes,
                                    outros->BtnOtherCardHa, outros->BtnOtherCardDe}) {
            background.set(picture, ComposerBackground::Box::edMsgLoad);
            button->click();
            QVERIFY2(box->text().isEmpty(), qPrintable(button->objectName()));
            QTRY_VERIFY_WITH_TIMEOUT(finished(outros->lastJob()), 5000);
            QCOMPARE(m_fixture->engine().jobs().snapshot(outros->lastJob())->state, JobState::Done);
        }
    }

    void hiddenConfigSerialSetsTheFirstSerialPort()
    {
        QAction *entry = w().terminals->ConfigSerial1;
        QVERIFY(!entry->isVisible());
        QCOMPARE(entry->text(), QStringLiteral("ConfigSerial"));
        selectTerminal(true, 1);
        entry->trigger();
        // Waits until the first serial port's setup reaches the simulator, then compares it byte
        // for byte.
        QTRY_VERIFY_WITH_TIMEOUT(!m_sims[0]->terminal(1).state().serialSetup[0].empty(), 5000);
        const kvsim::Bytes expected{1, 0, 0, 0, 0x80, 0x25, 0, 0, 0, 8, 10, 0};
        QVERIFY(m_sims[0]->terminal(1).state().serialSetup[0] == expected);
    }
};

// Supplies main() for this test class.
VARNEL_APP_TEST_MAIN(OptionPagesTest)
#include "OptionPagesTest.moc"
