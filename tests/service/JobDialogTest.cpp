// The progress dialog over a real job runner: it follows the job, Cancel stops it before its next
// step, and the window behind it keeps running its timers.
#include "window/JobDialog.h"
#include "engine/JobRunner.h"

#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <atomic>

class JobDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void followsTheJobAndCancelsBetweenSteps()
    {
        // The memo sink drops its lines, because this test only watches the dialog.
        JobRunner runner([](const QString &) {});
        std::atomic<bool> isReleased{false};
        std::atomic<int> secondSteps{0};
        JobSpec spec;
        spec.action = QStringLiteral("screen");
        spec.terminal = {JobTerminal::Library::Ks740, 1};
        // The first step spins until released, so the job stays on its first step while the dialog
        // is checked and Cancel is pressed.
        spec.steps.push_back({QStringLiteral("first"), 10, [&] {
                                  while (!isReleased.load())
                                      QThread::msleep(1);
                                  return 10;
                              }});
        // Any run of this step would show the cancel had not taken effect between steps.
        spec.steps.push_back({QStringLiteral("second"), 10, [&] { return ++secondSteps, 10; }});
        const qint64 id = runner.submit(std::move(spec));

        QMainWindow window;
        window.show();
        int ticks = 0;
        QTimer windowTimer;
        connect(&windowTimer, &QTimer::timeout, [&] { ++ticks; });
        windowTimer.start(10);

        // Parented to the window. The WindowModal check below, together with the timer ticks,
        // shows the window's event loop keeps running.
        auto *dialog = new JobDialog(runner, id, QStringLiteral("Sending"), &window);
        QSignalSpy finished(dialog, &JobDialog::jobFinished);
        dialog->open();
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        // The first step is still held, so 0 of 2 steps are done.
        QTRY_VERIFY(dialog->stateLabel()->text().startsWith(QStringLiteral("running: 0 of 2")));
        QCOMPARE(dialog->progress()->maximum(), 2);
        QTRY_VERIFY(ticks > 5); // the window is not blocked while the job runs

        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        // The button is disabled at once on click, before the job has reacted.
        QVERIFY(!dialog->cancelButton()->isEnabled());
        // Released only after the click, so the cancel is already pending when the first step
        // returns.
        isReleased = true;
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).toString(), QStringLiteral("cancelled"));
        QCOMPARE(secondSteps.load(), 0);
        // The held first step still counts as done; only the second was skipped.
        QCOMPARE(runner.snapshot(id)->done, 1);
    }
};

QTEST_MAIN(JobDialogTest)
#include "JobDialogTest.moc"
