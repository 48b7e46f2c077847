// Preview of the first rows of a 1 M-row two-table join, as the SELECT builder runs it (own
// read-only connection, a transaction rolled back, forward-only, first 50 rows), against the same
// statement with LIMIT 50 through a plain QSqlQuery on an open connection. Both on SQLite, and on
// PostgreSQL when VARNEL_PG_HOST/PORT/USER/PASSWORD/DATABASE are set (scripts/pg-cluster).
//
//   build/bench/dbsetup/preview_bench [runs]
#include "core/DatabaseSecrets.h"
#include "dbsetup/DatabaseSetup.h"
#include "queries/DataSourceRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
constexpr int kRows = 1000000;
const QString kJoin = QStringLiteral(
    "SELECT p.code, p.name, q.price FROM prod p INNER JOIN price q ON p.code = q.code");

double medianMs(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

bool seed(QSqlDatabase &db, bool isPg)
{
    QSqlQuery q(db);
    const QStringList statements =
        isPg
            ? QStringList{"DROP TABLE IF EXISTS prod, price",
                          "CREATE TABLE prod (code integer PRIMARY KEY, name text)",
                          "CREATE TABLE price (code integer PRIMARY KEY, price text)",
                          QStringLiteral("INSERT INTO prod SELECT n, 'product ' || n FROM generate_series(1, %1) n")
                              .arg(kRows),
                          QStringLiteral(
                              "INSERT INTO price SELECT n, (n % 1000) || '.99' FROM generate_series(1, %1) n")
                              .arg(kRows),
                          "ANALYZE"}
            : QStringList{"CREATE TABLE prod (code INTEGER PRIMARY KEY, name TEXT)",
                          "CREATE TABLE price (code INTEGER PRIMARY KEY, price TEXT)",
                          QStringLiteral("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < %1) "
                                         "INSERT INTO prod SELECT n, 'product ' || n FROM c")
                              .arg(kRows),
                          "INSERT INTO price SELECT code, (code % 1000) || '.99' FROM prod"};
    for (const QString &sql : statements)
        if (!q.exec(sql)) {
            std::fprintf(stderr, "seed: %s\n", qPrintable(q.lastError().text()));
            return false;
        }
    return true;
}

void run(const char *label, DatabaseSetup &setup, const DatabaseSetup::Login &login, QSqlDatabase &plain, int runs)
{
    std::vector<double> preview, limited;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        DatabaseSetup::Preview result;
        QString error;
        if (!setup.preview(login, kJoin, DatabaseSetup::kDefaultPreviewRows, &result, &error)
            || result.rows.size() != 50) {
            std::fprintf(stderr, "%s preview: %s\n", label, qPrintable(error));
            return;
        }
        preview.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        QSqlQuery q(plain);
        q.setForwardOnly(true);
        int n = 0;
        if (q.exec(kJoin + QStringLiteral(" LIMIT 50")))
            while (q.next())
                ++n;
        limited.push_back(t.nsecsElapsed() / 1e6);
        if (n != 50)
            std::fprintf(stderr, "%s LIMIT 50 gave %d rows\n", label, n);
    }
    const double a = medianMs(preview), b = medianMs(limited);
    std::printf("%-10s builder preview, 50 rows: %8.2f ms   plain LIMIT 50: %8.2f ms   ratio %.2fx   (median of %d)\n",
                label, a, b, a / b, runs);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 11;
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("BD"));
    QByteArray aliases = "[Shop]\ndriver=QSQLITE\ndatabase=BD/bench.db\n";
    const bool hasPg = !qEnvironmentVariable("VARNEL_PG_HOST").isEmpty();
    if (hasPg)
        aliases += "[PG]\ndriver=QPSQL\nhost=" + qgetenv("VARNEL_PG_HOST") + "\nport=" + qgetenv("VARNEL_PG_PORT")
                   + "\ndatabase=" + qgetenv("VARNEL_PG_DATABASE") + "\n";
    QFile file(QDir(dir.path()).filePath(QStringLiteral("aliases.ini")));
    file.open(QIODevice::WriteOnly);
    file.write(aliases);
    file.close();
    DataSourceRegistry registry(dir.path());
    DatabaseSecrets secrets(dir.path());
    DatabaseSetup setup(registry, dir.path(), secrets);

    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plain-sqlite"));
        db.setDatabaseName(QDir(dir.path()).filePath(QStringLiteral("BD/bench.db")));
        if (!db.open() || !seed(db, false))
            return 1;
        run("SQLite", setup, {QStringLiteral("Shop"), {}, {}}, db, runs);
    }
    if (hasPg) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("plain-pg"));
        db.setHostName(qEnvironmentVariable("VARNEL_PG_HOST"));
        db.setPort(qEnvironmentVariable("VARNEL_PG_PORT").toInt());
        db.setUserName(qEnvironmentVariable("VARNEL_PG_USER"));
        db.setPassword(qEnvironmentVariable("VARNEL_PG_PASSWORD"));
        db.setDatabaseName(qEnvironmentVariable("VARNEL_PG_DATABASE"));
        if (!db.open() || !seed(db, true))
            return 1;
        run("PostgreSQL", setup,
            {QStringLiteral("PG"), qEnvironmentVariable("VARNEL_PG_USER"), qEnvironmentVariable("VARNEL_PG_PASSWORD")},
            db, runs);
    } else {
        std::printf("PostgreSQL: skipped (VARNEL_PG_* not set)\n");
    }
    return 0;
}
