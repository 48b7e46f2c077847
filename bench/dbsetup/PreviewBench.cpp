// Preview of the first 50 rows of a 1 M-row two-table join as the operator runs it: the builder's
// Run job (the engine's job runner, a worker thread with its kept read-only connection for the
// login, the statement checked and run for its first rows, every value read as text), timed from
// submission to the finished job; against the same statement with LIMIT 50 through a plain
// QSqlQuery on an open connection, forward-only, every value of the 50 rows read. The preview's
// first run of a login, which opens the connection, is shown beside a plain query that opens and
// closes a connection too. Both on SQLite, and on PostgreSQL when
// VARNEL_PG_HOST/PORT/USER/PASSWORD/DATABASE are set (scripts/pg-cluster).
//
//   build/bench/dbsetup/preview_bench [runs]
#include "core/Ks740Library.h"
#include "engine/DatabaseActions.h"
#include "engine/Engine.h"
#include "engine/JobRunner.h"

#include "FreeTcpPort.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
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

// The builder's Run as a job, from submission until it is over (looked at every 20 us with a 1 us
// timer slack, so the figure may be some 0.03 ms late); false when it failed.
bool previewJob(Engine &engine, const DatabaseActions::Login &login, double *ms)
{
    QElapsedTimer t;
    t.start();
    const DatabaseActions::Submission submission = engine.databaseActions().preview(login, kJoin,
                                                                                    DatabaseSetup::kDefaultPreviewRows);
    if (!submission.isAccepted()) {
        std::fprintf(stderr, "preview refused: %s\n", qPrintable(submission.error));
        return false;
    }
    for (;;) {
        const std::optional<JobSnapshot> job = engine.jobs().snapshot(submission.job);
        if (job && job->isFinished()) {
            *ms = t.nsecsElapsed() / 1e6;
            const int rows = job->result.value(QStringLiteral("rows")).toArray().size();
            if (job->state != JobState::Done || rows != 50) {
                std::fprintf(stderr, "preview: %s (%d rows)\n", qPrintable(job->error), rows);
                return false;
            }
            return true;
        }
        // Asleep between looks, as the operator's window is: a spinning thread would take a core
        // from the worker and the database.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

// A job of one step that does nothing, from submission until it is over: what the job machinery
// itself costs (queue, a worker's wake-up, the memo line).
double emptyJobMs(Engine &engine)
{
    QElapsedTimer t;
    t.start();
    JobSpec spec;
    spec.action = QStringLiteral("nothing");
    spec.steps.push_back(JobStep{QStringLiteral("nothing"), 0, [] { return 1; }});
    const qint64 id = engine.jobs().submit(std::move(spec));
    for (;;) {
        const std::optional<JobSnapshot> job = engine.jobs().snapshot(id);
        if (job && job->isFinished())
            return t.nsecsElapsed() / 1e6;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

// The statement with LIMIT 50, forward-only, every value read; the rows it gave.
int plainQuery(QSqlDatabase &db)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    int n = 0;
    if (q.exec(kJoin + QStringLiteral(" LIMIT 50")))
        while (q.next()) {
            for (int c = 0; c < 3; ++c)
                q.value(c);
            ++n;
        }
    return n;
}

// `open` makes a connection ready for a plain query (seeded already).
void run(const char *label, Engine &engine, const DatabaseActions::Login &login,
         const std::function<QSqlDatabase(const QString &name)> &open, int runs)
{
    const QString name = QStringLiteral("plain-%1").arg(QLatin1String(label));
    std::vector<double> preview, limited, firstPreview, connectedLimited;
    // Each login opens a connection on its first preview (a new password changes the login).
    for (int i = 0; i < 3; ++i) {
        DatabaseActions::Login fresh = login;
        fresh.alias = login.alias + QStringLiteral("%1").arg(i);
        double ms = 0;
        if (!previewJob(engine, fresh, &ms))
            return;
        firstPreview.push_back(ms);
        QElapsedTimer t;
        t.start();
        {
            QSqlDatabase db = open(name + QStringLiteral("-connect"));
            if (plainQuery(db) != 50)
                std::fprintf(stderr, "%s: LIMIT 50 did not give 50 rows\n", label);
            db.close();
        }
        QSqlDatabase::removeDatabase(name + QStringLiteral("-connect"));
        connectedLimited.push_back(t.nsecsElapsed() / 1e6);
    }
    std::vector<double> step, empty;
    {
        QSqlDatabase db = open(name);
        for (int i = 0; i < runs; ++i) {
            double ms = 0;
            if (!previewJob(engine, login, &ms))
                return;
            preview.push_back(ms);
            QElapsedTimer s;
            s.start();
            DatabaseSetup::Preview result;
            QString error;
            if (!engine.databaseActions().setup().preview(login, kJoin, DatabaseSetup::kDefaultPreviewRows, &result,
                                                          &error)
                || result.rows.size() != 50) {
                std::fprintf(stderr, "%s preview step: %s\n", label, qPrintable(error));
                return;
            }
            step.push_back(s.nsecsElapsed() / 1e6);
            empty.push_back(emptyJobMs(engine));
            QElapsedTimer t;
            t.start();
            const int n = plainQuery(db);
            limited.push_back(t.nsecsElapsed() / 1e6);
            if (n != 50)
                std::fprintf(stderr, "%s LIMIT 50 gave %d rows\n", label, n);
        }
    }
    QSqlDatabase::removeDatabase(name);
    const double a = medianMs(preview), b = medianMs(limited);
    std::printf("%-10s preview job, 50 rows: %8.2f ms   plain LIMIT 50: %8.2f ms   ratio %.2fx   (median of %d)\n",
                label, a, b, a / b, runs);
    std::printf("%-10s   its step alone:     %8.2f ms   ratio %.2fx   (the rest, %.2f ms, is the job: an empty "
                "one takes %.2f ms)\n",
                label, medianMs(step), medianMs(step) / b, a - medianMs(step), medianMs(empty));
    const double c = medianMs(firstPreview), d = medianMs(connectedLimited);
    std::printf("%-10s   first of a login:   %8.2f ms   connect + LIMIT 50: %6.2f ms   ratio %.2fx   (median of 3)\n",
                label, c, d, c / d);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 201;
    // Short sleeps end when asked, not up to 50 us later.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("BD"));
    const bool hasPg = !qEnvironmentVariable("VARNEL_PG_HOST").isEmpty();
    // The same database under a few alias names: each is a login of its own for the first-run figure.
    QByteArray aliases;
    for (const char *suffix : {"", "0", "1", "2"}) {
        aliases += QByteArray("[Shop") + suffix + "]\ndriver=QSQLITE\ndatabase=BD/bench.db\n";
        if (hasPg)
            aliases += QByteArray("[PG") + suffix + "]\ndriver=QPSQL\nhost=" + qgetenv("VARNEL_PG_HOST")
                       + "\nport=" + qgetenv("VARNEL_PG_PORT") + "\ndatabase=" + qgetenv("VARNEL_PG_DATABASE") + "\n";
    }
    QFile file(QDir(dir.path()).filePath(QStringLiteral("aliases.ini")));
    file.open(QIODevice::WriteOnly);
    file.write(aliases);
    file.close();

    const QString sqliteFile = QDir(dir.path()).filePath(QStringLiteral("BD/bench.db"));
    auto openSqlite = [&](const QString &name) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(sqliteFile);
        db.open();
        return db;
    };
    auto openPg = [](const QString &name) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(qEnvironmentVariable("VARNEL_PG_HOST"));
        db.setPort(qEnvironmentVariable("VARNEL_PG_PORT").toInt());
        db.setUserName(qEnvironmentVariable("VARNEL_PG_USER"));
        db.setPassword(qEnvironmentVariable("VARNEL_PG_PASSWORD"));
        db.setDatabaseName(qEnvironmentVariable("VARNEL_PG_DATABASE"));
        db.open();
        return db;
    };
    {
        QSqlDatabase db = openSqlite(QStringLiteral("seed-sqlite"));
        if (!db.isOpen() || !seed(db, false))
            return 1;
    }
    QSqlDatabase::removeDatabase(QStringLiteral("seed-sqlite"));
    if (hasPg) {
        QSqlDatabase db = openPg(QStringLiteral("seed-pg"));
        if (!db.isOpen() || !seed(db, true))
            return 1;
    }
    QSqlDatabase::removeDatabase(QStringLiteral("seed-pg"));

    qputenv("KS740_PORT", QByteArray::number(testsupport::freeTcpPort()));
    Ks740Library ks740;
    Engine engine(Engine::Options{dir.path(), 4}, ks740, nullptr);
    QString error;
    if (!engine.start(&error)) {
        std::fprintf(stderr, "engine: %s\n", qPrintable(error));
        return 1;
    }
    run("SQLite", engine, {QStringLiteral("Shop"), {}, {}}, openSqlite, runs);
    if (hasPg)
        run("PostgreSQL", engine,
            {QStringLiteral("PG"), qEnvironmentVariable("VARNEL_PG_USER"), qEnvironmentVariable("VARNEL_PG_PASSWORD")},
            openPg, runs);
    else
        std::printf("PostgreSQL: skipped (VARNEL_PG_* not set)\n");
    engine.stop();
    return 0;
}
