// The database endpoints of the service end to end: the engine with its API on loopback, SQLite
// files of the data folder, the PostgreSQL cluster, kvsim terminals.
#include "ServiceFixture.h"

#include "OdbcDrivers.h"

#include "engine/EngineMetrics.h"
#include "core/IniFile.h"
#include "dbsetup/DatabaseSetup.h"
#include "engine/JobRunner.h"
#include "queries/ProductLookup.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTimer>

#include <cstdio>

namespace {
// Password-like value written into BD.ini at SetUp; the tests check it never shows up in replies,
// files, job results or the memo text after the start.
constexpr char kSecret[] = "hunter22-secret";

// A file that cannot be opened reads as empty bytes, so a missing file compares like an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // In a void helper, a failed `ASSERT_TRUE` returns only from this helper, and the calling test
    // goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Malformed JSON or a body that is not an object gives an empty object, so later lookups yield
// undefined values instead of failing here.
QJsonObject objectOf(const QByteArray &body) { return QJsonDocument::fromJson(body).object(); }

// Compact form keeps request bodies and failure output on one line.
QByteArray json(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// The PostgreSQL parts run only when `VARNEL_PG_HOST` is set; the other `VARNEL_PG_` variables are
// read without checks.
bool hasPg() { return !qEnvironmentVariable("VARNEL_PG_HOST").isEmpty(); }

class DatabaseApi : public ServiceFixture
{
protected:
    void SetUp() override
    {
        // The base SetUp runs first so that `m_dir` exists before files are written into it.
        ServiceFixture::SetUp();
        m_shop = QDir(m_dir.path()).filePath(QStringLiteral("BD/shop.db"));
        {
            // The named connection lives only inside this block, so `removeDatabase` below runs
            // with no handle left; Qt warns about a connection still in use otherwise.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("seed"));
            db.setDatabaseName(m_shop);
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            // The recursive CTE fills `big` with 1 to 1000000, far more rows than the preview
            // returns.
            for (const char *sql : {"CREATE TABLE shoplog (ID INTEGER PRIMARY KEY, Time TEXT, IP TEXT, Function TEXT, "
                                    "Result TEXT, Product TEXT)",
                                    "CREATE TABLE products (BarCode TEXT PRIMARY KEY, Product TEXT, Price TEXT)",
                                    "CREATE TABLE big (n INTEGER)", "INSERT INTO products VALUES ('1', 'Milk', '4.50')",
                                    "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 1000000) "
                                    "INSERT INTO big SELECT n FROM c"})
                ASSERT_TRUE(q.exec(QLatin1String(sql))) << sql << qPrintable(q.lastError().text());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("seed"));
        // Each alias section gives a Qt SQL driver and a database; `Shop` points at the file
        // created above inside the data folder.
        QByteArray aliases = "[Shop]\ndriver=QSQLITE\ndatabase=BD/shop.db\n";
        // The `PG` alias gets host, port and database from the environment but no user or
        // password; each request sends those in its login.
        if (hasPg())
            aliases += "[PG]\ndriver=QPSQL\nhost=" + qgetenv("VARNEL_PG_HOST") + "\nport=" + qgetenv("VARNEL_PG_PORT")
                       + "\ndatabase=" + qgetenv("VARNEL_PG_DATABASE") + "\n";
        writeAll(QDir(m_dir.path()).filePath(QStringLiteral("aliases.ini")), aliases);
        // An older installation: its passwords still in BD.ini.
        writeAll(bdIni(), QByteArray("[ODBC]\r\nAlias=Shop\r\nUser=clerk\r\nPassword=") + kSecret
                              + "\r\nDataBaseProdType=1\r\nPasswordProd=" + kSecret + "\r\n");
    }

    QString bdIni() const { return QDir(m_dir.path()).filePath(QStringLiteral("BD.ini")); }
    QString tbSelect() const { return QDir(m_dir.path()).filePath(QStringLiteral("tbSelect.ini")); }

    // Submits and waits for the job's end; the job object.
    QJsonObject runJob(const QByteArray &method, const QString &path, const QJsonObject &body, int timeoutMs = 8000)
    {
        // Submission is asynchronous: the 202 reply carries the job id, and the job is then polled
        // until its state is done, failed or cancelled.
        const HttpReply reply = request(method, path, json(body));
        EXPECT_EQ(reply.status, 202) << reply.body.constData();
        const qint64 id = objectOf(reply.body).value(QStringLiteral("job")).toInteger();
        QJsonObject job;
        // The result of `pumpUntil` is not checked: on timeout the last polled job is returned,
        // and the caller's state check fails instead.
        pumpUntil(
            [&] {
                job = objectOf(get(QStringLiteral("/api/v1/jobs/%1").arg(id)).body);
                const QString state = job.value(QStringLiteral("state")).toString();
                return state == QLatin1String("done") || state == QLatin1String("failed")
                       || state == QLatin1String("cancelled");
            },
            timeoutMs);
        // The Send hands its settings to the engine right after its job ends.
        QCoreApplication::processEvents();
        return job;
    }

    // `fflush` first so buffered output is included, then everything from the start is read;
    // seeking back to the end lets later writes append.
    QString memoText()
    {
        std::fflush(m_memoSink);
        std::rewind(m_memoSink);
        QByteArray text;
        char buffer[4096];
        // The loop stops when `fread` returns 0, at the end of the file or on an error.
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, m_memoSink))
            text.append(buffer, static_cast<qsizetype>(n));
        std::fseek(m_memoSink, 0, SEEK_END);
        return QString::fromUtf8(text);
    }

    qint64 countRows(const QString &table)
    {
        // -1 marks a database that would not open or a query that failed, which is different from
        // an empty table's 0.
        qint64 count = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
            db.setDatabaseName(m_shop);
            if (db.open()) {
                QSqlQuery q(db);
                if (q.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table) && q.next())
                    count = q.value(0).toLongLong();
            }
        }
        // Same handle rule as for "seed": the block closed before the connection is removed.
        QSqlDatabase::removeDatabase(QStringLiteral("count"));
        return count;
    }

    QString m_shop;
};
} // namespace

TEST_F(DatabaseApi, GetShowsBothSidesWithoutPasswordsAfterTheStartMovedThemOutOfBdIni)
{
    // The start moves the passwords out of BD.ini; everything below checks what is left in the
    // reply and in the file.
    startService();
    const HttpReply reply = get(QStringLiteral("/api/v1/settings/databases"));
    ASSERT_EQ(reply.status, 200);
    EXPECT_FALSE(reply.body.contains(kSecret));
    const QJsonObject body = objectOf(reply.body);
    const QJsonObject general = body.value(QStringLiteral("general")).toObject();
    EXPECT_EQ(general.value(QStringLiteral("Alias")).toString(), QStringLiteral("Shop"));
    EXPECT_EQ(general.value(QStringLiteral("passwordSet")), QJsonValue(true));
    EXPECT_EQ(general.value(QStringLiteral("ckHabLog")), QJsonValue(false));
    EXPECT_FALSE(general.contains(QStringLiteral("Password")));
    const QJsonObject product = body.value(QStringLiteral("product")).toObject();
    EXPECT_EQ(product.value(QStringLiteral("DataBaseProdType")), QJsonValue(1));
    EXPECT_EQ(product.value(QStringLiteral("passwordSet")), QJsonValue(true));
    const QJsonArray aliases = body.value(QStringLiteral("aliases")).toArray();
    ASSERT_FALSE(aliases.isEmpty());
    // Each alias entry reports its name, its driver and the file it came from.
    EXPECT_EQ(aliases[0].toObject(), (QJsonObject{{"name", "Shop"}, {"driver", "QSQLITE"}, {"origin", "aliases.ini"}}));
    EXPECT_FALSE(readAll(bdIni()).contains(kSecret));

    // A new alias appears on the next GET.
    QFile aliasFile(QDir(m_dir.path()).filePath(QStringLiteral("aliases.ini")));
    // Appended while the service runs; the next GET is expected to list `Later` without a restart.
    ASSERT_TRUE(aliasFile.open(QIODevice::Append));
    aliasFile.write("[Later]\ndriver=QSQLITE\ndatabase=BD/later.db\n");
    aliasFile.close();
    EXPECT_TRUE(get(QStringLiteral("/api/v1/settings/databases")).body.contains("\"Later\""));
}

TEST_F(DatabaseApi, RefusedPutsNameTheKeyAndLeaveTheFilesByteIdentical)
{
    startService();
    // tbSelect.ini is written after the start, so its bytes can be compared once all refused
    // requests are done.
    writeAll(tbSelect(), "[TBSELECT]\r\nIDDesc=Descr\r\n");
    const QByteArray bdBefore = readAll(bdIni());
    const QByteArray mapBefore = readAll(tbSelect());
    struct Case
    {
        const char *body;
        const char *key;
    };
    // Each body is paired with the key its 400 error must start with: a card text flag, an empty
    // log table, an unknown alias, a string where a bool is expected, an unknown key, an empty
    // product table, type 2 without a SELECT, type 7, and two empty sides naming `general`.
    const Case cases[] = {
        {R"({"general":{"ckHabCard":true,"ckTxtCard":true,"TbCard":"products"}})", "ckTxtCard"},
        {R"({"general":{"ckHabLog":true,"TbLog":""}})", "TbLog"},
        {R"({"general":{"ckHabAdv":true,"TbAdv":"adverts","Alias":"Nowhere"}})", "Alias"},
        {R"({"general":{"ckHabLog":"yes"}})", "ckHabLog"},
        {R"({"general":{"Secret":1}})", "Secret"},
        {R"({"product":{"DataBaseProdType":0,"AliasProd":"Shop","TbProd":""}})", "TbProd"},
        {R"({"product":{"DataBaseProdType":2}})", "SELECT"},
        {R"({"product":{"DataBaseProdType":7}})", "DataBaseProdType"},
        {R"({"product":{"DataBaseProdType":3,"AliasProd":"Nowhere"}})", "AliasProd"},
        {R"({"general":{},"product":{}})", "general"},
    };
    for (const Case &c : cases) {
        const HttpReply reply = request("PUT", QStringLiteral("/api/v1/settings/databases"), c.body);
        EXPECT_EQ(reply.status, 400) << c.body;
        const QString error = objectOf(reply.body).value(QStringLiteral("error")).toString();
        // Only the prefix is checked, so the message may go on after the key.
        EXPECT_TRUE(error.startsWith(QLatin1String(c.key))) << c.body << " -> " << qPrintable(error);
    }
    // A table the database does not have fails the job, naming it.
    const QJsonObject job = runJob("PUT", QStringLiteral("/api/v1/settings/databases"),
                                   QJsonObject{{"general", QJsonObject{{"ckHabLog", true}, {"TbLog", "nolog"}}}});
    // This body passes the synchronous checks and becomes a job; it fails in the database because
    // `nolog` does not exist, and the error quotes that name.
    EXPECT_EQ(job.value(QStringLiteral("state")).toString(), QStringLiteral("failed"));
    EXPECT_TRUE(job.value(QStringLiteral("error")).toString().contains(QStringLiteral("\"nolog\"")));
    // Neither the refused requests nor the failed job changed a single byte of either file.
    EXPECT_EQ(readAll(bdIni()), bdBefore);
    EXPECT_EQ(readAll(tbSelect()), mapBefore);
}

TEST_F(DatabaseApi, GeneralSendWritesBdIniOnceWithoutPasswordAndScansLogIntoTheNewTable)
{
    startService();
    // One KV740 terminal, used for the scan below.
    kvsim::Simulator &terminal = startTerminals(1, 740);
    const QJsonObject job = runJob(
        "PUT", QStringLiteral("/api/v1/settings/databases"),
        QJsonObject{
            {"general",
             QJsonObject{{"Alias", "Shop"}, {"ckHabLog", true}, {"TbLog", "shoplog"}, {"Password", "n3w-pass"}}}});
    // On failure, the whole job JSON is printed to show why.
    ASSERT_EQ(job.value(QStringLiteral("state")).toString(), QStringLiteral("done")) << json(job).constData();
    IniFile ini;
    ASSERT_TRUE(ini.load(bdIni()));
    EXPECT_EQ(ini.value("ODBC", "TbLog", {}), QStringLiteral("shoplog"));
    EXPECT_EQ(ini.value("ODBC", "ckHabLog", {}), QStringLiteral("1"));
    EXPECT_EQ(ini.value("CONFPROD", "TrueODBC", {}), QStringLiteral("1"));
    EXPECT_EQ(ini.value("ODBC", "Password", "x"), QString());
    EXPECT_FALSE(readAll(bdIni()).contains("n3w-pass"));
    // The engine's current settings already carry `ckHabLog`, so the scan below is logged with no
    // restart.
    EXPECT_TRUE(m_engine->settingsStore().current()->ckHabLog);

    // A scan on terminal 1 must add a row to `shoplog` within 8 s.
    terminal.scan(1, "7891000");
    EXPECT_TRUE(pumpUntil([&] { return countRows(QStringLiteral("shoplog")) > 0; }, 8000));
    // The memo is checked for both the password from BD.ini and the one sent in this request.
    const QString memo = memoText();
    EXPECT_FALSE(memo.contains(QLatin1String(kSecret)));
    EXPECT_FALSE(memo.contains(QStringLiteral("n3w-pass")));
}

TEST_F(DatabaseApi, ProductSendOfAnAliasTableWritesTheDefaultFieldMapAndTheLookupUsesIt)
{
    startService();
    // Starts from a non-default `IDDesc`; the product Send of an alias table replaces it with the
    // default map, whose `Product` and `Price` match the seeded `products` columns.
    writeAll(tbSelect(), "[TBSELECT]\r\nIDDesc=Descr\r\n");
    const QJsonObject job = runJob("PUT", QStringLiteral("/api/v1/settings/databases"),
                                   QJsonObject{{"product", QJsonObject{{"DataBaseProdType", 0},
                                                                       {"AliasProd", "Shop"},
                                                                       {"TbProd", "products"},
                                                                       {"PasswordProd", ""}}}});
    ASSERT_EQ(job.value(QStringLiteral("state")).toString(), QStringLiteral("done")) << json(job).constData();
    IniFile map;
    ASSERT_TRUE(map.load(tbSelect()));
    EXPECT_EQ(map.value("TBSELECT", "IDDesc", {}), QStringLiteral("Product"));
    EXPECT_EQ(map.value("TBSELECT", "IDPreco", {}), QStringLiteral("Price"));
    // The lookup of barcode "1" through the current settings uses the new map and finds the seeded
    // Milk row.
    const ProductLookupResult found = m_engine->productLookup().fullLookup(QStringLiteral("1"),
                                                                           *m_engine->settingsStore().current());
    ASSERT_TRUE(found.isFound()) << qPrintable(found.error);
    EXPECT_EQ(found.record.description, QStringLiteral("Milk"));
}

TEST_F(DatabaseApi, TestListsTheTablesSortedAndAWrongAliasIsRefused)
{
    startService();
    // SQLite ignores the user and password; the tables come back sorted by name.
    const QJsonObject job = runJob("POST", QStringLiteral("/api/v1/settings/databases/test"),
                                   QJsonObject{{"alias", "Shop"}, {"user", ""}, {"password", kSecret}});
    ASSERT_EQ(job.value(QStringLiteral("state")).toString(), QStringLiteral("done"));
    EXPECT_EQ(job.value(QStringLiteral("result")).toObject().value(QStringLiteral("tables")).toArray(),
              (QJsonArray{"big", "products", "shoplog"}));
    // An unknown alias is refused at once with 400 and no job, and the error mentions the alias.
    const HttpReply unknown = request("POST", QStringLiteral("/api/v1/settings/databases/test"),
                                      R"({"alias":"Nowhere"})");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_TRUE(unknown.body.contains("alias"));
}

TEST_F(DatabaseApi, PreviewRunsOneReadOnlyStatementAndReturnsTheFirstRows)
{
    startService();
    const QString path = QStringLiteral("/api/v1/select-builder/preview");
    // Anything that is not a single read-only SELECT is refused before any job starts, with an
    // error beginning with "sql".
    for (const char *sql :
         {"DELETE FROM products", "SELECT 1; DELETE FROM products", "UPDATE products SET Price = '0'"}) {
        const HttpReply reply = request("POST", path, json(QJsonObject{{"alias", "Shop"}, {"sql", sql}}));
        EXPECT_EQ(reply.status, 400) << sql;
        EXPECT_TRUE(objectOf(reply.body).value(QStringLiteral("error")).toString().startsWith(QStringLiteral("sql")))
            << sql;
    }
    // Pass the check, but the database does not run them: the second line is no part of a SELECT;
    // a bracket-quoted name hides the quote that seemed to hide the second statement.
    for (const char *sql : {"SELECT 1 -- ;\nDELETE FROM products", "SELECT ['] AS x; DELETE FROM products; SELECT '"}) {
        // These pass the check and become jobs, but the database rejects them, so each job fails
        // and `products` keeps its one row.
        const QJsonObject sneaky = runJob("POST", path, QJsonObject{{"alias", "Shop"}, {"sql", sql}});
        EXPECT_EQ(sneaky.value(QStringLiteral("state")).toString(), QStringLiteral("failed")) << sql;
        EXPECT_EQ(countRows(QStringLiteral("products")), 1) << sql;
    }

    // The trailing semicolon is dropped from the echoed statement, and the rows stop at 50, so
    // with ORDER BY n the last is "50"; values come back as strings.
    const QJsonObject big = runJob("POST", path,
                                   QJsonObject{{"alias", "Shop"}, {"sql", "SELECT n FROM big ORDER BY n;"}});
    ASSERT_EQ(big.value(QStringLiteral("state")).toString(), QStringLiteral("done"));
    const QJsonObject result = big.value(QStringLiteral("result")).toObject();
    EXPECT_EQ(result.value(QStringLiteral("sql")).toString(), QStringLiteral("SELECT n FROM big ORDER BY n"));
    EXPECT_EQ(result.value(QStringLiteral("columns")).toArray(), QJsonArray{"n"});
    const QJsonArray rows = result.value(QStringLiteral("rows")).toArray();
    ASSERT_EQ(rows.size(), 50);
    EXPECT_EQ(rows[49].toArray(), QJsonArray{"50"});

    // No `sql` here: each attribute gives table\column plus the id column it joins on, and the
    // statement is built from them; `rows` 5 still yields the single product row.
    const QJsonObject generated = runJob(
        "POST", path,
        QJsonObject{
            {"alias", "Shop"},
            {"rows", 5},
            {"convert", true},
            {"attributes", QJsonObject{{"Barcode", QJsonObject{{"field", "products\\BarCode"}, {"id", "BarCode"}}},
                                       {"Desc", QJsonObject{{"field", "products\\Product"}, {"id", "BarCode"}}},
                                       {"Preco", QJsonObject{{"field", "products\\Price"}, {"id", "BarCode"}}}}}});
    ASSERT_EQ(generated.value(QStringLiteral("state")).toString(), QStringLiteral("done"))
        << json(generated).constData();
    EXPECT_EQ(generated.value(QStringLiteral("result")).toObject().value(QStringLiteral("rows")).toArray(),
              (QJsonArray{QJsonArray{"1", "Milk", "4.50"}}));
}

TEST_F(DatabaseApi, PreviewStopsAtItsDeadlineAtItsByteBudgetAndOnCancel)
{
    // The shop's file through the SQLite ODBC driver as well, where the machine has it.
    const QByteArray odbcLibrary = testsupport::odbcDriverLibrary(QStringLiteral("SQLite3")).toLocal8Bit();
    const QString odbcDir = qEnvironmentVariable("ODBCSYSINI");
    if (!odbcLibrary.isEmpty() && !odbcDir.isEmpty()) {
        // The driver and DSN files go where `ODBCSYSINI` points unixODBC; the `ShopOdbc` DSN opens
        // the same shop file through ODBC.
        writeAll(odbcDir + QStringLiteral("/odbcinst.ini"), "[SQLite3]\nDriver=" + odbcLibrary + "\n");
        writeAll(odbcDir + QStringLiteral("/odbc.ini"), "[ShopOdbc]\nDriver=SQLite3\nDatabase=" + m_shop.toLocal8Bit() + "\n");
    }
    startService();
    // The constructor sets limits of 500 and 1024 × 1024 bytes; the destructor resets them with 0,
    // 0 even when an assertion leaves the test early.
    struct Limits
    {
        Limits() { DatabaseSetup::setPreviewLimitsForTest(500, 1024 * 1024); }
        ~Limits() { DatabaseSetup::setPreviewLimitsForTest(0, 0); }
    } limits;
    const QString path = QStringLiteral("/api/v1/select-builder/preview");
    struct Source
    {
        QJsonObject login;
        QString endless;
        QString wide; // rows of 100 000 characters each, 1.6 MB in all
    };
    // For SQLite, a recursive CTE with no stop never finishes `COUNT(*)`, and `wide` makes 8 rows
    // of hex text from 50000-byte blobs.
    std::vector<Source> sources{
        {QJsonObject{{"alias", "Shop"}},
         QStringLiteral("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT COUNT(*) FROM c"),
         QStringLiteral("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 8) "
                        "SELECT hex(zeroblob(50000)) FROM c")}};
    // The ODBC source reuses the SQLite statements over the same file.
    if (!odbcLibrary.isEmpty() && !odbcDir.isEmpty())
        sources.push_back({QJsonObject{{"alias", "ShopOdbc"}}, sources.front().endless, sources.front().wide});
    // For PostgreSQL, `pg_sleep(30)` is the endless statement and 1000 rows of 100000 characters
    // the wide one.
    if (hasPg())
        sources.push_back({QJsonObject{{"alias", "PG"},
                                       {"user", qEnvironmentVariable("VARNEL_PG_USER")},
                                       {"password", qEnvironmentVariable("VARNEL_PG_PASSWORD")}},
                           QStringLiteral("SELECT pg_sleep(30)"),
                           QStringLiteral("SELECT repeat('x', 100000) FROM generate_series(1, 1000)")});
    for (const Source &source : sources) {
        // Tags every failure inside the loop with the alias being tested.
        SCOPED_TRACE(source.login.value(QStringLiteral("alias")).toString().toStdString());
        // Copies the login and adds the statement and a row cap of 100.
        auto body = [&](const QString &sql) {
            QJsonObject object = source.login;
            object.insert(QStringLiteral("sql"), sql);
            object.insert(QStringLiteral("rows"), 100);
            return object;
        };
        // Under the short limit, the endless statement fails with an error that mentions the
        // deadline.
        const QJsonObject late = runJob("POST", path, body(source.endless));
        EXPECT_EQ(late.value(QStringLiteral("state")).toString(), QStringLiteral("failed")) << json(late).constData();
        EXPECT_TRUE(late.value(QStringLiteral("error")).toString().contains(QStringLiteral("deadline")))
            << json(late).constData();

        // Time enough for the rows to pass the budget, however slowly a driver hands them out.
        DatabaseSetup::setPreviewLimitsForTest(10000, 1024 * 1024);
        // Waits up to 15 s; the failure must mention bytes, and only the first 300 characters of
        // the job are printed, since its JSON may carry large text.
        const QJsonObject wide = runJob("POST", path, body(source.wide), 15000);
        EXPECT_EQ(wide.value(QStringLiteral("state")).toString(), QStringLiteral("failed")) << json(wide).left(300).constData();
        EXPECT_TRUE(wide.value(QStringLiteral("error")).toString().contains(QStringLiteral("bytes")))
            << json(wide).left(300).constData();

        // A long deadline: only the Cancel stops it.
        DatabaseSetup::setPreviewLimitsForTest(60000, 1024 * 1024);
        // Submitted directly instead of through `runJob`, so the test can cancel the job while it
        // runs.
        const HttpReply started = request("POST", path, json(body(source.endless)));
        ASSERT_EQ(started.status, 202) << started.body.constData();
        const qint64 id = objectOf(started.body).value(QStringLiteral("job")).toInteger();
        QJsonObject job;
        // Waits for "running" first so that the DELETE reaches a job that is running, which must
        // report itself cancellable.
        ASSERT_TRUE(pumpUntil([&] {
            job = objectOf(get(QStringLiteral("/api/v1/jobs/%1").arg(id)).body);
            return job.value(QStringLiteral("state")).toString() == QLatin1String("running");
        })) << json(job).constData();
        EXPECT_TRUE(job.value(QStringLiteral("cancellable")).toBool());
        // DELETE on the job is the Cancel: it returns 200, and the state must then reach
        // "cancelled".
        EXPECT_EQ(request("DELETE", QStringLiteral("/api/v1/jobs/%1").arg(id)).status, 200);
        EXPECT_TRUE(pumpUntil([&] {
            job = objectOf(get(QStringLiteral("/api/v1/jobs/%1").arg(id)).body);
            return job.value(QStringLiteral("state")).toString() == QLatin1String("cancelled");
        })) << json(job).constData();
        // Restores the short limit for the next source's deadline check.
        DatabaseSetup::setPreviewLimitsForTest(500, 1024 * 1024);
    }
    // The worker is free again: a quick preview runs.
    const QJsonObject quick = runJob("POST", path, QJsonObject{{"alias", "Shop"}, {"sql", "SELECT 1"}});
    // After the cancel, a plain `SELECT 1` must finish, which shows the worker was freed.
    EXPECT_EQ(quick.value(QStringLiteral("state")).toString(), QStringLiteral("done")) << json(quick).constData();
}

TEST_F(DatabaseApi, PostgreSqlPreviewCannotWriteAndAScanIsAnsweredWhileOneSleeps)
{
    if (!hasPg())
        GTEST_SKIP() << "no PostgreSQL cluster: run through scripts/test";
    // The process id suffix gives each run its own table names on a shared cluster.
    const QString suffix = QString::number(QCoreApplication::applicationPid());
    const QString prod = "prod" + suffix, price = "price" + suffix;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("pg-seed"));
        db.setHostName(qEnvironmentVariable("VARNEL_PG_HOST"));
        db.setPort(qEnvironmentVariable("VARNEL_PG_PORT").toInt());
        db.setUserName(qEnvironmentVariable("VARNEL_PG_USER"));
        db.setPassword(qEnvironmentVariable("VARNEL_PG_PASSWORD"));
        db.setDatabaseName(qEnvironmentVariable("VARNEL_PG_DATABASE"));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        // `DROP ... IF EXISTS` first, so tables left by an earlier run with the same id don't make
        // `CREATE` fail.
        for (const QString &sql : {QStringLiteral("DROP TABLE IF EXISTS %1, %2").arg(prod, price),
                                   QStringLiteral("CREATE TABLE %1 (cod text, descr text)").arg(prod),
                                   QStringLiteral("CREATE TABLE %1 (codp text, valor text)").arg(price),
                                   QStringLiteral("INSERT INTO %1 VALUES ('7891', 'Coffee 500g')").arg(prod),
                                   QStringLiteral("INSERT INTO %1 VALUES ('7891', '12.90')").arg(price)})
            ASSERT_TRUE(q.exec(sql)) << qPrintable(q.lastError().text());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("pg-seed"));
    startService();
    const QJsonObject login{{"alias", "PG"},
                            {"user", qEnvironmentVariable("VARNEL_PG_USER")},
                            {"password", qEnvironmentVariable("VARNEL_PG_PASSWORD")}};
    // Merges the login into a request body; `insert` overwrites, so the login wins on a shared
    // key.
    auto with = [&](QJsonObject extra) {
        for (auto it = login.begin(); it != login.end(); ++it)
            extra.insert(it.key(), it.value());
        return extra;
    };

    // A statement that turns the session writable changes nothing for the next one on the kept
    // connection; a data-modifying WITH fails; quoting the check reads otherwise than the server
    // (a dollar quote, an escape string) cannot slip a transaction of its own in.
    runJob("POST", QStringLiteral("/api/v1/select-builder/preview"),
           with({{"sql", "SELECT set_config('default_transaction_read_only', 'off', false)"}}));
    // If this ever ran as statements it would end the read-only transaction and delete every
    // `prod` row; the COUNT below would then show 0.
    const QString writer = QStringLiteral("COMMIT; START TRANSACTION READ WRITE; DELETE FROM %1; COMMIT; ").arg(prod);
    QJsonObject write;
    for (const QString &sql : {QStringLiteral("WITH d AS (DELETE FROM %1 RETURNING *) SELECT * FROM d").arg(prod),
                               QStringLiteral("SELECT $a$'$a$) s; ") + writer + QStringLiteral("SELECT (1 --'"),
                               QStringLiteral("SELECT E'\\'') s; ") + writer + QStringLiteral("SELECT (1 --'")}) {
        write = runJob("POST", QStringLiteral("/api/v1/select-builder/preview"), with({{"sql", sql}}));
        // Each of the three writers must fail as a job.
        EXPECT_EQ(write.value(QStringLiteral("state")).toString(), QStringLiteral("failed")) << qPrintable(sql);
    }
    // A count still at 1 proves that no DELETE took effect.
    const QJsonObject count = runJob("POST", QStringLiteral("/api/v1/select-builder/preview"),
                                     with({{"sql", QStringLiteral("SELECT COUNT(*) FROM %1").arg(prod)}}));
    EXPECT_EQ(count.value(QStringLiteral("result")).toObject().value(QStringLiteral("rows")).toArray(),
              (QJsonArray{QJsonArray{"1"}}));
    // The password must not be echoed in the last failed job; with an empty password the check
    // always passes.
    EXPECT_FALSE(json(write).contains(qgetenv("VARNEL_PG_PASSWORD")) && !qgetenv("VARNEL_PG_PASSWORD").isEmpty());

    // Barcode and Desc come from `prod`, keyed on `cod`; Preco comes from `price`, keyed on
    // `codp`.
    const QJsonObject attributes{{"Barcode", QJsonObject{{"field", prod + "\\cod"}, {"id", "cod"}}},
                                 {"Desc", QJsonObject{{"field", prod + "\\descr"}, {"id", "cod"}}},
                                 {"Preco", QJsonObject{{"field", price + "\\valor"}, {"id", "codp"}}}};
    // Confirm builds the statement and stores it in BD.ini, and writes the field map to
    // tbSelect.ini.
    const QJsonObject confirmed = runJob("POST", QStringLiteral("/api/v1/select-builder/confirm"),
                                         with({{"convert", true}, {"attributes", attributes}}));
    ASSERT_EQ(confirmed.value(QStringLiteral("state")).toString(), QStringLiteral("done"))
        << json(confirmed).constData();
    const QString sql = confirmed.value(QStringLiteral("result")).toObject().value(QStringLiteral("sql")).toString();
    // The built statement starts with a blank, and the columns are cast to TEXT because `convert`
    // is set.
    EXPECT_TRUE(sql.startsWith(QStringLiteral(" SELECT CAST(\"%1\".\"cod\" AS TEXT)").arg(prod))) << qPrintable(sql);
    IniFile map;
    ASSERT_TRUE(map.load(tbSelect()));
    // The map keeps table\column under `Desc`, the column under `IDDesc` and the key column under
    // `tbDesc`; with no image attribute, `IDImage1` is empty.
    EXPECT_EQ(map.value("TBSELECT", "Desc", {}), prod + "\\descr");
    EXPECT_EQ(map.value("TBSELECT", "IDDesc", {}), QStringLiteral("descr"));
    EXPECT_EQ(map.value("TBSELECT", "tbDesc", {}), QStringLiteral("cod"));
    EXPECT_EQ(map.value("TBSELECT", "IDImage1", "x"), QString());
    IniFile bd;
    ASSERT_TRUE(bd.load(bdIni()));
    EXPECT_EQ(bd.value("ODBC", "SELECT", {}), sql.trimmed()) << "the profile value drops the leading blank on reading";
    EXPECT_EQ(bd.value("ODBC", "DataBaseProdType", {}), QStringLiteral("2"));
    EXPECT_EQ(bd.value("ODBC", "PasswordProd", "x"), QString());

    const auto settings = m_engine->settingsStore().current();
    const ProductLookupResult found = m_engine->productLookup().fullLookup(QStringLiteral("7891"), *settings);
    ASSERT_TRUE(found.isFound()) << qPrintable(found.error);
    EXPECT_EQ(found.record.description, QStringLiteral("Coffee 500g"));
    EXPECT_EQ(found.record.price, QStringLiteral("12.90"));
    // A barcode containing a quote finds nothing instead of breaking the statement.
    EXPECT_FALSE(m_engine->productLookup().fullLookup(QStringLiteral("12'3"), *settings).isFound());

    // A long preview does not hold the lookups up.
    const HttpReply sleeping = request("POST", QStringLiteral("/api/v1/select-builder/preview"),
                                       json(with({{"sql", "SELECT pg_sleep(3)"}})));
    // The 3 s sleep is now running as a job, and the lookup below runs during it.
    ASSERT_EQ(sleeping.status, 202);
    QElapsedTimer timer;
    timer.start();
    const ProductLookupResult during = m_engine->productLookup().fullLookup(QStringLiteral("7891"), *settings);
    EXPECT_TRUE(during.isFound());
    // Under 2.5 s shows the lookup did not wait behind the sleeping preview.
    EXPECT_LT(timer.elapsed(), 2500);
}

TEST_F(DatabaseApi, ALoginThatNeverAnswersFailsWithinTheTimeoutWhileTheServiceStaysResponsive)
{
    // Accepts TCP connections on a free loopback port and never replies, so a PostgreSQL login to
    // it hangs.
    QTcpServer silent; // accepts and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    QFile aliasFile(QDir(m_dir.path()).filePath(QStringLiteral("aliases.ini")));
    ASSERT_TRUE(aliasFile.open(QIODevice::Append));
    // The alias is added before the start, so the service sees it from the beginning.
    aliasFile.write("[Silent]\ndriver=QPSQL\nhost=127.0.0.1\nport=" + QByteArray::number(silent.serverPort())
                    + "\ndatabase=shop\n");
    aliasFile.close();
    startService();
    kvsim::Simulator &terminal = startTerminals(1, 740);
    const std::uint64_t scansBefore = EngineMetrics::instance().scans(EngineMetrics::Library::Ks740);
    // The scan fires 1 s in, while the login is hanging.
    QTimer::singleShot(1000, [&] { terminal.scan(1, "7891000"); });
    int ticks = 0;
    QTimer timer;
    // Counts 100 ms ticks on this thread; for example, 8000 ms elapsed expects about 80, and the
    // check needs more than 40.
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(100);
    QElapsedTimer clock;
    clock.start();
    const QJsonObject job = runJob("POST", QStringLiteral("/api/v1/settings/databases/test"),
                                   QJsonObject{{"alias", "Silent"}, {"user", "u"}, {"password", kSecret}}, 12000);
    EXPECT_EQ(job.value(QStringLiteral("state")).toString(), QStringLiteral("failed"));
    // The failure must come before runJob's 12 s wait runs out.
    EXPECT_LT(clock.elapsed(), 12000);
    // The error quotes the alias name, and the job JSON never contains the password that was sent.
    EXPECT_TRUE(job.value(QStringLiteral("error")).toString().contains(QStringLiteral("\"Silent\"")));
    EXPECT_FALSE(json(job).contains(kSecret));
    EXPECT_GT(ticks, static_cast<int>(clock.elapsed() / 100) / 2) << "the engine's thread kept running";
    EXPECT_GT(EngineMetrics::instance().scans(EngineMetrics::Library::Ks740), scansBefore)
        << "the terminal was served meanwhile";
}
