// ListBoxConec with terminals of both libraries: ks710mgr rows first, the labels of every model,
// the ks710mgr control set, and the rebuild that picks the first row carrying the selected number.
#include "AppTestMain.h"
#include "WindowFixture.h"

#include "Simulator.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

using namespace std::chrono_literals;

// Runs against five ks710mgr terminals on the driver port and one KS740 terminal on the main port,
// all started once in initTestCase and shared by every test in order.
class DriverTerminalListTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WindowFixture> m_fixture;
    // Keeps every simulator alive for the whole run; cleanupTestCase clears them before resetting
    // the fixture.
    std::vector<std::unique_ptr<kvsim::Simulator>> m_terminals;
    TfrmVarnel &w() { return m_fixture->window(); }

    void connectTerminal(int model, quint16 port)
    {
        std::string error;
        auto simulator = testsupport::startKvsim(port, model, 1, &error);
        QVERIFY2(simulator, error.c_str());
        m_terminals.push_back(std::move(simulator));
    }

    QStringList listLines() { return m_fixture->listLines(); }

private slots:
    void initTestCase()
    {
        WindowFixture::Files files;
        files.withDriver = true;
        m_fixture = std::make_unique<WindowFixture>(files);
        QString error;
        QVERIFY2(m_fixture->start(&error), qPrintable(error));
        QVERIFY(m_fixture->engine().isDriverServing());
        // The five driver terminals are numbered 1 to 5 in this connection order, which is the
        // order the list test expects.
        for (int model : {750, 710, 720, 730, 770})
            connectTerminal(model, m_fixture->driverPort());
        connectTerminal(740, m_fixture->port());
        // The comma expression presses the update button on each retry and then reads the row
        // count, so the wait ends once all six rows (five driver plus one KS740) are listed,
        // within 5 seconds.
        QTRY_COMPARE_WITH_TIMEOUT((w().terminals->btUpDateTermClick(), w().terminals->ListBoxConec->count()), 6, 5000);
    }

    void cleanupTestCase()
    {
        m_terminals.clear();
        m_fixture.reset();
    }

    void driverRowsComeFirstWithTheirLabels()
    {
        // Driver rows come first in connection order and the KS740 row is last; model 710 shows an
        // empty label, and model 770 is shown as KV760.
        QCOMPARE(listLines(),
                 (QStringList{QStringLiteral("127.0.0.1 : 1 # KV750"), QStringLiteral("127.0.0.1 : 2 # "),
                              QStringLiteral("127.0.0.1 : 3 # KV Orvalo/720"),
                              QStringLiteral("127.0.0.1 : 4 # KV Orvalo/730"), QStringLiteral("127.0.0.1 : 5 # KV760"),
                              QStringLiteral("127.0.0.1 : 1 # KV740")}));
    }

    void selection_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("lbSelect");
        QTest::addColumn<QString>("kvSelect");
        // Rows 0 to 4 are the driver terminals; the 710, 720 and 730 rows share the Orvalo/710
        // LbSelect text but differ in KVSelect.
        QTest::newRow("KV750") << 0 << QStringLiteral("KV750 - Selected") << QStringLiteral("KV750");
        QTest::newRow("KV710") << 1 << QStringLiteral("Orvalo/710 - Selected") << QStringLiteral("KV Orvalo");
        QTest::newRow("KV720") << 2 << QStringLiteral("Orvalo/710 - Selected") << QStringLiteral("KV Orvalo/720");
        QTest::newRow("KV730") << 3 << QStringLiteral("Orvalo/710 - Selected") << QStringLiteral("KV Orvalo/730");
        QTest::newRow("plain KV760") << 4 << QStringLiteral("KV760 - Selected") << QStringLiteral("KV760");
    }

    void selection()
    {
        QFETCH(int, row);
        QFETCH(QString, lbSelect);
        QFETCH(QString, kvSelect);
        w().terminals->ListBoxConec->setCurrentRow(row);
        w().terminals->ListBoxConecClick();
        QCOMPARE(w().terminals->LbSelect->text(), lbSelect);
        QCOMPARE(w().terminals->KVSelect->text(), kvSelect);
        // Choosing a driver row clears the KS740 id to -1 and stores the 1-based driver number,
        // which is row + 1 because driver rows lead the list.
        const TerminalList::Selection selection = m_fixture->engine().terminalList().selection();
        QCOMPARE(selection.SelectedTermId, -1);
        QCOMPARE(selection.SelectedDriverTerm, row + 1);
        // The ks710mgr control set: no "Extra" page, no KS740-only entries.
        QVERIFY(!w().strip->btOpGen->isEnabled());
        // Looked up by object name rather than through a window member.
        QVERIFY(!w().findChild<QPushButton *>(QStringLiteral("BtnOtherTimeSend"))->isEnabled());
        QVERIFY(!w().menus->btmTerm760mida->isEnabled());
        QVERIFY(!w().terminals->Configurao1->isVisible());
        QVERIFY(!w().terminals->StopAdvertisement->isVisible());
    }

    void rebuildKeepsTheKs740TerminalBesideADriverOneWithItsNumber()
    {
        // KS740 terminal 1 selected; ks710mgr terminal 1 comes first in the list.
        w().terminals->ListBoxConec->setCurrentRow(5);
        w().terminals->ListBoxConecClick();
        QCOMPARE(w().terminals->KVSelect->text(), QStringLiteral("KV740"));
        QVERIFY(w().strip->btOpGen->isEnabled());
        // Both row 0 and row 5 carry number 1, so the rebuild must keep row 5 because the
        // selection is the KS740 id 1, not driver number 1.
        w().terminals->btUpDateTermClick();
        QCOMPARE(w().terminals->ListBoxConec->currentRow(), 5);
        QCOMPARE(w().terminals->KVSelect->text(), QStringLiteral("KV740"));
        const TerminalList::Selection selection = m_fixture->engine().terminalList().selection();
        QCOMPARE(selection.SelectedTermId, 1);
        QCOMPARE(selection.SelectedDriverTerm, -1);
    }
};

VARNEL_APP_TEST_MAIN(DriverTerminalListTest)
#include "DriverTerminalListTest.moc"
