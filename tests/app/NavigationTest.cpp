// Page strip, Modules menu, ">>", configuration mode and terminal pages: which page shows, which
// strip button is drawn as current, whether the table buttons show, and which button row is up.
#include "AppTestMain.h"
#include "WindowFixture.h"

#include <QAction>
#include <QGroupBox>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>

namespace {

// Every table module switched on, so every page button can be pressed.
const char kAllModules[] = "[ODBC]\n"
                           "TbAdv=adverts\nckHabAdv=1\nTbCard=cards\nckHabCard=1\nTbPre=preimages\nckHabPre=1\n"
                           "DataBaseProdType=1\n";

// These are the object names of every page group box; pages() checks that exactly the expected one
// of them is visible.
const QStringList kPages = {"gbLog",     "gbProd",   "gbAdv",    "gbPre",     "gbCard",     "gbMenseger", "gbImage",
                            "gbDefault", "gbOutros", "gbBDProd", "gbBDGeral", "gbConfWIFI", "GroupBox760"};
// These strip buttons are checked for the current-button marking; btChangeMenu is not among them.
const QStringList kStripButtons = {"btOpLog", "btOpProd", "btOpAdv", "btOpPre",    "btOpCard",    "btOpMsg",
                                   "btOpImg", "btOpDef",  "btOpGen", "btOpBDProd", "btOpBDGeral", "btClose"};

} // namespace

// One window is shared by all slots, and init() runs before each slot and each data row, so the
// rows do not depend on one another.
class NavigationTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WindowFixture> m_fixture;

    TfrmVarnel &w() { return m_fixture->window(); }

    // A step is the object name of a strip button (pressed) or of a menu entry (triggered).
    void run(const QString &step)
    {
        // Buttons are looked up before actions, so a name that both carry resolves to the button;
        // a hidden button fails the step, so a step can't press what a user could not see.
        if (auto *button = w().findChild<QPushButton *>(step)) {
            QVERIFY2(!button->isHidden(), qPrintable(step + " is not on the strip"));
            button->click();
        } else if (auto *entry = w().findChild<QAction *>(step)) {
            entry->trigger();
        } else {
            // QFAIL returns only from run(), which is why pages() checks currentTestFailed after
            // each step.
            QFAIL(qPrintable("no control " + step));
        }
    }

private slots:
    void initTestCase()
    {
        // The settings text switches every table module on, so every page button can be pressed.
        m_fixture = std::make_unique<WindowFixture>(WindowFixture::Files{QString::fromLatin1(kAllModules), {}});
        QString error;
        QVERIFY2(m_fixture->start(&error), qPrintable(error));
    }

    void cleanupTestCase() { m_fixture.reset(); }

    void init()
    {
        // Back to the start: normal mode, row A, the Log page.
        w().strip->btCloseClick();
        w().strip->btOpLogClick();
    }

    // productKind is written to DataBaseProdType before the steps run; page is the only group box
    // that may show; currentButton is the only italic strip button; tableButtons is whether
    // Add/Del/Save/Load show; rowA is whether btOpProd and btOpCard show.
    void pages_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("productKind");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("currentButton");
        QTest::addColumn<bool>("tableButtons");
        QTest::addColumn<bool>("rowA");

        using L = QStringList;
        // The row goes to products first, so pressing Log is a real page change.
        QTest::newRow("Log") << L{"btOpProd", "btOpLog"} << 1 << "gbLog"
                             << "btOpLog" << false << true;
        QTest::newRow("products from a TXT table") << L{"btOpProd"} << 1 << "gbProd"
                                                   << "btOpProd" << true << true;
        // Product kinds 0 and 1 show the table buttons on the products page, while kinds 2 and 3
        // hide them.
        QTest::newRow("products from an alias table") << L{"btOpProd"} << 0 << "gbProd"
                                                      << "btOpProd" << true << true;
        QTest::newRow("products from a custom SELECT") << L{"btOpProd"} << 2 << "gbProd"
                                                       << "btOpProd" << false << true;
        QTest::newRow("products from a stored procedure") << L{"btOpProd"} << 3 << "gbProd"
                                                          << "btOpProd" << false << true;
        QTest::newRow("adverts") << L{"btOpAdv"} << 1 << "gbAdv"
                                 << "btOpAdv" << true << true;
        QTest::newRow("pre-images") << L{"btOpPre"} << 1 << "gbPre"
                                    << "btOpPre" << true << true;
        QTest::newRow("cards") << L{"btOpCard"} << 1 << "gbCard"
                               << "btOpCard" << true << true;
        // Pressing ">>" from a table page lands on Log, with row A and the table buttons hidden.
        QTest::newRow(">> goes to row B and the Log page") << L{"btOpCard", "btChangeMenu"} << 1 << "gbLog"
                                                           << "btOpLog" << false << false;
        QTest::newRow(">> twice is row A again") << L{"btChangeMenu", "btChangeMenu"} << 1 << "gbLog"
                                                 << "btOpLog" << false << true;
        // Table buttons already hidden by ">>" stay hidden on the messenger page.
        QTest::newRow("messenger leaves table buttons as they are") << L{"btChangeMenu", "btOpMsg"} << 1 << "gbMenseger"
                                                                    << "btOpMsg" << false << false;
        QTest::newRow("image") << L{"btChangeMenu", "btOpImg"} << 1 << "gbImage"
                               << "btOpImg" << false << false;
        QTest::newRow("default") << L{"btChangeMenu", "btOpDef"} << 1 << "gbDefault"
                                 << "btOpDef" << false << false;
        QTest::newRow("extra") << L{"btChangeMenu", "btOpGen"} << 1 << "gbOutros"
                               << "btOpGen" << false << false;

        QTest::newRow("menu Log") << L{"btOpCard", "Log1"} << 1 << "gbLog"
                                  << "btOpLog" << false << true;
        // The Product menu entry brings row A back when row B is up.
        QTest::newRow("menu Product from row B swaps back") << L{"btChangeMenu", "Product1"} << 1 << "gbProd"
                                                            << "btOpProd" << true << true;
        // KV7501 and KV7502 both open the adverts page; advertMenuEntriesChooseTheirTab checks
        // which tab each one picks.
        QTest::newRow("menu KV740 adverts") << L{"KV7501"} << 1 << "gbAdv"
                                            << "btOpAdv" << true << true;
        QTest::newRow("menu KV750 adverts") << L{"KV7502"} << 1 << "gbAdv"
                                            << "btOpAdv" << true << true;
        QTest::newRow("menu pre-image") << L{"PreImage1"} << 1 << "gbPre"
                                        << "btOpPre" << true << true;
        QTest::newRow("menu card") << L{"Card1"} << 1 << "gbCard"
                                   << "btOpCard" << true << true;
        // Starting on row A at the cards page, the messenger entry ends with row A hidden and
        // btOpMsg marked current.
        QTest::newRow("menu messenger from row A passes the Log page")
            << L{"btOpCard", "Mesenger1"} << 1 << "gbMenseger"
            << "btOpMsg" << false << false;
        QTest::newRow("menu image") << L{"Image3"} << 1 << "gbImage"
                                    << "btOpImg" << false << false;
        QTest::newRow("menu default") << L{"Default1"} << 1 << "gbDefault"
                                      << "btOpDef" << false << false;
        QTest::newRow("menu extra") << L{"General2"} << 1 << "gbOutros"
                                    << "btOpGen" << false << false;
        // With row B already up, the messenger entry keeps row B.
        QTest::newRow("menu messenger on row B stays") << L{"btChangeMenu", "btOpDef", "Mesenger1"} << 1 << "gbMenseger"
                                                       << "btOpMsg" << false << false;

        // Configuration mode opens the products database page, with row A hidden and no table
        // buttons.
        QTest::newRow("configuration mode") << L{"btOpCard", "ConfigurationVarnel1"} << 1 << "gbBDProd"
                                            << "btOpBDProd" << false << false;
        QTest::newRow("general database page") << L{"ConfigurationVarnel1", "btOpBDGeral"} << 1 << "gbBDGeral"
                                               << "btOpBDGeral" << false << false;
        // Close from configuration mode brings row A back even when row B was up before.
        QTest::newRow("configuration Close from row B brings row A")
            << L{"btChangeMenu", "ConfigurationVarnel1", "btClose"} << 1 << "gbLog"
            << "btOpLog" << false << true;
        // The network page marks no strip button of its own, so btOpCard stays italic and row A
        // stays up.
        QTest::newRow("network page keeps the current button") << L{"btOpCard", "ConfiguraoGeral1"} << 1 << "gbConfWIFI"
                                                               << "btOpCard" << false << true;
        // The media terminal page shows row A even when entered from row B, while btOpDef stays
        // marked current.
        QTest::newRow("media terminal page hides row B")
            << L{"btChangeMenu", "btOpDef", "Configurao1"} << 1 << "GroupBox760"
            << "btOpDef" << false << true;
        QTest::newRow(">> leaves a terminal page") << L{"ConfiguraoGeral1", "btChangeMenu"} << 1 << "gbLog"
                                                   << "btOpLog" << false << false;
    }

    void pages()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, productKind);
        QFETCH(QString, page);
        QFETCH(QString, currentButton);
        QFETCH(bool, tableButtons);
        QFETCH(bool, rowA);

        // The setting is published before any step, so the window sees the new product kind when
        // the products page opens.
        m_fixture->engine().settings().DataBaseProdType = productKind;
        m_fixture->engine().publishSettings();
        for (const QString &step : steps) {
            run(step);
            // A failed step stops the row, because the state checks below would then only add
            // noise.
            if (QTest::currentTestFailed())
                return;
        }

        for (const QString &name : kPages) {
            auto *widget = w().findChild<QWidget *>(name);
            QVERIFY2(widget, qPrintable(name));
            // Exactly the expected page is visible and every other page is hidden.
            QCOMPARE(!widget->isHidden(), name == page);
        }
        // The strip's own record of the current page must agree with what is visible.
        QCOMPARE(w().strip->currentPage()->objectName(), page);
        for (const QString &name : kStripButtons) {
            auto *button = w().findChild<QPushButton *>(name);
            // Every strip button is bold; italic marks only the current one.
            QVERIFY(button->font().bold());
            QVERIFY2(button->font().italic() == (name == currentButton), qPrintable(name));
        }
        for (QPushButton *button : {w().strip->btAdd, w().strip->btDel, w().strip->btSave, w().strip->btLoad})
            QCOMPARE(!button->isHidden(), tableButtons);
        // btOpProd and btOpCard stand for row A as a whole.
        QCOMPARE(!w().strip->btOpProd->isHidden(), rowA);
        QCOMPARE(!w().strip->btOpCard->isHidden(), rowA);
    }

    void advertMenuEntriesChooseTheirTab()
    {
        w().menus->KV7502->trigger();
        // KV7502 selects the gbAdv750 tab and KV7501 the gbAdv740 tab, whatever tab was showing
        // before.
        QCOMPARE(w().strip->gbAdv->PageControl1->currentWidget(), static_cast<QWidget *>(w().strip->gbAdv->gbAdv750));
        w().menus->KV7501->trigger();
        QCOMPARE(w().strip->gbAdv->PageControl1->currentWidget(), static_cast<QWidget *>(w().strip->gbAdv->gbAdv740));
    }

    void configurationModeOffersOnlyTheDatabasePages()
    {
        // Row B is raised first, so the check after Close shows that row A returns no matter which
        // row was up.
        w().strip->btChangeMenuClick(); // row B up before
        w().menus->ConfigurationVarnel1->trigger();
        // The Modules menu is disabled while configuration mode is on.
        QVERIFY(!w().menus->Menu1->menuAction()->isEnabled());
        for (QPushButton *shown : {w().strip->btOpBDProd, w().strip->btOpBDGeral, w().strip->btClose})
            QVERIFY(!shown->isHidden());
        for (QPushButton *hidden :
             {w().strip->btOpLog, w().strip->btChangeMenu, w().strip->btOpProd, w().strip->btOpMsg, w().strip->btOpGen})
            QVERIFY(hidden->isHidden());
        w().strip->btClose->click();
        QVERIFY(w().menus->Menu1->menuAction()->isEnabled());
        QVERIFY(!w().strip->btOpProd->isHidden());
        // btOpMsg being hidden after Close confirms that row A, not row B, is up.
        QVERIFY(w().strip->btOpMsg->isHidden());
        for (QPushButton *hidden : {w().strip->btOpBDProd, w().strip->btOpBDGeral, w().strip->btClose})
            QVERIFY(hidden->isHidden());
    }

    // Menu1Click is called after the buttons change, so the menu entries are re-read from the page
    // buttons' enabled state.
    void modulesMenuFollowsThePageButtons()
    {
        w().strip->btOpAdv->setEnabled(false);
        w().strip->btOpCard->setEnabled(false);
        w().strip->Menu1Click();
        // Advertisement1 is a submenu, checked through its menuAction, while Card1 is a plain
        // action.
        QVERIFY(!w().menus->Advertisement1->menuAction()->isEnabled());
        QVERIFY(!w().menus->Card1->isEnabled());
        QVERIFY(w().menus->PreImage1->isEnabled());
        QVERIFY(w().menus->Log1->isEnabled());
        // The buttons are re-enabled and the menu re-read, so the window is left with every entry
        // enabled.
        w().strip->btOpAdv->setEnabled(true);
        w().strip->btOpCard->setEnabled(true);
        w().strip->Menu1Click();
        QVERIFY(w().menus->Advertisement1->menuAction()->isEnabled());
        QVERIFY(w().menus->Card1->isEnabled());
    }
};

VARNEL_APP_TEST_MAIN(NavigationTest)
#include "NavigationTest.moc"
