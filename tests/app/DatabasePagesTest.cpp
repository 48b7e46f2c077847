// The database pages and the custom SELECT builder in the window: OK lists the tables behind a
// window-modal progress dialog, double selections fill the table edits, Send saves through its job,
// the kind combo's enable table, and the builder's Enter order, messages and Confirm.
#include "window/DatabasePages.h"
#include "AppTestMain.h"
#include "WindowFixture.h"
#include "core/DatabaseSecrets.h"
#include "core/IniFile.h"
#include "engine/JobRunner.h"
#include "window/DesktopKeyring.h"
#include "window/TfrmCadBD.h"

#include "PumpUntil.h"
#include "Simulator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

using namespace std::chrono_literals;

namespace {
// Reloads the file on each call so it sees the latest save; "<missing>" tells an absent key from
// an empty value.
QString iniValue(const QString &path, const QString &section, const QString &key)
{
    IniFile ini;
    ini.load(path);
    return ini.value(section, key, QStringLiteral("<missing>"));
}

// A shop database with two tables and the alias that names it.
void writeShop(const WindowFixture &fixture)
{
    // The pages list these three tables as price, prod and shoplog. prod and price share code 1,
    // so joining them finds one row.
    QDir(fixture.dataDir()).mkpath(QStringLiteral("BD"));
    {
        // Scoped so the handle is gone before removeDatabase. The alias's BD/shop.db is the same
        // file, relative to the data folder.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("shop-seed"));
        db.setDatabaseName(fixture.path(QStringLiteral("BD/shop.db")));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE shoplog (ID INTEGER PRIMARY KEY, Time TEXT, IP TEXT, Function "
                                      "TEXT, Result TEXT, Product TEXT)")));
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE prod (cod TEXT, descr TEXT)")));
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE price (codp TEXT, valor TEXT)")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO prod VALUES ('1', 'Milk')")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO price VALUES ('1', '4.50')")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("shop-seed"));
    writeTextFile(fixture.path(QStringLiteral("aliases.ini")),
                  QStringLiteral("[Shop]\ndriver=QSQLITE\ndatabase=BD/shop.db\n"));
}

// Emits itemClicked twice on the same current item, the double selection the pages act on. A name
// that isn't listed fails the check.
void clickTwice(QListWidget *list, const QString &name)
{
    const QList<QListWidgetItem *> items = list->findItems(name, Qt::MatchExactly);
    QVERIFY2(!items.isEmpty(), qPrintable(name));
    list->setCurrentItem(items.first());
    emit list->itemClicked(items.first());
    emit list->itemClicked(items.first());
}
} // namespace

// Each slot builds its own WindowFixture, so page state never passes between slots; process
// environment does, as the keyring slot shows.
class DatabasePagesTest : public QObject
{
    Q_OBJECT

private slots:
    void generalPageListsFillsAndSends()
    {
        WindowFixture fixture;
        writeShop(fixture);
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        auto *page = static_cast<GeneralDatabasePageView *>(fixture.window().strip->gbBDGeral);
        // Refresh the aliases, choose Shop, then OK; the listing is pumped for until all three
        // tables appear.
        page->btUpDateAlias->click();
        page->cbAlias->setCurrentText(QStringLiteral("Shop"));
        page->btOKDataBankGeral->click();
        QVERIFY2(testsupport::pumpUntil([&] { return page->ListBox1->count() == 3; }),
                 qPrintable(fixture.messages().join('|')));
        QVERIFY(page->isEnabled());
        QCOMPARE(page->ListBox1->item(0)->text(), QStringLiteral("price"));

        const qsizetype before = fixture.messages().size();
        // Turning on the card feature here is refused: one message, and the box is unticked again.
        page->ckHabCard->setChecked(true);
        QCOMPARE(fixture.messages().size(), before + 1);
        QVERIFY(!page->ckHabCard->isChecked());

        // Double-selecting shoplog fills the log table edit and ticks the log feature.
        clickTwice(page->ListBox1, QStringLiteral("shoplog"));
        QCOMPARE(page->edTbLog->text(), QStringLiteral("shoplog"));
        QVERIFY(page->ckHabLog->isChecked());
        page->edPassword->setText(QStringLiteral("s3cret-pw"));
        page->btSendConf->click();
        const QString ini = fixture.path(QStringLiteral("BD.ini"));
        // The Password key is written in the same save as the table names, so waiting for both
        // leaves no window where an earlier save is read.
        QVERIFY(testsupport::pumpUntil([&] {
            return iniValue(ini, "ODBC", "TbLog") == QLatin1String("shoplog")
                   && iniValue(ini, "ODBC", "Password") != QLatin1String("<missing>");
        }));
        // The Password key exists but is empty, and the typed password appears nowhere in BD.ini.
        QCOMPARE(iniValue(ini, "ODBC", "Password"), QString());
        QFile written(ini);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(!written.readAll().contains("s3cret-pw"));
        // The settings store shows the new values only after pumping.
        QVERIFY(testsupport::pumpUntil([&] { return fixture.engine().settingsStore().current()->ckHabLog; }));
    }

    void okKeepsTheFilledInTablesAndASendThatTurnsAFeatureOffAsksFirst()
    {
        WindowFixture fixture;
        writeShop(fixture);
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        auto *page = static_cast<GeneralDatabasePageView *>(fixture.window().strip->gbBDGeral);
        QStringList questions;
        bool answer = false;
        // The hook records each question and returns answer, so no dialog opens.
        page->confirm = [&](const QString &question) {
            questions << question;
            return answer;
        };
        page->btUpDateAlias->click();
        page->cbAlias->setCurrentText(QStringLiteral("Shop"));
        page->btOKDataBankGeral->click();
        QVERIFY(testsupport::pumpUntil([&] { return page->ListBox1->count() == 3; }));
        clickTwice(page->ListBox1, QStringLiteral("shoplog"));
        // With shoplog already in the log edit, double-selecting prod fills the advert edit.
        clickTwice(page->ListBox1, QStringLiteral("prod"));
        QCOMPARE(page->edTbAdv->text(), QStringLiteral("prod"));
        page->btSendConf->click();
        QVERIFY(testsupport::pumpUntil([&] {
            const auto settings = fixture.engine().settingsStore().current();
            return settings->ckHabLog && settings->ckHabAdv && settings->TbAdv == QLatin1String("prod");
        }));

        // Listing the tables again loses nothing the operator filled in.
        page->btOKDataBankGeral->click();
        QVERIFY(testsupport::pumpUntil([&] { return page->isEnabled() && page->ListBox1->count() == 3; }));
        QCOMPARE(page->edTbLog->text(), QStringLiteral("shoplog"));
        QCOMPARE(page->edTbAdv->text(), QStringLiteral("prod"));
        QVERIFY(page->ckHabLog->isChecked());
        QVERIFY(page->ckHabAdv->isChecked());

        // A Send that stops adverts says so and waits for a yes.
        page->ckHabAdv->setChecked(false);
        // With answer false there is one question, naming Advertisement but not Log. The total of
        // the job counts is unchanged, so no job ran, and the stored advert flag stays on.
        const JobRunner::Counts before = fixture.engine().jobs().counts();
        page->btSendConf->click();
        QCOMPARE(questions.size(), 1);
        QVERIFY2(questions[0].contains(QStringLiteral("Advertisement"))
                     && !questions[0].contains(QStringLiteral("Log")),
                 qPrintable(questions[0]));
        const JobRunner::Counts after = fixture.engine().jobs().counts();
        QCOMPARE(after.queued + after.running + after.done + after.failed,
                 before.queued + before.running + before.done + before.failed);
        QVERIFY(fixture.engine().settingsStore().current()->ckHabAdv);
        // With yes, a second question follows; the store turns adverts off and keeps the log on.
        answer = true;
        page->btSendConf->click();
        QCOMPARE(questions.size(), 2);
        QVERIFY(testsupport::pumpUntil([&] { return !fixture.engine().settingsStore().current()->ckHabAdv; }));
        QVERIFY(fixture.engine().settingsStore().current()->ckHabLog);
    }

    void aLoginThatNeverAnswersFailsOnTheWorkerWhileTheWindowAndTerminalsRun()
    {
        // The kernel completes the connection but nothing is ever sent, so the login hangs instead
        // of failing.
        QTcpServer silent; // accepts (the kernel does) and never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        WindowFixture fixture;
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        writeTextFile(fixture.path(QStringLiteral("aliases.ini")),
                      QStringLiteral("[Silent]\ndriver=QPSQL\nhost=127.0.0.1\nport=%1\ndatabase=shop\n")
                          .arg(silent.serverPort()));
        // The product kind is 1 and published, and a KV740 simulator runs on the fixture's port,
        // so scans can be answered during the login.
        fixture.engine().settings().DataBaseProdType = 1;
        fixture.engine().publishSettings();
        std::string startError;
        const std::unique_ptr<kvsim::Simulator> terminal = testsupport::startKvsim(fixture.port(), 740, 1, &startError);
        QVERIFY2(terminal, startError.c_str());

        auto *page = static_cast<GeneralDatabasePageView *>(fixture.window().strip->gbBDGeral);
        page->btUpDateAlias->click();
        page->cbAlias->setCurrentText(QStringLiteral("Silent"));
        page->edUser->setText(QStringLiteral("u"));
        page->edPassword->setText(QStringLiteral("n3ver-pw"));
        int ticks = 0;
        QTimer repaint;
        connect(&repaint, &QTimer::timeout, [&] { ++ticks; });
        // A 100 ms timer whose ticks measure how long the GUI event loop ran; e.g. 10,000 ms
        // elapsed needs more than 50 of the about 100 ticks.
        repaint.start(100);
        QElapsedTimer clock;
        clock.start();
        page->btOKDataBankGeral->click();
        QVERIFY2(!page->isEnabled(), "the page waits behind the progress dialog");

        // While the login hangs, a scan is answered.
        const std::size_t before = terminal->events().eventCount();
        QVERIFY(terminal->scan(1, "7891000\r\n"));
        // Only packets after the count taken before the scan are searched, so just the reply to
        // this scan matches.
        QTRY_VERIFY_WITH_TIMEOUT(terminal->waitPacket(1, kvsim::Direction::In, 35, 0ms, before).has_value(), 5000);
        QVERIFY2(!page->isEnabled(), "the answer came while the login was still waiting");

        const QString failbd = fixture.engine().language().message(LanguageTable::MessageSlot::FAILBD);
        // The failure message starts with the FAILBD text within 12 s, names the alias in quotes
        // and never shows the password. The page is then enabled, with an empty list and a cleared
        // password box.
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.messages().isEmpty() && fixture.messages().last().startsWith(failbd), 12000);
        QVERIFY2(clock.elapsed() < 12000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(fixture.messages().last().contains(QStringLiteral("\"Silent\"")),
                 qPrintable(fixture.messages().last()));
        QVERIFY(!fixture.messages().join('|').contains(QStringLiteral("n3ver-pw")));
        QVERIFY(page->isEnabled());
        QCOMPARE(page->ListBox1->count(), 0);
        QVERIFY2(page->edPassword->text().isEmpty(), "a failed login clears the login");
        // The GUI thread was free the whole time: the timer kept firing.
        QVERIFY2(ticks > clock.elapsed() / 100 / 2, qPrintable(QStringLiteral("%1 ticks").arg(ticks)));
    }

    void passwordsFallBackToTheFileWhenNoDesktopKeyringAnswers()
    {
        // No session bus here, whatever the machine has: the test never touches a real keyring.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/varnel-test-bus");
        // DBUS_SESSION_BUS_ADDRESS stays set for the rest of the process, so the slots after this
        // one have no session bus either.
        QTemporaryDir dir;
        DesktopKeyring keyring;
        // With no keyring answering, write still succeeds and read returns the password. The file
        // records PasswordProdInKeyring 0 and gives group and others no read.
        DatabaseSecrets secrets(dir.path(), &keyring);
        QString error;
        QVERIFY2(secrets.write(DatabaseSecrets::Side::Product, QStringLiteral("pr0d-pw"), &error), qPrintable(error));
        QCOMPARE(secrets.read(DatabaseSecrets::Side::Product), std::optional<QString>(QStringLiteral("pr0d-pw")));
        const QString file = QDir(dir.path()).filePath(QLatin1String(DatabaseSecrets::kFileName));
        QCOMPARE(iniValue(file, "SECRETS", "PasswordProdInKeyring"), QStringLiteral("0"));
        QCOMPARE(QFile(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    void productKindSetsTheLoginControls()
    {
        WindowFixture fixture;
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        auto *page = static_cast<ProductDatabasePageView *>(fixture.window().strip->gbBDProd);
        // Kind 1 disables all five login controls, and kinds 0 and 3 enable them; the change
        // handler is also called by hand after setting the index.
        for (const auto &[kind, login] : {std::pair{1, false}, std::pair{0, true}, std::pair{3, true}}) {
            page->cbDataBaseType->setCurrentIndex(kind);
            page->cbDataBaseTypeChange(kind);
            for (QWidget *w :
                 {static_cast<QWidget *>(page->cbAliasProd), static_cast<QWidget *>(page->btUpDateAliasProd),
                  static_cast<QWidget *>(page->edUserProd), static_cast<QWidget *>(page->edPasswordProd),
                  static_cast<QWidget *>(page->btOKAliasProduct)})
                QVERIFY2(w->isEnabled() == login,
                         qPrintable(QStringLiteral("kind %1: %2").arg(kind).arg(w->objectName())));
        }
    }

    void builderEnterOrderMessagesAndConfirm()
    {
        WindowFixture fixture;
        writeShop(fixture);
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        auto *page = static_cast<ProductDatabasePageView *>(fixture.window().strip->gbBDProd);
        // openBuilder makes the builder a child of the window. The QPointer turns null once the
        // builder is deleted, which the Confirm step checks.
        page->openBuilder();
        QPointer<TfrmCadBD> builder = fixture.window().findChild<TfrmCadBD *>();
        QVERIFY(builder);
        QCOMPARE(builder->windowTitle(), QStringLiteral("Varnel2.13.2"));
        QCOMPARE(builder->btCls->text(), QStringLiteral("Clear"));
        builder->cbImpAlias->setCurrentText(QStringLiteral("Shop"));
        builder->btOkDataBase->click();
        QVERIFY2(testsupport::pumpUntil([&] { return builder->lbTabelas->count() == 3; }),
                 qPrintable(fixture.messages().join('|')));

        // Double-clicks a table and pumps until edTabela names it.
        auto openTable = [&](const QString &table) {
            builder->lbTabelas->setCurrentItem(builder->lbTabelas->findItems(table, Qt::MatchExactly).first());
            emit builder->lbTabelas->itemDoubleClicked(builder->lbTabelas->currentItem());
            QVERIFY(testsupport::pumpUntil([&] { return builder->edTabela->text() == table; }));
        };
        openTable(QStringLiteral("prod"));
        QCOMPARE(builder->lbCampos->count(), 2);
        builder->lbCampos->setCurrentRow(0);
        // Return on row 0, then on row 1, fills field edits 0 and 1 in turn, each as table\field.
        QTest::keyClick(builder->lbCampos, Qt::Key_Return);
        builder->lbCampos->setCurrentRow(1);
        QTest::keyClick(builder->lbCampos, Qt::Key_Return);
        QCOMPARE(builder->fieldEdits[0]->text(), QStringLiteral("prod\\cod"));
        QCOMPARE(builder->fieldEdits[1]->text(), QStringLiteral("prod\\descr"));
        openTable(QStringLiteral("price"));
        builder->lbCampos->setCurrentRow(1);
        // A field button copies the list's current field into its own edit, here price\valor into
        // the third.
        builder->fieldButtons[2]->click();
        QCOMPARE(builder->fieldEdits[2]->text(), QStringLiteral("price\\valor"));

        // The description's field is of prod, the list shows price.
        const int before = static_cast<int>(fixture.messages().size());
        // The second field is prod's, but the list shows price, so its id button gives exactly one
        // message, selectid.
        builder->idButtons[1]->click();
        QCOMPARE(fixture.messages().size(), before + 1);
        QCOMPARE(fixture.messages().last(), fixture.engine().language().message(LanguageTable::MessageSlot::selectid));
        builder->lbCampos->setCurrentRow(0);
        // An id edit takes the bare field name, codp, with no table.
        builder->idButtons[2]->click();
        QCOMPARE(builder->idEdits[2]->text(), QStringLiteral("codp"));
        openTable(QStringLiteral("prod"));
        builder->lbCampos->setCurrentRow(0);
        // With prod listed again and cod current, ids 0 and 1 are set.
        builder->idButtons[0]->click();
        builder->idButtons[1]->click();

        builder->btSQL->click();
        QVERIFY(testsupport::pumpUntil([&] { return !builder->comandSQL->toPlainText().isEmpty(); }));
        // The memo shows the statement as generated: the select list, FROM, one line per join.
        const QStringList memo = builder->comandSQL->toPlainText().split(QLatin1Char('\n'));
        // Three lines for two tables: SELECT, FROM ( and one INNER JOIN ending in ") ".
        QCOMPARE(memo.size(), 3);
        QVERIFY2(memo[0].startsWith(QStringLiteral("SELECT ")) && memo[1].startsWith(QStringLiteral("FROM ( "))
                     && memo[2].startsWith(QStringLiteral("INNER JOIN ")) && memo[2].endsWith(QStringLiteral(") ")),
                 qPrintable(memo.join('|')));
        builder->ColorButton1->click();
        QVERIFY(testsupport::pumpUntil([&] { return builder->gridWindow()->isVisible(); }));
        // The one seeded prod row joined with its price gives one grid row.
        QCOMPARE(builder->grImp->rowCount(), 1);
        builder->btUsarTb->click();
        QVERIFY2(testsupport::pumpUntil([&] { return builder.isNull(); }), "Confirm closes and frees the builder");
        const QString ini = fixture.path(QStringLiteral("BD.ini"));
        // Confirm frees the builder, stores kind 2 in BD.ini and the combo, and stores valor as
        // IDPreco in tbSelect.ini.
        QCOMPARE(iniValue(ini, "ODBC", "DataBaseProdType"), QStringLiteral("2"));
        QCOMPARE(page->cbDataBaseType->currentIndex(), 2);
        QCOMPARE(iniValue(fixture.path(QStringLiteral("tbSelect.ini")), "TBSELECT", "IDPreco"),
                 QStringLiteral("valor"));
    }
};

VARNEL_APP_TEST_MAIN(DatabasePagesTest)
#include "DatabasePagesTest.moc"
