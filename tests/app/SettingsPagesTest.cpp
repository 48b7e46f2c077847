// The Default page against BD.ini ("Record" saves, "Received" reloads, closing saves), the
// language applied to captions and switched live from the Language menu, and the ODBC window's
// user data sources.
#include "AppTestMain.h"
#include "WindowFixture.h"
#include "core/IniFile.h"
#include "core/OdbcDataSources.h"
#include "window/DefaultPage.h"
#include "window/OdbcConfigWindow.h"

#include "OdbcDrivers.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>

namespace {

// Returns marker text instead of failing, so a QCOMPARE on a missing key or unreadable file prints
// the cause.
QString iniValue(const QString &path, const QString &section, const QString &key)
{
    IniFile ini;
    QString error;
    if (!ini.load(path, &error))
        return QStringLiteral("<unreadable: %1>").arg(error);
    return ini.value(section, key, QStringLiteral("<missing>"));
}

} // namespace

class SettingsPagesTest : public QObject
{
    Q_OBJECT

private slots:
    // Without files the page shows defaults; saving writes BD.ini and the live settings, and
    // reloading and closing the window act on the same file.
    void defaultPageRecordsAndReceives()
    {
        WindowFixture fixture;
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        TfrmVarnel &w = fixture.window();
        DefaultPage &page = *w.strip->gbDefault;
        // Without BD.ini: the defaults.
        QCOMPARE(page.edCurrency->text(), QStringLiteral("R$"));
        QCOMPARE(page.cbCorProd->currentText(), QStringLiteral("RED"));
        QCOMPARE(page.edPosXPreco->text(), QStringLiteral("100"));
        QCOMPARE(page.CBDefaultFont->currentText(), QStringLiteral("DejaVuSans-"));

        page.edCurrency->setText(QStringLiteral("€"));
        page.ckNotPrice->setChecked(true);
        page.cbCorBG->setCurrentText(QStringLiteral("TRANSP"));
        // Example: "123" is stored as "12", as the check on DfTpExib below shows.
        page.edDfTpExib->setText(QStringLiteral("123")); // two characters at most
        page.edDfAdv740->setText(QStringLiteral("promo.jpg"));
        // btGravar writes every listed key into BD.ini.
        page.btGravar->click();
        const QString ini = fixture.path(QStringLiteral("BD.ini"));
        QCOMPARE(iniValue(ini, QStringLiteral("GENERAL"), QStringLiteral("currency")), QStringLiteral("€"));
        QCOMPARE(iniValue(ini, QStringLiteral("CONFPROD"), QStringLiteral("NotPrice")), QStringLiteral("1"));
        QCOMPARE(iniValue(ini, QStringLiteral("CONFPROD"), QStringLiteral("CorBG")), QStringLiteral("TRANSP"));
        QCOMPARE(iniValue(ini, QStringLiteral("CONFPROD"), QStringLiteral("DfTpExib")), QStringLiteral("12"));
        QCOMPARE(iniValue(ini, QStringLiteral("CONFPROD"), QStringLiteral("DfAdv740")), QStringLiteral("promo.jpg"));
        // The engine's current settings already carry the saved value, without a restart.
        QVERIFY2(fixture.engine().settingsStore().current()->NotPrice, "the answers see the change");

        // "Received" reads the file back over the controls.
        page.edCurrency->setText(QStringLiteral("US$"));
        page.ckNotPrice->setChecked(false);
        // ColorButton1 reloads the controls from BD.ini, undoing both unsaved edits above.
        page.ColorButton1->click();
        QCOMPARE(page.edCurrency->text(), QStringLiteral("€"));
        QVERIFY(page.ckNotPrice->isChecked());

        // Closing the window saves too.
        page.edPosXProd->setText(QStringLiteral("42"));
        w.close();
        QCOMPARE(iniValue(ini, QStringLiteral("CONFPROD"), QStringLiteral("PosXProd")), QStringLiteral("42"));
    }

    // The same caption texts are supplied in both rows; only the language named in [GENERAL]
    // changes, and with lg_eng.ini the English captions are expected instead of them.
    void captions_data()
    {
        QTest::addColumn<QString>("languageFile");
        QTest::addColumn<QString>("productButton");
        QTest::addColumn<QString>("closeEntry");
        QTest::addColumn<QString>("saveButton");
        QTest::addColumn<QString>("promptEntry");
        QTest::newRow("English defaults without a file") << "lg_eng.ini"
                                                         << "Products"
                                                         << "Minimize"
                                                         << "Save"
                                                         << "Entry";
        QTest::newRow("the file's texts") << "lg_port.ini"
                                          << "Produtos"
                                          << "Minimizar"
                                          << "Gravar"
                                          << "Entrar";
    }

    void captions()
    {
        QFETCH(QString, languageFile);
        QFETCH(QString, productButton);
        QFETCH(QString, closeEntry);
        QFETCH(QString, saveButton);
        QFETCH(QString, promptEntry);
        // First entry is the BD.ini text choosing the language, second holds the translated texts
        // by section and key.
        WindowFixture fixture(
            {QStringLiteral("[GENERAL]\nlanguage=%1\n").arg(languageFile),
             QStringLiteral("[PRODUCT]\nProduct=Produtos\n[DEFAULT]\npdrMinimize=Minimizar\npdrSave=Gravar\n"
                            "[FRMPASSWORD]\nBtnEntra=Entrar\n[MOUSE]\nNSelect=Nenhum terminal\n")});
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        TfrmVarnel &w = fixture.window();
        QCOMPARE(w.strip->btOpProd->text(), productButton);
        QCOMPARE(w.menus->Product1->text(), productButton);
        QCOMPARE(w.menus->Close1->text(), closeEntry);
        QCOMPARE(w.strip->btSave->text(), saveButton);
        // The password window's save button takes the same pdrSave text, and BtnEntra comes from
        // [FRMPASSWORD].
        QCOMPARE(w.findChild<QPushButton *>(QStringLiteral("BtnSavePass"))->text(), saveButton);
        QCOMPARE(w.findChild<QPushButton *>(QStringLiteral("BtnEntra"))->text(), promptEntry);
        // Exactly the menu entry of the chosen language is checked.
        QCOMPARE(w.menus->Portuguese1->isChecked(), languageFile == QLatin1String("lg_port.ini"));
        QCOMPARE(w.menus->English1->isChecked(), languageFile == QLatin1String("lg_eng.ini"));
        // The window title stays the same in either language.
        QCOMPARE(w.windowTitle(), QStringLiteral("Varnel 2.13.6"));
    }

    // No BD.ini, so the window starts in English; the menu reloads every caption and the message
    // table without a restart.
    void languageMenuSwitchesLive()
    {
        WindowFixture fixture({QString(), QStringLiteral("[PRODUCT]\nProduct=Produtos\n[MENU]\nmodulo=Módulos\n"
                                                         "[MOUSE]\nNSelect=Nenhum terminal\n")});
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        TfrmVarnel &w = fixture.window();
        QCOMPARE(w.terminals->LbSelect->text(), QStringLiteral("None Selected Terminal"));
        w.menus->Portuguese1->trigger();
        QCOMPARE(w.strip->btOpProd->text(), QStringLiteral("Produtos"));
        QCOMPARE(w.menus->Menu1->title(), QStringLiteral("Módulos"));
        QCOMPARE(w.terminals->LbSelect->text(), QStringLiteral("Nenhum terminal"));
        QVERIFY(w.menus->Portuguese1->isChecked());
        QVERIFY(!w.menus->English1->isChecked());
        // The message table used for prompts changes along with the captions.
        QCOMPARE(fixture.engine().language().message(LanguageTable::MessageSlot::NSelect),
                 QStringLiteral("Nenhum terminal"));
        w.menus->English1->trigger();
        QCOMPARE(w.strip->btOpProd->text(), QStringLiteral("Products"));
        QVERIFY(!w.menus->Portuguese1->isChecked());
        // The choice reaches BD.ini when the settings are saved.
        w.strip->gbDefault->btGravar->click();
        QCOMPARE(
            iniValue(fixture.path(QStringLiteral("BD.ini")), QStringLiteral("GENERAL"), QStringLiteral("language")),
            QStringLiteral("lg_eng.ini"));
    }

    // Uses a real SQLite3 ODBC driver, registered in the test's own odbcinst.ini, so no system
    // data source is touched.
    void odbcWindowAddsChangesAndRemovesUserDataSources()
    {
        const QString driverLibrary = testsupport::odbcDriverLibrary(QStringLiteral("SQLite3"));
        if (driverLibrary.isEmpty())
            QSKIP("no ODBC driver named SQLite3 is registered (odbcinst -q -d)");
        // A driver registered in the private ODBC configuration of this test.
        writeTextFile(qEnvironmentVariable("ODBCSYSINI") + QStringLiteral("/odbcinst.ini"),
                      QStringLiteral("[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=%1\n").arg(driverLibrary));
        OdbcConfigWindow window;
        QVERIFY(window.cbDsnDriver->findText(QStringLiteral("SQLite3")) >= 0);

        window.edDsnName->setText(QStringLiteral("Loja Centro"));
        window.cbDsnDriver->setCurrentText(QStringLiteral("SQLite3"));
        window.edDsnDatabase->setText(QStringLiteral("/srv/varnel/loja.db"));
        // Saving under a new name adds one data source, both to the grid and to the user
        // configuration.
        window.btSaveDsn->click();
        QVERIFY(window.sgDataSources->findItems(QStringLiteral("Loja Centro"), Qt::MatchExactly).size() == 1);
        auto stored = OdbcDataSources::readUserDataSource(QStringLiteral("Loja Centro"));
        QVERIFY(stored);
        QCOMPARE(stored->database, QStringLiteral("/srv/varnel/loja.db"));

        // Saving again under the same name changes the stored database instead of adding a second
        // entry.
        window.edDsnDatabase->setText(QStringLiteral("/srv/varnel/loja2.db"));
        window.btSaveDsn->click();
        QCOMPARE(OdbcDataSources::readUserDataSource(QStringLiteral("Loja Centro"))->database,
                 QStringLiteral("/srv/varnel/loja2.db"));

        QSignalSpy messages(&window, &OdbcConfigWindow::message);
        // A name with brackets is refused with a single message, and nothing is stored under it.
        window.edDsnName->setText(QStringLiteral("bad[name]"));
        window.btSaveDsn->click();
        QCOMPARE(messages.count(), 1);
        QVERIFY(!OdbcDataSources::readUserDataSource(QStringLiteral("bad[name]")));

        // Removal works by the name in the edit and clears both the configuration and the grid
        // row.
        window.edDsnName->setText(QStringLiteral("Loja Centro"));
        window.btRemoveDsn->click();
        QVERIFY(!OdbcDataSources::readUserDataSource(QStringLiteral("Loja Centro")));
        QVERIFY(window.sgDataSources->findItems(QStringLiteral("Loja Centro"), Qt::MatchExactly).isEmpty());
    }
};

// Supplies main for this test class.
VARNEL_APP_TEST_MAIN(SettingsPagesTest)
#include "SettingsPagesTest.moc"
