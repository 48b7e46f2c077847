// The embedded database starts itself: a missing or empty file of the general or product alias
// gets the five tables (named by the settings, the product columns by the field-name map) and the
// seed's rows in one transaction; a database that has a table is never touched.
#include "queries/EmbeddedDatabase.h"
#include "core/Settings.h"
#include "queries/DataSourceRegistry.h"
#include "queries/FieldNameMap.h"
#include "queries/ProductLookup.h"
#include "queries/TxtTable.h"

#include "QueriesTestSupport.h"

#include <QCryptographicHash>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace queriestest;

namespace {

// Each test gets a fresh temporary folder as the application folder, so no database, seed or alias
// file carries over between tests.
class EmbeddedDatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Both aliases are set to the default alias, which the tests expect to live in the file
        // BD/varnel.db.
        m_settings.Alias = m_settings.AliasProd = QLatin1String(DataSourceRegistry::kDefaultAlias);
        m_settings.TbProd = QStringLiteral("products");
        m_settings.TbCard = QStringLiteral("cards");
        m_settings.TbPre = QStringLiteral("preimages");
        m_settings.TbAdv = QStringLiteral("adverts");
        m_settings.TbLog = QStringLiteral("log");
    }

    QString dbFile() const { return m_dir.filePath(QStringLiteral("BD/varnel.db")); }
    QString seedFile() const { return m_dir.filePath(QStringLiteral("BD/varnel.sql")); }

    // Uses a fresh registry over the folder for each call and collects every log line into m_log.
    void create()
    {
        DataSourceRegistry registry(m_dir.path());
        EmbeddedDatabase::createIfEmpty(registry, m_settings, m_dir.path(),
                                        [this](const QString &line) { m_log << line; });
    }

    // name -> column names, and the row count of each table.
    QMap<QString, QStringList> columns(QMap<QString, int> *rows = nullptr)
    {
        QMap<QString, QStringList> result;
        {
            // A separate connection named "check" reads the file. The inner block ends db before
            // removeDatabase, which Qt requires of a connection still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
            db.setDatabaseName(dbFile());
            EXPECT_TRUE(db.open());
            for (const QString &table : db.tables()) {
                const QSqlRecord record = db.record(table);
                for (int i = 0; i < record.count(); ++i)
                    result[table] << record.fieldName(i);
                // The table name is quoted so names with spaces, such as "eventos do dia", can be
                // counted.
                QSqlQuery count(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table), db);
                // With rows null, the counts are skipped and only the column names are gathered.
                if (rows && count.next())
                    (*rows)[table] = count.value(0).toInt();
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
        return result;
    }

    QTemporaryDir m_dir;
    Settings m_settings;
    QStringList m_log;
};

TEST_F(EmbeddedDatabaseTest, TheDemoSeedFillsAFreshDatabaseThatAnswersItsBarcodes)
{
    // Copies the demo seed into the fresh folder, where createIfEmpty looks for it beside the
    // database file.
    writeFile(seedFile(), readFile(QStringLiteral(VARNEL_DEMO_DIR "/BD/varnel.sql")));
    ASSERT_FALSE(QFile::exists(dbFile()));
    create();
    QMap<QString, int> rows;
    const QMap<QString, QStringList> tables = columns(&rows);
    EXPECT_EQ(tables.keys(), (QStringList{"adverts", "cards", "log", "preimages", "products"}));
    EXPECT_EQ(tables["log"], (QStringList{"ID", "Time", "IP", "Function", "Result", "Product"}));
    EXPECT_EQ(tables["cards"], (QStringList{"Code", "Name", "Bonus", "Image", "PreImage"}));
    EXPECT_EQ(tables["products"].size(), 16);
    EXPECT_EQ(rows["products"], 300);
    EXPECT_EQ(rows["cards"], 3);
    EXPECT_EQ(rows["log"], 0);
    // The whole set-up is reported as one log line that gives the row total.
    ASSERT_EQ(m_log.size(), 1);
    EXPECT_TRUE(m_log.first().contains(QLatin1String("307 rows"))) << qPrintable(m_log.first());

    // The answers' lookup finds the demo's products in it.
    DataSourceRegistry registry(m_dir.path());
    TxtTable products{TxtTable::kProductColumns};
    ProductLookup lookup(registry, products, m_dir.path(), {});
    // With AliasTable, the lookup reads products from the alias's table; prepare returns an empty
    // string when it succeeds.
    m_settings.DataBaseProdType = ProductLookup::AliasTable;
    ASSERT_EQ(lookup.prepare(m_settings), QString());
    const ProductLookupResult found = lookup.fullLookup(QStringLiteral("7891000100103"), m_settings);
    EXPECT_EQ(found.outcome, ProductLookupResult::Outcome::Found) << qPrintable(found.error);
    EXPECT_EQ(found.record.description, QStringLiteral("Arroz Tipo 1 5kg"));
    EXPECT_EQ(found.record.price, QStringLiteral("21.90"));
    // Releases the lookup's per-thread resources before the test ends.
    lookup.releaseThreadResources();
}

TEST_F(EmbeddedDatabaseTest, TablesAreNamedByTheSettingsAndTheFieldNameMap)
{
    m_settings.TbProd = QStringLiteral("produtos");
    m_settings.TbLog = QStringLiteral("eventos do dia");
    m_settings.TbCard.clear(); // an empty name takes the default
    FieldNameMap map;
    map.IDBarcode = QStringLiteral("codigo");
    map.IDDesc = QStringLiteral("descricao");
    // The map is written under its own file name in the application folder. The first two product
    // columns take the mapped names, and the unmapped third keeps "Price".
    ASSERT_TRUE(map.write(m_dir.filePath(QLatin1String(FieldNameMap::kFileName))));
    create(); // no seed: the tables alone
    const QMap<QString, QStringList> tables = columns();
    EXPECT_EQ(tables.keys(), (QStringList{"adverts", "cards", "eventos do dia", "preimages", "produtos"}));
    EXPECT_EQ(tables["produtos"].mid(0, 3), (QStringList{"codigo", "descricao", "Price"}));
    ASSERT_EQ(m_log.size(), 1);
}

TEST_F(EmbeddedDatabaseTest, AFailingSeedLeavesTheDatabaseEmptyAndTheNextStartTriesAgain)
{
    // The first statement is valid, but the second targets a table that does not exist. Because
    // all steps share one transaction, even the created tables are rolled back.
    writeFile(seedFile(),
              "INSERT INTO cards VALUES ('1', 'Ana', '10', NULL, NULL);\nINSERT INTO nowhere VALUES (1);\n");
    create();
    EXPECT_TRUE(columns().isEmpty()) << "one transaction: no table without its rows";
    ASSERT_EQ(m_log.size(), 1);
    // The log line must name both the failing table and the seed file.
    EXPECT_TRUE(m_log.first().contains(QLatin1String("nowhere")) && m_log.first().contains(QLatin1String("varnel.sql")))
        << qPrintable(m_log.first());

    m_log.clear();
    // The database is still empty, so the next start sets it up again: five tables and the one
    // card row.
    writeFile(seedFile(), "INSERT INTO cards VALUES ('1', 'Ana', '10', NULL, NULL);\n");
    create();
    QMap<QString, int> rows;
    EXPECT_EQ(columns(&rows).size(), 5);
    EXPECT_EQ(rows["cards"], 1);
}

TEST_F(EmbeddedDatabaseTest, ADatabaseWithATableIsNeverTouched)
{
    writeFile(seedFile(), readFile(QStringLiteral(VARNEL_DEMO_DIR "/BD/varnel.sql")));
    {
        // A connection of the test's own creates a single table in an otherwise empty database
        // file.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("own"));
        db.setDatabaseName(dbFile());
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE mine (x TEXT)")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("own"));
    // Hashing the file bytes before and after shows that createIfEmpty wrote nothing at all.
    const QByteArray before = QCryptographicHash::hash(readFile(dbFile()), QCryptographicHash::Sha256);
    create();
    EXPECT_EQ(QCryptographicHash::hash(readFile(dbFile()), QCryptographicHash::Sha256), before);
    EXPECT_EQ(columns().keys(), QStringList{"mine"});
    EXPECT_TRUE(m_log.isEmpty()) << qPrintable(m_log.join(u'\n'));
}

TEST_F(EmbeddedDatabaseTest, OnlyEmbeddedAliasesAreSetUp)
{
    // Store uses a server driver, and Memory is SQLite held in memory, not in a file. The test
    // expects neither to be set up, so no file and not even the BD folder may appear.
    writeFile(m_dir.filePath(QLatin1String(DataSourceRegistry::kAliasFileName)),
              "[Store]\r\ndriver=QPSQL\r\nhost=127.0.0.1\r\ndatabase=store\r\n[Memory]\r\ndriver=QSQLITE\r\ndatabase=:"
              "memory:\r\n");
    m_settings.Alias = QStringLiteral("Store");
    m_settings.AliasProd = QStringLiteral("Memory");
    create();
    EXPECT_TRUE(m_log.isEmpty()) << qPrintable(m_log.join(u'\n'));
    EXPECT_FALSE(QFile::exists(dbFile()));
    EXPECT_FALSE(QDir(m_dir.filePath(QStringLiteral("BD"))).exists());
}

} // namespace
