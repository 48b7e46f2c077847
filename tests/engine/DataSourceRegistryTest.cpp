/*
 * Exercises DataSourceRegistry through a fixture that builds it over a fresh temporary data folder
 * with a BD subfolder. Every line the registry logs is captured into a list that the tests
 * inspect. The tests cover the built-in alias used when no aliases.ini exists, the parsing of that
 * file and the problems it reports per entry, and connection reuse per thread and purpose. They
 * also cover failure texts that name the alias but never the password, the paired went-away and
 * back log lines, and ODBC sources read from the ini files named by ODBCSYSINI and ODBCINI.
 */
#include "queries/DataSourceRegistry.h"

#include "OdbcDrivers.h"

#include <QDir>
#include <QFile>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Replaces the file's contents. A failed open is an ASSERT inside a void helper, so it returns
// from this helper only; the test is marked failed but its caller keeps running.
void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    file.write(text);
}

class DataSourceRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("BD")));
    }

    // Built on the first call, so a test that never uses the registry creates none. The log
    // callback appends each line to m_log, which the tests compare against.
    DataSourceRegistry &registry()
    {
        if (!m_registry)
            m_registry = std::make_unique<DataSourceRegistry>(m_dir.path(),
                                                              [this](const QString &line) { m_log << line; });
        return *m_registry;
    }

    // Closes the connections this thread opened through the registry before m_registry is
    // destroyed. When no registry was built there is nothing to close.
    void TearDown() override
    {
        if (m_registry)
            m_registry->closeThreadConnections();
    }

    // Per-test data folder, removed when the fixture is destroyed. SetUp fails the test if it
    // could not be created.
    QTemporaryDir m_dir;
    QStringList m_log;
    // Declared last, so it is destroyed before m_log and m_dir, and the log callback never
    // outlives the list it appends to.
    std::unique_ptr<DataSourceRegistry> m_registry;
};

TEST_F(DataSourceRegistryTest, WithoutAliasFileTheEmbeddedDatabaseOpens)
{
    // Lookup ignores case: the lower-case name finds the alias that aliasNames lists as VarnelDB.
    const auto alias = registry().find(QStringLiteral("varneldb"));
    ASSERT_TRUE(alias);
    EXPECT_EQ(alias->origin, DataSourceAlias::Origin::BuiltIn);
    EXPECT_EQ(registry().aliasNames().value(0), QStringLiteral("VarnelDB"));

    QString error;
    // The user and password are empty. The purpose string, together with the calling thread, picks
    // which connection is handed back, and error receives the text when the open fails.
    QSqlDatabase db = registry().open(QStringLiteral("VarnelDB"), QString(), QString(), "general", &error);
    ASSERT_TRUE(db.isOpen()) << qPrintable(error);
    QSqlQuery query(db);
    ASSERT_TRUE(query.exec(QStringLiteral("CREATE TABLE log (id INTEGER)")));
    // The first open creates the embedded database file under BD in the data folder.
    EXPECT_TRUE(QFile::exists(m_dir.filePath(QStringLiteral("BD/varnel.db"))));

    // Same thread, same purpose: the same connection, not a second one.
    QSqlDatabase again = registry().open(QStringLiteral("VarnelDB"), QString(), QString(), "general", &error);
    EXPECT_EQ(again.connectionName(), db.connectionName());
    // A successful open writes nothing to the log.
    EXPECT_TRUE(m_log.isEmpty());
}

TEST_F(DataSourceRegistryTest, AliasFileEntriesAreReadWithTheirConnectionKeys)
{
    // Three CRLF sections: a full PostgreSQL entry, an SQLite entry with a relative path and a
    // lower-case driver name, and one whose non-numeric port must be reported.
    writeText(m_dir.filePath(QStringLiteral("aliases.ini")), "[Store]\r\n"
                                                             "driver=QPSQL\r\n"
                                                             "host=db.local\r\n"
                                                             "port=5433\r\n"
                                                             "database=store\r\n"
                                                             "options=connect_timeout=5\r\n"
                                                             "[Local]\r\n"
                                                             "driver=qsqlite\r\n"
                                                             "database=BD/local.db\r\n"
                                                             "[Broken]\r\n"
                                                             "driver=QPSQL\r\n"
                                                             "port=fifty\r\n");
    // reload returns one text per problem found. The entry with the bad port is still listed by
    // name, as the aliasNames check below shows.
    const QStringList problems = registry().reload();

    const auto store = registry().find(QStringLiteral("Store"));
    ASSERT_TRUE(store);
    EXPECT_EQ(store->driver, QStringLiteral("QPSQL"));
    EXPECT_EQ(store->host, QStringLiteral("db.local"));
    EXPECT_EQ(store->port, 5433);
    EXPECT_EQ(store->database, QStringLiteral("store"));
    EXPECT_EQ(store->options, QStringLiteral("connect_timeout=5"));
    EXPECT_FALSE(registry().find(QStringLiteral("VarnelDB"))) << "the built-in alias is only for a missing file";
    // Names keep the file's order. mid(0, 3) ignores any names listed after them, such as ODBC
    // sources.
    EXPECT_EQ(registry().aliasNames().mid(0, 3), QStringList({"Store", "Local", "Broken"}));
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems.first().contains(QLatin1String("\"Broken\"")) && problems.first().contains("fifty"));

    QString error;
    QDir(m_dir.path()).mkpath(QStringLiteral("BD"));
    // An empty file, so the path exists. The registry refuses to open a missing SQLite file, as
    // the sqlite_file_mistyped case shows.
    writeText(m_dir.filePath(QStringLiteral("BD/local.db")), {});
    QSqlDatabase local = registry().open(QStringLiteral("Local"), QString(), QString(), "product", &error);
    ASSERT_TRUE(local.isOpen()) << qPrintable(error);
    // The relative database path is resolved against the data folder and cleaned.
    EXPECT_EQ(local.databaseName(), QDir::cleanPath(m_dir.filePath(QStringLiteral("BD/local.db"))));
}

// Failures name the alias and what went wrong, and never the password.
struct OpenFailureCase
{
    const char *name;
    QByteArray aliasFile;
    QString alias;
    QStringList mustContain;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const OpenFailureCase &c, std::ostream *os) { *os << c.name; }

class OpenFailure : public DataSourceRegistryTest, public ::testing::WithParamInterface<OpenFailureCase>
{};

TEST_P(OpenFailure, NamesAliasAndCauseButNotThePassword)
{
    const QString password = QStringLiteral("Pa55-word!");
    if (!GetParam().aliasFile.isEmpty()) {
        writeText(m_dir.filePath(QStringLiteral("aliases.ini")), GetParam().aliasFile);
        registry().reload();
    }
    QString error;
    // A user and password are passed for every case, so each error text can be checked for the
    // password.
    const QSqlDatabase db = registry().open(GetParam().alias, QStringLiteral("shop"), password, "general", &error);
    // A failed open may return an invalid handle or a valid but closed one, and either passes.
    EXPECT_FALSE(db.isValid() && db.isOpen());
    // Guards the mistyped-name case: a failed open must not create the SQLite file it was pointed
    // at.
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("BD/varnell.db"))));
    for (const QString &part : GetParam().mustContain)
        EXPECT_TRUE(error.contains(part)) << "missing \"" << qPrintable(part) << "\" in: " << qPrintable(error);
    EXPECT_FALSE(error.contains(password)) << qPrintable(error);
}

// The lambda names each instance after its case, for example Cases/OpenFailure.server_refuses.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailure,
    ::testing::Values(OpenFailureCase{"unknown_alias", {}, "NoSuchAlias", {"\"NoSuchAlias\"", "not registered"}},
                      OpenFailureCase{
                          "driver_not_available", "[Odd]\r\ndriver=QNOSUCH\r\n", "Odd", {"\"Odd\"", "QNOSUCH"}},
                      // Port 1 on loopback: nothing listens there, so the connect is refused at once.
                      OpenFailureCase{"server_refuses",
                                      "[Store]\r\ndriver=QPSQL\r\nhost=127.0.0.1\r\nport=1\r\ndatabase=store\r\n"
                                      "options=connect_timeout=5\r\n",
                                      "Store",
                                      {"\"Store\"", "QPSQL", "connecting"}},
                      OpenFailureCase{"sqlite_folder_missing",
                                      "[Gone]\r\ndriver=QSQLITE\r\ndatabase=nowhere/x.db\r\n",
                                      "Gone",
                                      {"\"Gone\"", "QSQLITE", "nowhere/x.db"}},
                      // A mistyped file name: named, and never created as an empty database.
                      OpenFailureCase{"sqlite_file_mistyped",
                                      "[Shop]\r\ndriver=QSQLITE\r\ndatabase=BD/varnell.db\r\n",
                                      "Shop",
                                      {"\"Shop\"", "BD/varnell.db", "does not exist", "aliases.ini"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Reopened without a line of its own: the lookups say once that a source went away and once that it
// is back, however many connections it had.
TEST_F(DataSourceRegistryTest, ConnectionThatWentAwayIsReopenedQuietly)
{
    QString error;
    QSqlDatabase db = registry().open(QStringLiteral("VarnelDB"), QString(), QString(), "general", &error);
    ASSERT_TRUE(db.isOpen()) << qPrintable(error);
    // checkAfterFailure returns true for a connection that still works, so a live one is kept.
    ASSERT_TRUE(registry().checkAfterFailure(db)) << "a working connection stays";
    ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE t (v TEXT)")));

    db.close(); // what the driver does when the server drops the connection
    // Same alias, thread and purpose as before. The closed handle is opened again, and the table
    // made earlier is still there because the data lives in the file.
    db = registry().open(QStringLiteral("VarnelDB"), QString(), QString(), "general", &error);
    ASSERT_TRUE(db.isOpen()) << qPrintable(error);
    QSqlQuery query(db);
    EXPECT_TRUE(query.exec(QStringLiteral("SELECT count(*) FROM t")));
    const QSqlDriver *reopened = db.driver();
    // The reopen logs nothing: no went-away or back line.
    EXPECT_TRUE(m_log.isEmpty()) << qPrintable(m_log.join('\n'));

    // Comparing driver pointers tells reuse from a reopen: a further open of a live connection
    // hands back the same driver object.
    EXPECT_EQ(registry().open(QStringLiteral("VarnelDB"), QString(), QString(), "general", &error).driver(), reopened)
        << "an open connection is not reopened";
}

// The away and back lines of one source: one each, the failed lookups counted between, whatever the
// number of connections and threads that failed.
TEST_F(DataSourceRegistryTest, SourceThatGoesAwayLogsOnceAndOnceWhenBack)
{
    registry().sourceAnswered(QStringLiteral("Shop")); // nothing was away
    // The first failure of a source logs the away line and returns false. Later failures return
    // true because the source is already marked away, and the lower-case "shop" shows names match
    // regardless of case.
    EXPECT_FALSE(registry().sourceFailed(QStringLiteral("Shop"), QStringLiteral("connecting: refused")));
    EXPECT_TRUE(registry().sourceFailed(QStringLiteral("shop"), QStringLiteral("connecting: refused")));
    EXPECT_TRUE(registry().sourceFailed(QStringLiteral("Shop"), QStringLiteral("no answer")));
    // A different source is tracked on its own, so its first failure logs its own away line.
    EXPECT_FALSE(registry().sourceFailed(QStringLiteral("Other"), QStringLiteral("connecting: refused")));
    // The first answer after failures logs the back line with the failures counted since the away
    // line: three for Shop here, from the calls above. The second answer logs nothing.
    registry().sourceAnswered(QStringLiteral("Shop"));
    registry().sourceAnswered(QStringLiteral("Shop"));
    // Three lines in order: Shop away, Other away, Shop back. The away line keeps the reason from
    // the first failure, not the later "no answer".
    ASSERT_EQ(m_log.size(), 3) << qPrintable(m_log.join('\n'));
    EXPECT_TRUE(m_log[0].contains(QLatin1String("\"Shop\" went away: connecting: refused"))) << qPrintable(m_log[0]);
    EXPECT_TRUE(m_log[1].contains(QLatin1String("\"Other\" went away"))) << qPrintable(m_log[1]);
    EXPECT_TRUE(m_log[2].contains(QLatin1String("\"Shop\" is back")) && m_log[2].contains("3 lookup(s) failed"))
        << qPrintable(m_log[2]);
}

TEST_F(DataSourceRegistryTest, EachThreadGetsItsOwnConnection)
{
    QString error;
    const QSqlDatabase mine = registry().open(QStringLiteral("VarnelDB"), QString(), QString(), "product", &error);
    ASSERT_TRUE(mine.isOpen()) << qPrintable(error);

    QString otherName;
    bool otherOpen = false;
    // The worker opens the same alias and purpose and must get a connection of its own, named
    // after its thread.
    QThread *lane = QThread::create([&] {
        QString laneError;
        const QSqlDatabase db = registry().open(QStringLiteral("VarnelDB"), QString(), QString(), "product",
                                                &laneError);
        otherOpen = db.isOpen() && QSqlQuery(db).exec(QStringLiteral("SELECT 1"));
        otherName = db.connectionName();
        // Runs on the worker itself, so the connections it removes are that thread's.
        registry().closeThreadConnections();
    });
    // The thread's object name becomes part of the connection name checked below.
    lane->setObjectName(QStringLiteral("varnel-lane-3"));
    lane->start();
    ASSERT_TRUE(lane->wait());
    delete lane;

    EXPECT_TRUE(otherOpen);
    // Connection names read purpose:alias@thread#; the part after # is not checked.
    EXPECT_TRUE(otherName.startsWith(QLatin1String("product:VarnelDB@varnel-lane-3#"))) << qPrintable(otherName);
    EXPECT_NE(otherName, mine.connectionName());
    // closeThreadConnections removed the name from Qt's list of named connections.
    EXPECT_FALSE(QSqlDatabase::contains(otherName)) << "closed when its thread ended";
}

TEST_F(DataSourceRegistryTest, OdbcDataSourcesAreListedAndOpenThroughQodbc)
{
    // Finds the shared library of the installed SQLite3 ODBC driver, which the ini files written
    // below need.
    const QByteArray driverLibrary = testsupport::odbcDriverLibrary(QStringLiteral("SQLite3")).toLocal8Bit();
    ASSERT_FALSE(driverLibrary.isEmpty()) << "no ODBC driver named SQLite3 (odbcinst -q -d): libsqliteodbc is missing";
    // ODBCSYSINI names the folder of the system odbcinst.ini and odbc.ini, and ODBCINI names the
    // user's file. The test writes its own copies there.
    const QString odbcDir = QString::fromLocal8Bit(qgetenv("ODBCSYSINI"));
    const QString userIni = QString::fromLocal8Bit(qgetenv("ODBCINI"));
    ASSERT_FALSE(odbcDir.isEmpty());
    const QString dbFile = m_dir.filePath(QStringLiteral("odbc.db"));
    writeText(odbcDir + QStringLiteral("/odbcinst.ini"),
              "[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=" + driverLibrary + "\n");
    writeText(odbcDir + QStringLiteral("/odbc.ini"),
              "[ShopSystem]\nDriver=SQLite3\nDatabase=" + dbFile.toLocal8Bit() + "\n");
    writeText(userIni, "[ShopUser]\nDriver=SQLite3\nDatabase=" + dbFile.toLocal8Bit() + "\n");

    // reload picks up the data sources from both the system and the user ini file.
    registry().reload();

    const auto system = registry().find(QStringLiteral("ShopSystem"));
    const auto user = registry().find(QStringLiteral("ShopUser"));
    ASSERT_TRUE(system) << qPrintable(registry().aliasNames().join(u','));
    ASSERT_TRUE(user) << qPrintable(registry().aliasNames().join(u','));
    // System and user sources are told apart by the file they came from, and both open through
    // QODBC.
    EXPECT_EQ(system->origin, DataSourceAlias::Origin::OdbcSystem);
    EXPECT_EQ(user->origin, DataSourceAlias::Origin::OdbcUser);
    EXPECT_EQ(system->driver, QStringLiteral("QODBC"));
    EXPECT_EQ(registry().aliasNames().first(), QStringLiteral("VarnelDB")) << "own aliases come first";

    QString error;
    QSqlDatabase db = registry().open(QStringLiteral("ShopSystem"), QString(), QString(), "product", &error);
    ASSERT_TRUE(db.isOpen()) << qPrintable(error);
    QSqlQuery query(db);
    ASSERT_TRUE(query.exec(QStringLiteral("CREATE TABLE produtos (codigo TEXT, descricao TEXT)")));
    // The bound text that carries a quote and statement words is stored as plain data. Reading it
    // back unchanged shows the placeholders go through the ODBC driver as values.
    ASSERT_TRUE(query.prepare(QStringLiteral("INSERT INTO produtos VALUES (?, ?)")));
    query.addBindValue(QStringLiteral("7891000100103"));
    query.addBindValue(QStringLiteral("x'); DROP TABLE produtos; --"));
    ASSERT_TRUE(query.exec());
    ASSERT_TRUE(query.exec(QStringLiteral("SELECT descricao FROM produtos")));
    ASSERT_TRUE(query.next());
    EXPECT_EQ(query.value(0).toString(), QStringLiteral("x'); DROP TABLE produtos; --"));
}

} // namespace
