// The operator password: pwd.txt as a salted hash, the configuration window, the prompt on reopening
// from the notification area and before Clear Report, and Cancel.
#include "AppTestMain.h"
#include "WindowFixture.h"
#include "window/LogPage.h"
#include "window/TfrmConfPassword.h"
#include "window/TfrmPassword.h"

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace {

// Separators of the old line format, in both the user and the password.
const QString kUser = QStringLiteral("caixa|01*@");
// Besides the separators it holds a space and a non-ASCII letter, so storing and comparing must
// keep every character; the "cut at a separator" row uses the part before the first '*'.
const QString kPassword = QStringLiteral("s3gr*do@|x Ç");

// Given to the fixture; TbLog names the eventlog table that createLogTable fills before start.
const char kLogDatabase[] = "[ODBC]\n"
                            "Alias=VarnelDB\n"
                            "TbLog=eventlog\n"
                            "ckHabLog=1\n"; // Clear Report does nothing while logging is off

// Gives -1 when the database cannot be opened or the query yields no row.
int logRows(const QString &databasePath)
{
    int count = -1;
    {
        // The inner block destroys the connection object before removeDatabase, which Qt requires
        // for a connection no longer in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(databasePath);
        if (db.open()) {
            QSqlQuery query(QStringLiteral("SELECT COUNT(*) FROM eventlog"), db);
            if (query.next())
                count = query.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return count;
}

// Two rows, so a check can tell a cleared log (0) from an untouched one (2).
void createLogTable(const QString &databasePath)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("setup"));
        db.setDatabaseName(databasePath);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral(
            "CREATE TABLE eventlog (ID INTEGER, Time TEXT, IP TEXT, Function TEXT, Result TEXT, Product TEXT)")));
        QVERIFY(query.exec(QStringLiteral("INSERT INTO eventlog VALUES (0, 'd', '127.0.0.1', 'Bar Code Read', '1', "
                                          "'x'), (1, 'd', '127.0.0.1', 'Read Card', '2', '')")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("setup"));
}

} // namespace

// init and cleanup run around each test function, so every test starts with no pwd.txt, a two-row
// log and a shown window.
class PasswordTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WindowFixture> m_fixture;
    TfrmVarnel &w() { return m_fixture->window(); }

    // A nonzero flag saves through BtnHab and zero through BtnDes, always with kUser and
    // kPassword.
    void configure(int enabled)
    {
        w().Toconfig2Click();
        w().frmConfPassword->edUserSis->setText(kUser);
        w().frmConfPassword->edPasswordSis->setText(kPassword);
        (enabled ? w().frmConfPassword->BtnHab : w().frmConfPassword->BtnDes)->click();
    }

    void enter(const QString &user, const QString &password)
    {
        w().frmPassword->edUserRel->setText(user);
        w().frmPassword->edPasswordRel->setText(password);
        w().frmPassword->BtnEntra->click();
    }

private slots:
    // The log table is created before start, so the window finds it when it opens.
    void init()
    {
        m_fixture = std::make_unique<WindowFixture>(WindowFixture::Files{QString::fromLatin1(kLogDatabase), {}});
        createLogTable(m_fixture->path(QStringLiteral("BD/varnel.db")));
        QString error;
        QVERIFY2(m_fixture->start(&error), qPrintable(error));
        QVERIFY2(m_fixture->messages().filter(QStringLiteral("pwd.txt")).isEmpty(), "no file yet is no error");
        // Shown, so that Close hides the window and the tests can see it hidden.
        w().show();
    }

    void cleanup() { m_fixture.reset(); }

    void configurationEditsStartEmpty()
    {
        QVERIFY(w().frmConfPassword->edUserSis->text().isEmpty());
        QVERIFY(w().frmConfPassword->edPasswordSis->text().isEmpty());
    }

    // Only a double click reopens; with the password on it opens the prompt instead of the main
    // window, and the icon comes back only when neither opened.
    void reopen_data()
    {
        QTest::addColumn<int>("enabled");
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("promptShown");
        QTest::addColumn<bool>("mainShown");
        QTest::newRow("disabled, double click") << 0 << int(QSystemTrayIcon::DoubleClick) << false << true;
        QTest::newRow("enabled, double click") << 1 << int(QSystemTrayIcon::DoubleClick) << true << false;
        QTest::newRow("enabled, single click") << 1 << int(QSystemTrayIcon::Trigger) << false << false;
        QTest::newRow("enabled, right click") << 1 << int(QSystemTrayIcon::Context) << false << false;
        QTest::newRow("disabled, middle click") << 0 << int(QSystemTrayIcon::MiddleClick) << false << false;
    }

    void reopen()
    {
        QFETCH(int, enabled);
        QFETCH(int, reason);
        QFETCH(bool, promptShown);
        QFETCH(bool, mainShown);
        configure(enabled);
        // Left-over text that closing must clear from the prompt.
        w().frmPassword->edUserRel->setText(QStringLiteral("left over"));
        w().menus->Close1->trigger();
        QVERIFY(w().isHidden());
        QVERIFY(w().tray->isTrayIconShown());
        QCOMPARE(w().tray->trayToolTip(), QStringLiteral("Click to reopen the VARNEL"));
        QVERIFY2(w().frmPassword->edUserRel->text().isEmpty(), "hiding empties the prompt");

        // The tray handler is called directly with the activation reason.
        w().tray->WMTrayIcon(static_cast<QSystemTrayIcon::ActivationReason>(reason));
        QCOMPARE(!w().frmPassword->isHidden(), promptShown);
        QCOMPARE(!w().isHidden(), mainShown);
        QCOMPARE(w().tray->isTrayIconShown(), !promptShown && !mainShown);
    }

    // The match is exact: case matters, blanks are not trimmed and part of the password is
    // refused.
    void entry_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("exact user and password") << kUser << kPassword << true;
        QTest::newRow("password in other letter case") << kUser << kPassword.toUpper() << false;
        QTest::newRow("user in other letter case") << kUser.toUpper() << kPassword << false;
        QTest::newRow("password with a trailing blank") << kUser << kPassword + QLatin1Char(' ') << false;
        QTest::newRow("password cut at a separator") << kUser << QStringLiteral("s3gr") << false;
        QTest::newRow("empty") << QString() << QString() << false;
    }

    void entry()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        configure(1);
        w().menus->Close1->trigger();
        // With the password on, the double click opens the prompt this entry goes to.
        w().tray->WMTrayIcon(QSystemTrayIcon::DoubleClick);
        enter(user, password);
        QCOMPARE(!w().isHidden(), accepted);
        QCOMPARE(w().frmPassword->isHidden(), accepted);
        if (!accepted)
            QCOMPARE(m_fixture->messages().last(), QStringLiteral("Incorrect user or password"));

        // What was typed reaches no memo line, no message and no file.
        w().TAtualizatelaTimer();
        QVERIFY(!w().strip->gbLog->Memo1->toPlainText().contains(kPassword));
        QVERIFY(!m_fixture->messages().join(QLatin1Char('\n')).contains(kPassword));
        QFile file(m_fixture->path(QStringLiteral("pwd.txt")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        // Neither the plain password nor its Base64 form is stored, and the file holds exactly one
        // line.
        QVERIFY(!stored.contains(kPassword.toUtf8()));
        QVERIFY(!stored.contains(kPassword.toUtf8().toBase64()));
        QCOMPARE(stored.count('\n'), 1);
    }

    void cancelPutsTheIconBackWithTheShortTip()
    {
        configure(1);
        w().menus->Close1->trigger();
        w().tray->WMTrayIcon(QSystemTrayIcon::DoubleClick);
        w().frmPassword->BtnCancel->click();
        QVERIFY(w().frmPassword->isHidden());
        QVERIFY(w().isHidden());
        QVERIFY(w().tray->isTrayIconShown());
        // Cancel leaves the short tip, not the long "Click to reopen" tip that closing set.
        QCOMPARE(w().tray->trayToolTip(), QStringLiteral("Varnel"));
    }

    void clearReportAsksEvenWithThePasswordDisabled()
    {
        const QString database = m_fixture->path(QStringLiteral("BD/varnel.db"));
        configure(0);
        w().menus->ClearReport1->trigger();
        // The prompt opens although the password is off, and the main window stays up.
        QVERIFY(!w().frmPassword->isHidden());
        QVERIFY(!w().isHidden());
        QVERIFY(w().tray->isLogClearPending());

        w().frmPassword->BtnCancel->click();
        QVERIFY(!w().tray->isLogClearPending());
        QCOMPARE(logRows(database), 2);
        QVERIFY2(!w().isHidden(), "the main window stays");
        QVERIFY2(w().tray->isTrayIconShown(), "and the icon is put back");

        // A later correct entry at a reopen prompt does not clear what was cancelled.
        configure(1);
        // Cancel reset the pending clear, so this correct entry at a reopen prompt leaves both
        // rows.
        w().tray->WMTrayIcon(QSystemTrayIcon::DoubleClick);
        enter(kUser, kPassword);
        QCOMPARE(logRows(database), 2);

        w().menus->ClearReport1->trigger();
        // A wrong entry keeps the clear pending, and the correct entry after it empties the log.
        enter(kUser, QStringLiteral("wrong"));
        QCOMPARE(logRows(database), 2);
        QVERIFY(w().tray->isLogClearPending());
        enter(kUser, kPassword);
        QCOMPARE(logRows(database), 0);
        QVERIFY(!w().tray->isLogClearPending());
    }

    void saveKeepsTheFlagAndAnEmptyEditKeepsThePassword()
    {
        configure(1);
        // On reopening, the configuration window shows the user but never the password; saving
        // with the password box empty keeps the stored hash and the enabled flag.
        w().Toconfig2Click();
        QCOMPARE(w().frmConfPassword->edUserSis->text(), kUser);
        QVERIFY2(w().frmConfPassword->edPasswordSis->text().isEmpty(), "a stored password is never shown");
        w().frmConfPassword->edUserSis->setText(QStringLiteral("gerente"));
        w().frmConfPassword->BtnSavePass->click();

        // A fresh PasswordStore reads the saved file back from disk.
        PasswordStore reread(m_fixture->path(QStringLiteral("pwd.txt")));
        QString error;
        QVERIFY2(reread.read(&error), qPrintable(error));
        QCOMPARE(reread.user(), QStringLiteral("gerente"));
        QCOMPARE(reread.enabled(), 1);
        QVERIFY(reread.matches(QStringLiteral("gerente"), kPassword));
    }

    void withoutANotificationAreaCloseMinimises()
    {
        m_fixture.reset(); // one terminal server per process
        WindowFixture fixture;
        QString error;
        // The options are changed before the window is built, so it starts with no notification
        // area.
        QVERIFY2(fixture.start(&error, [](TfrmVarnel::Options &options) { options.hasTray = false; }),
                 qPrintable(error));
        TfrmVarnel &window = fixture.window();
        window.show();
        window.menus->Close1->trigger();
        // Without an icon, Close minimises the window instead of hiding it.
        QVERIFY(window.isMinimized());
        QVERIFY(!window.tray->isTrayIconShown());
    }

    void unreadableFileIsReportedAtEntry()
    {
        configure(1);
        QFile file(m_fixture->path(QStringLiteral("pwd.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("user|password*1@\r\n"); // an old plain record is refused, not trusted
        file.close();
        w().menus->ClearReport1->trigger();
        enter(QStringLiteral("user"), QStringLiteral("password"));
        // The plain record is refused: even its own user and password are rejected, the message
        // names pwd.txt, the prompt stays and the log keeps both rows.
        QVERIFY(m_fixture->messages().last().contains(QStringLiteral("pwd.txt")));
        QVERIFY(!w().frmPassword->isHidden());
        QCOMPARE(logRows(m_fixture->path(QStringLiteral("BD/varnel.db"))), 2);
    }
};

// Supplies main() for this test class.
VARNEL_APP_TEST_MAIN(PasswordTest)
#include "PasswordTest.moc"
