// The shown report on a year of a shop: synthetic proof rows for TERMINALS terminals, ROWS a day
// each, in an SQLite file or on the PostgreSQL cluster (VARNEL_PG_* as scripts/pg-cluster prints),
// then the report of one day, one week and the whole year, each the best of five runs (the year's
// of two), every statement under the data sources' timeout.
//   shown_report_bench [TERMINALS] [ROWS] [sqlite|postgresql]
#include "core/Settings.h"
#include "engine/ShownLog.h"
#include "queries/DataSourceRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Defaults are 20 terminals and 200 rows a day. Any third argument other than "postgresql"
    // selects SQLite.
    const int terminals = argc > 1 ? std::atoi(argv[1]) : 20;
    const int rowsPerDay = argc > 2 ? std::atoi(argv[2]) : 200;
    const bool isPostgres = argc > 3 && QByteArray(argv[3]) == "postgresql";
    const QDate first(2026, 1, 1);
    constexpr int kDays = 365;

    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("BD"));
    // aliases.ini is written into the temporary directory that DataSourceRegistry is given below.
    // It is closed before reload() so that its contents are on disk.
    QFile aliases(QDir(dir.path()).filePath(QStringLiteral("aliases.ini")));
    if (!aliases.open(QIODevice::WriteOnly))
        return 1;
    // The PostgreSQL table name carries the process id, so runs sharing the cluster do not
    // collide. SQLite uses "log" in a fresh file. Rows land in the table name plus "_shown".
    const QString table = isPostgres ? QStringLiteral("bench_%1").arg(QCoreApplication::applicationPid())
                                     : QStringLiteral("log");
    if (isPostgres)
        aliases.write("[Bench]\ndriver=QPSQL\nhost=" + qgetenv("VARNEL_PG_HOST") + "\nport=" + qgetenv("VARNEL_PG_PORT")
                      + "\ndatabase=" + qgetenv("VARNEL_PG_DATABASE") + "\n");
    else
        aliases.write("[Bench]\ndriver=QSQLITE\ndatabase=BD/varnel.db\n");
    aliases.close();
    DataSourceRegistry registry(dir.path());
    registry.reload();
    Settings settings;
    settings.Alias = QStringLiteral("Bench");
    settings.TbLog = table;
    if (isPostgres) {
        // The user and password come only from the environment, and only for PostgreSQL.
        settings.User = QString::fromLocal8Bit(qgetenv("VARNEL_PG_USER"));
        settings.Password = QString::fromLocal8Bit(qgetenv("VARNEL_PG_PASSWORD"));
    }
    std::printf("%s, statement timeout %lld ms\n", isPostgres ? "PostgreSQL" : "SQLite",
                static_cast<long long>(registry.timeout().count()));

    // Error lines from ShownLog go to stderr.
    ShownLog shown(registry, [](const QString &line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
    // The first write creates the table and its index; the rest go in straight.
    shown.write(settings,
                {ShownLog::Row{QDateTime(first, QTime(0, 0)), "ks740/1", "T1", "list", "a.png", "default", "done"}});
    // Flushing makes sure the first write has created the table before the separate fill
    // connection inserts into it. This seed row is not counted in the printed total.
    shown.flush();
    {
        // A connection of its own, named "fill", is opened in a block. The QSqlDatabase is
        // destroyed at the closing brace, before removeDatabase below.
        QSqlDatabase db = QSqlDatabase::addDatabase(isPostgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
                                                    QStringLiteral("fill"));
        if (isPostgres) {
            db.setHostName(QString::fromLocal8Bit(qgetenv("VARNEL_PG_HOST")));
            db.setPort(qgetenv("VARNEL_PG_PORT").toInt());
            db.setDatabaseName(QString::fromLocal8Bit(qgetenv("VARNEL_PG_DATABASE")));
            db.setUserName(settings.User);
            db.setPassword(settings.Password);
        } else {
            db.setDatabaseName(QDir(dir.path()).filePath(QStringLiteral("BD/varnel.db")));
        }
        if (!db.open())
            return 1;
        QElapsedTimer fill;
        // The timer covers only the inserts, plus ANALYZE on PostgreSQL.
        fill.start();
        if (isPostgres) {
            // Made by the server itself: a row a time over the socket would take longer than the bench.
            QSqlQuery insert(db);
            // Takes the cross product of d 0..364, t 1..terminals and n 0..rowsPerDay-1. Times run
            // from 06:00 plus n*57600/rows seconds, using integer division as the SQLite path
            // does: n=199 of 200 gives 57312 s, 15:55:12. The doubled %% are collapsed to SQL's
            // modulo operator after the arg calls.
            const QString statement =
                QStringLiteral(
                    "INSERT INTO %1_shown SELECT to_char(timestamp '2026-01-01 06:00:00' + d * interval '1 day' + "
                    "(n * 57600 / %3) * interval '1 second', 'YYYY-MM-DD HH24:MI:SS'), 'ks740/' || t, 'T' || t, "
                    "'list', "
                    "'advert' || (n %% 12) || '.png', 'schedule ' || (n %% 4), CASE WHEN n %% 50 = 0 THEN 'failed' "
                    "ELSE 'done' END, '5', '3' FROM generate_series(0, %4) d, generate_series(1, %2) t, "
                    "generate_series(0, %3 - 1) n")
                    .arg(table)
                    .arg(terminals)
                    .arg(rowsPerDay)
                    .arg(kDays - 1)
                    .replace(QStringLiteral("%%"), QStringLiteral("%"));
            // ANALYZE gives the planner statistics on the filled table before the report queries
            // run.
            if (!insert.exec(statement) || !insert.exec(QStringLiteral("ANALYZE %1_shown").arg(table))) {
                std::fprintf(stderr, "%s\n", qPrintable(insert.lastError().text()));
                return 1;
            }
        } else {
            // All inserts share one transaction rather than committing one by one. The defaults
            // give 365*20*200 = 1,460,000 rows.
            db.transaction();
            QSqlQuery insert(db);
            insert.prepare(QStringLiteral("INSERT INTO log_shown VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            for (int day = 0; day < kDays; ++day)
                for (int terminal = 1; terminal <= terminals; ++terminal)
                    for (int n = 0; n < rowsPerDay; ++n) {
                        // Formatted with ShownLog::kTimeFormat so that the rows read like those
                        // ShownLog writes.
                        const QDateTime at(first.addDays(day), QTime(6, 0).addSecs(n * 57600 / rowsPerDay));
                        insert.bindValue(0, at.toString(QLatin1String(ShownLog::kTimeFormat)));
                        insert.bindValue(1, QStringLiteral("ks740/%1").arg(terminal));
                        insert.bindValue(2, QStringLiteral("T%1").arg(terminal));
                        insert.bindValue(3, QStringLiteral("list"));
                        insert.bindValue(4, QStringLiteral("advert%1.png").arg(n % 12));
                        insert.bindValue(5, QStringLiteral("schedule %1").arg(n % 4));
                        // Every 50th n is failed: n = 0, 50, 100 and 150, so four per terminal and
                        // day at 200 rows.
                        insert.bindValue(6, n % 50 == 0 ? QStringLiteral("failed") : QStringLiteral("done"));
                        insert.bindValue(7, QStringLiteral("5"));
                        insert.bindValue(8, QStringLiteral("3"));
                        if (!insert.exec()) {
                            std::fprintf(stderr, "%s\n", qPrintable(insert.lastError().text()));
                            return 1;
                        }
                    }
            db.commit();
        }
        std::printf("rows: %lld (%d terminals x %d a day x %d days), written in %.1f s\n",
                    static_cast<long long>(kDays) * terminals * rowsPerDay, terminals, rowsPerDay, kDays,
                    fill.elapsed() / 1000.0);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));

    struct Span
    {
        const char *name;
        QDate from, to;
    };
    // The spans are June 15 alone, June 15-21, and January 1 to December 31 (first plus 364 days).
    for (const Span &span : {Span{"one day", QDate(2026, 6, 15), QDate(2026, 6, 15)},
                             Span{"one week", QDate(2026, 6, 15), QDate(2026, 6, 21)},
                             Span{"the year", first, first.addDays(kDays - 1)}}) {
        qint64 best = -1;
        std::size_t lines = 0;
        // The span ending 364 days after its start (the year) runs twice, the others five times.
        for (int run = 0; run < (span.to == span.from.addDays(kDays - 1) ? 2 : 5); ++run) {
            std::vector<ShownLog::Count> counts;
            QString error;
            QElapsedTimer timer;
            timer.start();
            // The current time is passed as the report's "now". The line count reported is the one
            // from the last run.
            if (!shown.report(settings, span.from, span.to, QDateTime::currentDateTime(), &counts, &error)) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
            const qint64 ms = timer.elapsed();
            // A best of -1 marks that no run has finished yet, so the first time is taken as it
            // stands.
            best = best < 0 ? ms : std::min(best, ms);
            lines = counts.size();
        }
        std::printf("report of %-8s: %6lld ms (%zu lines)\n", span.name, static_cast<long long>(best), lines);
    }
    // Only the PostgreSQL table is dropped, through a registry connection, and the result is
    // ignored. The SQLite file goes with the temporary directory.
    if (isPostgres) {
        QString error;
        QSqlDatabase db = registry.open(settings.Alias, settings.User, settings.Password, QStringLiteral("bench"),
                                        &error);
        QSqlQuery(db).exec(QStringLiteral("DROP TABLE %1_shown").arg(table));
    }
    registry.closeThreadConnections();
    return 0;
}
