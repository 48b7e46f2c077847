// The table pages: a TXT table loaded into its string grid, edited and saved back byte for byte;
// Add and Delete on TXT grids; a data grid editing an SQLite product table; image choice.
#include "AppTestMain.h"
#include "WindowFixture.h"
#include "core/Windows1252.h"
#include "queries/TxtTable.h"
#include "window/TablePages.h"

#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>

namespace {

// Full rows (every column) with what a product file holds in practice: leading zeros, accents,
// empty cells, a comma price.
const QString kPriceTable = QStringLiteral(
    "0001234567890|Açúcar Cristal 1kg|4,99|10|10|RED|100|150|BLACK|WHITE|||acucar.png|\n"
    "7891000100103|Arroz Tipo 1 5kg|21.90|10|60|BLUE|10|170|BLACK|WHITE|2|arroz.png||\n"
    "7891000053508|Café Torrado 500g|14.75|10|60|RED|10|170|BLACK|TRANSP|||cafe.jpg|\n");

// Reads the whole file as raw bytes so comparisons are byte-exact. A file that cannot be opened
// yields the text "<unreadable>", which differs from every expected content here, so the
// comparison fails instead of passing on empty output.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Builds the bytes a saved table is expected to have: each LF becomes CRLF and the text goes
// through Windows1252::encode, so accented names such as "Açúcar" are compared in that encoding.
// For example "a|\n" becomes "a|\r\n".
QByteArray crlf(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return Windows1252::encode(text);
}

} // namespace

class GridsTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row names the page button to click, the table file written before start, its content,
    // the cell to change and the new value. The rows cover the product, card, pre-image and KV740
    // advert tables.
    void txtTableRoundTripsApartFromTheEdit_data()
    {
        QTest::addColumn<QString>("page"); // page button
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("value");
        // Row 1, column 2 is the price "21.90" of the rice line, which becomes "19.90".
        QTest::newRow("products") << "btOpProd"
                                  << "BD/pricetab.txt" << kPriceTable << 1 << 2 << "19.90";
        // The second card line has empty trailing cells ("0|||"), so the round trip must keep them
        // while row 1, column 1 changes from "João" to "João Ávila".
        QTest::newRow("cards") << "btOpCard"
                               << "BD/cardtab.txt"
                               << QStringLiteral("00042|Maria José|10|1|cliente.png|\n00043|João|0|||\n") << 1 << 1
                               << "João Ávila";
        QTest::newRow("pre-images") << "btOpPre"
                                    << "BD/preimagetab.txt" << QStringLiteral("1|oferta.bmp|\n2|natal.bmp|\n") << 0 << 1
                                    << "páscoa.bmp";
        QTest::newRow("KV740 adverts") << "btOpAdv"
                                       << "BD/adv740tab.txt"
                                       << QStringLiteral("promo1.bmp|5|3|KV740|\npromo2.bmp|5|3|KV740|\n") << 1 << 1
                                       << "8";
    }

    void txtTableRoundTripsApartFromTheEdit()
    {
        QFETCH(QString, page);
        QFETCH(QString, file);
        QFETCH(QString, content);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, value);
        // Card, pre-image and advert tables are each enabled and read from TXT files (ckHab* and
        // ckTxt* set to 1). DataBaseProdType=1 is the product setting the other TXT product tests
        // here also use.
        WindowFixture fixture({QStringLiteral("[ODBC]\nDataBaseProdType=1\nTbCard=cards\nckHabCard=1\nckTxtCard="
                                              "1\nTbPre=pre\nckHabPre=1\nckTxtPre=1\n"
                                              "TbAdv=adverts\nckHabAdv=1\nckTxtAdv=1\n"),
                               {}});
        // The table file exists before start, so it is already there when the window opens the
        // page.
        writeTextFile(fixture.path(file), content);
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        TfrmVarnel &w = fixture.window();
        w.findChild<QPushButton *>(page)->click();
        // Save must be visible once a table page is open.
        QVERIFY(!w.strip->btSave->isHidden());

        // Only the grid of the page just opened should qualify. The loop keeps the last view that
        // is visible within the current page and has a model, so a grid of a hidden page is never
        // picked.
        QTableView *grid = nullptr;
        for (QTableView *view :
             {w.strip->gbProd->sgProd, w.strip->gbCard->sgCard, w.strip->gbPre->sgPre, w.strip->gbAdv->sgAdv740})
            if (view->isVisibleTo(w.strip->currentPage()) && view->model())
                grid = view;
        QVERIFY(grid);
        // The model must report a non-empty title for column 0.
        QVERIFY(!grid->model()->headerData(0, Qt::Horizontal).toString().isEmpty());
        // The edit goes through the model, the way a typed cell reaches it.
        QVERIFY(grid->model()->setData(grid->model()->index(row, column), value));
        w.strip->btSave->click();

        QStringList lines = content.split(QLatin1Char('\n'));
        QStringList fields = lines[row].split(QLatin1Char('|'));
        fields[column] = value;
        lines[row] = fields.join(QLatin1Char('|'));
        // The whole file is compared, not just the edited line.
        QCOMPARE(fileBytes(fixture.path(file)), crlf(lines.join(QLatin1Char('\n'))));
    }

    void addAndDeleteOnTxtGrids()
    {
        // PosXProd=12 and CorBG=TRANSP under [CONFPROD] show up in a row added by Add. They land
        // in columns 3 and 9 of that row, as checked below.
        WindowFixture fixture(
            {QStringLiteral("[ODBC]\nDataBaseProdType=1\n[CONFPROD]\nPosXProd=12\nCorBG=TRANSP\n"), {}});
        // The product file is empty, yet the opened page reports one data row: the blank row
        // checked next.
        writeTextFile(fixture.path(QStringLiteral("BD/pricetab.txt")), QString());
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        TfrmVarnel &w = fixture.window();
        TxtTable &table = fixture.engine().productTable();
        w.strip->btOpProdClick();
        QCOMPARE(table.dataRowCount(), 1);

        w.strip->btAdd->click(); // an empty table's blank row is used
        QCOMPARE(table.dataRowCount(), 1);
        // Columns 3 to 9 of the used row hold the defaults: 12 from PosXProd, TRANSP from CorBG,
        // and for the rest the values the test expects when the settings give none.
        QCOMPARE(table.rowCells(0).mid(3, 7), (QStringList{"12", "10", "RED", "100", "150", "BLACK", "TRANSP"}));
        // Once row 0 has a barcode it is no longer blank. The next Add then appends row 1 and
        // moves the grid's current index onto it.
        table.setData(table.index(0, 0), QStringLiteral("111"));
        w.strip->btAdd->click();
        QCOMPARE(table.dataRowCount(), 2);
        QCOMPARE(w.strip->gbProd->sgProd->currentIndex().row(), 1);
        table.setData(table.index(1, 0), QStringLiteral("222"));

        // Deleting row 0 ("111") leaves "222" as row 0, and the saved file must start with that
        // barcode.
        w.strip->gbProd->sgProd->setCurrentIndex(table.index(0, 0));
        w.strip->btDel->click(); // confirmed; the file is written at once
        QCOMPARE(table.dataRowCount(), 1);
        QCOMPARE(table.rowCells(0).first(), QStringLiteral("222"));
        QVERIFY(fileBytes(fixture.path(QStringLiteral("BD/pricetab.txt"))).startsWith("222|"));

        w.strip->btDel->click(); // the only row is cleared, an empty line written
        QCOMPARE(table.dataRowCount(), 1);
        // All cells joined give an empty string, so the single remaining row is blank rather than
        // removed.
        QVERIFY(table.rowCells(0).join(QString()).isEmpty());
    }

    // Column 8 of row 0 in kPriceTable is "BLACK". Editing that cell opens a combo box named
    // cbColor, preset to the cell's value, and activating "GREEN" writes GREEN back into the
    // model.
    void colourCellsOfferTheColourNames()
    {
        WindowFixture fixture({QStringLiteral("[ODBC]\nDataBaseProdType=1\n"), {}});
        writeTextFile(fixture.path(QStringLiteral("BD/pricetab.txt")), kPriceTable);
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        TfrmVarnel &w = fixture.window();
        w.strip->btOpProdClick();
        const QModelIndex priceColour = w.strip->gbProd->sgProd->model()->index(0, 8);
        w.strip->gbProd->sgProd->setCurrentIndex(priceColour);
        w.strip->gbProd->sgProd->edit(priceColour);
        auto *cbColor = w.strip->gbProd->sgProd->findChild<QComboBox *>(QStringLiteral("cbColor"));
        QVERIFY(cbColor);
        QCOMPARE(cbColor->currentText(), QStringLiteral("BLACK"));
        cbColor->setCurrentText(QStringLiteral("GREEN"));
        // activated is emitted by hand because QComboBox only emits it on user interaction, and
        // setCurrentText alone does not trigger it.
        emit cbColor->activated(cbColor->currentIndex());
        QCOMPARE(priceColour.data().toString(), QStringLiteral("GREEN"));
    }

    // DataBaseProdType=0 with AliasProd and TbProd makes the product page use the data grid over
    // the SQLite products table built below.
    void dataGridEditsAnSqliteTable()
    {
        WindowFixture fixture(
            {QStringLiteral("[ODBC]\nDataBaseProdType=0\nAliasProd=VarnelDB\nTbProd=products\n"), {}});
        {
            // The setup connection lives in its own scope, so the handle and the query are
            // destroyed before removeDatabase. Qt warns when a connection is removed while still
            // in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("setup"));
            db.setDatabaseName(fixture.path(QStringLiteral("BD/varnel.db")));
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("CREATE TABLE products (barcode TEXT, description TEXT, price TEXT, "
                                              "descx TEXT, descy TEXT, desccolor TEXT,"
                                              " pricex TEXT, pricey TEXT, pricecolor TEXT, font TEXT, fontsize "
                                              "INTEGER, bg TEXT, image1 TEXT, image2 TEXT,"
                                              " preimage TEXT, media TEXT)")));
            QVERIFY(query.exec(QStringLiteral(
                "INSERT INTO products (barcode, description, price) VALUES ('0001', 'Feijão', '8.50')")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("setup"));
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        TfrmVarnel &w = fixture.window();
        w.strip->btOpProdClick();
        // With the database source, the data grid grProd shows and the string grid sgProd stays
        // hidden.
        QVERIFY(!w.strip->gbProd->grProd->isHidden());
        QVERIFY(w.strip->gbProd->sgProd->isHidden());
        QSqlTableModel *model = w.strip->tables().productModel();
        QVERIFY(model);
        QCOMPARE(model->rowCount(), 1);

        w.strip->gbProd->grProd->setCurrentIndex(model->index(0, 1));
        QTest::keyClick(w.strip->gbProd->grProd, Qt::Key_Delete); // clears the selected field
        // The cleared description is NULL, not an empty string, and it is still NULL in the
        // database after Save (query.value(3) below).
        QVERIFY(model->data(model->index(0, 1)).isNull());
        w.strip->gbProd->grProd->setCurrentIndex(model->index(0, 2));
        // Save commits both row 0 changes: the NULL description and the new price "7.99".
        model->setData(model->index(0, 2), QStringLiteral("7.99"));
        w.strip->btSave->click();
        w.strip->btAdd->click(); // a new record with the default formatting
        QCOMPARE(model->rowCount(), 2);
        // In the new record, column 5 (desccolor) defaults to "BLUE" and column 10 (fontsize) to
        // 30.
        QCOMPARE(model->data(model->index(1, 5)).toString(), QStringLiteral("BLUE"));
        QCOMPARE(model->data(model->index(1, 10)).toInt(), 30);
        w.strip->btSave->click(); // no barcode yet: refused
        // The refusal is reported with the language table's nullvar message.
        QCOMPARE(fixture.messages().last(), fixture.engine().language().message(LanguageTable::MessageSlot::nullvar));
        model->setData(model->index(1, 0), QStringLiteral("0002"));
        w.strip->btSave->click();

        // A separate "check" connection reads the database back, so the assertions see what was
        // committed rather than the model's cached rows. Ordering by barcode puts "0001" first and
        // the new "0002" second.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(fixture.path(QStringLiteral("BD/varnel.db")));
        QVERIFY(db.open());
        QSqlQuery query(QStringLiteral("SELECT barcode, price, desccolor, description FROM products ORDER BY barcode"),
                        db);
        QVERIFY(query.next());
        QCOMPARE(query.value(1).toString(), QStringLiteral("7.99"));
        QVERIFY(query.value(3).isNull());
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("0002"));
        QCOMPARE(query.value(2).toString(), QStringLiteral("BLUE"));
        // finish() releases the statement before the connection is closed.
        query.finish();
        db.close();
    }

    // The product data grid follows the engine's product refresh: its 9-minute timer for an alias
    // table, opening the page for a custom SELECT. A row added behind the program's back shows.
    void productViewFollowsTheEnginesRefresh_data()
    {
        QTest::addColumn<QString>("bdIni");
        QTest::addColumn<bool>("byOpeningThePage");
        QTest::newRow("alias table, refresh timer")
            << "[ODBC]\nDataBaseProdType=0\nAliasProd=VarnelDB\nTbProd=products\n"
            << false;
        // With DataBaseProdType=2, the SELECT key is the statement whose rows the grid shows.
        QTest::newRow("custom SELECT, page opened")
            << "[ODBC]\nDataBaseProdType=2\nAliasProd=VarnelDB\nSELECT=SELECT barcode, description FROM products\n"
            << true;
    }

    void productViewFollowsTheEnginesRefresh()
    {
        QFETCH(QString, bdIni);
        QFETCH(bool, byOpeningThePage);
        WindowFixture fixture({bdIni, {}});
        const QString database = fixture.path(QStringLiteral("BD/varnel.db"));
        // Each statement runs on a short-lived "setup" connection that is removed again. This lets
        // the later insert reach the file while the engine keeps its own connection. A QVERIFY
        // inside the lambda returns only from the lambda, so a failure is recorded but the test
        // goes on.
        auto insert = [&](const char *statement) {
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("setup"));
                db.setDatabaseName(database);
                QVERIFY(db.open());
                QVERIFY(QSqlQuery(db).exec(QString::fromLatin1(statement)));
            }
            QSqlDatabase::removeDatabase(QStringLiteral("setup"));
        };
        insert("CREATE TABLE products (barcode TEXT, description TEXT, price TEXT)");
        insert("INSERT INTO products VALUES ('0001', 'Feijão', '8.50')");
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        TfrmVarnel &w = fixture.window();
        QTableView *grid = w.strip->gbProd->grProd;
        QVERIFY(grid->model());
        // The grid already holds the one row present at start, before any page was opened.
        QCOMPARE(grid->model()->rowCount(), 1);

        // This row is added behind the engine's back; only the refresh below can make it appear.
        insert("INSERT INTO products VALUES ('0002', 'Arroz', '21.90')");
        if (byOpeningThePage) {
            w.strip->btOpProdClick();
            QVERIFY2(w.strip->btAdd->isHidden(), "a statement's rows take no table buttons");
        } else {
            // The refresh is called directly instead of waiting out the timer.
            fixture.engine().refreshProducts();
        }
        // grid->model() is read again after the refresh, so the count comes from whatever model
        // the grid holds now.
        QVERIFY(grid->model());
        QCOMPARE(grid->model()->rowCount(), 2);
    }

    void aMillionRowTableIsShownThroughTheModel()
    {
        // Each row has barcode 1000000+row, description "P<row>", price 9.99, empty remaining
        // cells and CRLF endings. The last row is therefore "1999999|P999999|9.99|...".
        constexpr int kRows = 1000000;
        WindowFixture fixture({QStringLiteral("[ODBC]\nDataBaseProdType=1\n"), {}});
        {
            QFile file(fixture.path(QStringLiteral("BD/pricetab.txt")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray bytes;
            for (int row = 0; row < kRows; ++row)
                bytes += QByteArray::number(1000000 + row) + "|P" + QByteArray::number(row) + "|9.99|||||||||||\r\n";
            file.write(bytes);
        }
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        TfrmVarnel &w = fixture.window();
        w.strip->btOpProdClick();
        // The grid shows the engine's table itself: no cell is copied into the window.
        QCOMPARE(w.strip->gbProd->sgProd->model(), static_cast<QAbstractItemModel *>(&fixture.engine().productTable()));
        QCOMPARE(w.strip->gbProd->sgProd->model()->rowCount(), kRows);
        // A Fixed vertical header gives every row the same height, so the view does not measure
        // rows one by one over a million of them.
        QCOMPARE(w.strip->gbProd->sgProd->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
        // Reading the last row through the model shows the whole file was parsed: row 999999 has
        // description "P999999".
        QCOMPARE(w.strip->gbProd->sgProd->model()->index(kRows - 1, 1).data().toString(),
                 QStringLiteral("P%1").arg(kRows - 1));
    }

    // The card row starts with an empty image column (4). chooseImageFile is replaced by a lambda
    // returning the fixture's Images/cliente.png, so no file dialog opens. After Load, column 4
    // holds just the file name "cliente.png", not the full path.
    void chosenImageGoesIntoTheImageCell()
    {
        WindowFixture fixture({QStringLiteral("[ODBC]\nTbCard=cards\nckHabCard=1\nckTxtCard=1\n"), {}});
        writeTextFile(fixture.path(QStringLiteral("BD/cardtab.txt")), QStringLiteral("00042|Maria|10|1||\n"));
        QDir(fixture.dataDir()).mkpath(QStringLiteral("Images"));
        writeTextFile(fixture.path(QStringLiteral("Images/cliente.png")), QStringLiteral("not really a picture"));
        QString error;
        QVERIFY2(fixture.start(&error,
                               [&](TfrmVarnel::Options &options) {
                                   options.chooseImageFile = [&] {
                                       return fixture.path(QStringLiteral("Images/cliente.png"));
                                   };
                               }),
                 qPrintable(error));
        TfrmVarnel &w = fixture.window();
        w.strip->btOpCardClick();
        // The current cell is column 1, yet the image still lands in column 4.
        w.strip->gbCard->sgCard->setCurrentIndex(fixture.engine().cardTable().index(0, 1));
        w.strip->btLoad->click();
        QCOMPARE(fixture.engine().cardTable().rowCells(0).value(4), QStringLiteral("cliente.png"));
        w.strip->btDel->click(); // cards are not deleted from the window
        QCOMPARE(fixture.engine().cardTable().dataRowCount(), 1);
    }
};

VARNEL_APP_TEST_MAIN(GridsTest)
#include "GridsTest.moc"
