// The advert page's database grids and its KV760-M tab over the real engine, an SQLite advert table
// and a kvsim KV760-M: which columns each grid shows, the KV760-M grid's double clicks with the
// location chooser, and a large media upload in its two-bar progress dialog, cancelled while the
// window keeps running.
#include "AppTestMain.h"
#include "WindowFixture.h"

#include "Simulator.h"
#include "engine/JobRunner.h"
#include "queries/DataSourceRegistry.h"
#include "window/AdvertMediaGrid.h"
#include "window/FormCaminho.h"
#include "window/JobDialog.h"

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlTableModel>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <atomic>

using namespace std::chrono_literals;

namespace {
// big.bin is written as this many blocks of 1,048,576 bytes, so 50 gives 52,428,800 bytes, the
// file caught part way through in the upload slot.
constexpr int kBigFileMegabytes = 50;
}

// All slots share one fixture and run in declaration order. The grid slot reads the seeded rows,
// the double-click slot then changes the second KV760 row and adds a third, and the upload slot
// replaces every KV760 row before sending.
class AdvertMediaPageTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WindowFixture> m_fixture;
    TfrmVarnel &w() { return m_fixture->window(); }
    AdvertPage &page() { return *qobject_cast<AdvertPage *>(w().strip->gbAdv); }

    // Statements on the test's own connection to the advert database.
    void exec(const QStringList &statements)
    {
        {
            // A connection name of its own keeps this apart from any other connection. The inner
            // block destroys the handle and query before removeDatabase, so Qt removes a
            // connection nothing still uses.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("advert-media-test"));
            db.setDatabaseName(m_fixture->path(QStringLiteral("BD/adverts.db")));
            QVERIFY(db.open());
            QSqlQuery query(db);
            // Statements run in order on one query; the first that fails ends the helper with its
            // own text as the failure message.
            for (const QString &statement : statements)
                QVERIFY2(query.exec(statement), qPrintable(statement));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("advert-media-test"));
    }

    // Reads the KV760 rows in rowid order as File|Pause|Loop|Location. A NULL column becomes an
    // empty field, so a row with no file reads "|1|1|INT_MEM". A database that won't open gives an
    // empty list.
    QStringList kv760Rows()
    {
        QStringList rows;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("advert-media-read"));
            db.setDatabaseName(m_fixture->path(QStringLiteral("BD/adverts.db")));
            if (db.open()) {
                QSqlQuery query(QStringLiteral("SELECT File, Pause, Loop, Location FROM adverts WHERE Model = 'KV760' "
                                               "ORDER BY rowid"),
                                db);
                while (query.next())
                    rows.append(QStringList{query.value(0).toString(), query.value(1).toString(),
                                            query.value(2).toString(), query.value(3).toString()}
                                    .join(QLatin1Char('|')));
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("advert-media-read"));
        return rows;
    }

private slots:
    // The pictures, the alias file and the table exist before start(). The settings then name
    // alias AdvertDB and table adverts, with the database source on and the text source off,
    // before the tables are set up and the page is opened.
    void initTestCase()
    {
        m_fixture = std::make_unique<WindowFixture>();
        QDir(m_fixture->dataDir()).mkpath(QStringLiteral("Images"));
        QDir(m_fixture->dataDir()).mkpath(QStringLiteral("BD"));
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(m_fixture->path(QStringLiteral("Images/promo.png"))));
        QFile big(m_fixture->path(QStringLiteral("Images/big.bin")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        const QByteArray megabyte(1024 * 1024, 'v');
        for (int i = 0; i < kBigFileMegabytes; ++i)
            big.write(megabyte);
        big.close();
        writeTextFile(m_fixture->path(QStringLiteral("aliases.ini")),
                      QStringLiteral("[AdvertDB]\ndriver=QSQLITE\ndatabase=BD/adverts.db\n"));
        // Column order gives the indexes the grid slot checks: File 0, Pause 1, Loop 2, Model 3,
        // Spare 4, Location 5. Two of the four rows are KV760: promo.png on INT_MEM, then clip.avi
        // on SDCARD1.
        exec({"CREATE TABLE adverts (File TEXT, Pause TEXT, Loop TEXT, Model TEXT, Spare TEXT, Location TEXT)",
              "INSERT INTO adverts VALUES ('a.png', '5', '3', 'KV740', 'x', NULL)",
              "INSERT INTO adverts VALUES ('b.bmp', '5', '3', 'KV750', 'y', NULL)",
              "INSERT INTO adverts VALUES ('promo.png', '1', '1', 'KV760', NULL, 'INT_MEM')",
              "INSERT INTO adverts VALUES ('clip.avi', '1', '1', 'KV760', NULL, 'SDCARD1')"});
        QString error;
        QVERIFY2(m_fixture->start(&error), qPrintable(error));
        Engine &engine = m_fixture->engine();
        engine.dataSources().reload();
        Settings &settings = engine.settings();
        settings.Alias = QStringLiteral("AdvertDB");
        settings.TbAdv = QStringLiteral("adverts");
        settings.ckHabAdv = true;
        settings.ckTxtAdv = false;
        w().strip->tables().setUp();
        w().strip->btOpAdvClick();
    }

    void cleanupTestCase() { m_fixture.reset(); }

    void eachGridShowsItsModelsRowsAndColumns()
    {
        struct Grid
        {
            const char *name;
            QTableView *view;
            int tab;
            QString file;       // the one row the view shows first
            QList<int> visible; // of the six columns
        };
        // Each view lists only its model's rows. KV740 shows File, Pause and Loop; KV750 adds
        // Spare; KV760 shows File and Location only.
        const std::vector<Grid> grids{{"grAdv740", page().grAdv740, 0, "a.png", {0, 1, 2}},
                                      {"grAdv750", page().grAdv750, 1, "b.bmp", {0, 1, 2, 4}},
                                      {"dbgAdv760", page().dbgAdv760, 2, "promo.png", {0, 5}}};
        for (const Grid &grid : grids) {
            page().PageControl1->setCurrentIndex(grid.tab);
            QAbstractItemModel *model = grid.view->model();
            QVERIFY2(model, grid.name);
            QCOMPARE(model->data(model->index(0, 0)).toString(), grid.file);
            // A column must be hidden exactly when it is absent from the list; for dbgAdv760,
            // column 3 (Model) is hidden and column 5 shown.
            for (int column = 0; column < 6; ++column)
                QVERIFY2(grid.view->isColumnHidden(column) != grid.visible.contains(column),
                         qPrintable(QStringLiteral("%1 column %2").arg(QLatin1String(grid.name)).arg(column)));
        }
        QCOMPARE(page().dbgAdv760->model()->rowCount(), 2);
        QCOMPARE(page().dbgAdv760->columnWidth(0), 385);
        QCOMPARE(page().dbgAdv760->columnWidth(5), 70);
    }

    void theKv760MGridsDoubleClicksChooseTheFileAndTheLocation()
    {
        page().PageControl1->setCurrentIndex(2);
        AdvertMediaGrid *grid = page().dbgAdv760;
        // Replacing the hook keeps a file dialog from opening; double-clicking the file cell of
        // row 1 (clip.avi) stores movie.mp4.
        grid->chooseMediaFile = [] { return QStringLiteral("movie.mp4"); };
        emit grid->doubleClicked(grid->model()->index(1, AdvertMediaGrid::kFileColumn));
        // The location chooser as the operator uses it: the card, a number typed with a stray letter.
        QTimer::singleShot(0, this, [] {
            auto *chooser = qobject_cast<FormCaminho *>(QApplication::activeModalWidget());
            QVERIFY(chooser);
            QVERIFY(!chooser->Edit1->isEnabled());
            chooser->ComboBox1->setCurrentIndex(1);
            QVERIFY(chooser->Edit1->isEnabled());
            chooser->Edit1->clear();
            QTest::keyClicks(chooser->Edit1, QStringLiteral("12a"));
            QCOMPARE(chooser->Edit1->text(), QStringLiteral("12"));
            chooser->Button1->click();
        });
        emit grid->doubleClicked(grid->model()->index(1, AdvertMediaGrid::kLocationColumn));
        // Only row 1 changed, and it reached the table with no separate save.
        QCOMPARE(kv760Rows(), (QStringList{"promo.png|1|1|INT_MEM", "movie.mp4|1|1|SDCARD12"}));

        // Add on this tab makes a row of the grid's own kind; Choose Image fills the new row's file.
        // Every change is in the table at once.
        w().strip->btAdd->click();
        // The added row is third in rowid order, with no file yet, Pause and Loop 1 and location
        // INT_MEM.
        QCOMPARE(kv760Rows().value(2), QStringLiteral("|1|1|INT_MEM"));
        grid->chooseMediaFile = [] { return QStringLiteral("intro.mp4"); };
        w().strip->btLoad->click();
        QCOMPARE(kv760Rows().value(2), QStringLiteral("intro.mp4|1|1|INT_MEM"));
    }

    void aLargeKv760MUploadKeepsTheWindowRunningAndCancelEndsIt()
    {
        // big.bin comes first, so it is the file on its way when Cancel is pressed; promo.png on
        // SDCARD1 is the one that must never arrive.
        exec({"DELETE FROM adverts WHERE Model = 'KV760'",
              "INSERT INTO adverts VALUES ('big.bin', '1', '1', 'KV760', NULL, 'INT_MEM')",
              "INSERT INTO adverts VALUES ('promo.png', '1', '1', 'KV760', NULL, 'SDCARD1')"});
        kvsim::SimulatorOptions options;
        options.port = m_fixture->port();
        options.model = 760;
        // A KV760 of the slot's own on the fixture's port, stopped when the slot returns. It must
        // be identified, listed and selected before Send has a target.
        kvsim::Simulator terminal(options);
        std::string error;
        QVERIFY2(terminal.start(&error), error.c_str());
        QVERIFY(terminal.waitAllIdentified(5s));
        QVERIFY(m_fixture->waitListed(1));
        w().terminals->ListBoxConec->setCurrentRow(0);
        w().terminals->ListBoxConecClick();

        // The terminal reads nothing until released: the big file stays on its way, whatever the
        // machine's speed.
        std::atomic<bool> isReleased{false};
        // The posted task holds the simulator's thread for up to 8000 × 1 ms, about 8 s, or until
        // this thread sets isReleased; that is why the flag is atomic.
        terminal.post([&] {
            for (int waited = 0; !isReleased.load() && waited < 8000; ++waited)
                QThread::msleep(1);
        });
        // A 10 ms timer on the GUI thread: ticks grow only while this thread's event loop runs.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(10);

        page().PageControl1->setCurrentIndex(2);
        page().btSend760M->click();
        // The click builds the dialog before returning, so exactly one JobDialog is found at once.
        const QList<JobDialog *> dialogs = w().findChildren<JobDialog *>();
        QCOMPARE(dialogs.size(), 1);
        JobDialog *dialog = dialogs.first();
        const qint64 job = dialog->jobId();
        QVERIFY(dialog->fileProgress());
        QCOMPARE(dialog->progress()->objectName(), QStringLiteral("pbStatusGeral"));
        QTRY_VERIFY_WITH_TIMEOUT(dialog->fileLabel()->text() == QLatin1String("big.bin"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->fileProgress()->value() > 0, 5000);
        // Strictly between 0 and 100: the upload began and, with the terminal held, can't finish.
        QVERIFY(dialog->fileProgress()->value() < 100);
        const int ticksOnTheWay = ticks;
        // Ten more ticks, about 100 ms, show the event loop kept running during the upload.
        QTRY_VERIFY(ticks >= ticksOnTheWay + 10); // the window runs while the file is on its way

        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        // Checked before the terminal is released, so big.bin is still unfinished and holds the
        // job open.
        QVERIFY2(!m_fixture->engine().jobs().snapshot(job)->isFinished(), "the file on its way ends first");
        isReleased = true;
        QTRY_VERIFY_WITH_TIMEOUT(m_fixture->engine().jobs().snapshot(job)->isFinished(), 20000);
        const JobSnapshot done = *m_fixture->engine().jobs().snapshot(job);
        // Cancelled with done 1: big.bin, already on its way, completed and is stored on the
        // terminal, while promo.png was never sent.
        QCOMPARE(done.state, JobState::Cancelled);
        QCOMPARE(done.done, 1);
        QTRY_VERIFY(w().findChildren<JobDialog *>().isEmpty());
        QTRY_VERIFY(terminal.terminal(1).files().get("INT_MEM\\big.bin").has_value());
        QVERIFY(!terminal.terminal(1).files().get("SDCARD1\\promo.png").has_value());
    }
};

VARNEL_APP_TEST_MAIN(AdvertMediaPageTest)
#include "AdvertMediaPageTest.moc"
