// The KV760-M tabs of the advert page and the stored-media box of the KV760-M panel, over the real
// engine with a kvsim KV760-M: grid editing as the operator does it, refreshes, Save, deletion, and
// a silent terminal that never blocks the window.
#include "AppTestMain.h"
#include "WindowFixture.h"

#include "Simulator.h"
#include "content/MediaPlaylist.h"
#include "engine/JobRunner.h"
#include "queries/DataSourceRegistry.h"
#include "window/FormImageMusic.h"
#include "window/JobDialog.h"
#include "window/LocalMediaBox.h"
#include "window/MediaPlaylistGrid.h"
#include "window/MediaTabs.h"
#include "window/ProductMediaDelegate.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlTableModel>
#include <QTableWidget>
#include <QTimer>

using namespace std::chrono_literals;

namespace {
// Copies the bytes of text into kvsim's byte container for the simulated file system.
kvsim::Bytes bytesOf(const QByteArray &text) { return kvsim::Bytes(text.begin(), text.end()); }

// Texts of one grid column, with "" for rows that have no item, so the grid's empty last row
// appears as "".
QStringList column(const QTableWidget *grid, int index)
{
    QStringList cells;
    for (int row = 0; row < grid->rowCount(); ++row)
        cells.append(grid->item(row, index) ? grid->item(row, index)->text() : QString());
    return cells;
}

// Each name gets "2" and "3" in the two number fields and an empty fourth field. Saving these
// gives lines such as "|a.jpg|2|3|".
QList<MediaEntry> entries(std::initializer_list<const char *> media)
{
    QList<MediaEntry> list;
    for (const char *name : media)
        list.append(MediaEntry{QString::fromLatin1(name), QStringLiteral("2"), QStringLiteral("3"), QString()});
    return list;
}
} // namespace

class MediaTabsTest : public QObject
{
    Q_OBJECT

private:
    // One fixture and at most one simulated terminal are shared by the slots, which run in order.
    // Later slots use the terminal started in refreshesFillTheGrids... and the grid contents
    // earlier slots left.
    std::unique_ptr<WindowFixture> m_fixture;
    std::unique_ptr<kvsim::Simulator> m_terminal;
    TfrmVarnel &w() { return m_fixture->window(); }
    // The media tabs are PageControl2 of the advert page gbAdv.
    MediaTabs *tabs() { return qobject_cast<AdvertPage *>(w().strip->gbAdv)->PageControl2; }

    // Waits for the job the tabs (or the box) started last and gives its final state.
    JobSnapshot finished(qint64 job, int timeoutMs = 10000)
    {
        // QTRY_VERIFY_WITH_TIMEOUT returns on failure, which a function returning JobSnapshot
        // cannot do. It therefore runs inside an immediately called lambda.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(m_fixture->engine().jobs().snapshot(job)->isFinished(), timeoutMs); }();
        return *m_fixture->engine().jobs().snapshot(job);
    }

    // The window has taken the last job's answer once its progress dialog has gone.
    void settled()
    {
        // Waits up to 5 s for every JobDialog under the window to close.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(w().findChildren<JobDialog *>().isEmpty(), 5000); }();
    }

    void selectTerminal()
    {
        // Waits until one terminal is listed, then selects it the way a click does: set the row,
        // then call the click handler.
        QVERIFY(m_fixture->waitListed(1));
        w().terminals->ListBoxConec->setCurrentRow(0);
        w().terminals->ListBoxConecClick();
    }

private slots:
    void initTestCase()
    {
        // The window starts once and serves every slot.
        m_fixture = std::make_unique<WindowFixture>();
        QString error;
        QVERIFY2(m_fixture->start(&error), qPrintable(error));
    }

    void cleanupTestCase()
    {
        // The terminal is reset before the engine it is connected to.
        m_terminal.reset();
        m_fixture.reset();
    }

    // The expected results show the number rule: at most three characters, with non-digits
    // dropped. Typed "1a2" keeps "12" and "12345" keeps "123". A pasted "7x89" is cut to "7x8" and
    // the "x" removed, giving "78".
    void typedAndPastedNumbersKeepTheirFirstDigits()
    {
        MediaPlaylistGrid *grid = tabs()->grConfMedia760M;
        grid->setEntries(entries({"a.jpg", "b.avi"}));
        // Typed into the cell's editor, then pasted into it.
        grid->setCurrentCell(0, MediaPlaylistGrid::Time);
        grid->editItem(grid->item(0, MediaPlaylistGrid::Time));
        auto *editor = grid->findChild<QLineEdit *>();
        QVERIFY(editor);
        const std::pair<const char *, const char *> typed[] = {{"1a2", "12"}, {"12345", "123"}, {"x", ""}};
        for (const auto &[keys, kept] : typed) {
            editor->clear();
            QTest::keyClicks(editor, QString::fromLatin1(keys));
            QCOMPARE(editor->text(), QString::fromLatin1(kept));
        }
        const std::pair<const char *, const char *> pasted[] = {{"12a4", "12"}, {"7x89", "78"}, {"0123", "012"}};
        for (const auto &[clip, kept] : pasted) {
            editor->clear();
            QApplication::clipboard()->setText(QString::fromLatin1(clip));
            QTest::keySequence(editor, QKeySequence::Paste);
            QCOMPARE(editor->text(), QString::fromLatin1(kept));
        }
        editor->setText(QStringLiteral("7"));
        // commitData emitted by hand stands in for leaving the editor; it writes "7" to the item.
        emit grid->itemDelegateForColumn(MediaPlaylistGrid::Time)->commitData(editor);
        QCOMPARE(grid->item(0, MediaPlaylistGrid::Time)->text(), QStringLiteral("7"));
        // A cell set any other way passes the same rule.
        grid->item(0, MediaPlaylistGrid::Repeat)->setText(QStringLiteral("1234"));
        QCOMPARE(grid->item(0, MediaPlaylistGrid::Repeat)->text(), QStringLiteral("123"));
        // A video's cells stay "N/A" and open no editor.
        grid->item(1, MediaPlaylistGrid::Time)->setText(QStringLiteral("5"));
        QCOMPARE(column(grid, MediaPlaylistGrid::Time).mid(0, 2), (QStringList{"7", "N/A"}));
        QCOMPARE(grid->item(1, MediaPlaylistGrid::Repeat)->text(), QStringLiteral("N/A"));
        grid->setCurrentCell(1, MediaPlaylistGrid::Repeat);
        grid->editItem(grid->item(1, MediaPlaylistGrid::Repeat));
        // Either no line editor exists or it is not visible.
        QVERIFY(!grid->findChild<QLineEdit *>() || !grid->findChild<QLineEdit *>()->isVisible());
    }

    // choose(row, media) fills the number, the media name and the two number fields. An image gets
    // "1" and "1"; a video gets "N/A", with the upper-case ".AVI" recognised too.
    void choosingMediaFillsTheRowAndAudioAsksForAPicture()
    {
        MediaPlaylistGrid *grid = tabs()->grConfMedia760M;
        grid->setMediaList({"INT_MEM\\a.jpg", "INT_MEM\\song one.mp3", "SDCARD1\\pic.png", "INT_MEM\\v.AVI"});
        grid->setEntries({});
        const struct
        {
            const char *media;
            QStringList row;
        } cases[] = {
            {"INT_MEM\\a.jpg", {"1", "INT_MEM\\a.jpg", "1", "1"}},
            {"INT_MEM\\v.AVI", {"2", "INT_MEM\\v.AVI", "N/A", "N/A"}},
        };
        for (int i = 0; i < 2; ++i) {
            grid->choose(i, QString::fromLatin1(cases[i].media));
            QStringList row;
            for (int c = 0; c < 4; ++c)
                row.append(grid->item(i, c)->text());
            QCOMPARE(row, cases[i].row);
            QCOMPARE(grid->rowCount(), i + 2); // one empty row always ends the grid
        }
        // Choosing the mp3 opens FormImageMusic. Its combo offers only the two pictures of the
        // media list, so index 1 is SDCARD1\pic.png. The media cell then shows both names joined
        // by " + ", and entryLine writes the picture as the fourth field.
        grid->choose(2, QStringLiteral("INT_MEM\\song one.mp3"));
        FormImageMusic *form = tabs()->imageMusicForm();
        QVERIFY(form);
        QCOMPARE(form->windowTitle(), QStringLiteral("Selecione Imagem"));
        QCOMPARE(form->cbSelectAudio->count(), 2);
        QCOMPARE(form->cbSelectAudio->currentText(), QStringLiteral("INT_MEM\\a.jpg"));
        form->cbSelectAudio->setCurrentIndex(1);
        form->btOk->click();
        QCOMPARE(grid->item(2, MediaPlaylistGrid::Media)->text(),
                 QStringLiteral("INT_MEM\\song one.mp3 + SDCARD1\\pic.png"));
        QCOMPARE(MediaPlaylist::entryLine(grid->entries().at(2)),
                 QStringLiteral("|INT_MEM\\song one.mp3|1|1|SDCARD1\\pic.png|"));
    }

    void rowDeletionMovesTheRowsBelowUp_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<int>("current");
        QTest::addColumn<QStringList>("after");
        // Deleting from a grid holding only its empty row changes nothing.
        QTest::newRow("only the empty row") << QStringList{} << 0 << QStringList{};
        QTest::newRow("one entry") << QStringList{"a.jpg"} << 0 << QStringList{};
        QTest::newRow("middle of three") << QStringList{"a.jpg", "b.jpg", "c.jpg"} << 1
                                         << QStringList{"a.jpg", "c.jpg"};
        QTest::newRow("last of three") << QStringList{"a.jpg", "b.jpg", "c.jpg"} << 2 << QStringList{"a.jpg", "b.jpg"};
        QTest::newRow("first of three") << QStringList{"a.jpg", "b.jpg", "c.jpg"} << 0 << QStringList{"b.jpg", "c.jpg"};
    }

    void rowDeletionMovesTheRowsBelowUp()
    {
        QFETCH(QStringList, before);
        QFETCH(int, current);
        QFETCH(QStringList, after);
        // Each case runs twice, by the Delete key and by the button. setEntries resets the grid
        // each time, so the second run starts from the same rows.
        for (const bool byKey : {false, true}) {
            MediaPlaylistGrid *grid = tabs()->grConfMedia760M;
            QList<MediaEntry> rows;
            for (const QString &name : before)
                rows.append(MediaEntry{name, QStringLiteral("1"), QStringLiteral("1"), QString()});
            grid->setEntries(rows);
            grid->setCurrentCell(current, MediaPlaylistGrid::Number);
            if (byKey)
                QTest::keyClick(grid, Qt::Key_Delete);
            else
                tabs()->btDeleteMediaClick();
            QStringList left;
            for (const MediaEntry &entry : grid->entries())
                left.append(entry.media);
            QCOMPARE(left, after);
            // Rows are renumbered 1..n after a deletion, followed by the empty row. For "middle of
            // three" the column reads "1", "2", "".
            QCOMPARE(grid->rowCount(), after.size() + 1);
            QStringList numbers;
            for (int row = 1; row <= after.size(); ++row)
                numbers.append(QString::number(row));
            numbers.append(QString());
            QCOMPARE(column(grid, MediaPlaylistGrid::Number), numbers);
        }
    }

    void saveStopsAtTheFirstEmptyMediaCell()
    {
        tabs()->setCurrentIndex(MediaTabs::Adverts);
        MediaPlaylistGrid *grid = tabs()->grConfMedia760M;
        // Emptying row 2's media cell makes Save stop there, so d.jpg is not written. The file is
        // "<", one "|media|2|3|" line per kept row with CRLF endings, then ">" with no final line
        // break.
        grid->setEntries(entries({"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
        grid->item(2, MediaPlaylistGrid::Media)->setText(QString());
        tabs()->btSaveMediaClick();
        QCOMPARE(finished(tabs()->lastJob()).state, JobState::Done);
        QFile saved(MediaPlaylist::localPath(m_fixture->dataDir(), MediaPlaylist::Kind::Adverts));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("<\r\n|a.jpg|2|3|\r\n|b.jpg|2|3|\r\n>"));

        // On "Sensor de Presença" the same buttons save its own list.
        tabs()->setCurrentIndex(MediaTabs::Sensor);
        // The save button sits inside whichever tab is current: Sensor's page while it shows,
        // Adverts' page again after switching back.
        QVERIFY(tabs()->widget(MediaTabs::Sensor)->isAncestorOf(tabs()->btSaveMedia));
        tabs()->grConfSP760M->setEntries(entries({"s.jpg"}));
        tabs()->btSaveMedia->click();
        QCOMPARE(finished(tabs()->lastJob()).state, JobState::Done);
        QFile sensor(MediaPlaylist::localPath(m_fixture->dataDir(), MediaPlaylist::Kind::Sensor));
        QVERIFY(sensor.open(QIODevice::ReadOnly));
        QCOMPARE(sensor.readAll(), QByteArray("<\r\n|s.jpg|2|3|\r\n>"));
        tabs()->setCurrentIndex(MediaTabs::Adverts);
        QVERIFY(tabs()->widget(MediaTabs::Adverts)->isAncestorOf(tabs()->btSaveMedia));

        // A row the terminal cannot take is refused before anything is written.
        const int before = m_fixture->messages().size();
        grid->item(1, MediaPlaylistGrid::Media)->setText(QStringLiteral("b|c.jpg"));
        const qint64 lastJob = tabs()->lastJob();
        tabs()->btSaveMediaClick();
        QCOMPARE(tabs()->lastJob(), lastJob);
        QTRY_COMPARE(m_fixture->messages().size(), before + 1);
        QVERIFY2(m_fixture->messages().last().startsWith(QStringLiteral("Linha 2 (media)")),
                 qPrintable(m_fixture->messages().last()));
    }

    void refreshesFillTheGridsAndASilentTerminalNeverBlocksTheWindow()
    {
        std::string error;
        // A model-760 terminal is kept in m_terminal for the later slots.
        m_terminal = m_fixture->startTerminal(760, &error);
        QVERIFY2(m_terminal, error.c_str());
        kvsim::VirtualFileSystem &files = m_terminal->terminal(1).files();
        // all_medias.conf lists three files under INT_MEM, which the grid offers as "INT_MEM\"
        // names. medias.conf gives two entries; b.avi shows "N/A" even though the file holds 1|1.
        // The empty presence_sensor.conf clears the "old.jpg" set below.
        files.put("CONF_DIR/all_medias.conf",
                  bytesOf("[INT_MEM]\r\nmedia1=a.jpg\r\nmedia2=b.avi\r\nmedia3=c d.png\r\n"));
        files.put("CONF_DIR/medias.conf", bytesOf("<\r\n|a.jpg|10|3|\r\n|b.avi|1|1|\r\n>\r\n"));
        files.put("CONF_DIR/presence_sensor.conf", bytesOf("<\r\n>\r\n"));
        // b.avi is stored so the deletion later on has a file to remove.
        files.put("INT_MEM\\b.avi", bytesOf("video"));
        selectTerminal();
        tabs()->grConfSP760M->setEntries(entries({"old.jpg"}));

        tabs()->btUpdateClick();
        QCOMPARE(finished(tabs()->lastJob()).state, JobState::Done);
        settled();
        QCOMPARE(tabs()->grConfMedia760M->mediaList(),
                 (QStringList{"INT_MEM\\a.jpg", "INT_MEM\\b.avi", "INT_MEM\\c d.png"}));
        QCOMPARE(tabs()->grConfMedia760M->entries(),
                 (QList<MediaEntry>{{"a.jpg", "10", "3", ""}, {"b.avi", "N/A", "N/A", ""}}));
        QCOMPARE(tabs()->grConfSP760M->entries(), QList<MediaEntry>{}); // an empty list empties its grid
        QVERIFY(tabs()->lbMediaTerminal->text().contains(QStringLiteral("ks740/1")));

        // "Deletar Mídias": the list, then a deletion the terminal confirms removes that name.
        tabs()->btDelAtualizarClick();
        QCOMPARE(finished(tabs()->lastJob()).state, JobState::Done);
        settled();
        QCOMPARE(column(tabs()->grDeleteMedia, 1),
                 (QStringList{"INT_MEM\\a.jpg", "INT_MEM\\b.avi", "INT_MEM\\c d.png"}));
        tabs()->grDeleteMedia->setCurrentCell(1, 1);
        // The deletion is sent for row 1 (b.avi). Moving the current cell to row 0 before the
        // reply shows that the name sent is the one removed, not the row current when the reply
        // arrives.
        tabs()->btDeletarLocalMediaClick();
        tabs()->grDeleteMedia->setCurrentCell(0, 1); // the operator moves on while the reply is awaited
        QCOMPARE(finished(tabs()->lastJob()).state, JobState::Done);
        settled();
        QCOMPARE(column(tabs()->grDeleteMedia, 1), (QStringList{"INT_MEM\\a.jpg", "INT_MEM\\c d.png"}));
        QVERIFY(!files.get("INT_MEM\\b.avi"));

        // A silent terminal: the window keeps running, the job fails after the 6 s wait and the
        // grids keep their rows while the drop-down empties.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(50);
        QVERIFY(m_terminal->silence(1, 6.5));
        QElapsedTimer waited;
        waited.start();
        tabs()->btUpdateClick();
        // While the job runs, Update is disabled and exactly one JobDialog shows.
        QVERIFY(!tabs()->btUpdate->isEnabled());
        QCOMPARE(w().findChildren<JobDialog *>().size(), 1);
        const JobSnapshot silent = finished(tabs()->lastJob(), 15000);
        QCOMPARE(silent.state, JobState::Failed);
        settled();
        // The failure comes only after the wait, checked as at least 5900 ms.
        QVERIFY(waited.elapsed() >= 5900);
        QVERIFY2(ticks > 50, qPrintable(QString::number(ticks)));
        QVERIFY2(silent.error.contains(QStringLiteral("Não existem mídias armazenadas no Terminal Selecionado")),
                 qPrintable(silent.error));
        QTRY_VERIFY(tabs()->btUpdate->isEnabled());
        // The grid keeps its two rows while the media list drop-down empties.
        QCOMPARE(tabs()->grConfMedia760M->entries().size(), 2);
        QCOMPARE(tabs()->grConfMedia760M->mediaList(), QStringList{});
        QTest::qWait(1000); // the terminal answers again
    }

    void theStoredMediaBoxListsAndPlaysAFile()
    {
        // Depends on the terminal from the previous slot, identified again after its silence.
        QVERIFY(m_terminal);
        QVERIFY(m_terminal->waitIdentified(1, 10s));
        // A real 32x32 PNG is stored as "c d.png", so the file played is a valid picture.
        QImage picture(32, 32, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        m_terminal->terminal(1).files().put("INT_MEM\\c d.png", bytesOf(png));
        selectTerminal();
        LocalMediaBox *box = w().findChild<LocalMediaBox *>();
        QVERIFY(box);
        QCOMPARE(box->TextBoxLocalMedia->text(), QStringLiteral("INT_MEM/MORANGO.BMP"));
        // Clicking the text box lists the stored media into a combo of three. Picking index 2
        // writes "INT_MEM\c d.png" into the box and hides the combo.
        box->TextBoxLocalMediaClick();
        QCOMPARE(finished(box->lastJob()).state, JobState::Done);
        settled();
        QCOMPARE(box->cbShowLocalMedia->count(), 3);
        box->cbShowLocalMedia->setCurrentIndex(2);
        emit box->cbShowLocalMedia->activated(2);
        QCOMPARE(box->TextBoxLocalMedia->text(), QStringLiteral("INT_MEM\\c d.png"));
        QVERIFY(box->cbShowLocalMedia->isHidden());
        box->ButtonMediaLocal->click();
        QCOMPARE(finished(box->lastJob()).state, JobState::Done);
        // A name the terminal does not hold makes the play job fail.
        box->TextBoxLocalMedia->setText(QStringLiteral("INT_MEM\\none.png"));
        box->ButtonMediaLocal->click();
        const JobSnapshot absent = finished(box->lastJob());
        QCOMPARE(absent.state, JobState::Failed);
        QVERIFY(absent.error.contains(QStringLiteral("Não foi possível executar mídia!")));
    }

    void resultsOfAnotherTerminalThanTheOneShownAreIgnored()
    {
        // A second model-760 simulator on the same port is listed as the second terminal, with its
        // own all_medias.conf holding only other.jpg.
        kvsim::SimulatorOptions options;
        options.port = m_fixture->port();
        options.model = 760;
        kvsim::Simulator second(options);
        std::string error;
        QVERIFY2(second.start(&error), error.c_str());
        QVERIFY(second.waitAllIdentified(5s));
        second.terminal(1).files().put("CONF_DIR/all_medias.conf", bytesOf("[INT_MEM]\r\nmedia1=other.jpg\r\n"));
        QVERIFY(m_fixture->waitListed(2));
        auto select = [&](int row) {
            w().terminals->ListBoxConec->setCurrentRow(row);
            w().terminals->ListBoxConecClick();
        };
        select(0);
        tabs()->btUpdateClick();
        const qint64 first = tabs()->lastJob();
        // The operator turns to the other terminal before the first one's lists are in.
        select(1);
        tabs()->btDelAtualizarClick();
        // The tabs follow the terminal selected last, id 2. Both jobs finish, but the grids show
        // only the second terminal's media: none of the first terminal's a.jpg, b.avi or c d.png
        // appear.
        QCOMPARE(tabs()->shownTerminal().id, 2);
        QCOMPARE(finished(first).state, JobState::Done);
        QCOMPARE(finished(tabs()->lastJob()).state, JobState::Done);
        settled();
        QCOMPARE(tabs()->grConfMedia760M->entries(), QList<MediaEntry>{});
        QCOMPARE(tabs()->grConfMedia760M->mediaList(), QStringList{"INT_MEM\\other.jpg"});
        QCOMPARE(column(tabs()->grDeleteMedia, 1), QStringList{"INT_MEM\\other.jpg"});
        QVERIFY(tabs()->lbMediaTerminal->text().contains(QStringLiteral("ks740/2")));
        // The second simulator is stopped before it goes out of scope.
        second.stop();
    }

    void productLocalMediaOffersTheStoredKv760MAdverts()
    {
        QVERIFY(QDir(m_fixture->dataDir()).mkpath(QStringLiteral("BD")));
        {
            // aliases.ini maps MediaDB to a QSQLITE database at BD/media.db; reload() makes the
            // engine's data sources read it.
            QFile aliases(m_fixture->path(QStringLiteral("aliases.ini")));
            QVERIFY(aliases.open(QIODevice::WriteOnly));
            aliases.write("[MediaDB]\ndriver=QSQLITE\ndatabase=BD/media.db\n");
        }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("media-test"));
            db.setDatabaseName(m_fixture->path(QStringLiteral("BD/media.db")));
            QVERIFY(db.open());
            QSqlQuery query(db);
            // Only the KV760 adverts are offered, each prefixed by its Location:
            // "INT_MEM\promo.png" and "SDCARD1\clip.avi". The KV740 row a.png is left out.
            for (const char *statement :
                 {"CREATE TABLE adverts (File TEXT, Pause TEXT, Loop TEXT, Model TEXT, Spare TEXT, Location TEXT)",
                  "INSERT INTO adverts VALUES ('promo.png', '1', '1', 'KV760', NULL, 'INT_MEM')",
                  "INSERT INTO adverts VALUES ('a.png', '1', '1', 'KV740', NULL, NULL)",
                  "INSERT INTO adverts VALUES ('clip.avi', '1', '1', 'KV760', NULL, 'SDCARD1')",
                  "CREATE TABLE products (BarCode TEXT PRIMARY KEY, Product TEXT, LocalMidia TEXT)",
                  "INSERT INTO products VALUES ('789', 'Milk', '')"})
                QVERIFY2(query.exec(QString::fromLatin1(statement)), statement);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("media-test"));
        Engine &engine = m_fixture->engine();
        engine.dataSources().reload();
        Settings &settings = engine.settings();
        // The advert table is read through the MediaDB alias as a database table, not a TXT file
        // (ckTxtAdv false).
        settings.Alias = QStringLiteral("MediaDB");
        settings.TbAdv = QStringLiteral("adverts");
        settings.ckHabAdv = true;
        settings.ckTxtAdv = false;

        ProductMediaDelegate delegate(engine, nullptr);
        QCOMPARE(delegate.storedMedia(), (QStringList{"INT_MEM\\promo.png", "SDCARD1\\clip.avi"}));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("media-grid"));
        db.setDatabaseName(m_fixture->path(QStringLiteral("BD/media.db")));
        QVERIFY(db.open());
        {
            QSqlTableModel model(nullptr, db);
            model.setTable(QStringLiteral("products"));
            model.setEditStrategy(QSqlTableModel::OnManualSubmit);
            QVERIFY(model.select());
            QWidget host;
            // Column 1 (Product) gets an editor that is not a combo box; column 2 (LocalMidia)
            // gets the combo CBProdMediaLocal.
            std::unique_ptr<QWidget> plain(delegate.createEditor(&host, {}, model.index(0, 1)));
            QVERIFY(!qobject_cast<QComboBox *>(plain.get()));
            auto *box = qobject_cast<QComboBox *>(delegate.createEditor(&host, {}, model.index(0, 2)));
            QVERIFY(box);
            QCOMPARE(box->objectName(), QStringLiteral("CBProdMediaLocal"));
            box->setCurrentIndex(1);
            // The model uses OnManualSubmit and submitAll is never called, yet the separate query
            // below reads the new value.
            delegate.setModelData(box, &model, model.index(0, 2));
            QSqlQuery stored(QStringLiteral("SELECT LocalMidia FROM products"), db);
            QVERIFY(stored.next());
            QCOMPARE(stored.value(0).toString(), QStringLiteral("SDCARD1\\clip.avi")); // posted at once
        }
        // After close(), the handle is cleared with db = QSqlDatabase(), so removeDatabase finds
        // no live handle to the connection.
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("media-grid"));
    }
};

VARNEL_APP_TEST_MAIN(MediaTabsTest)
#include "MediaTabsTest.moc"
