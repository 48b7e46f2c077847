// ListBoxConec with kvsim terminals: the lines in both display modes, the selection into
// SelectedTermId / LbSelect / KVSelect, the controls each model enables, and the pop-up entries the
// poll pass enables once a terminal is selected.
#include "AppTestMain.h"
#include "WindowFixture.h"

#include "Simulator.h"
#include "window/MessagePage.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

using namespace std::chrono_literals;

class TerminalListTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WindowFixture> m_fixture;
    std::vector<std::unique_ptr<kvsim::Simulator>> m_terminals;
    TfrmVarnel &w() { return m_fixture->window(); }

    void connectTerminal(int model, const std::string &name)
    {
        std::string error;
        auto simulator = testsupport::startKvsim(m_fixture->port(), model, 1, &error, [&](kvsim::Simulator &terminals) {
            terminals.configure(1, [&](kvsim::TerminalConfig &config) { config.name = name; });
        });
        QVERIFY2(simulator, error.c_str());
        m_terminals.push_back(std::move(simulator));
    }

    QStringList listLines() { return m_fixture->listLines(); }

private slots:
    void initTestCase()
    {
        m_fixture = std::make_unique<WindowFixture>();
        QString error;
        QVERIFY2(m_fixture->start(&error), qPrintable(error));
        QCOMPARE(w().terminals->LbSelect->text(), QStringLiteral("None Selected Terminal"));
        QVERIFY(!w().terminals->Atualizar1->isEnabled());
        QVERIFY(!w().menus->btmTerm760mida->isEnabled());

        w().terminals->btUpDateTermClick();
        QCOMPARE(w().terminals->ListBoxConec->count(), 0);
        QCOMPARE(w().terminals->LbSelect->text(), QStringLiteral("None Selected Terminal"));

        connectTerminal(740, "CAIXA-01");
        connectTerminal(760, "ENTRADA-MIDIA");
        // The terminal sends its name after identification; the list shows it once it arrived.
        QTRY_VERIFY_WITH_TIMEOUT(
            (w().terminals->btUpDateTermClick(), listLines().contains(QStringLiteral("127.0.0.1 : 2 # KV760-Mídia"))),
            5000);
    }

    void cleanupTestCase()
    {
        m_terminals.clear();
        m_fixture.reset();
    }

    void linesInBothDisplayModes()
    {
        QCOMPARE(listLines(),
                 (QStringList{QStringLiteral("127.0.0.1 : 1 # KV740"), QStringLiteral("127.0.0.1 : 2 # KV760-Mídia")}));
        w().terminals->ckNameList->click();
        QTRY_COMPARE(listLines(), (QStringList{QStringLiteral("CAIXA-01"), QStringLiteral("ENTRADA-MIDIA")}));
        w().terminals->ckNameList->click();
        QCOMPARE(listLines().first(), QStringLiteral("127.0.0.1 : 1 # KV740"));
    }

    void selection_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("lbSelect");
        QTest::addColumn<QString>("kvSelect");
        QTest::addColumn<bool>("term760");
        QTest::newRow("KV760-M") << 1 << QStringLiteral("KV760 Mídia - Selected") << QStringLiteral("KV760-Mídia")
                                 << true;
        QTest::newRow("KV740") << 0 << QStringLiteral("KV740 - Selected") << QStringLiteral("KV740") << false;
    }

    void selection()
    {
        QFETCH(int, row);
        QFETCH(QString, lbSelect);
        QFETCH(QString, kvSelect);
        QFETCH(bool, term760);
        w().terminals->ListBoxConec->setCurrentRow(row);
        w().terminals->ListBoxConecClick();
        QCOMPARE(w().terminals->LbSelect->text(), lbSelect);
        QCOMPARE(w().terminals->KVSelect->text(), kvSelect);
        QCOMPARE(w().menus->btmTerm760mida->isEnabled(), term760);
        QVERIFY(w().strip->btOpGen->isEnabled());
        // "KV740 Extra" serves every KS740 terminal, the KV740 included.
        for (const char *name : {"BtnOtherTimeSend", "BtnOtherTecHab", "BtnOtherCardDe"})
            QVERIFY2(w().findChild<QPushButton *>(QLatin1String(name))->isEnabled(), name);
        QVERIFY(w().terminals->Configurao1->isVisible());
        const TerminalList::Selection selection = m_fixture->engine().terminalList().selection();
        QCOMPARE(selection.SelectedTermId, row + 1);
        QCOMPARE(selection.SelectedDriverTerm, -1);

        // The rebuild keeps the selected terminal selected.
        w().terminals->btUpDateTermClick();
        QCOMPARE(w().terminals->ListBoxConec->currentRow(), row);
        QCOMPARE(w().terminals->KVSelect->text(), kvSelect);

        // The poll pass sees a selection and the engine's signal enables the pop-up entries.
        QTRY_VERIFY(w().terminals->Atualizar1->isEnabled());
        QVERIFY(w().terminals->ConfiguraodoTerminal1->isEnabled());
    }

    void aTerminalThatLeftLeavesNothingSelected()
    {
        w().terminals->ListBoxConec->setCurrentRow(1);
        w().terminals->ListBoxConecClick();
        m_terminals.back()->stop();
        QVERIFY(m_fixture->waitListed(1));
        // The KV740 left in the list is not what the operator chose: nothing is selected, now or
        // at the next rebuild, and a send asks for a terminal instead of reaching it.
        w().terminals->btUpDateTermClick();
        QCOMPARE(w().terminals->ListBoxConec->currentRow(), -1);
        QCOMPARE(w().terminals->LbSelect->text(), QStringLiteral("None Selected Terminal"));
        QCOMPARE(w().terminals->KVSelect->text(), QString());
        QVERIFY(!w().menus->btmTerm760mida->isEnabled());
        const TerminalList::Selection selection = m_fixture->engine().terminalList().selection();
        QCOMPARE(selection.SelectedTermId, -1);
        QCOMPARE(selection.SelectedDriverTerm, -1);
        const qint64 jobBefore = w().strip->gbMenseger->lastJob();
        w().strip->gbMenseger->btMsgSend740Click();
        QCOMPARE(w().strip->gbMenseger->lastJob(), jobBefore);
        QCOMPARE(m_fixture->messages().last(), QStringLiteral("Choose a Terminal."));
    }
};

VARNEL_APP_TEST_MAIN(TerminalListTest)
#include "TerminalListTest.moc"
