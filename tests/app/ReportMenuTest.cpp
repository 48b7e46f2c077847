// The Report menu: each entry's condition (general database, logging) and what it does then, the
// HTML export window, and Clear Report's conditions.
#include "window/ReportMenu.h"
#include "AppTestMain.h"
#include "WindowFixture.h"
#include "engine/AdvertSchedule.h"
#include "engine/JobRunner.h"
#include "engine/TerminalGroups.h"
#include "reports/LogTime.h"
#include "window/PageStrip.h"
#include "window/ShownReportDialog.h"
#include "window/StatsPage.h"
#include "window/TfrmPassword.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>

namespace {

// Settings text handed to the fixture as its first file: TbLog names the table that createLogTable
// builds, ckHabLog=1 starts with logging on, and Alias is present, so by default every Report
// entry has both the general database and the log.
const char kSettings[] = "[ODBC]\n"
                         "Alias=VarnelDB\n"
                         "TbLog=eventlog\n"
                         "ckHabLog=1\n"
                         "DataBaseProdType=1\n"; // the product TXT table, empty: every barcode is not found

// Opening of the message a refused Report entry shows; tests compare with startsWith, so more text
// may follow it.
const QString kAcao = QStringLiteral("The action cannot be carried through.");

void createLogTable(const QString &databasePath)
{
    {
        // The inner scope destroys this QSqlDatabase handle before removeDatabase below; Qt warns
        // if a connection is removed while a handle to it still exists.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("setup"));
        db.setDatabaseName(databasePath);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral(
            "CREATE TABLE eventlog (ID INTEGER, Time TEXT, IP TEXT, Function TEXT, Result TEXT, Product TEXT)")));
        QVERIFY(query.exec(QStringLiteral(
            "INSERT INTO eventlog VALUES (0, '2026-12-13T10:00:00', '10.0.0.1', 'Bar Code Read', '<A>', 'x'), "
            "(1, '2026-12-13T10:01:00', '10.0.0.1', 'Bar Code Read', '<A>', 'x')")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("setup"));
}

} // namespace

class ReportMenuTest : public QObject
{
    Q_OBJECT

private:
    // Built again for each test in init and dropped in cleanup, so no settings change carries from
    // one test to the next.
    std::unique_ptr<WindowFixture> m_fixture;
    TfrmVarnel &w() { return m_fixture->window(); }
    // Each preview call adds "title:row count"; m_chosen keeps only the file name part of each
    // path offered to chooseFile.
    QStringList m_previews;
    QStringList m_chosen;

private slots:
    void init()
    {
        m_fixture = std::make_unique<WindowFixture>(WindowFixture::Files{QString::fromLatin1(kSettings), {}});
        // The table has to exist before start, because the engine opens the database during start.
        createLogTable(m_fixture->path(QStringLiteral("BD/varnel.db")));
        QString error;
        QVERIFY2(m_fixture->start(&error), qPrintable(error));
        m_previews.clear();
        m_chosen.clear();
        // The three hooks take the place of the preview window, the save dialog and the file
        // opener, so a triggered entry never blocks on user input and the test can see what it
        // did.
        w().reports->preview = [this](const ReportTable &table) {
            m_previews << QStringLiteral("%1:%2").arg(table.title).arg(table.rows.size());
        };
        // Example: a suggested "/some/dir/Report.csv" is recorded as "Report.csv" and redirected
        // to that name inside the fixture's folder.
        w().reports->chooseFile = [this](const QString &suggested) {
            m_chosen << suggested.section(QLatin1Char('/'), -1);
            return m_fixture->path(suggested.section(QLatin1Char('/'), -1));
        };
        w().reports->openFile = [](const QString &) { return true; };
        w().show();
    }

    // Destroying the fixture closes the window and engine before the next init builds new ones.
    void cleanup() { m_fixture.reset(); }

    // Each entry gets four rows, one per combination of general database (alias) and logging.
    void entries_data()
    {
        QTest::addColumn<bool>("alias");
        QTest::addColumn<bool>("log");
        QTest::addColumn<QString>("entry");
        // "html" is also used; it comes from the logOff column and means the HTML export window is
        // shown.
        QTest::addColumn<QString>("outcome"); // "acao", "nothing", "preview", "job"
        struct Row
        {
            const char *entry;
            const char *noAlias; // with the log on; with it off the same unless said
            const char *noAliasLogOff;
            const char *logOff; // alias set, log off
        };
        const Row rows[] = {
            {"View1", "acao", "acao", "preview"},
            {"ExporttoExcel1", "acao", "nothing", "nothing"},
            {"Expor1", "acao", "acao", "html"},
            {"View2", "acao", "acao", "preview"},
            {"ExporttoExcel3", "acao", "acao", "nothing"},
            {"ExporttoExcel2", "acao", "acao", "html"},
            {"ExportCsv1", "acao", "acao", "job"},
            {"ExportPdf2", "acao", "acao", "job"},
            {"NotFound1", "acao", "acao", "preview"},
        };
        for (const Row &row : rows) {
            // Outcome with alias and log both on: View entries and NotFound1 preview, entries
            // whose logOff is "html" open the HTML window, all others start a job. Example:
            // ExporttoExcel1 is neither, and its logOff is "nothing", so it becomes "job".
            const QString on = QString::fromLatin1(row.entry).startsWith(QLatin1String("View"))
                                       || QString::fromLatin1(row.entry) == QLatin1String("NotFound1")
                                   ? QStringLiteral("preview")
                               : QString::fromLatin1(row.logOff) == QLatin1String("html") ? QStringLiteral("html")
                                                                                          : QStringLiteral("job");
            QTest::addRow("%s alias, log on", row.entry) << true << true << row.entry << on;
            QTest::addRow("%s alias, log off", row.entry) << true << false << row.entry << row.logOff;
            QTest::addRow("%s no alias, log on", row.entry) << false << true << row.entry << row.noAlias;
            QTest::addRow("%s no alias, log off", row.entry) << false << false << row.entry << row.noAliasLogOff;
        }
    }

    void entries()
    {
        QFETCH(bool, alias);
        QFETCH(bool, log);
        QFETCH(QString, entry);
        QFETCH(QString, outcome);
        // Clearing Alias takes the general database away for this row.
        if (!alias)
            m_fixture->engine().settings().Alias.clear();
        m_fixture->engine().settings().ckHabLog = log;
        // Only messages added after this count are checked, so messages raised during start do not
        // count.
        const int messagesBefore = m_fixture->messages().size();
        auto *action = w().findChild<QAction *>(entry);
        QVERIFY(action);
        action->trigger();
        const QStringList messages = m_fixture->messages().mid(messagesBefore);
        // A refusal must show exactly one message, and nothing else is checked about its text
        // beyond the opening.
        if (outcome == QLatin1String("acao")) {
            QCOMPARE(messages.size(), 1);
            QVERIFY(messages[0].startsWith(kAcao));
        } else if (outcome == QLatin1String("nothing")) {
            QCOMPARE(messages, QStringList());
        }
        // QTRY because a preview appears only after a job has read the report; rows expecting 0
        // pass at once.
        QTRY_COMPARE(m_previews.size(), outcome == QLatin1String("preview") ? 1 : 0); // read by a job first
        QCOMPARE(w().reports->frmExHtml->isVisible(), outcome == QLatin1String("html"));
        // lastJob is nonzero only when the entry handed work to the job runner.
        QCOMPARE(w().reports->lastJob() != 0, outcome == QLatin1String("job"));
        if (outcome == QLatin1String("job")) {
            const qint64 job = w().reports->lastJob();
            // The job must both finish and end in "done"; its output is found under the name
            // chooseFile last recorded.
            QTRY_VERIFY(m_fixture->engine().jobs().snapshot(job)->isFinished());
            QCOMPARE(jobStateName(m_fixture->engine().jobs().snapshot(job)->state), QStringLiteral("done"));
            QVERIFY(QFile::exists(m_fixture->path(m_chosen.last())));
        }
    }

    // The shown-content report: refused without the general database, then reads, filters by a
    // terminal group and exports CSV and XLSX.
    void shownReportReadsExportsAndKeepsToTheGroup()
    {
        // Two terminals' lists of today in the proof table beside the log table.
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("proof"));
            db.setDatabaseName(m_fixture->path(QStringLiteral("BD/varnel.db")));
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(
                query.exec(QStringLiteral("CREATE TABLE eventlog_shown (shown_at TEXT, terminal TEXT, name TEXT, "
                                          "kind TEXT, item TEXT, source TEXT, result TEXT, pause TEXT, loop TEXT)")));
            // Both rows carry today's date so that the From/To range of today set below selects
            // them.
            QVERIFY(query.exec(
                QStringLiteral("INSERT INTO eventlog_shown VALUES "
                               "('%1 00:00:00', 'ks740/1', 'CAIXA-1', 'list', 'a.png', 'hand', 'done', '5', '1'), "
                               "('%1 00:00:00', 'ks740/2', 'PADARIA-1', 'list', 'b.png', 'hand', 'done', '5', '1')")
                    .arg(today)));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("proof"));
        // The pattern PADARIA-* matches the name of the ks740/2 row only, so the group holds one
        // of the two rows.
        TerminalGroup bakery;
        bakery.name = QStringLiteral("padaria");
        bakery.names = QStringList{QStringLiteral("PADARIA-*")};
        QString error;
        QVERIFY2(m_fixture->engine().terminalGroups().put(bakery, &error), qPrintable(error));

        // Without Alias, Shown1 must refuse with one message and create no dialog.
        m_fixture->engine().settings().Alias.clear();
        const int messagesBefore = m_fixture->messages().size();
        w().reports->Shown1->trigger();
        QCOMPARE(m_fixture->messages().size(), messagesBefore + 1);
        QVERIFY(m_fixture->messages().last().startsWith(kAcao));
        QVERIFY(!w().reports->shownReport);
        m_fixture->engine().settings().Alias = QStringLiteral("VarnelDB");

        w().reports->Shown1->trigger();
        ShownReportDialog *dialog = w().reports->shownReport;
        QVERIFY(dialog && dialog->isVisible());
        // Two choices: every terminal first, then the one group put above.
        QCOMPARE(dialog->cbGroup->count(), 2); // every terminal, then the group
        dialog->dtFrom->setDate(QDate::currentDate());
        dialog->dtTo->setDate(QDate::currentDate());
        QTest::mouseClick(dialog->btShow, Qt::LeftButton);
        // Reading is asynchronous, hence QTRY; both rows of today appear.
        QTRY_COMPARE(dialog->grid->rowCount(), 2);
        QCOMPARE(dialog->grid->item(0, 4)->text(), QStringLiteral("a.png"));

        dialog->cbGroup->setCurrentIndex(dialog->cbGroup->findText(QStringLiteral("padaria")));
        const QString csv = m_fixture->path(QStringLiteral("shown.csv"));
        // The lambda captures csv by reference; csv lives until the end of this test, after the
        // export has run.
        dialog->chooseFile = [&csv](const QString &) { return csv; };
        QTest::mouseClick(dialog->btExportCsv, Qt::LeftButton);
        // Exporting with the group selected reads again, and the grid drops to the group's single
        // row.
        QTRY_COMPARE(dialog->grid->rowCount(), 1);
        QCOMPARE(dialog->grid->item(0, 2)->text(), QStringLiteral("PADARIA-1"));
        QFile written(csv);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = written.readAll().split('\n');
        // The file ends with a newline, so splitting on '\n' yields an empty last element: header,
        // one data line, empty.
        QCOMPARE(lines.size(), 3); // the header, the group's one line, the end
        QVERIFY(lines[1].contains("PADARIA-1") && lines[1].contains("b.png"));

        const QString sheet = m_fixture->path(QStringLiteral("shown.xlsx"));
        QStringList opened;
        dialog->chooseFile = [&sheet](const QString &) { return sheet; };
        dialog->openFile = [&opened](const QString &file) {
            opened << file;
            return true;
        };
        QTest::mouseClick(dialog->btExportXlsx, Qt::LeftButton);
        QTRY_COMPARE(opened, QStringList{sheet});
        QFile workbook(sheet);
        QVERIFY(workbook.open(QIODevice::ReadOnly));
        // An XLSX workbook is a ZIP archive, whose first four bytes are the ZIP local file header
        // signature.
        QVERIFY(workbook.read(4) == QByteArray("PK\x03\x04"));
        QCOMPARE(jobStateName(m_fixture->engine().jobs().snapshot(dialog->lastJob())->state), QStringLiteral("done"));
    }

    void previewShowsTheReportsRows()
    {
        // Title and row count in the form built by the preview hook; this report yields one row.
        w().menus->View2->trigger();
        QTRY_COMPARE(m_previews, QStringList{QStringLiteral("The most Searched Product:1")});
    }

    void htmlWindowWritesItsFileIntoTheFolder()
    {
        w().menus->Expor1->trigger();
        TfrmExHtml *html = w().reports->frmExHtml;
        QCOMPARE(html->windowTitle(), QStringLiteral("Export to HTML"));
        QCOMPARE(html->Label1->text(), QStringLiteral("Save in :"));
        // The export folder becomes the fixture's data folder, so the file lands where path()
        // looks.
        html->Edit1->setText(m_fixture->dataDir());
        html->btExportHTML->click();
        const QString file = m_fixture->path(QStringLiteral("Report General.html"));
        QTRY_VERIFY(QFile::exists(file));
        QFile read(file);
        QVERIFY(read.open(QIODevice::ReadOnly));
        const QByteArray page = read.readAll();
        // The log's '<A>' must appear HTML-escaped in the page.
        QVERIFY(page.contains("&lt;A&gt;"));
        // Exporting leaves the window open.
        QVERIFY(html->isVisible());

        // The folder is kept in BD.ini: the window starts there next time.
        html->hide();
        // A different folder typed in the edit but not exported must not survive: ExporttoExcel2
        // reopens the same window and restores the saved folder.
        html->Edit1->setText(QStringLiteral("/elsewhere"));
        w().menus->ExporttoExcel2->trigger();
        QCOMPARE(html->Edit1->text(), m_fixture->dataDir());
    }

    void statisticsPageChartsWhatTheReportSays()
    {
        {
            // Adds a 13 Dec row written in a text date form and a row from 12 Dec, which the
            // one-day range must exclude.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("more"));
            db.setDatabaseName(m_fixture->path(QStringLiteral("BD/varnel.db")));
            QVERIFY(db.open());
            QVERIFY(
                QSqlQuery(db).exec(QStringLiteral("INSERT INTO eventlog VALUES (2, '13 Dec 2026 11:30:00', '10.0.0.2', "
                                                  "'Bar Code Read', '<B>', ''), (3, '2026-12-12T09:00:00', '10.0.0.3', "
                                                  "'Bar Code Read', '<C>', '')")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("more"));
        auto *entry = w().findChild<QAction *>(QStringLiteral("Statistics1"));
        QVERIFY(entry);
        StatsPage *page = w().strip->gbStats;
        page->dtFrom->setDate(QDate(2026, 12, 13));
        page->dtTo->setDate(QDate(2026, 12, 13));
        // The spy exists before the trigger, so a refresh that finishes quickly is still counted.
        QSignalSpy refreshed(page, &StatsPage::refreshed);
        entry->trigger();
        QVERIFY(page->isVisible());
        // On timeout the fixture's messages are printed to show why no refresh came.
        QVERIFY2(refreshed.wait(5000), qPrintable(m_fixture->messages().join(u'|')));

        // The chart holds exactly the scans-per-hour report of the same day.
        ReportQuery day{ReportKind::ScansPerHour};
        // The expected chart is built from the scans-per-hour report over the same whole day, read
        // through the engine directly.
        day.from = LogTime::at(QDate(2026, 12, 13), QTime(0, 0));
        day.to = LogTime::at(QDate(2026, 12, 13), QTime(23, 59, 59));
        auto read = std::make_shared<ReportTable>();
        qint64 job = 0;
        QVERIFY(!m_fixture->engine().reportActions().submitRead(day, read, &job).isRefused());
        QTRY_VERIFY(m_fixture->engine().jobs().snapshot(job)->isFinished());
        const ReportTable &table = *read;
        QStringList hours;
        QMap<QString, QList<double>> expected;
        // Hour labels in the order the report first gives them; this list becomes the chart's
        // categories.
        for (const QVariantList &row : table.rows)
            if (!hours.contains(row[0].toString()))
                hours << row[0].toString();
        for (const QVariantList &row : table.rows) {
            QList<double> &values = expected[row[1].toString()];
            values.resize(hours.size());
            values[hours.indexOf(row[0].toString())] = row[2].toDouble();
        }
        // 11:00 exists only because the '13 Dec 2026 11:30:00' row is read as that day; the 12 Dec
        // row is absent.
        QCOMPARE(hours, (QStringList{"2026-12-13T10:00", "2026-12-13T11:00"}));
        QCOMPARE(page->categories(), hours);
        QCOMPARE(page->series(), expected);
        QCOMPARE(page->series().value(QStringLiteral("10.0.0.1")), (QList<double>{2, 0}));
        // Two rows, one per terminal scanning that day.
        QCOMPARE(page->grBusiest->rowCount(), 2);
        QCOMPARE(page->grNotFound->rowCount(), 1); // <B>; <C> was scanned the day before
        QCOMPARE(page->grNotFound->item(0, 0)->text(), QStringLiteral("<B>"));

        // One terminal only.
        page->cbTerminal->setCurrentIndex(page->cbTerminal->findData(QStringLiteral("10.0.0.2")));
        page->btRefresh->click();
        QVERIFY(refreshed.wait(5000));
        QCOMPARE(page->series().keys(), QStringList{"10.0.0.2"});
        QCOMPARE(page->grBusiest->rowCount(), 1);
    }

    void clearReportNeedsTheDatabaseAndTheLog()
    {
        // With logging off, Clear Report neither asks for the password nor marks a clear as
        // pending, and this case is not checked for a message.
        m_fixture->engine().settings().ckHabLog = false;
        w().menus->ClearReport1->trigger();
        QVERIFY(w().frmPassword->isHidden());
        QVERIFY(!w().tray->isLogClearPending());

        // Logging on but no general database: still no password prompt, and the refusal message is
        // shown.
        m_fixture->engine().settings().ckHabLog = true;
        m_fixture->engine().settings().Alias.clear();
        w().menus->ClearReport1->trigger();
        QVERIFY(w().frmPassword->isHidden());
        QVERIFY(m_fixture->messages().last().startsWith(kAcao));
    }
};

// Supplies main for this test class.
VARNEL_APP_TEST_MAIN(ReportMenuTest)
#include "ReportMenuTest.moc"
