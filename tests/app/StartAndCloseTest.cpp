// The window's start while another Varnel holds the terminal port, and closing it while terminals
// are served.
#include "AppTestMain.h"
#include "WindowFixture.h"

#include "Simulator.h"

#include <QSignalSpy>
#include <QTcpServer>

// Checks two parts of the window's life: a start that fails because the KS740 port is already
// taken, and a close while terminals are connected. A failed start must show its error once and
// name the port, the service and how to free or move the port. Closing asks through `confirm` and
// gives up if the answer is no. The menu's Close and `closeUnasked` never ask. Each test builds
// its own `WindowFixture`, and the `adjust` callback of `start` injects the port or the `confirm`
// callback before the window is built.
class StartAndCloseTest : public QObject
{
    Q_OBJECT

private slots:
    void aTakenPortIsNamedWithTheWayOut()
    {
        // Port 0 lets the system pick a free port, and listening on it keeps the port busy, so the
        // window's start finds it taken just as it would with a running service.
        QTcpServer holder; // the running service, as far as the window can tell
        QVERIFY(holder.listen(QHostAddress::Any, 0));
        WindowFixture fixture;
        QString error;
        // The adjust callback runs after the engine exists and before the window is built and
        // `FormCreate` runs, so `KS740_PORT` names the held port when the window starts.
        QVERIFY(!fixture.start(
            &error, [&](TfrmVarnel::Options &) { qputenv("KS740_PORT", QByteArray::number(holder.serverPort())); }));
        const QString port = QString::number(holder.serverPort());
        // The failure is shown exactly once, and the shown text is the same as the returned error.
        QCOMPARE(fixture.messages(), QStringList{error});
        // Checking each fragment separately lets a failure name the missing piece and print the
        // whole error.
        for (const QString &part :
             {QStringLiteral("TCP port ") + port + QLatin1Char(':'), QStringLiteral("Varnel service"),
              QStringLiteral("systemctl stop varnel"), QStringLiteral("KS740_PORT=")})
            QVERIFY2(error.contains(part), qPrintable(part + QStringLiteral(" not in: ") + error));
    }

    void closingAsksNamingTheConnectedTerminals()
    {
        WindowFixture fixture;
        QStringList questions;
        bool answer = false;
        QString error;
        QVERIFY2(fixture.start(&error,
                               [&](TfrmVarnel::Options &options) {
                                   // Records every question and returns whatever `answer` holds at
                                   // that moment, so the test can refuse first and accept later.
                                   options.confirm = [&](const QString &question) {
                                       questions << question;
                                       return answer;
                                   };
                               }),
                 qPrintable(error));
        std::string startError;
        // Two simulated model-740 terminals on the fixture's port; `refreshTerminalList` lists
        // them at once, so the count below is 2.
        const auto terminals = testsupport::startKvsim(fixture.port(), 740, 2, &startError);
        QVERIFY2(terminals, startError.c_str());
        fixture.engine().refreshTerminalList();
        TfrmVarnel &w = fixture.window();
        QSignalSpy closed(&w, &TfrmVarnel::formClosed);

        // With `answer` still false, `close()` returns false: one question, no `formClosed`, and
        // both terminals still listed.
        QVERIFY(!w.close());
        QCOMPARE(questions.size(), 1);
        QVERIFY2(questions[0].startsWith(QStringLiteral("2 connected terminal(s)")), qPrintable(questions[0]));
        QCOMPARE(closed.count(), 0);
        QVERIFY(fixture.engine().terminalList().rows().size() == 2); // still serving

        // The menu's Close still hides at once, without a question.
        w.show();
        // Triggering the menu's Close adds no question, so the count stays at 1.
        w.menus->Close1->trigger();
        QCOMPARE(questions.size(), 1);

        // Once `confirm` accepts, `close()` succeeds and `formClosed` fires exactly once.
        answer = true;
        QVERIFY(w.close());
        QCOMPARE(closed.count(), 1);
    }

    void aSignalClosesWithoutAsking()
    {
        WindowFixture fixture;
        int questions = 0;
        QString error;
        QVERIFY2(fixture.start(&error,
                               [&](TfrmVarnel::Options &options) {
                                   options.confirm = [&](const QString &) {
                                       ++questions;
                                       return false;
                                   };
                               }),
                 qPrintable(error));
        QSignalSpy closed(&fixture.window(), &TfrmVarnel::formClosed);
        // `confirm` would refuse here, but the counter stays 0: `closeUnasked` never consults it.
        fixture.window().closeUnasked();
        QCOMPARE(questions, 0);
        QCOMPARE(closed.count(), 1);
    }
};

VARNEL_APP_TEST_MAIN(StartAndCloseTest)
#include "StartAndCloseTest.moc"
