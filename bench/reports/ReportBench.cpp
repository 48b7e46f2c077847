// Figures for the reports on a large log (never pass/fail).
//
//   report_bench fill DIR ROWS              an SQLite log of ROWS rows in DIR (C-locale time texts)
//   report_bench export DIR xlsx|csv        the general report into a file: seconds, rows, peak RSS
//   report_bench group DIR [pg]             most-searched against a plain read and SQL GROUP BY
//
// bench/reports/run.sh runs them in the shipped configuration, each export in its own process.
// "pg" reads VARNEL_PG_HOST/PORT/USER/PASSWORD/DATABASE and copies the rows there first.
#include "queries/DataSourceRegistry.h"
#include "reports/LogReader.h"
#include "reports/ReportExport.h"
#include "reports/Reports.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QSqlDriver>
#include <QSqlQuery>

#include <sys/resource.h>

#include <cstdio>

namespace {

// On Linux ru_maxrss is in KiB and holds the peak resident size of the whole process so far.
long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// "RssAnon" or "RssFile" of /proc/self/status, KiB.
long statusKiB(const char *field)
{
    // Reads the whole file and returns -1 if it cannot be opened or the field is absent. A line
    // "RssAnon:   1234 kB" is cut after the colon, trimmed to "1234 kB", and its first word gives
    // 1234.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray(field) + ':'))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').first().toLong();
    return -1;
}

// Rewrites aliases.ini on every run. PgBench is added only when VARNEL_PG_HOST is set; the user
// and password are not written and are passed when the alias is opened.
void writeAliases(const QString &dir)
{
    QFile file(QDir(dir).filePath(QStringLiteral("aliases.ini")));
    file.open(QIODevice::WriteOnly);
    QByteArray text = "[BenchDB]\r\ndriver=QSQLITE\r\ndatabase=log.db\r\n";
    if (!qEnvironmentVariableIsEmpty("VARNEL_PG_HOST"))
        text += "[PgBench]\r\ndriver=QPSQL\r\nhost=" + qgetenv("VARNEL_PG_HOST")
                + "\r\nport=" + qgetenv("VARNEL_PG_PORT") + "\r\ndatabase=" + qgetenv("VARNEL_PG_DATABASE") + "\r\n";
    file.write(text);
}

// Opens the alias through the registry under the connection name "fill" and rebuilds benchlog in
// one transaction. It returns false on an open or insert failure, and in that case the transaction
// is never committed.
bool fill(DataSourceRegistry &registry, const QString &alias, const QString &user, const QString &password, int rows)
{
    QString error;
    QSqlDatabase db = registry.open(alias, user, password, QStringLiteral("fill"), &error);
    if (!db.isOpen()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    QSqlQuery query(db);
    query.exec(QStringLiteral("DROP TABLE IF EXISTS benchlog"));
    query.exec(QStringLiteral("CREATE TABLE benchlog (ID INTEGER PRIMARY KEY, Time VARCHAR(40), IP VARCHAR(20), "
                              "Function VARCHAR(30), Result VARCHAR(40), Product VARCHAR(60))"));
    db.transaction();
    query.prepare(QStringLiteral("INSERT INTO benchlog VALUES (?, ?, ?, ?, ?, ?)"));
    // The time text is built from the C locale's short date plus " HH:mm:ss", so the text does not
    // depend on the system locale.
    const QLocale c = QLocale::c();
    const QDateTime start(QDate(2026, 1, 1), QTime(8, 0));
    for (int i = 0; i < rows; ++i) {
        // Rows are 3 s apart: 1,000,000 rows span 3,000,000 s, about 34.7 days.
        const QDateTime when = start.addSecs(i * 3); // about a month of a busy shop
        // 7919 scatters rows over 5000 products: i = 1 gives 2919 and i = 2 gives 15838 mod 5000 =
        // 838.
        const int product = (i * 7919) % 5000;
        query.addBindValue(i);
        query.addBindValue(c.toString(when.date(), c.dateFormat(QLocale::ShortFormat)) + QLatin1Char(' ')
                           + when.time().toString(QStringLiteral("HH:mm:ss")));
        query.addBindValue(QStringLiteral("10.0.0.%1").arg(i % 40));
        // Every tenth row (i % 10 == 9) is a key press, and all other rows are barcode reads.
        query.addBindValue(i % 10 == 9 ? QStringLiteral("Key Pressed") : QStringLiteral("Bar Code Read"));
        // The result is "78910" plus the product number padded to eight digits: product 838 gives
        // "7891000000838".
        query.addBindValue(QStringLiteral("78910%1").arg(product, 8, 10, QLatin1Char('0')));
        // The 100 products that are multiples of 50 get an empty QString instead of a name.
        query.addBindValue(product % 50 == 0 ? QString() : QStringLiteral("Product %1").arg(product));
        if (!query.exec()) {
            std::fprintf(stderr, "insert failed\n");
            return false;
        }
    }
    db.commit();
    return true;
}

double seconds(const QElapsedTimer &timer) { return timer.nsecsElapsed() / 1e9; }

} // namespace

int main(int argc, char **argv)
{
    // A QT_QPA_PLATFORM given by the caller is kept; otherwise the offscreen platform is used.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Fewer than three arguments prints the usage and exits 2; an unknown mode also exits 2 at the
    // end, without the usage.
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: report_bench fill DIR ROWS | export DIR xlsx|csv | group DIR [pg]\n");
        return 2;
    }
    const QString mode = args[1];
    const QString dir = args[2];
    // The directory must exist before writeAliases writes into it and the registry reads it.
    QDir().mkpath(dir);
    writeAliases(dir);
    DataSourceRegistry registry(dir);

    if (mode == QLatin1String("fill")) {
        // ROWS defaults to 1000000; a non-numeric ROWS gives 0 and leaves an empty table.
        const int rows = args.value(3, QStringLiteral("1000000")).toInt();
        QElapsedTimer timer;
        timer.start();
        if (!fill(registry, QStringLiteral("BenchDB"), {}, {}, rows))
            return 1;
        std::printf("fill: %d rows in %.2f s\n", rows, seconds(timer));
        return 0;
    }

    if (mode == QLatin1String("export")) {
        const QString format = args.value(3, QStringLiteral("csv"));
        ReportExport::Request request;
        request.source = LogSource{QStringLiteral("BenchDB"), {}, {}, QStringLiteral("benchlog")};
        request.query.kind = ReportKind::General;
        // Any format other than "xlsx" exports CSV, but the file name still takes the given text
        // as its suffix.
        request.format = format == QLatin1String("xlsx") ? ReportFormat::Xlsx : ReportFormat::Csv;
        request.path = QDir(dir).filePath(QStringLiteral("bench.") + format);
        QElapsedTimer timer;
        timer.start();
        const ReportExport::Result result = ReportExport::run(registry, request, {});
        if (result.state != ReportExport::Result::State::Done) {
            std::fprintf(stderr, "%s\n", qPrintable(result.error));
            return 1;
        }
        // The RSS fields are read after the export; a field that cannot be read is -1 KiB and
        // prints as -0.0 MiB.
        std::printf("export %s: %lld rows in %.2f s, file %.1f MiB, peak RSS %.1f MiB (at the end: anonymous %.1f MiB, "
                    "file-backed %.1f MiB)\n",
                    qPrintable(format), static_cast<long long>(result.rows), seconds(timer),
                    QFileInfo(request.path).size() / 1048576.0, peakRssKiB() / 1024.0, statusKiB("RssAnon") / 1024.0,
                    statusKiB("RssFile") / 1024.0);
        return 0;
    }

    if (mode == QLatin1String("group")) {
        QString alias = QStringLiteral("BenchDB");
        QString user, password;
        if (args.value(3) == QLatin1String("pg")) {
            alias = QStringLiteral("PgBench");
            user = qEnvironmentVariable("VARNEL_PG_USER");
            password = qEnvironmentVariable("VARNEL_PG_PASSWORD");
            // The same rows as the SQLite file.
            qint64 rows = 0;
            QString error;
            LogReader sqlite(registry, LogSource{QStringLiteral("BenchDB"), {}, {}, QStringLiteral("benchlog")});
            sqlite.count({}, &rows, &error);
            if (!fill(registry, alias, user, password, static_cast<int>(rows)))
                return 1;
        }
        LogReader reader(registry, LogSource{alias, user, password, QStringLiteral("benchlog")});
        QString error;
        QElapsedTimer timer;

        // Each phase restarts the same timer.
        timer.start();
        qint64 plain = 0;
        // The callback only counts and returns true to keep reading, so this time is the bare cost
        // of the read for the ratio below.
        reader.read(
            {},
            [&](const LogRecord &) {
                ++plain;
                return true;
            },
            &error);
        const double plainSeconds = seconds(timer);

        timer.start();
        // layout supplies the empty most-searched table, and build fills it from the reader.
        ReportTable table = Reports::layout(ReportKind::MostSearched);
        ReportQuery mostSearched;
        mostSearched.kind = ReportKind::MostSearched;
        if (!Reports::build(reader, mostSearched, {}, &table, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        const double groupSeconds = seconds(timer);

        // The database's own grouping, by the date part of an ISO-free text: only a reference figure.
        timer.start();
        QSqlDatabase db = registry.open(alias, user, password, QStringLiteral("sql"));
        QSqlQuery query(db);
        query.setForwardOnly(true);
        // Groups only "Bar Code Read" rows by the first 11 characters of Time, then by Product and
        // Result.
        query.exec(QStringLiteral("SELECT substr(Time, 1, 11), Product, Result, COUNT(*) FROM benchlog "
                                  "WHERE Function = 'Bar Code Read' GROUP BY substr(Time, 1, 11), Product, Result "
                                  "ORDER BY COUNT(*) DESC"));
        qint64 sqlRows = 0;
        // The rows are only counted; a forward-only query keeps no cache of rows already read.
        while (query.next())
            ++sqlRows;
        const double sqlSeconds = seconds(timer);

        // The ratio in brackets is the most-searched time divided by the plain read time.
        std::printf("%s: plain forward-only read %lld rows %.2f s; most-searched %zu rows %.2f s (%.2fx); "
                    "SQL GROUP BY %lld rows %.2f s; peak RSS %.1f MiB\n",
                    qPrintable(alias), static_cast<long long>(plain), plainSeconds, table.rows.size(), groupSeconds,
                    groupSeconds / plainSeconds, static_cast<long long>(sqlRows), sqlSeconds, peakRssKiB() / 1024.0);
        return 0;
    }
    // An unknown mode ends here with exit code 2.
    return 2;
}
