// The product lookup contract on every kind of source, against the same product rows: the TXT
// table, an SQLite table, PostgreSQL through the Qt driver and through unixODBC, a custom SELECT and
// stored routines.
#include "core/Windows1252.h"
#include "queries/DataSourceRegistry.h"
#include "queries/ProductLookup.h"
#include "queries/TxtTable.h"

#include "QueriesTestSupport.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace queriestest;

namespace {

// The order of these values matters in two places: isPostgres treats every value from PgTable
// onward as PostgreSQL (the ODBC sources reach the same server), and nameOf indexes its names by
// the enum's integer value.
enum class Source {
    Txt,
    SqliteTable,
    SqliteCustom,
    PgTable,
    PgCustom,
    OdbcTable,
    PgFunction,
    PgProcedure,
    OdbcFunction
};

// One product row, written both to the TXT file (writeTxt) and to the database table
// (fillDatabase), so every source holds the same data.
struct Product
{
    const char *barcode;
    const char *description; // null: a NULL column
    const char *price;
    const char *layout; // the 13 cells of the TXT row after the price, "|"-separated
};

// Columns 3-15 of the database row in table order: XProd, YProd, ColorProd, XPrice, YPrice,
// ColorPrice, Font, FontSize, Background, Image1, Image2, PreImg, LocalMidia.
const char kProductColumns[] = "BarCode varchar(300), Product varchar(100), Price varchar(20), XProd integer, YProd "
                               "integer, ColorProd varchar(20), "
                               "XPrice integer, YPrice integer, ColorPrice varchar(20), Font varchar(40), FontSize "
                               "integer, Background varchar(20), "
                               "Image1 varchar(100), Image2 varchar(100), PreImg varchar(10), LocalMidia varchar(100)";

// The only row that fillDatabase gives layout values; fillDatabase matches it by the same literal
// barcode.
const QString kFound = QStringLiteral("7891000100103");
// A barcode with leading zeros, which the lookups must find as it stands.
const QString kLeadingZeros = QStringLiteral("0000000000017"); // no layout columns at all
// The row whose description is NULL in the databases and an empty cell in the TXT file.
const QString kNullDescription = QStringLiteral("7890000000002");

// These three sources are prepared from the stored-procedure definition file, and their routines
// return only the description and the price.
bool isProcedure(Source source)
{
    return source == Source::PgFunction || source == Source::PgProcedure || source == Source::OdbcFunction;
}
// Relies on the enum order: PgTable and every value after it, the ODBC sources included, need the
// PostgreSQL server.
bool isPostgres(Source source) { return source >= Source::PgTable; }
bool isTxt(Source source) { return source == Source::Txt; }

// Gives each instantiation a readable test name; the array must list the names in the enum's order
// because it is indexed by the cast parameter.
std::string nameOf(const ::testing::TestParamInfo<Source> &info)
{
    static const char *names[] = {"Txt",       "SqliteTable", "SqliteCustom", "PgTable",     "PgCustom",
                                  "OdbcTable", "PgFunction",  "PgProcedure",  "OdbcFunction"};
    return names[static_cast<int>(info.param)];
}

// Each parameter gets a fresh temporary directory, an aliases file, data in its source, and a
// ProductLookup whose prepare is checked before the test body runs.
class ProductSourceTest : public ::testing::TestWithParam<Source>
{
protected:
    // The order is fixed: the aliases file must exist before the registry is built on that
    // directory, the data must exist before prepare, and the snapshot is taken last so that it
    // reflects the state prepare left.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const Source source = GetParam();
        // TbProd below uses the same suffix with a capital first letter, so the lookup can only
        // reach this table through the database's case folding.
        m_table = QStringLiteral("products_") + uniqueSuffix();
        if (isPostgres(source)) {
            // pgServer fills m_pg and explains in why when no server can be reached; m_pg stays
            // empty for the TXT and SQLite sources.
            std::string why;
            ASSERT_TRUE(pgServer(&m_pg, &why)) << why;
        }
        // LocalDB's relative path BD/products.db is the file fillDatabase creates under this
        // directory; the PgDB values come from m_pg, which is still empty here for the
        // non-PostgreSQL sources.
        writeFile(m_dir.filePath(QStringLiteral("aliases.ini")),
                  "[LocalDB]\r\ndriver=QSQLITE\r\ndatabase=BD/products.db\r\n"
                  "[PgDB]\r\ndriver=QPSQL\r\nhost="
                      + m_pg.host.toUtf8() + "\r\nport=" + m_pg.port.toUtf8() + "\r\ndatabase=" + m_pg.database.toUtf8()
                      + "\r\n");
        // The lookup takes the registry, the TXT table that writeTxt later loads, the directory,
        // and a sink that appends each log line to m_log.
        m_registry = std::make_unique<DataSourceRegistry>(m_dir.path());
        m_lookup = std::make_unique<ProductLookup>(*m_registry, m_products, m_dir.path(),
                                                   [this](const QString &line) { m_log << line; });

        switch (source) {
        case Source::Txt: writeTxt(); break;
        case Source::SqliteTable:
        case Source::SqliteCustom: fillDatabase(QStringLiteral("QSQLITE")); break;
        default: fillDatabase(QStringLiteral("QPSQL")); break;
        }

        // SQLite sources use LocalDB, the ODBC sources use VarnelPgOdbc, and every other source,
        // including TXT, uses PgDB; credentials are set only when a PostgreSQL server was found.
        m_settings.AliasProd = source == Source::SqliteTable || source == Source::SqliteCustom
                                   ? QStringLiteral("LocalDB")
                               : source == Source::OdbcTable || source == Source::OdbcFunction
                                   ? QStringLiteral("VarnelPgOdbc")
                                   : QStringLiteral("PgDB");
        if (isPostgres(source)) {
            m_settings.UserProd = m_pg.user;
            m_settings.PasswordProd = m_pg.password;
        }
        // Mixed case on purpose: the lookup finds the table the database folded to lower case.
        m_settings.TbProd = QStringLiteral("Products_") + uniqueSuffix();
        // A statement with its own WHERE, ORDER BY and LIMIT still takes the barcode condition.
        m_settings.SELECT =
            QStringLiteral("SELECT * FROM %1 WHERE Price IS NOT NULL ORDER BY BarCode LIMIT 1000;").arg(m_table);
        // Each source maps to one lookup kind: the two custom sources share CustomSelect, the
        // three routines share StoredProcedure, and the remaining table sources use AliasTable.
        switch (source) {
        case Source::Txt: m_settings.DataBaseProdType = ProductLookup::TxtFile; break;
        case Source::SqliteCustom:
        case Source::PgCustom: m_settings.DataBaseProdType = ProductLookup::CustomSelect; break;
        case Source::PgFunction:
        case Source::PgProcedure:
        case Source::OdbcFunction: m_settings.DataBaseProdType = ProductLookup::StoredProcedure; break;
        default: m_settings.DataBaseProdType = ProductLookup::AliasTable; break;
        }
        // PgProcedure gets a PROC_ definition with IO outputs to match the INOUT parameters of
        // CREATE PROCEDURE; both function sources get Func_ with O outputs; the mixed-case names
        // again depend on PostgreSQL folding them to func_ and proc_.
        if (isProcedure(source))
            writeProcedureFile(source == Source::PgProcedure);
        // An empty string means prepare reported no error; EXPECT rather than ASSERT lets the test
        // body still run and show what the lookup does.
        EXPECT_EQ(m_lookup->prepare(m_settings), QString());
        m_before = snapshot();
    }

    // The lookup's per-thread resources are released first; then the routines and the table are
    // dropped through the admin connection that fillDatabase opened.
    void TearDown() override
    {
        if (m_lookup)
            m_lookup->releaseThreadResources();
        // Only PostgreSQL objects are dropped; the SQLite file and the TXT file disappear with the
        // temporary directory.
        if (isPostgres(GetParam()) && QSqlDatabase::contains(adminName())) {
            {
                QSqlQuery drop(QSqlDatabase::database(adminName()));
                drop.exec(QStringLiteral("DROP PROCEDURE IF EXISTS proc_%1").arg(uniqueSuffix()));
                drop.exec(QStringLiteral("DROP FUNCTION IF EXISTS func_%1").arg(uniqueSuffix()));
                drop.exec(QStringLiteral("DROP TABLE IF EXISTS ") + m_table);
            }
            QSqlDatabase::database(adminName()).close();
        }
        // This also runs for the TXT source, where no connection of that name was ever added.
        QSqlDatabase::removeDatabase(adminName());
    }

    // One connection name shared by fillDatabase, exec, snapshot and TearDown.
    static QString adminName() { return QStringLiteral("setup"); }

    QSqlDatabase admin() { return QSqlDatabase::database(adminName()); }

    // An ASSERT failure here only returns from exec, not from the caller; the failing statement
    // and the driver's error are printed.
    void exec(const QString &sql)
    {
        QSqlQuery query(admin());
        ASSERT_TRUE(query.exec(sql)) << qPrintable(sql) << ": " << qPrintable(query.lastError().text());
    }

    // Three rows in the order of kFound, kLeadingZeros and kNullDescription; the null description
    // becomes a NULL column in the databases and an empty cell in the TXT file.
    static QList<Product> rows()
    {
        return {
            {"7891000100103", "Arroz Tipo 1 5kg", "21.90", "20|60|RED|30|160|GREEN|WHITE|3|arroz.png|promo.png|"},
            {"0000000000017", "Café Pilão 500g", "9.99", "||||||||||"},
            {"7890000000002", nullptr, "3.50", "||||||||||"},
        };
    }

    // Each line is barcode|description|price|layout ending in CRLF; the description is encoded to
    // Windows-1252, so the accented characters of the second row are single bytes, as the file's
    // reader needs for them to survive.
    void writeTxt()
    {
        QByteArray bytes;
        for (const Product &row : rows())
            bytes += QByteArray(row.barcode) + '|'
                     + Windows1252::encode(QString::fromUtf8(row.description ? row.description : "")) + '|' + row.price
                     + '|' + row.layout + "\r\n";
        writeFile(m_dir.filePath(QLatin1String(TxtTable::kProductFile)), bytes);
        // Loads into the same m_products object that SetUp handed to the lookup before this call;
        // anything but Loaded stops SetUp with the loader's error.
        QString error;
        ASSERT_EQ(m_products.load(m_dir.filePath(QLatin1String(TxtTable::kProductFile)), &error),
                  TxtTable::LoadStatus::Loaded)
            << qPrintable(error);
    }

    // Opens the admin connection, rebuilds the table from kProductColumns and inserts every row
    // through one prepared statement with 16 placeholders, one for each column in table order.
    void fillDatabase(const QString &driver)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, adminName());
        // The SQLite file is BD/products.db, the path the LocalDB alias names; the BD directory
        // must exist before the driver can create it.
        if (driver == QLatin1String("QSQLITE")) {
            QDir(m_dir.path()).mkpath(QStringLiteral("BD"));
            db.setDatabaseName(m_dir.filePath(QStringLiteral("BD/products.db")));
        } else {
            db.setHostName(m_pg.host);
            db.setPort(m_pg.port.toInt());
            db.setDatabaseName(m_pg.database);
            db.setUserName(m_pg.user);
            db.setPassword(m_pg.password);
        }
        ASSERT_TRUE(db.open()) << qPrintable(db.lastError().text());
        exec(QStringLiteral("DROP TABLE IF EXISTS ") + m_table);
        exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(m_table, QLatin1String(kProductColumns)));
        QSqlQuery insert(db);
        insert.prepare(
            QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(m_table));
        for (const Product &row : rows()) {
            // Only the kFound row gets layout values; the other rows bind typed null QVariants,
            // which the driver stores as NULL in integer or text columns.
            const bool hasLayout = QByteArray(row.barcode) == "7891000100103";
            // The sixteen values follow kProductColumns: barcode, product, price, then the
            // thirteen layout columns from XProd to LocalMidia.
            const QVariantList values{
                QString::fromLatin1(row.barcode),
                row.description ? QVariant(QString::fromUtf8(row.description))
                                : QVariant(QMetaType(QMetaType::QString)),
                QString::fromLatin1(row.price),
                hasLayout ? QVariant(20) : QVariant(QMetaType(QMetaType::Int)),
                hasLayout ? QVariant(60) : QVariant(QMetaType(QMetaType::Int)),
                hasLayout ? QVariant(QStringLiteral("RED")) : QVariant(QMetaType(QMetaType::QString)),
                hasLayout ? QVariant(30) : QVariant(QMetaType(QMetaType::Int)),
                hasLayout ? QVariant(160) : QVariant(QMetaType(QMetaType::Int)),
                hasLayout ? QVariant(QStringLiteral("GREEN")) : QVariant(QMetaType(QMetaType::QString)),
                hasLayout ? QVariant(QStringLiteral("swz721m.ttf")) : QVariant(QMetaType(QMetaType::QString)),
                hasLayout ? QVariant(28) : QVariant(QMetaType(QMetaType::Int)),
                hasLayout ? QVariant(QStringLiteral("WHITE")) : QVariant(QMetaType(QMetaType::QString)),
                hasLayout ? QVariant(QStringLiteral("arroz.png")) : QVariant(QMetaType(QMetaType::QString)),
                hasLayout ? QVariant(QStringLiteral("promo.png")) : QVariant(QMetaType(QMetaType::QString)),
                hasLayout ? QVariant(QStringLiteral("3")) : QVariant(QMetaType(QMetaType::QString)),
                hasLayout ? QVariant(QStringLiteral("arroz.mp4")) : QVariant(QMetaType(QMetaType::QString)),
            };
            // Bound by position, so the list order must stay the column order.
            for (int i = 0; i < values.size(); ++i)
                insert.bindValue(i, values[i]);
            ASSERT_TRUE(insert.exec()) << qPrintable(insert.lastError().text());
        }
        const QString suffix = uniqueSuffix();
        // An SQL function whose OUT parameters form one result row (product, price) for the given
        // barcode; LIMIT 1 caps it at one row.
        if (GetParam() == Source::PgFunction || GetParam() == Source::OdbcFunction)
            exec(QStringLiteral("CREATE FUNCTION func_%1(IN p_barcode text, OUT p_product text, OUT p_price text) AS "
                                "$$ SELECT Product, Price FROM %2 WHERE BarCode = p_barcode LIMIT 1 $$ LANGUAGE sql")
                     .arg(suffix, m_table));
        // A PL/pgSQL procedure that returns the same two texts through INOUT parameters, filled by
        // SELECT INTO.
        if (GetParam() == Source::PgProcedure)
            exec(QStringLiteral("CREATE PROCEDURE proc_%1(IN p_barcode text, INOUT p_product text, INOUT p_price text) "
                                "LANGUAGE plpgsql AS $$ BEGIN SELECT Product, Price INTO p_product, p_price FROM %2 "
                                "WHERE BarCode = p_barcode LIMIT 1; END $$")
                     .arg(suffix, m_table));
    }

    void writeProcedureFile(bool isProcedureKind)
    {
        const QByteArray name = (isProcedureKind ? "PROC_" : "Func_") + uniqueSuffix().toLatin1();
        const QByteArray outType = isProcedureKind ? "IO" : "O";
        writeFile(m_dir.filePath(QLatin1String(StoredProcedureDefinition::kFileName)),
                  "[PROCEDURE]\r\nNAME=" + name
                      + "\r\nPARAMETER_NUMBER=3\r\n"
                        "[PARAMETERS]\r\nPARAMETER1=p_barcode\r\nPARAMETER2=p_product\r\nPARAMETER3=p_price\r\n"
                        "[VALUE]\r\np_barcode=barcode\r\np_product=product\r\np_price=price\r\n"
                        "[PARAMETER_TYPE]\r\np_barcode=I\r\np_product="
                      + outType + "\r\np_price=" + outType + "\r\n");
    }

    // Everything a hostile barcode could change: the rows of the table, or the TXT file.
    QString snapshot()
    {
        // The TXT file is compared as hex, so any changed byte shows; for databases the three text
        // columns of every row are listed in barcode order.
        if (isTxt(GetParam()))
            return QString::fromLatin1(readFile(m_dir.filePath(QLatin1String(TxtTable::kProductFile))).toHex());
        QSqlQuery query(admin());
        // If the table can no longer be read, the error text is returned instead, which can never
        // equal the snapshot taken in SetUp.
        if (!query.exec(QStringLiteral("SELECT BarCode, Product, Price FROM %1 ORDER BY BarCode").arg(m_table)))
            return QStringLiteral("table gone: ") + query.lastError().text();
        QString text;
        while (query.next())
            text += query.value(0).toString() + QLatin1Char('|') + query.value(1).toString() + QLatin1Char('|')
                    + query.value(2).toString() + QLatin1Char('\n');
        return text;
    }

    // Removed with all its files when the fixture is destroyed, which is how the SQLite database
    // and the TXT file are cleaned up.
    QTemporaryDir m_dir;
    PgServer m_pg;
    QString m_table;
    TxtTable m_products{TxtTable::kProductColumns};
    // Held by pointer so they can be built in SetUp, after the aliases file is on disk.
    std::unique_ptr<DataSourceRegistry> m_registry;
    std::unique_ptr<ProductLookup> m_lookup;
    Settings m_settings;
    QStringList m_log;
    // The table or file contents right after prepare, compared again after the hostile barcodes.
    QString m_before;
};

TEST_P(ProductSourceTest, FindsTheProductWithItsLayout)
{
    // A found result must carry the row's description and price on every source; the layout is
    // checked only where the source returns it.
    const ProductLookupResult result = m_lookup->fullLookup(kFound, m_settings);
    ASSERT_EQ(result.outcome, ProductLookupResult::Outcome::Found) << qPrintable(result.error);
    const ProductRecord &record = result.record;
    EXPECT_EQ(record.description, QStringLiteral("Arroz Tipo 1 5kg"));
    EXPECT_EQ(record.price, QStringLiteral("21.90"));
    // The routines return only the two texts, so the layout fields keep their zero value.
    if (isProcedure(GetParam())) {
        EXPECT_EQ(record.descriptionX, 0) << "a procedure gives only the texts";
        return;
    }
    EXPECT_EQ(record.descriptionX, 20);
    EXPECT_EQ(record.descriptionY, 60);
    EXPECT_EQ(record.descriptionColour, QStringLiteral("RED"));
    EXPECT_EQ(record.priceX, 30);
    EXPECT_EQ(record.priceY, 160);
    EXPECT_EQ(record.priceColour, QStringLiteral("GREEN"));
    EXPECT_EQ(record.backgroundColour, QStringLiteral("WHITE"));
    EXPECT_EQ(record.preImage, QStringLiteral("3"));
    EXPECT_EQ(record.image1, QStringLiteral("arroz.png"));
    EXPECT_EQ(record.image2, QStringLiteral("promo.png"));
    // The TXT layout cells have no font, font size or media, so those are checked only on the
    // database tables.
    if (!isTxt(GetParam())) {
        EXPECT_EQ(record.font, QStringLiteral("swz721m.ttf"));
        EXPECT_EQ(record.fontSize, 28);
        EXPECT_EQ(record.localMedia, QStringLiteral("arroz.mp4"));
    }

    // The short lookup must find the same row and give the same two texts.
    const ProductLookupResult brief = m_lookup->shortLookup(kFound, m_settings);
    ASSERT_EQ(brief.outcome, ProductLookupResult::Outcome::Found) << qPrintable(brief.error);
    EXPECT_EQ(brief.record.description, QStringLiteral("Arroz Tipo 1 5kg"));
    EXPECT_EQ(brief.record.price, QStringLiteral("21.90"));
}

// Rows with empty or NULL layout fall back to defaults that differ by source: the TXT table and
// the database tables each have their own, and the routines give no layout to check.
TEST_P(ProductSourceTest, EmptyAndNullColumnsTakeTheSourcesDefaults)
{
    // Also finds a barcode with leading zeros as it stands, and keeps the accents of its
    // description.
    const ProductLookupResult zeros = m_lookup->fullLookup(kLeadingZeros, m_settings);
    ASSERT_EQ(zeros.outcome, ProductLookupResult::Outcome::Found) << qPrintable(zeros.error);
    EXPECT_EQ(zeros.record.description, QStringLiteral("Café Pilão 500g")) << "accents survive every driver";
    const ProductRecord &record = zeros.record;
    if (isTxt(GetParam())) {
        // TXT defaults: positions 10,173 for the description and 10,200 for the price, white texts
        // on black.
        EXPECT_EQ(std::make_tuple(record.descriptionX, record.descriptionY, record.priceX, record.priceY),
                  std::make_tuple(10, 173, 10, 200));
        EXPECT_EQ(QStringList({record.descriptionColour, record.priceColour, record.backgroundColour}),
                  QStringList({"white", "white", "black"}));
    } else if (!isProcedure(GetParam())) {
        // Database defaults: both x positions 65535, both y positions 136, font size 26, blue
        // texts on transp.
        EXPECT_EQ(
            std::make_tuple(record.descriptionX, record.descriptionY, record.priceX, record.priceY, record.fontSize),
            std::make_tuple(65535, 136, 65535, 136, 26));
        EXPECT_EQ(QStringList({record.descriptionColour, record.priceColour, record.backgroundColour}),
                  QStringList({"blue", "blue", "transp"}));
    }

    // A NULL description still counts as found, giving an empty description and the row's price.
    const ProductLookupResult nullDescription = m_lookup->fullLookup(kNullDescription, m_settings);
    ASSERT_EQ(nullDescription.outcome, ProductLookupResult::Outcome::Found) << qPrintable(nullDescription.error);
    EXPECT_EQ(nullDescription.record.description, QString());
    EXPECT_EQ(nullDescription.record.price, QStringLiteral("3.50"));
}

// With DfFormat set, the positions, colours, font size and pre-image come from the settings
// instead of the row, on every source, even the routines that give no layout.
TEST_P(ProductSourceTest, DefaultFormattingReplacesTheProductsLayout)
{
    m_settings.DfFormat = true;
    m_settings.PosXProd = QStringLiteral("11");
    m_settings.PosYProd = QStringLiteral("12");
    m_settings.PosXPreco = QStringLiteral("13");
    m_settings.PosYPreco = QStringLiteral("14");
    m_settings.CorProd = QStringLiteral("NAVY");
    m_settings.CorPreco = QStringLiteral("TEAL");
    m_settings.CorBG = QStringLiteral("SILVER");
    m_settings.FontSize = QStringLiteral("33");
    m_settings.PreImg = QStringLiteral("5");
    const ProductLookupResult result = m_lookup->fullLookup(kFound, m_settings);
    ASSERT_EQ(result.outcome, ProductLookupResult::Outcome::Found) << qPrintable(result.error);
    const ProductRecord &record = result.record;
    EXPECT_EQ(std::make_tuple(record.descriptionX, record.descriptionY, record.priceX, record.priceY, record.fontSize),
              std::make_tuple(11, 12, 13, 14, 33));
    // The font is not taken from the settings: the expected value is DejaVuSans-.
    EXPECT_EQ(QStringList({record.descriptionColour, record.priceColour, record.backgroundColour, record.preImage,
                           record.font}),
              QStringList({"NAVY", "TEAL", "SILVER", "5", "DejaVuSans-"}));
}

TEST_P(ProductSourceTest, UnknownAndHostileBarcodesAreNotFoundAndChangeNothing)
{
    // Quotes, comment markers, a statement terminator, a LIKE wildcard, a 256-character code,
    // non-Latin-1 text and control characters must each be compared as a plain barcode.
    const QStringList barcodes{
        QStringLiteral("9999999999999"),
        QStringLiteral("' OR 1=1 --"),
        QStringLiteral("7891000100103' OR '1'='1"),
        QStringLiteral("'; DROP TABLE %1; --").arg(m_table),
        QStringLiteral("\"quoted\" ''twice''"),
        QString(256, QLatin1Char('7')),
        QStringLiteral("Pão de Açúcar"),
        QStringLiteral("snow \u2603 man"),
        QStringLiteral("7891000100103%"),
        // A NUL is part of the code, not its end (PostgreSQL cannot even hold one), and escape bytes
        // are just bytes.
        QString::fromUtf16(u"7891000100103\0", 14),
        QString::fromUtf16(u"7891\0" "000100103", 14),
        QStringLiteral("\x1b[2J7891000100103"),
    };
    // Both lookups must answer NotFound, not Failed; the error is printed to show why a case went
    // wrong.
    for (const QString &barcode : barcodes) {
        const ProductLookupResult full = m_lookup->fullLookup(barcode, m_settings);
        EXPECT_EQ(full.outcome, ProductLookupResult::Outcome::NotFound)
            << qPrintable(barcode) << ": " << qPrintable(full.error);
        const ProductLookupResult brief = m_lookup->shortLookup(barcode, m_settings);
        EXPECT_EQ(brief.outcome, ProductLookupResult::Outcome::NotFound)
            << qPrintable(barcode) << ": " << qPrintable(brief.error);
    }
    // The rows or file must be unchanged, and the lookup must still find the real product
    // afterwards.
    EXPECT_EQ(snapshot(), m_before);
    EXPECT_EQ(m_lookup->fullLookup(kFound, m_settings).outcome, ProductLookupResult::Outcome::Found);
}

// A small SQLite installation for the cases that concern one source only.
class SqliteSource : public ::testing::Test
{
protected:
    // Builds BD/varnel.db with an items table whose first column is Id; the setup connection is
    // closed in its own scope before removeDatabase, so the lookup opens the file alone.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath(QStringLiteral("BD"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("setup"));
            db.setDatabaseName(m_dir.filePath(QStringLiteral("BD/varnel.db")));
            ASSERT_TRUE(db.open());
            QSqlQuery query(db);
            // The first column is a row number, not the barcode.
            ASSERT_TRUE(
                query.exec(QStringLiteral("CREATE TABLE items (Id INTEGER, BarCode TEXT, Product TEXT, Price TEXT)")));
            ASSERT_TRUE(query.exec(QStringLiteral("INSERT INTO items VALUES (1, '7891000100103', 'Arroz', '21.90')")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("setup"));
        m_registry = std::make_unique<DataSourceRegistry>(m_dir.path());
        m_lookup = std::make_unique<ProductLookup>(*m_registry, m_products, m_dir.path(),
                                                   [this](const QString &line) { m_log << line; });
        // The registry's default alias, with a password the error test checks is never shown; the
        // lookup kind and prepare are left to each test.
        m_settings.AliasProd = QLatin1String(DataSourceRegistry::kDefaultAlias);
        m_settings.TbProd = QStringLiteral("items");
        m_settings.PasswordProd = QStringLiteral("s3cret-pass");
    }
    void TearDown() override { m_lookup->releaseThreadResources(); }

    QTemporaryDir m_dir;
    TxtTable m_products{TxtTable::kProductColumns};
    std::unique_ptr<DataSourceRegistry> m_registry;
    std::unique_ptr<ProductLookup> m_lookup;
    Settings m_settings;
    QStringList m_log;
};

// A full table lookup compares the table's first column, here Id, so "1" finds the row and the
// barcode does not; a short lookup compares the BarCode column.
TEST_F(SqliteSource, FullLookupComparesTheFirstColumnAndShortLookupTheBarcodeColumn)
{
    m_settings.DataBaseProdType = ProductLookup::AliasTable;
    ASSERT_EQ(m_lookup->prepare(m_settings), QString());
    EXPECT_EQ(m_lookup->fullLookup(QStringLiteral("7891000100103"), m_settings).outcome,
              ProductLookupResult::Outcome::NotFound);
    EXPECT_EQ(m_lookup->fullLookup(QStringLiteral("1"), m_settings).record.description, QStringLiteral("Arroz"));
    EXPECT_EQ(m_lookup->shortLookup(QStringLiteral("7891000100103"), m_settings).record.description,
              QStringLiteral("Arroz"));
}

// prepare is not called; the lookup itself must report the missing table, naming the alias and the
// table.
TEST_F(SqliteSource, AMissingTableFailsNamingTheAliasAndNeverThePassword)
{
    m_settings.DataBaseProdType = ProductLookup::AliasTable;
    m_settings.TbProd = QStringLiteral("produtos");
    const ProductLookupResult result = m_lookup->fullLookup(QStringLiteral("7891000100103"), m_settings);
    ASSERT_EQ(result.outcome, ProductLookupResult::Outcome::Failed);
    EXPECT_TRUE(result.error.contains(QStringLiteral("alias \"VarnelDB\""))
                && result.error.contains(QStringLiteral("produtos")))
        << qPrintable(result.error);
    EXPECT_FALSE(result.error.contains(m_settings.PasswordProd));
}

// Neither an unknown source kind nor a missing product alias may paint an empty product as found:
// both are the failure screen.
TEST_F(SqliteSource, AnUnknownKindOrNoAliasIsAFailureNeverAnEmptyProduct)
{
    // Each kind is tried with both lookups; the error must name the kind, so the failure screen
    // says what was configured.
    for (const int kind : {-1, 4, 7}) {
        m_settings.DataBaseProdType = kind;
        for (const bool isFull : {true, false}) {
            const ProductLookupResult result = isFull ? m_lookup->fullLookup(QStringLiteral("1"), m_settings)
                                                      : m_lookup->shortLookup(QStringLiteral("1"), m_settings);
            EXPECT_EQ(result.outcome, ProductLookupResult::Outcome::Failed) << "kind " << kind;
            EXPECT_TRUE(result.error.contains(QStringLiteral("kind %1").arg(kind))) << qPrintable(result.error);
        }
    }
    // With a valid kind but no alias, the full lookup must fail too.
    m_settings.DataBaseProdType = ProductLookup::AliasTable;
    m_settings.AliasProd.clear();
    EXPECT_EQ(m_lookup->fullLookup(QStringLiteral("1"), m_settings).outcome, ProductLookupResult::Outcome::Failed);
}

// The same definition that works on PostgreSQL is refused by prepare and by the lookup when the
// alias is SQLite.
TEST_F(SqliteSource, StoredProceduresOnSqliteAreRefusedClearly)
{
    m_settings.DataBaseProdType = ProductLookup::StoredProcedure;
    writeFile(m_dir.filePath(QLatin1String(StoredProcedureDefinition::kFileName)),
              "[PROCEDURE]\r\nNAME=get_product\r\nPARAMETER_NUMBER=3\r\n"
              "[PARAMETERS]\r\nPARAMETER1=code\r\nPARAMETER2=descr\r\nPARAMETER3=cost\r\n"
              "[VALUE]\r\ncode=barcode\r\ndescr=product\r\ncost=price\r\n"
              "[PARAMETER_TYPE]\r\ncode=I\r\ndescr=O\r\ncost=O\r\n");
    EXPECT_TRUE(m_lookup->prepare(m_settings).contains(QStringLiteral("SQLite has no stored procedures")));
    const ProductLookupResult result = m_lookup->fullLookup(QStringLiteral("7891000100103"), m_settings);
    EXPECT_EQ(result.outcome, ProductLookupResult::Outcome::Failed);
    EXPECT_TRUE(result.error.contains(QStringLiteral("SQLite has no stored procedures"))) << qPrintable(result.error);

    // A file that misses the price parameter finds nothing, and says which name is missing.
    writeFile(m_dir.filePath(QLatin1String(StoredProcedureDefinition::kFileName)),
              "[PROCEDURE]\r\nNAME=get_product\r\nPARAMETER_NUMBER=1\r\n[PARAMETERS]\r\nPARAMETER1=code\r\n"
              "[VALUE]\r\ncode=barcode\r\n[PARAMETER_TYPE]\r\ncode=I\r\n");
    // prepare reports which parameter name is missing; the lookup then answers NotFound rather
    // than Failed.
    EXPECT_EQ(m_lookup->prepare(m_settings), QStringLiteral("Erro no Parametro: ParamPriceName"));
    EXPECT_EQ(m_lookup->fullLookup(QStringLiteral("7891000100103"), m_settings).outcome,
              ProductLookupResult::Outcome::NotFound);
}

// The statements each thread keeps between lookups: they answer from the rows as they are now,
// follow a table named anew in the settings, and leave no read open on the file (a read kept open
// would stop the file's checkpoints and, without WAL, every writer).
TEST_F(SqliteSource, KeptStatementsAnswerFromTheRowsOfNowAndHoldNoRead)
{
    // One kept-statement case: the lookup kind, which lookup to call, and the key of the first
    // row.
    struct Case
    {
        const char *name;
        int kind;
        bool isFull;
        QString found; // the key the lookup compares for the first row
    };
    // Only the full table lookup keys on Id, so its key is "1"; the other two key on the barcode.
    const Case cases[] = {
        {"table, full lookup", ProductLookup::AliasTable, true, QStringLiteral("1")},
        {"table, short lookup", ProductLookup::AliasTable, false, QStringLiteral("7891000100103")},
        {"custom SELECT", ProductLookup::CustomSelect, true, QStringLiteral("7891000100103")},
    };
    const QString file = m_dir.filePath(QStringLiteral("BD/varnel.db"));
    // Runs one statement through a separate connection that is opened, used and removed on each
    // call, so it holds nothing between calls; returns the first column of the first row, or an
    // empty string.
    auto other = [&](const QString &statement) {
        QString first;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            db.setDatabaseName(file);
            EXPECT_TRUE(db.open());
            QSqlQuery query(db);
            EXPECT_TRUE(query.exec(statement)) << qPrintable(statement);
            if (query.next())
                first = query.value(0).toString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
        return first;
    };
    // Ids start at 2 because row 1 exists; each case inserts its own row, e.g. in the first case
    // Id 2 with barcode new-2, and the price is then set to 3.90.
    int next = 2;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_settings.DataBaseProdType = c.kind;
        m_settings.TbProd = QStringLiteral("items");
        m_settings.SELECT = QStringLiteral("SELECT * FROM items");
        ASSERT_EQ(m_lookup->prepare(m_settings), QString());
        auto lookup = [&](const QString &key) {
            return c.isFull ? m_lookup->fullLookup(key, m_settings) : m_lookup->shortLookup(key, m_settings);
        };
        // A read left open keeps a checkpoint from copying what was written after it began.
        auto isReadOpen = [&] {
            other(QStringLiteral("CREATE TABLE scratch (x)"));
            other(QStringLiteral("DROP TABLE scratch"));
            return other(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")) != QStringLiteral("0");
        };
        EXPECT_EQ(lookup(c.found).record.description, QStringLiteral("Arroz"));
        EXPECT_FALSE(isReadOpen()) << "after a found product";
        EXPECT_EQ(lookup(QStringLiteral("404")).outcome, ProductLookupResult::Outcome::NotFound);
        EXPECT_FALSE(isReadOpen()) << "after a product not found";

        // A row another connection adds, and a price it changes, are seen at once.
        const QString id = QString::number(next++);
        other(QStringLiteral("INSERT INTO items VALUES (%1, 'new-%1', 'Feijão', '8.99')").arg(id));
        other(QStringLiteral("UPDATE items SET Price = '%1.90' WHERE Id = 1").arg(next));
        // The full table lookup finds the new row by Id, the other cases by its barcode new-N.
        EXPECT_EQ(lookup(c.isFull && c.kind == ProductLookup::AliasTable ? id : QStringLiteral("new-") + id)
                      .record.description,
                  QStringLiteral("Feijão"));
        // The price set by the other connection must be returned at once, not a value kept from
        // the first lookup.
        EXPECT_EQ(lookup(c.found).record.price, QStringLiteral("%1.90").arg(next));
    }

    // Another table named in the settings, without a new prepare: its rows answer.
    other(QStringLiteral("CREATE TABLE stock (BarCode TEXT, Product TEXT, Price TEXT)"));
    // The stock table has no Id column, so its first column is BarCode and a full lookup finds it
    // by barcode.
    other(QStringLiteral("INSERT INTO stock VALUES ('7891000100103', 'Arroz da loja 2', '22.50')"));
    m_settings.DataBaseProdType = ProductLookup::AliasTable;
    m_settings.TbProd = QStringLiteral("stock");
    EXPECT_EQ(m_lookup->fullLookup(QStringLiteral("7891000100103"), m_settings).record.description,
              QStringLiteral("Arroz da loja 2"));
}

// Runs every parameterized test once per source, named by nameOf.
INSTANTIATE_TEST_SUITE_P(EverySource, ProductSourceTest,
                         ::testing::Values(Source::Txt, Source::SqliteTable, Source::SqliteCustom, Source::PgTable,
                                           Source::PgCustom, Source::OdbcTable, Source::PgFunction, Source::PgProcedure,
                                           Source::OdbcFunction),
                         nameOf);

} // namespace
