// "Configuração Geral" over kvsim terminals: which controls each kind of terminal enables, the
// masked and filtered boxes, keys kept hidden, a Receive that fills the page only from its own
// terminal, and a Send to another terminal that asks first.
#include "AppTestMain.h"
#include "WindowFixture.h"

#include "Simulator.h"

#include "engine/JobRunner.h"
#include "window/NetworkPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

using namespace std::chrono_literals;

// Slots run in declaration order and share one page, so sendingToAnotherTerminalAsksFirst relies
// on the Receive done by the slot before it.
class NetworkPageTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WindowFixture> m_fixture;
    // Two simulated KV740 terminals, which the send tests address as ks740/1 and ks740/2.
    std::unique_ptr<kvsim::Simulator> m_terminals;
    // qobject_cast yields null if gbConfWIFI is not a NetworkPage; initTestCase checks this once.
    NetworkPage *page() { return qobject_cast<NetworkPage *>(m_fixture->window().strip->gbConfWIFI); }

    // A job with no snapshot counts as not done, and only the Done state counts as done, so a job
    // that ends any other way keeps QTRY waiting until it times out.
    bool jobDone(qint64 job)
    {
        const auto snapshot = m_fixture->engine().jobs().snapshot(job);
        return snapshot && snapshot->state == JobState::Done;
    }

private slots:
    void initTestCase()
    {
        m_fixture = std::make_unique<WindowFixture>();
        QString error;
        QVERIFY2(m_fixture->start(&error), qPrintable(error));
        std::string simError;
        // Starts two terminals of kind 740 on the fixture's port.
        m_terminals = testsupport::startKvsim(m_fixture->port(), 740, 2, &simError);
        QVERIFY2(m_terminals, simError.c_str());
        // The list is refreshed so both simulated terminals are in it before any slot selects one.
        m_fixture->engine().refreshTerminalList();
        QVERIFY(page());
    }

    void cleanupTestCase()
    {
        m_terminals.reset();
        m_fixture.reset();
    }

    // interface 0 is Ethernet and 1 is Wi-Fi, mode 0 is infrastructure and 1 is ad hoc, and the
    // list holds the expected enabled state of each control, in the order noted.
    void enableRules_data()
    {
        QTest::addColumn<int>("set");
        QTest::addColumn<int>("interface");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<bool>>(
            "enabled"); // tbSSID, cbModo, tbCanal, tbText1, tbTempEx, tbTempExProp, tbTerminalName
        using L = QList<bool>;
        const int ks740 = static_cast<int>(TerminalList::ControlSet::Ks740);
        const int driver = static_cast<int>(TerminalList::ControlSet::Driver);
        // Ethernet disables SSID, mode and channel, even with mode at ad hoc.
        QTest::newRow("KS740 Ethernet") << ks740 << 0 << 1 << L{false, false, false, false, true, false, true};
        QTest::newRow("KS740 Wi-Fi infrastructure")
            << ks740 << 1 << 0 << L{true, true, false, false, true, false, true};
        // On KS740, the channel is enabled only for Wi-Fi in ad hoc mode.
        QTest::newRow("KS740 Wi-Fi ad hoc") << ks740 << 1 << 1 << L{true, true, true, false, true, false, true};
        QTest::newRow("ks710mgr Ethernet") << driver << 0 << 0 << L{false, false, false, true, false, true, false};
        QTest::newRow("ks710mgr Wi-Fi") << driver << 1 << 1 << L{true, false, false, true, false, true, false};
    }

    void enableRules()
    {
        QFETCH(int, set);
        QFETCH(int, interface);
        QFETCH(int, mode);
        QFETCH(QList<bool>, enabled);
        NetworkPage &p = *page();
        // All three settings are applied before any control state is read, since the page carries
        // state over from the previous row.
        p.applyControlSet(static_cast<TerminalList::ControlSet>(set));
        p.cbModo->setCurrentIndex(mode);
        p.cbInterface->setCurrentIndex(interface);
        const QList<bool> actual{p.tbSSID->isEnabled(),        p.cbModo->isEnabled(),   p.tbCanal->isEnabled(),
                                 p.tbText[0]->isEnabled(),     p.tbTempEx->isEnabled(), p.tbTempExProp->isEnabled(),
                                 p.tbTerminalName->isEnabled()};
        QCOMPARE(actual, enabled);
    }

    void boxesMaskAndFilterWhatIsTyped()
    {
        NetworkPage &p = *page();
        // The KS740 set is applied so tbTempEx is enabled for typing.
        p.applyControlSet(TerminalList::ControlSet::Ks740);
        p.tbTerminalIP->clear();
        // Twelve digits become four groups of three, with the dots inserted by the box.
        QTest::keyClicks(p.tbTerminalIP, QStringLiteral("192168001010"));
        QCOMPARE(p.tbTerminalIP->text(), QStringLiteral("192.168.001.010"));
        p.tbGateway->clear();
        // The gateway box turns "267" into "26.7".
        QTest::keyClicks(p.tbGateway, QStringLiteral("267"));
        QCOMPARE(p.tbGateway->text(), QStringLiteral("26.7"));
        p.tbTempEx->clear();
        // The display-time box drops every non-digit, so "1a2-3" keeps 1, 2 and 3.
        QTest::keyClicks(p.tbTempEx, QStringLiteral("1a2-3"));
        QCOMPARE(p.tbTempEx->text(), QStringLiteral("123"));
        // Wi-Fi in ad hoc mode enables tbCanal, as enableRules shows; typed keys would not reach a
        // disabled box.
        p.cbInterface->setCurrentIndex(1);
        p.cbModo->setCurrentIndex(1);
        p.tbCanal->clear();
        QTest::keyClicks(p.tbCanal, QStringLiteral("x1y4"));
        QCOMPARE(p.tbCanal->text(), QStringLiteral("14"));
    }

    void keysAreMaskedUntilShown()
    {
        NetworkPage &p = *page();
        QCOMPARE(p.tbSenha->echoMode(), QLineEdit::Password);
        QCOMPARE(p.tbFTPSenha->echoMode(), QLineEdit::Password);
        // The one checkbox switches both key boxes between hidden and shown.
        p.ckShowKey->setChecked(true);
        QCOMPARE(p.tbSenha->echoMode(), QLineEdit::Normal);
        QCOMPARE(p.tbFTPSenha->echoMode(), QLineEdit::Normal);
        p.ckShowKey->setChecked(false);
        QCOMPARE(p.tbSenha->echoMode(), QLineEdit::Password);
    }

    void sendThenReceiveFillsThePageFromItsTerminalOnly()
    {
        NetworkPage &p = *page();
        // Terminal 0 is selected so the send targets ks740/1.
        m_fixture->engine().terminalList().select(0);
        p.applyControlSet(TerminalList::ControlSet::Ks740);
        p.tbTerminalName->setText(QStringLiteral("CAIXA-07"));
        p.tbTerminalIP->setText(QStringLiteral("10.1.1.7"));
        p.tbServidorIP->setText(QStringLiteral("10.1.1.1"));
        p.tbMask->setText(QStringLiteral("255.255.255.0"));
        p.tbGateway->setText(QStringLiteral("10.1.1.254"));
        p.rbDHCPInativo->setChecked(true);
        p.cbInterface->setCurrentIndex(1);
        p.tbSSID->setText(QStringLiteral("loja"));
        p.cbCriptografia->setCurrentIndex(2); // WEP 128
        p.tbSenha->setText(QStringLiteral("abcdefghijklm"));
        p.cbModo->setCurrentIndex(0);
        p.tbCanal->setText(QStringLiteral("3"));
        p.tbTempEx->setText(QStringLiteral("8"));
        QStringList questions;
        // The page asks through this hook instead of a dialog; it records each question and
        // accepts.
        p.confirm = [&](const QString &question) {
            questions << question;
            return true;
        };
        // A page that would strand the terminal is refused before anything is asked or sent.
        p.tbServidorIP->setText(QStringLiteral("10.1.1.7"));
        const int messagesBefore = m_fixture->messages().size();
        p.btConfWIFISend->click();
        QCOMPARE(p.lastJob(), 0);
        QVERIFY(questions.isEmpty());
        // The refusal adds one message that begins with "serverIp: ".
        QCOMPARE(m_fixture->messages().size(), messagesBefore + 1);
        QVERIFY(m_fixture->messages().last().startsWith(QStringLiteral("serverIp: ")));
        // A server address that differs from the terminal's own address lets the send go through.
        p.tbServidorIP->setText(QStringLiteral("10.1.1.1"));

        p.btConfWIFISend->click();
        QCOMPARE(questions.size(), 1); // asked every time, naming the terminal
        // The question must name the selected terminal and the simulators' host address.
        QVERIFY2(questions[0].contains(QStringLiteral("KV740 ks740/1"))
                     && questions[0].contains(QStringLiteral("127.0.0.1")),
                 qPrintable(questions[0]));
        const qint64 sent = p.lastJob();
        QVERIFY(sent > 0);
        // The test waits for Done before Receive, so the fields read back are the ones just sent.
        QTRY_VERIFY_WITH_TIMEOUT(jobDone(sent), 5000);

        p.btConfWIFIRecv->click();
        QVERIFY(p.tbTerminalIP->text().isEmpty()); // emptied before the answers come
        // Receive records which terminal the page now shows; the record and display-time checks
        // below, and the next slot, rely on it.
        QCOMPARE(p.shownTerminal(), (JobTerminal{JobTerminal::Library::Ks740, 1}));
        QTRY_COMPARE_WITH_TIMEOUT(p.tbTerminalIP->text(), QStringLiteral("10.1.1.7"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(p.tbTempEx->text(), QStringLiteral("8"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(p.tbSSID->text(), QStringLiteral("loja"), 5000);
        QCOMPARE(p.tbTerminalName->text(), QStringLiteral("CAIXA-07"));
        QCOMPARE(p.tbSenha->text(), QStringLiteral("6162636465666768696A6B6C6D")); // sent as hex
        QCOMPARE(p.cbCriptografia->currentIndex(), 2);                             // 26 hex digits read as WEP 128
        QCOMPARE(p.tbSenha->echoMode(), QLineEdit::Password);

        // Another terminal's record leaves the page alone.
        TerminalConfiguration other;
        other.terminal = 2;
        other.terminalIp = QStringLiteral("10.9.9.9");
        // A record and a display time for terminal 2 are ignored, because the page shows terminal
        // 1.
        p.applyConfiguration(other);
        p.applyDisplayTime(2, 77);
        QCOMPARE(p.tbTerminalIP->text(), QStringLiteral("10.1.1.7"));
        QCOMPARE(p.tbTempEx->text(), QStringLiteral("8"));
    }

    void sendingToAnotherTerminalAsksFirst()
    {
        NetworkPage &p = *page();
        // This depends on the Receive done in the previous slot.
        QCOMPARE(p.shownTerminal().id, 1);
        // Index 1 selects ks740/2, a different terminal from the one the page was read from.
        m_fixture->engine().terminalList().select(1);
        QStringList questions;
        p.confirm = [&](const QString &question) {
            questions << question;
            return false;
        };
        const qint64 before = p.lastJob();
        p.btConfWIFISend->click();
        QCOMPARE(questions.size(), 1);
        // The question must name both where the page came from and where it would go.
        QVERIFY2(questions[0].contains(QStringLiteral("recebida de ks740/1"))
                     && questions[0].contains(QStringLiteral("KV740 ks740/2")),
                 qPrintable(questions[0]));
        QCOMPARE(p.lastJob(), before); // declined: nothing sent

        p.confirm = [&](const QString &) { return true; };
        // Once the question is accepted, the send starts a new job.
        p.btConfWIFISend->click();
        QVERIFY(p.lastJob() > before);
        // The selection goes back to the first terminal for whatever runs afterwards.
        m_fixture->engine().terminalList().select(0);
    }
};

VARNEL_APP_TEST_MAIN(NetworkPageTest)
#include "NetworkPageTest.moc"
