// The window and the engine on one embedded SQLite file: the demo installation (its database
// created by the program from the seed), every page opened once, the data grids on the product,
// card, pre-image and advert tables, while kvsim terminals scan. No grid may keep a read open on
// the file, every scan is answered from the product table and leaves its log row.
#include "AppTestMain.h"
#include "WindowFixture.h"

#include "Simulator.h"

#include <QDirIterator>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTableView>

#include "window/LogPage.h"

#include <map>
#include <set>

using namespace std::chrono_literals;

namespace {

const QStringList kPageButtons = {"btOpLog",      "btOpProd",    "btOpAdv",      "btOpPre", "btOpCard",
                                  "btChangeMenu", "btOpMsg",     "btOpImg",      "btOpDef", "btOpGen",
                                  "btOpBDProd",   "btOpBDGeral", "btChangeMenu", "btOpProd"};
constexpr int kTerminals = 2;
constexpr int kScansEach = 6;
constexpr auto kScanInterval = 900ms;

// A connection of the test's own to the demo file, closed with the object.
class File
{
public:
    explicit File(const QString &path) : m_name(QStringLiteral("test:") + path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }
    ~File() { QSqlDatabase::removeDatabase(m_name); }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name); }

    QList<QStringList> rows(const QString &statement) const
    {
        QList<QStringList> result;
        QSqlQuery query(db());
        if (!query.exec(statement))
            qWarning("%s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
        while (query.next()) {
            QStringList row;
            for (int i = 0; i < query.record().count(); ++i)
                row << query.value(i).toString();
            result << row;
        }
        return result;
    }

private:
    QString m_name;
};

} // namespace

class SharedDatabaseTest : public QObject
{
    Q_OBJECT

private slots:
    void windowGridsAndScansShareTheDemoDatabase()
    {
        WindowFixture fixture;
        QDirIterator files(QStringLiteral(VARNEL_DEMO_DIR), QDir::Files, QDirIterator::Subdirectories);
        const QDir demo(QStringLiteral(VARNEL_DEMO_DIR));
        while (files.hasNext()) {
            const QString source = files.next();
            const QString target = fixture.path(demo.relativeFilePath(source));
            QDir().mkpath(QFileInfo(target).absolutePath());
            QFile::remove(target);
            QVERIFY(QFile::copy(source, target));
        }
        QVERIFY(!QFile::exists(fixture.path(QStringLiteral("BD/varnel.db"))));
        // Answers end with their texts (no advert image 2.2 s later), so the scans are answered quickly.
        QFile ini(fixture.path(QStringLiteral("BD.ini")));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray settings = ini.readAll();
        ini.close();
        QVERIFY(settings.contains("NotAdv740=0"));
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(QByteArray(settings).replace("NotAdv740=0", "NotAdv740=1"));
        ini.close();

        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        TfrmVarnel &w = fixture.window();
        for (const QString &name : kPageButtons) {
            auto *button = w.findChild<QPushButton *>(name);
            QVERIFY2(button, qPrintable(name));
            if (!button->isHidden())
                button->click();
            QCoreApplication::processEvents();
        }
        const File file(fixture.path(QStringLiteral("BD/varnel.db")));
        const QList<QStringList> products = file.rows(
            QStringLiteral("SELECT BarCode, Product FROM products ORDER BY BarCode"));
        QCOMPARE(products.size(), 300);
        QVERIFY(w.strip->gbProd->grProd->model());
        QCOMPARE(w.strip->gbProd->grProd->model()->rowCount(), 300); // every row read, none left for later

        // A read left open by any connection keeps a checkpoint from copying what was written after
        // it began.
        QCOMPARE(file.rows(QStringLiteral("PRAGMA journal_mode")).value(0).value(0), QStringLiteral("wal"));
        auto isReadOpen = [&file] {
            file.rows(QStringLiteral("CREATE TABLE scratch (x)"));
            file.rows(QStringLiteral("DROP TABLE scratch"));
            return file.rows(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")).value(0).value(0) != QLatin1String("0");
        };
        QVERIFY(!isReadOpen());

        std::string startError;
        const std::unique_ptr<kvsim::Simulator> started =
            testsupport::startKvsim(fixture.port(), 740, kTerminals, &startError);
        QVERIFY2(started, startError.c_str());
        kvsim::Simulator &terminals = *started;

        std::map<QString, QString> descriptions;
        for (const QStringList &row : products)
            descriptions[row[0]] = row[1];
        std::multiset<QString> scanned;
        for (int i = 0; i < kScansEach; ++i) {
            for (int terminal = 1; terminal <= kTerminals; ++terminal) {
                const QString barcode = products[(i * kTerminals + terminal) * 7 % products.size()][0];
                scanned.insert(barcode);
                terminals.scan(terminal, barcode.toStdString() + "\r\n");
            }
            // The operator works on the product grid meanwhile: it reads the table again.
            if (i == kScansEach / 2)
                w.findChild<QPushButton *>(QStringLiteral("btOpProd"))->click();
            QTest::qWait(std::chrono::milliseconds(kScanInterval).count());
        }

        const QString logged = QStringLiteral("SELECT Result, Product FROM log WHERE Function = 'Bar Code Read'");
        QTRY_COMPARE_WITH_TIMEOUT(file.rows(logged).size(), kTerminals * kScansEach, 15000);
        std::multiset<QString> rows;
        for (const QStringList &row : file.rows(logged)) {
            rows.insert(row[0]);
            QCOMPARE(row[1], descriptions[row[0]]); // the description the product table holds
        }
        QCOMPARE(rows, scanned);

        // Each terminal showed the description of every product it scanned.
        std::multiset<QString> shown;
        for (const kvsim::PacketEvent &event : terminals.events().events())
            if (event.command == 35 && event.fields.contains(QStringLiteral("text")))
                for (const auto &[barcode, description] : descriptions)
                    if (event.fields.value(QStringLiteral("text")).toString() == description)
                        shown.insert(barcode);
        for (const QString &barcode : scanned)
            QVERIFY2(shown.count(barcode) > 0, qPrintable(barcode));
        QTest::qWait(600); // the memo's drain
        const QString memo = w.strip->gbLog->lines().join(QLatin1Char('\n'));
        QVERIFY2(!memo.contains(QLatin1String("Log row")) && !memo.contains(QLatin1String("locked")), qPrintable(memo));
        QVERIFY(!isReadOpen());
    }
};

VARNEL_APP_TEST_MAIN(SharedDatabaseTest)
#include "SharedDatabaseTest.moc"
