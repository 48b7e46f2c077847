// The database pages' rules, the SELECT builder's statement, the read-only statement check and the
// password store, on real SQLite files (and the PostgreSQL cluster where the driver matters).
#include "core/DatabaseSecrets.h"
#include "core/IniFile.h"
#include "core/LanguageTable.h"
#include "core/SettingsRepository.h"
#include "dbsetup/DatabasePageRules.h"
#include "dbsetup/SelectBuilderModel.h"
#include "dbsetup/SelectGenerator.h"
#include "dbsetup/StatementCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {
using Feature = GeneralFeature;

// Returns an empty array when the file cannot be opened, so a missing store file reads as empty
// and a contains() check on it simply fails.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// WriteOnly truncates any existing file. A failing ASSERT_TRUE here returns only from this helper,
// so the calling test keeps running with the file unwritten.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}
} // namespace

// --- check-box rules --------------------------------------------------------------------------

TEST(GeneralDatabaseRules, CheckBoxRulesGiveTheirMessagesAndBoxStates)
{
    // The messages are compared against the language table's own text, so most cases follow the
    // table; only the missing-table text is pinned literally below.
    const LanguageTable language;
    const GeneralDatabaseRules rules(language);
    const QString missing = rules.missingTableText();
    const QString notTable = language.message(LanguageTable::MessageSlot::nottable);
    ASSERT_EQ(missing,
              QStringLiteral("Table not Configured. Uses the archive in txt or configures a table of your database."));

    // Each row starts from its own default page, runs one setUp, then one rule call whose returned
    // message list must match in order, and finally a predicate on the resulting box states.
    struct Case
    {
        const char *name;
        std::function<void(GeneralDatabasePage &)> setUp;
        std::function<QStringList(GeneralDatabasePage &)> act;
        QStringList messages;
        std::function<bool(const GeneralDatabasePage &)> after;
    };
    const std::vector<Case> cases = {
        {"card box without a card table: one message, unticked",
         [](auto &) {},
         [&](auto &p) { return rules.setFeatureBox(p, Feature::Card, true); },
         {missing},
         [](const auto &p) { return !p.ckHabCard; }},
        {"card box with its TXT box on and no table: still one message",
         [](auto &p) {
             // The TXT box is ticked and the fill button disabled beforehand, so the check
             // afterwards shows that the rule unticked the TXT box and re-enabled the button.
             p.ckTxtCard = true;
             p.btCardEnabled = false;
         },
         [&](auto &p) { return rules.setFeatureBox(p, Feature::Card, true); },
         {missing},
         [](const auto &p) { return !p.ckHabCard && !p.ckTxtCard && p.btCardEnabled; }},
        {"log box without a log table: nottable alone",
         [](auto &) {},
         [&](auto &p) { return rules.setFeatureBox(p, Feature::Log, true); },
         {notTable},
         [](const auto &p) { return !p.ckHabLog; }},
        {"advert box with a table: TXT box unticked",
         [](auto &p) {
             // With a table name present, ticking the advert box raises no message and clears the
             // TXT box that was ticked before.
             p.edTbAdv = "ADV";
             p.ckTxtAdv = true;
         },
         [&](auto &p) { return rules.setFeatureBox(p, Feature::Advert, true); },
         {},
         [](const auto &p) { return p.ckHabAdv && !p.ckTxtAdv && p.btAdvEnabled; }},
        {"pre-image TXT box: fill button off, feature box unticked",
         [](auto &p) {
             // Here a table name is set and the feature box is on, so ticking the TXT box turns
             // off both the fill button and the feature box without any message.
             p.edTbPre = "PRE";
             p.ckHabPre = true;
         },
         [&](auto &p) { return rules.setTxtBox(p, Feature::PreImage, true); },
         {},
         [](const auto &p) { return !p.btPreEnabled && !p.ckHabPre && p.ckTxtPre; }},
        {"unticking a TXT box with its feature box on and no table: message",
         [](auto &p) {
             // Unticking the TXT box re-enables the fill button. With no pre-image table name, the
             // feature box cannot stay on and the missing-table text is returned.
             p.ckTxtPre = true;
             p.ckHabPre = true;
         },
         [&](auto &p) { return rules.setTxtBox(p, Feature::PreImage, false); },
         {missing},
         [](const auto &p) { return p.btPreEnabled && !p.ckHabPre; }},
        {"a box set to the state it has runs no rule",
         [](auto &) {},
         [&](auto &p) { return rules.setFeatureBox(p, Feature::Log, false); },
         {},
         [](const auto &p) { return !p.ckHabLog; }},
    };
    // A fresh page per row keeps box states from leaking between cases.
    for (const Case &c : cases) {
        GeneralDatabasePage page;
        c.setUp(page);
        // The row's name is streamed so that a failure points at the case that broke.
        EXPECT_EQ(c.act(page), c.messages) << c.name;
        EXPECT_TRUE(c.after(page)) << c.name;
    }
}

TEST(GeneralDatabaseRules, DoubleSelectionFillsLogAdvertPreImageCardInTurn)
{
    const LanguageTable language;
    const GeneralDatabaseRules rules(language);
    // Five names but only four slots to fill, so the fifth row is there to show that the rule
    // stops once all four are set.
    GeneralDatabasePage page;
    page.ListBox1 = {"T1", "T2", "T3", "T4", "T5"};
    // Pointer-to-member pairs give the fill order of a double selection: each table-name field
    // together with the feature box that is ticked alongside it.
    const std::vector<std::pair<QString GeneralDatabasePage::*, bool GeneralDatabasePage::*>> order = {
        {&GeneralDatabasePage::edTbLog, &GeneralDatabasePage::ckHabLog},
        {&GeneralDatabasePage::edTbAdv, &GeneralDatabasePage::ckHabAdv},
        {&GeneralDatabasePage::edTbPre, &GeneralDatabasePage::ckHabPre},
        {&GeneralDatabasePage::edTbCard, &GeneralDatabasePage::ckHabCard}};
    // Each row is clicked twice. The first click only records the row, and the second click on the
    // same row fills the next empty slot, so row 0 goes to the log, row 1 to the advert, and so
    // on.
    for (int row = 0; row < 4; ++row) {
        EXPECT_TRUE(rules.clickTable(page, row).isEmpty());
        EXPECT_TRUE((page.*order[row].first).isEmpty()) << "a single click only remembers";
        EXPECT_TRUE(rules.clickTable(page, row).isEmpty());
        EXPECT_EQ(page.*order[row].first, page.ListBox1[row]);
        EXPECT_TRUE(page.*order[row].second);
    }
    // Row 4 is double-clicked after all four slots are filled, so the card slot keeps T4 rather
    // than taking T5.
    rules.clickTable(page, 4);
    rules.clickTable(page, 4);
    EXPECT_EQ(page.edTbCard, QStringLiteral("T4")) << "with all four filled nothing changes";
}

TEST(ProductKindControls, EachKindEnablesItsControls)
{
    // btProd is optional so that a kind can expect no value at all. Kind 2 expects btProd to hold
    // nothing and is the only kind that opens the builder.
    struct Case
    {
        int kind;
        bool login;
        std::optional<bool> btProd;
        bool builder;
    };
    for (const Case &c : {Case{0, true, true, false}, Case{1, false, false, false}, Case{2, false, std::nullopt, true},
                          Case{3, true, false, false}}) {
        const ProductKindControls controls = ProductKindControls::forKind(c.kind);
        EXPECT_EQ(controls.login, c.login) << c.kind;
        EXPECT_EQ(controls.btProd, c.btProd) << c.kind;
        EXPECT_EQ(controls.opensBuilder, c.builder) << c.kind;
    }
}

// --- the generated statement ----------------------------------------------------------------

namespace {
// Builds Attributes from (index, field, id) tuples; indexes that are not listed keep their
// default. A field is written "TABLE\FIELD", and its id names the column of that table used to
// join it to the first table.
SelectGenerator::Attributes attributesOf(std::initializer_list<std::tuple<int, QString, QString>> entries)
{
    SelectGenerator::Attributes attributes;
    for (const auto &[index, field, id] : entries) {
        attributes.field[index] = field;
        attributes.id[index] = id;
    }
    return attributes;
}

// Each test gets a new SQLite file in its own temporary folder. Every table holds one row keyed
// '1', so the inner joins return exactly one row. NAME appears in both PROD and PRECO so that
// alias clashes can be provoked.
class SqliteFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // A named connection leaves Qt's default connection alone and lets TearDown remove exactly
        // this one.
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        m_db.setDatabaseName(m_dir.filePath(QStringLiteral("shop.db")));
        ASSERT_TRUE(m_db.open());
        QSqlQuery q(m_db);
        for (const char *sql :
             {"CREATE TABLE PROD (COD TEXT, DESCR TEXT, NAME TEXT)",
              "CREATE TABLE PRECO (CODP TEXT, VALOR REAL, NAME TEXT)", "CREATE TABLE COR (CODC TEXT, FUNDO TEXT)",
              "INSERT INTO PROD VALUES ('1', 'Milk', 'p')", "INSERT INTO PRECO VALUES ('1', 4.5, 'q')",
              "INSERT INTO COR VALUES ('1', 'RED')"})
            ASSERT_TRUE(q.exec(QLatin1String(sql))) << sql;
    }
    // The order matters: close the database, drop the handle, then call removeDatabase, because Qt
    // warns when a connection is removed while a QSqlDatabase still refers to it.
    void TearDown() override
    {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    QTemporaryDir m_dir;
    QString m_name = QStringLiteral("rules-test");
    QSqlDatabase m_db;
};
} // namespace

TEST_F(SqliteFile, GeneratedStatementsHaveTheBuilderLayoutQuotedAndRunOnTheDatabase)
{
    // The driver decides how identifiers are quoted; with SQLite every table, field and alias
    // comes out in double quotes.
    const QSqlDriver &driver = *m_db.driver();
    struct Case
    {
        const char *name;
        SelectGenerator::Attributes attributes;
        QString cast;
        QStringList lines;
        QStringList columns;
    };
    // The FROM line opens one parenthesis per joined table, and each INNER JOIN line closes one.
    // For example, three tables give "FROM ((" and two join lines, each ON clause pairing the
    // first table's id (COD from index 0) with the joined table's id. A single table gives no
    // parenthesis and a double space after FROM.
    const std::vector<Case> cases = {
        {"one table: no parenthesis, no join",
         attributesOf({{0, "PROD\\COD", "COD"}, {1, "PROD\\DESCR", "COD"}, {2, "PROD\\NAME", "COD"}}),
         {},
         {R"(SELECT "PROD"."COD" as "COD", "PROD"."DESCR" as "DESCR", "PROD"."NAME" as "NAME" )", R"(FROM  "PROD" )"},
         {"COD", "DESCR", "NAME"}},
        {"two tables, quoted",
         attributesOf({{0, "PROD\\COD", "COD"}, {1, "PROD\\DESCR", "COD"}, {2, "PRECO\\VALOR", "CODP"}}),
         {},
         {R"(SELECT "PROD"."COD" as "COD", "PROD"."DESCR" as "DESCR", "PRECO"."VALOR" as "VALOR" )",
          R"(FROM ( "PROD" )", R"(INNER JOIN "PRECO" ON "PROD"."COD" = "PRECO"."CODP") )"},
         {"COD", "DESCR", "VALOR"}},
        {"three tables: two parentheses, two join lines",
         attributesOf({{0, "PROD\\COD", "COD"},
                       {1, "PROD\\DESCR", "COD"},
                       {2, "PRECO\\VALOR", "CODP"},
                       {9, "COR\\FUNDO", "CODC"}}),
         {},
         {R"(SELECT "PROD"."COD" as "COD", "PROD"."DESCR" as "DESCR", "PRECO"."VALOR" as "VALOR", "COR"."FUNDO" as "FUNDO" )",
          R"(FROM (( "PROD" )", R"(INNER JOIN "PRECO" ON "PROD"."COD" = "PRECO"."CODP") )",
          R"(INNER JOIN "COR" ON "PROD"."COD" = "COR"."CODC") )"},
         {"COD", "DESCR", "VALOR", "FUNDO"}},
        {"the converter casts every value",
         attributesOf({{0, "PROD\\COD", "COD"}, {1, "PROD\\DESCR", "COD"}, {2, "PRECO\\VALOR", "CODP"}}),
         "TEXT",
         {R"(SELECT CAST("PROD"."COD" AS TEXT) as "COD", CAST("PROD"."DESCR" AS TEXT) as "DESCR", CAST("PRECO"."VALOR" AS TEXT) as "VALOR" )",
          R"(FROM ( "PROD" )", R"(INNER JOIN "PRECO" ON "PROD"."COD" = "PRECO"."CODP") )"},
         {"COD", "DESCR", "VALOR"}},
        {"one field twice is selected once; a name another table used is table_field",
         attributesOf(
             {{0, "PROD\\COD", "COD"}, {1, "PROD\\NAME", "COD"}, {2, "PRECO\\NAME", "CODP"}, {10, "PROD\\COD", "COD"}}),
         {},
         {R"(SELECT "PROD"."COD" as "COD", "PROD"."NAME" as "NAME", "PRECO"."NAME" as "PRECO_NAME" )",
          R"(FROM ( "PROD" )", R"(INNER JOIN "PRECO" ON "PROD"."COD" = "PRECO"."CODP") )"},
         {"COD", "NAME", "PRECO_NAME"}},
    };
    // Besides the text, every statement must run on the file and return one row with the expected
    // number of columns, which checks the parentheses and quoting as real SQL.
    for (const Case &c : cases) {
        const SelectGenerator::Result result = SelectGenerator::generate(c.attributes, driver, c.cast);
        ASSERT_TRUE(result.ok()) << c.name << qPrintable(result.problem);
        EXPECT_EQ(result.lines, c.lines) << c.name;
        EXPECT_EQ(result.columns, c.columns) << c.name;
        QSqlQuery query(m_db);
        ASSERT_TRUE(query.exec(result.statement())) << c.name << qPrintable(query.lastError().text());
        ASSERT_TRUE(query.next()) << c.name;
        EXPECT_EQ(query.record().count(), c.columns.size()) << c.name;
    }
    // resultColumn maps each attribute index to its output column. Index 10 repeats PROD\COD and
    // therefore shares the column COD, while index 2 takes the renamed PRECO_NAME.
    const auto twice = SelectGenerator::generate(cases.back().attributes, driver, {});
    EXPECT_EQ(twice.resultColumn[10], QStringLiteral("COD")) << "the repeated field's ID key follows its column";
    EXPECT_EQ(twice.resultColumn[2], QStringLiteral("PRECO_NAME"));
    // statement() is a leading space followed by the lines joined with single spaces.
    EXPECT_EQ(twice.statement(), QLatin1Char(' ') + twice.lines.join(QLatin1Char(' ')));

    // With index 2 left empty, generation fails with the problem key fieldsql and yields no lines.
    // The one-table case above passes because its index 2 is filled.
    const auto noPrice = SelectGenerator::generate(attributesOf({{0, "PROD\\COD", "COD"}, {1, "PROD\\DESCR", "COD"}}),
                                                   driver, {});
    EXPECT_EQ(noPrice.problem, QStringLiteral("fieldsql"));
    EXPECT_TRUE(noPrice.lines.isEmpty());
}

// The driver name decides the cast type first; only under QODBC does the DBMS name matter, and an
// unrecognised DBMS falls back to VARCHAR(4000).
TEST(SelectGenerator, ConverterTypeFollowsTheDriverAndTheDbms)
{
    EXPECT_EQ(SelectGenerator::castTypeFor("QSQLITE", {}), "TEXT");
    EXPECT_EQ(SelectGenerator::castTypeFor("QPSQL", {}), "TEXT");
    EXPECT_EQ(SelectGenerator::castTypeFor("QODBC", "PostgreSQL"), "TEXT");
    EXPECT_EQ(SelectGenerator::castTypeFor("QODBC", "Microsoft SQL Server"), "NVARCHAR(4000)");
    EXPECT_EQ(SelectGenerator::castTypeFor("QODBC", "SomeOtherDB"), "VARCHAR(4000)");
}

TEST(SelectGenerator, ConverterRunsOnPostgreSQL)
{
    // Skipped unless VARNEL_PG_HOST is set. An unset VARNEL_PG_PORT converts to port 0.
    const QString host = qEnvironmentVariable("VARNEL_PG_HOST");
    if (host.isEmpty())
        GTEST_SKIP() << "no PostgreSQL cluster: run through scripts/test";
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("rules-pg"));
        db.setHostName(host);
        db.setPort(qEnvironmentVariable("VARNEL_PG_PORT").toInt());
        db.setUserName(qEnvironmentVariable("VARNEL_PG_USER"));
        db.setPassword(qEnvironmentVariable("VARNEL_PG_PASSWORD"));
        db.setDatabaseName(qEnvironmentVariable("VARNEL_PG_DATABASE"));
        ASSERT_TRUE(db.open()) << qPrintable(db.lastError().text());
        QSqlQuery q(db);
        // The process id suffix keeps table names apart when several runs share one cluster. TEMP
        // tables disappear when this connection closes, so no cleanup is needed.
        const QString suffix = QString::number(QCoreApplication::applicationPid());
        const QString prod = "Prod" + suffix, price = "Price" + suffix;
        // The mixed-case names are created quoted, so PostgreSQL only finds them if the generator
        // quotes them too; an unquoted name would be folded to lower case.
        ASSERT_TRUE(q.exec(QStringLiteral(R"(CREATE TEMP TABLE "%1" ("Cod" int, "Descr" text))").arg(prod)));
        ASSERT_TRUE(q.exec(QStringLiteral(R"(CREATE TEMP TABLE "%1" ("CodP" int, "Valor" numeric(8,2)))").arg(price)));
        ASSERT_TRUE(q.exec(QStringLiteral(R"(INSERT INTO "%1" VALUES (7, 'Milk'))").arg(prod)));
        ASSERT_TRUE(q.exec(QStringLiteral(R"(INSERT INTO "%1" VALUES (7, 4.50))").arg(price)));
        const auto result = SelectGenerator::generate(
            attributesOf({{0, prod + "\\Cod", "Cod"}, {1, prod + "\\Descr", "Cod"}, {2, price + "\\Valor", "CodP"}}),
            *db.driver(), SelectGenerator::castTypeFor("QPSQL", {}));
        ASSERT_TRUE(result.ok());
        ASSERT_TRUE(q.exec(result.statement())) << qPrintable(q.lastError().text());
        ASSERT_TRUE(q.next());
        // Valor is numeric(8,2) cast to TEXT, so its two decimal places survive as the text 4.50.
        EXPECT_EQ(q.value(QStringLiteral("Valor")).toString(), QStringLiteral("4.50"))
            << "mixed-case names kept by quoting";
        // Even the int column Cod comes back as a QString, because the converter casts every
        // selected value.
        EXPECT_EQ(q.value(QStringLiteral("Cod")).metaType().id(), QMetaType::QString);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("rules-pg"));
}

// --- the statement check ----------------------------------------------------------------------

TEST(StatementCheck, OnlyOneSelectOrWithPasses)
{
    struct Case
    {
        const char *sql;
        bool passes;
        const char *statement;
        // The cases show which things count toward sorting and which do not. Semicolons inside
        // quotes or comments do not end the statement, and trailing semicolons, spaces and
        // comments are stripped. ORDER BY inside a string, a quoted "group", a longer word such as
        // reorder, or a comment does not count as sorting.
        bool isSorted = false; // the rows are ordered, grouped or windowed
    };
    const Case cases[] = {
        {"SELECT 1", true, "SELECT 1"},
        {"  select * from t ;  ", true, "select * from t"},
        {"WITH a AS (SELECT 1) SELECT * FROM a", true, "WITH a AS (SELECT 1) SELECT * FROM a"},
        {"SELECT ';' AS s, \"a;b\" FROM t", true, "SELECT ';' AS s, \"a;b\" FROM t"},
        {"SELECT 1 /* ; */ -- ;\n", true, "SELECT 1"},
        {"SELECT 'it''s;'", true, "SELECT 'it''s;'"},
        {"SELECT a FROM t order by a", true, "SELECT a FROM t order by a", true},
        {"SELECT a, COUNT(*) FROM t GROUP BY a", true, "SELECT a, COUNT(*) FROM t GROUP BY a", true},
        {"SELECT ROW_NUMBER() OVER (PARTITION BY a) FROM t", true, "SELECT ROW_NUMBER() OVER (PARTITION BY a) FROM t",
         true},
        {"SELECT 'ORDER BY', \"group\", t.reorder FROM t -- order by", true,
         "SELECT 'ORDER BY', \"group\", t.reorder FROM t", false},
        {"DELETE FROM t", false, ""},
        {"SELECT 1; DELETE FROM t", false, ""},
        {"SELECT 1; DELETE FROM t;", false, ""},
        {"SELECTED", false, ""},
        {"", false, ""},
        {";", false, ""},
        {"SELECT 'open", false, ""},
        {"/* SELECT */ UPDATE t SET a = 1", false, ""},
    };
    for (const Case &c : cases) {
        QString statement;
        // isSorted starts as the opposite of the expected value, so a pass proves that check()
        // wrote the flag rather than leaving it untouched.
        bool isSorted = !c.isSorted;
        // An empty problem means the text passed. The statement is then returned without its
        // trailing semicolon, surrounding spaces or comments.
        const QString problem = StatementCheck::check(QString::fromUtf8(c.sql), &statement, &isSorted);
        EXPECT_EQ(problem.isEmpty(), c.passes) << c.sql << " -> " << qPrintable(problem);
        if (c.passes) {
            EXPECT_EQ(statement, QString::fromUtf8(c.statement)) << c.sql;
            EXPECT_EQ(isSorted, c.isSorted) << c.sql;
        }
    }
}

// --- the password store -----------------------------------------------------------------------

namespace {
// An in-memory keyring. With isAnswering false it acts like an unavailable service: read gives
// nothing and write fails with an error text.
class KeyringStub : public DatabaseSecrets::Keyring
{
public:
    bool isAnswering = true;
    std::map<DatabaseSecrets::Side, QString> held;
    std::optional<QString> read(DatabaseSecrets::Side side) override
    {
        // A side that was never written reads the same way as a keyring that does not answer.
        if (!isAnswering || !held.contains(side))
            return std::nullopt;
        return held[side];
    }
    bool write(DatabaseSecrets::Side side, const QString &password, QString *error) override
    {
        if (!isAnswering) {
            *error = QStringLiteral("no secret service");
            return false;
        }
        held[side] = password;
        return true;
    }
};
} // namespace

TEST(DatabaseSecrets, BdIniPasswordsMoveToAnOwnerOnlyFileAndComeBack)
{
    QTemporaryDir dir;
    const QString bd = dir.filePath(QStringLiteral("BD.ini"));
    // BD.ini is Windows-1252: "\xe9" is e-acute.
    writeAll(bd, "[ODBC]\r\nAlias=Shop\r\nPassword=p=w;d\r\nUser=u\r\nPasswordProd=s\xe9"
                 "cret\r\n");
    // Both password sets are loaded from BD.ini first, so migrateAndLoad has something to move
    // out.
    Settings settings;
    SettingsRepository(dir.path()).LoadGeneralDatabaseSettings(settings);
    SettingsRepository(dir.path()).LoadProductDatabaseSettings(settings);
    DatabaseSecrets secrets(dir.path());
    // An empty list means migration raised no problem lines.
    EXPECT_TRUE(secrets.migrateAndLoad(SettingsRepository(dir.path()), settings).isEmpty());
    // The value keeps its '=' and ';', so only the first '=' on the line separates the key from
    // its value.
    EXPECT_EQ(settings.Password, QStringLiteral("p=w;d"));

    IniFile after;
    ASSERT_TRUE(after.load(bd));
    // Neither password key returns the default "x"; both read back empty, while Alias keeps its
    // value.
    EXPECT_EQ(after.value("ODBC", "Password", "x"), QString());
    EXPECT_EQ(after.value("ODBC", "PasswordProd", "x"), QString());
    EXPECT_EQ(after.value("ODBC", "Alias", "x"), QStringLiteral("Shop"));
    const QByteArray stored = readAll(dir.filePath(DatabaseSecrets::kFileName));
    EXPECT_FALSE(stored.contains("p=w;d")) << "kept encoded, not as typed";
    // stat checks the POSIX permission bits: 0600 means only the owner can read and write the
    // store file.
    struct stat info
    {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath(DatabaseSecrets::kFileName)).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A fresh start: BD.ini holds none, the store gives both back.
    Settings again;
    // Only the general settings are loaded this time, yet both passwords return, since
    // migrateAndLoad fills them from the store.
    SettingsRepository(dir.path()).LoadGeneralDatabaseSettings(again);
    DatabaseSecrets(dir.path()).migrateAndLoad(SettingsRepository(dir.path()), again);
    EXPECT_EQ(again.Password, QStringLiteral("p=w;d"));
    // The Windows-1252 byte written into BD.ini comes back as the same character in UTF-8, so the
    // store keeps decoded text rather than the raw byte.
    EXPECT_EQ(again.PasswordProd, QString::fromUtf8("s\xc3\xa9"
                                                    "cret"));
}

TEST(DatabaseSecrets, KeyringFirstFileWhenItDoesNotAnswerAndAServiceNamesTheSideItCannotRead)
{
    QTemporaryDir dir;
    const QString bd = dir.filePath(QStringLiteral("BD.ini"));
    writeAll(bd, "[ODBC]\r\nPassword=general-pw\r\n");
    KeyringStub keyring;
    Settings settings;
    // With a keyring given, migrated passwords go to the keyring instead of the store file.
    DatabaseSecrets window(dir.path(), &keyring);
    EXPECT_TRUE(window.migrateAndLoad(SettingsRepository(dir.path()), settings).isEmpty());
    EXPECT_EQ(keyring.held[DatabaseSecrets::Side::General], QStringLiteral("general-pw"));
    // The store file must not also hold the general password once the keyring has it.
    EXPECT_FALSE(readAll(dir.filePath(DatabaseSecrets::kFileName)).contains("Z2VuZXJhbC1wdw")) << "not in the file too";

    // The headless service has no keyring: one line naming the side, and no password.
    Settings service;
    // An instance without a keyring cannot reach the general password. BD.ini was emptied by the
    // first migration, so it returns exactly one line naming the side and leaves the password
    // empty.
    const QStringList lines = DatabaseSecrets(dir.path()).migrateAndLoad(SettingsRepository(dir.path()), service);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("general"))) << qPrintable(lines[0]);
    EXPECT_TRUE(service.Password.isEmpty());

    // A keyring that does not answer: the file takes the password.
    keyring.isAnswering = false;
    QString error;
    // When the keyring does not answer, write still succeeds by falling back to the file, and a
    // keyring-less instance then reads the product password back from that file.
    ASSERT_TRUE(window.write(DatabaseSecrets::Side::Product, QStringLiteral("prod-pw"), &error)) << qPrintable(error);
    EXPECT_EQ(DatabaseSecrets(dir.path()).read(DatabaseSecrets::Side::Product), QStringLiteral("prod-pw"));
}

TEST(DatabaseSecrets, AStoreThatFailsKeepsThePasswordInBdIniWithOneLine)
{
    QTemporaryDir dir;
    const QString bd = dir.filePath(QStringLiteral("BD.ini"));
    const QByteArray original = "[ODBC]\r\nPassword=hunter22\r\n";
    writeAll(bd, original);
    // The store's file cannot be written: a folder stands where it would go.
    ASSERT_TRUE(QDir(dir.path()).mkdir(DatabaseSecrets::kFileName));
    Settings settings;
    // The move fails: one line names the general side without showing the password, BD.ini stays
    // byte for byte as written, and the settings still carry the password.
    const QStringList lines = DatabaseSecrets(dir.path()).migrateAndLoad(SettingsRepository(dir.path()), settings);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("general")));
    EXPECT_FALSE(lines[0].contains(QStringLiteral("hunter22")));
    EXPECT_EQ(readAll(bd), original);
    EXPECT_EQ(settings.Password, QStringLiteral("hunter22")) << "the connection still gets it";
}

// --- the builder's buttons --------------------------------------------------------------------

TEST(SelectBuilderModel, EnterFillsTheThirteenFieldsThenTheirIdentifiers)
{
    const LanguageTable language;
    SelectBuilderModel model;
    model.edTabela = QStringLiteral("PROD");
    model.lbCampos = {"COD", "DESCR"};
    model.selectedField = 1;
    // Each Enter press fills the next empty field slot with "TABLE\FIELD" for the selected list
    // entry. Ids stay empty until all kEnterFilledCount field slots are filled.
    for (int i = 0; i < SelectGenerator::kEnterFilledCount; ++i) {
        EXPECT_TRUE(model.enterKey(language).isEmpty());
        EXPECT_EQ(model.attributes.field[i], QStringLiteral("PROD\\DESCR")) << i;
        EXPECT_TRUE(model.attributes.id[0].isEmpty());
    }
    model.selectedField = 0;
    // Once every field slot is set, Enter fills the ids in the same order with the selected
    // field's name alone.
    for (int i = 0; i < SelectGenerator::kEnterFilledCount; ++i) {
        EXPECT_TRUE(model.enterKey(language).isEmpty());
        EXPECT_EQ(model.attributes.id[i], QStringLiteral("COD")) << i;
    }
    // Slots from kEnterFilledCount up to kAttributeCount are never touched by Enter and can only
    // be filled through their own buttons.
    for (int i = SelectGenerator::kEnterFilledCount; i < SelectGenerator::kAttributeCount; ++i)
        EXPECT_TRUE(model.attributes.field[i].isEmpty() && model.attributes.id[i].isEmpty()) << "only by their buttons";
    // clear() empties both the field and the id arrays, from the first slot to the last
    // Enter-filled one.
    model.clear();
    EXPECT_TRUE(model.attributes.field[0].isEmpty() && model.attributes.id[12].isEmpty());
}

TEST(SelectBuilderModel, IdentifierButtonsSayWhatIsMissing)
{
    const LanguageTable language;
    using Slot = LanguageTable::MessageSlot;
    struct Case
    {
        const char *name;
        QString field;
        QString table;
        int selected;
        Slot message;
        bool fills;
    };
    // Each failing case breaks exactly one condition and expects its own message. Only a field of
    // the shown table, with a list entry selected, fills the id with that entry.
    const Case cases[] = {
        {"no field chosen yet", "", "PROD", 0, Slot::preencheid, false},
        {"field of another table than the one shown", "PRECO\\VALOR", "PROD", 0, Slot::selectid, false},
        {"nothing selected in the field list", "PROD\\DESCR", "PROD", -1, Slot::selectcampo, false},
        {"field of the shown table", "PROD\\DESCR", "PROD", 0, Slot::FAILBD, true},
    };
    for (const Case &c : cases) {
        SelectBuilderModel model;
        model.edTabela = c.table;
        model.lbCampos = {"COD"};
        model.selectedField = c.selected;
        // Slot 1 is used so that the id button works on a slot other than the first.
        model.attributes.field[1] = c.field;
        const QString message = model.idButton(1, language);
        if (c.fills) {
            EXPECT_TRUE(message.isEmpty()) << c.name;
            EXPECT_EQ(model.attributes.id[1], QStringLiteral("COD")) << c.name;
        } else {
            EXPECT_EQ(message, language.message(c.message)) << c.name;
            EXPECT_TRUE(model.attributes.id[1].isEmpty()) << c.name;
        }
    }
    SelectBuilderModel model;
    // On a default model the field button returns the selectcampo message and leaves the field
    // slot empty.
    EXPECT_EQ(model.fieldButton(0, language), language.message(Slot::selectcampo));
    EXPECT_TRUE(model.attributes.field[0].isEmpty());
}
