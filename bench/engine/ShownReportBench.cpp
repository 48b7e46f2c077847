// The shown report on a year of a shop: synthetic proof rows for TERMINALS terminals, ROWS a day
// each, in an SQLite file, then the report of one day, one week and the whole year, each the best
// of five runs.
//   shown_report_bench [TERMINALS] [ROWS]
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
    const int terminals = argc > 1 ? std::atoi(argv[1]) : 20;
    const int rowsPerDay = argc > 2 ? std::atoi(argv[2]) : 200;
    const QDate first(2026, 1, 1);
    constexpr int kDays = 365;

    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("BD"));
    QFile aliases(QDir(dir.path()).filePath(QStringLiteral("aliases.ini")));
    if (!aliases.open(QIODevice::WriteOnly))
        return 1;
    aliases.write("[Bench]\ndriver=QSQLITE\ndatabase=BD/varnel.db\n");
    aliases.close();
    DataSourceRegistry registry(dir.path());
    registry.reload();
    Settings settings;
    settings.Alias = QStringLiteral("Bench");
    settings.TbLog = QStringLiteral("log");

    ShownLog shown(registry, [](const QString &line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
    // The first write creates the table and its index; the rest go in straight.
    shown.write(settings,
                {ShownLog::Row{QDateTime(first, QTime(0, 0)), "ks740/1", "T1", "list", "a.png", "default", "done"}});
    shown.flush();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(QDir(dir.path()).filePath(QStringLiteral("BD/varnel.db")));
        if (!db.open())
            return 1;
        QElapsedTimer fill;
        fill.start();
        db.transaction();
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral("INSERT INTO log_shown VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        for (int day = 0; day < kDays; ++day)
            for (int terminal = 1; terminal <= terminals; ++terminal)
                for (int n = 0; n < rowsPerDay; ++n) {
                    const QDateTime at(first.addDays(day), QTime(6, 0).addSecs(n * 57600 / rowsPerDay));
                    insert.bindValue(0, at.toString(QLatin1String(ShownLog::kTimeFormat)));
                    insert.bindValue(1, QStringLiteral("ks740/%1").arg(terminal));
                    insert.bindValue(2, QStringLiteral("T%1").arg(terminal));
                    insert.bindValue(3, QStringLiteral("list"));
                    insert.bindValue(4, QStringLiteral("advert%1.png").arg(n % 12));
                    insert.bindValue(5, QStringLiteral("schedule %1").arg(n % 4));
                    insert.bindValue(6, n % 50 == 0 ? QStringLiteral("failed") : QStringLiteral("done"));
                    insert.bindValue(7, QStringLiteral("5"));
                    insert.bindValue(8, QStringLiteral("3"));
                    if (!insert.exec()) {
                        std::fprintf(stderr, "%s\n", qPrintable(insert.lastError().text()));
                        return 1;
                    }
                }
        db.commit();
        std::printf("rows: %lld (%d terminals x %d a day x %d days), written in %.1f s\n",
                    static_cast<long long>(kDays) * terminals * rowsPerDay, terminals, rowsPerDay, kDays,
                    fill.elapsed() / 1000.0);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));

    struct Span
    {
        const char *name;
        QDate from, to;
    };
    for (const Span &span : {Span{"one day", QDate(2026, 6, 15), QDate(2026, 6, 15)},
                             Span{"one week", QDate(2026, 6, 15), QDate(2026, 6, 21)},
                             Span{"the year", first, first.addDays(kDays - 1)}}) {
        qint64 best = -1;
        std::size_t lines = 0;
        for (int run = 0; run < 5; ++run) {
            std::vector<ShownLog::Count> counts;
            QString error;
            QElapsedTimer timer;
            timer.start();
            if (!shown.report(settings, span.from, span.to, QDateTime::currentDateTime(), &counts, &error)) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
            const qint64 ms = timer.elapsed();
            best = best < 0 ? ms : std::min(best, ms);
            lines = counts.size();
        }
        std::printf("report of %-8s: %6lld ms (%zu lines)\n", span.name, static_cast<long long>(best), lines);
    }
    registry.closeThreadConnections();
    return 0;
}
