// The Log page: the memo's 1000-line rule, the drain of the engine's queues every 500 ms (memo
// lines, the status bar, reply triples), a kvsim scan reaching the memo, and "Clear".
#include "window/LogPage.h"
#include "AppTestMain.h"
#include "WindowFixture.h"

#include "Simulator.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

using namespace std::chrono_literals;

namespace {

// Builds count lines named after their numbers; for example numbered(998, 3) gives L998, L999,
// L1000.
QStringList numbered(int from, int count)
{
    QStringList lines;
    for (int i = from; i < from + count; ++i)
        lines.append(QStringLiteral("L%1").arg(i));
    return lines;
}

} // namespace

class LogPageTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row lists the batch sizes passed to appendLines in order, then the expected line count
    // and first line. Whenever the memo passes 1000 lines, the oldest 500 go, as often as needed.
    // For {1001, 499}: 1001 trims to 501 (L500..L1000), then 499 more make exactly 1000, with no
    // trim. For {2000}: 2000 becomes 1500, then 1000, starting at L1000.
    void appendRule_data()
    {
        QTest::addColumn<QList<int>>("batches"); // lines per drain, numbered on from L0
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("first");
        QTest::newRow("1000th line trims nothing") << QList<int>{999, 1} << 1000 << "L0";
        QTest::newRow("1001st line drops the 500 oldest") << QList<int>{1000, 1} << 501 << "L500";
        QTest::newRow("the next trim comes 500 lines later") << QList<int>{1001, 499} << 1000 << "L500";
        QTest::newRow("one batch of 1001") << QList<int>{1001} << 501 << "L500";
        QTest::newRow("one batch of 2000 trims twice") << QList<int>{2000} << 1000 << "L1000";
        QTest::newRow("batches across a trim") << QList<int>{700, 700} << 900 << "L500";
    }

    void appendRule()
    {
        QFETCH(QList<int>, batches);
        QFETCH(int, lines);
        QFETCH(QString, first);
        LogPage page;
        int next = 0;
        for (int count : batches) {
            page.appendLines(numbered(next, count));
            next += count;
        }
        const QStringList memo = page.lines();
        QCOMPARE(memo.size(), lines);
        QCOMPARE(memo.first(), first);
        // Whatever was trimmed, the last line is always the newest, L<total-1>.
        QCOMPARE(memo.last(), QStringLiteral("L%1").arg(next - 1));
    }

    void queuesReachTheWindow()
    {
        WindowFixture fixture;
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        TfrmVarnel &w = fixture.window();
        // The memo either starts empty or its first line has text.
        QVERIFY2(w.strip->gbLog->lines().isEmpty() || !w.strip->gbLog->lines().first().isEmpty(),
                 "no blank first line");

        EngineQueues &queues = fixture.engine().queues();
        queues.appendLogLine(QStringLiteral("first"));
        // One queued string holding a line break must show as two memo lines.
        queues.appendLogLine(QStringLiteral("two\nlines"));
        queues.appendStatusText(QStringLiteral("older"));
        // The status bar ends on the last queued status text, "Sucesso!".
        queues.appendStatusText(QStringLiteral("Sucesso!"));
        queues.appendReply(16, 3, 7);
        // The spy is created before the event loop runs, so the timer's drain has not emitted the
        // reply yet.
        QSignalSpy replies(&w, &TfrmVarnel::replyArrived);
        QTRY_COMPARE(replies.count(), 1); // the 500 ms timer drains
        QCOMPARE(replies.first(), (QVariantList{16, 3, 7}));
        QCOMPARE(w.strip->gbLog->lines().mid(w.strip->gbLog->lines().size() - 3),
                 (QStringList{QStringLiteral("first"), QStringLiteral("two"), QStringLiteral("lines")}));
        QCOMPARE(w.StatusBar1->text(), QStringLiteral("Sucesso!"));

        // A scan at a terminal: the poll thread queues the line, the drain shows it.
        fixture.engine().settings().DataBaseProdType = 1;
        fixture.engine().publishSettings();
        std::string startError;
        // A simulated model-740 terminal connects to the fixture's port. Its scan must reach the
        // memo within 5 s, shown with the peer address 127.0.0.1.
        const std::unique_ptr<kvsim::Simulator> terminal = testsupport::startKvsim(fixture.port(), 740, 1, &startError);
        QVERIFY2(terminal, startError.c_str());
        terminal->scan(1, "7891000100103\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(w.strip->gbLog->Memo1->toPlainText().contains(
                                     QStringLiteral(" - 127.0.0.1 - Bar Code Read: 7891000100103")),
                                 5000);

        // Opening the product page shows Add. After going back to Log and forcing Add visible,
        // Clear both empties the memo and hides Add again.
        w.strip->btOpProdClick();
        QVERIFY(!w.strip->btAdd->isHidden());
        w.strip->btOpLogClick();
        w.strip->btAdd->show();
        w.strip->gbLog->btLogCls->click();
        QVERIFY(w.strip->gbLog->Memo1->toPlainText().isEmpty());
        QVERIFY(w.strip->btAdd->isHidden());
    }

    void opensOnTheNewestLinesFromTheirFirstColumn()
    {
        WindowFixture fixture;
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        TfrmVarnel &w = fixture.window();
        // WA_DontShowOnScreen lets the window be shown, so the memo lays out and its scroll bars
        // get real ranges, without appearing on screen.
        w.setAttribute(Qt::WA_DontShowOnScreen);
        w.show();
        LogPage &log = *w.strip->gbLog;
        QScrollBar *down = log.Memo1->verticalScrollBar();
        QScrollBar *across = log.Memo1->horizontalScrollBar();
        // Lines over 300 characters long make a horizontal scroll bar, so keeping column 0 can be
        // checked.
        auto longLines = [](int from, int count) {
            QStringList lines;
            for (int i = from; i < from + count; ++i)
                lines
                    << QStringLiteral("%1 - 127.0.0.1 - Bar Code Read: %2").arg(i).arg(QString(300, QLatin1Char('7')));
            return lines;
        };
        auto atNewestFromColumnZero = [&] {
            // maximum() > 0 requires something to scroll, so an unlaid-out memo cannot pass with
            // value 0 equal to maximum 0.
            return down->maximum() > 0 && down->value() == down->maximum() && across->value() == 0;
        };

        // Lines that arrive before the Log is ever seen, and while another page shows.
        log.appendLines(longLines(0, 200));
        w.strip->btOpProdClick();
        log.appendLines(longLines(200, 200));
        w.strip->btOpLogClick();
        // QTRY because showing the page and laying out the memo happen in the event loop.
        QTRY_VERIFY2(
            atNewestFromColumnZero(),
            qPrintable(
                QStringLiteral("%1 of %2, column %3").arg(down->value()).arg(down->maximum()).arg(across->value())));
        QVERIFY(log.Memo1->viewport()->rect().height() > 0);

        // Shown: new lines keep the view on the newest, at column 0.
        log.appendLines(longLines(400, 50));
        QVERIFY(atNewestFromColumnZero());

        // The operator scrolled up to read: new lines leave the view where it is.
        down->setValue(10);
        log.appendLines(longLines(450, 5));
        QCOMPARE(down->value(), 10);
        QCOMPARE(across->value(), 0);
    }
};

VARNEL_APP_TEST_MAIN(LogPageTest)
#include "LogPageTest.moc"
