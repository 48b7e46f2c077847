// Product lookup on 1 M products: the TXT table (index by barcode), an indexed SQLite table and a
// PostgreSQL table (when VARNEL_PG_* name a server), time per lookup side by side; and the TXT
// load against reading the same file once.
#include "queries/DataSourceRegistry.h"
#include "queries/ProductLookup.h"
#include "queries/TxtTable.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

namespace {

// One million rows in every source; the number of lookups per source is scaled to what each lookup
// costs.
constexpr int kProducts = 1000000;
constexpr int kTxtLookups = 1000000;
constexpr int kSqliteLookups = 100000;
constexpr int kPgLookups = 20000; // each one is a round trip to the server

// This thread's CPU time: on a machine shared with builds the wall clock alone overstates the
// in-process lookups; both are printed.
double cpuMicroseconds()
{
    // CLOCK_THREAD_CPUTIME_ID counts only the calling thread's CPU time, returned here in
    // microseconds.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

struct PerLookup
{
    double wallUs = 0;
    double cpuUs = 0;
};

// "789" followed by n zero-padded to 10 digits, so n = 42 gives 7890000000042.
QString barcodeOf(int n) { return QStringLiteral("789%1").arg(n, 10, 10, QLatin1Char('0')); }

std::vector<QString> sampleBarcodes(int count)
{
    // The fixed seed makes every call return the same barcodes, so the TXT full lookups and the
    // index-only loop below look up the same list.
    std::mt19937 random(6);
    // Draws from 0 to 1100000 inclusive. Draws of 1000000 or more have no row, which is 100001 of
    // the 1100001 possible values.
    std::uniform_int_distribution<int> pick(0, kProducts * 11 / 10); // about one in eleven is not found
    std::vector<QString> barcodes;
    barcodes.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        barcodes.push_back(barcodeOf(pick(random)));
    return barcodes;
}

// Runs a full lookup for each barcode and returns the average wall and thread-CPU microseconds per
// lookup; found receives the number of hits.
PerLookup timeLookups(ProductLookup &lookup, const Settings &settings, const std::vector<QString> &barcodes, int *found)
{
    QElapsedTimer timer;
    timer.start();
    const double cpuStart = cpuMicroseconds();
    *found = 0;
    for (const QString &barcode : barcodes)
        if (lookup.fullLookup(barcode, settings).isFound())
            ++*found;
    const double count = static_cast<double>(barcodes.size());
    // nsecsElapsed is divided by 1000 to give microseconds, then by the count to give the time per
    // lookup.
    return PerLookup{static_cast<double>(timer.nsecsElapsed()) / 1000.0 / count,
                     (cpuMicroseconds() - cpuStart) / count};
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("BD"));
    const QString txtPath = dir.filePath(QLatin1String(TxtTable::kProductFile));

    // The TXT file: rows as the operator's grid writes them.
    {
        QByteArray bytes;
        bytes.reserve(kProducts * 80);
        // Pipe-separated columns ending in CRLF, with the price taken from n % 10000 plus ".99",
        // so n = 12345 is priced 2345.99.
        for (int n = 0; n < kProducts; ++n)
            bytes += barcodeOf(n).toLatin1() + "|Product number " + QByteArray::number(n) + "|"
                     + QByteArray::number(n % 10000) + ".99|10|60|BLUE|10|170|RED|WHITE|||promo.png|\r\n";
        QFile file(txtPath);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
    const qint64 fileBytes = QFileInfo(txtPath).size();

    // Reading the file once, then loading it; each taken at its best of three (the page cache warm).
    double readMs = 1e9, loadMs = 1e9;
    TxtTable table(TxtTable::kProductColumns);
    // Best of three for both the read and the load, since later rounds find the file in the page
    // cache.
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        {
            QFile file(txtPath);
            file.open(QIODevice::ReadOnly);
            const QByteArray all = file.readAll();
            // A short read ends the benchmark with status 1 rather than timing a partial file.
            if (all.size() != fileBytes)
                return 1;
        }
        readMs = std::min(readMs, timer.nsecsElapsed() / 1e6);
        timer.restart();
        QString error;
        // The benchmark file is larger than the tables' size limit; the limit is raised here only.
        if (table.load(txtPath, &error, fileBytes + 1) != TxtTable::LoadStatus::Loaded) {
            std::fprintf(stderr, "lookup_bench: %s\n", qPrintable(error));
            return 1;
        }
        loadMs = std::min(loadMs, timer.nsecsElapsed() / 1e6);
    }
    std::printf("TXT file: %d rows, %.1f MB; read once %.1f ms, loaded with its index %.1f ms (%.2fx the read)\n",
                kProducts, fileBytes / 1e6, readMs, loadMs, loadMs / readMs);

    // Data sources are resolved under the temporary directory, and each line the registry reports
    // is printed to stderr.
    DataSourceRegistry registry(dir.path(),
                                [](const QString &line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
    ProductLookup lookup(registry, table, dir.path(), {});
    Settings settings;
    int found = 0;

    settings.DataBaseProdType = ProductLookup::TxtFile;
    const PerLookup txt = timeLookups(lookup, settings, sampleBarcodes(kTxtLookups), &found);
    {
        const auto barcodes = sampleBarcodes(kTxtLookups);
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = cpuMicroseconds();
        int hits = 0;
        for (const QString &barcode : barcodes)
            hits += table.findFirstRow(barcode) >= 0 ? 1 : 0;
        std::printf("TXT index alone:        %8.3f us wall  %8.3f us CPU per lookup (%d found)\n",
                    timer.nsecsElapsed() / 1000.0 / barcodes.size(), (cpuMicroseconds() - cpuStart) / barcodes.size(),
                    hits);
    }
    std::printf("TXT        full lookup: %8.3f us wall  %8.3f us CPU  (%d of %d found)\n", txt.wallUs, txt.cpuUs, found,
                kTxtLookups);

    // SQLite: the embedded database of a fresh installation, barcode as primary key.
    {
        // The named connection "fill" is used only to build the table, then removed, leaving the
        // registry's own connections alone.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(dir.filePath(QStringLiteral("BD/varnel.db")));
        db.open();
        QSqlQuery query(db);
        query.exec(QStringLiteral(
            "CREATE TABLE products (BarCode TEXT PRIMARY KEY, Product TEXT, Price TEXT, XProd INTEGER, "
            "YProd INTEGER, ColorProd TEXT, XPrice INTEGER, YPrice INTEGER, ColorPrice TEXT, Font TEXT, "
            "FontSize INTEGER, Background TEXT, Image1 TEXT, Image2 TEXT, PreImg TEXT, LocalMidia TEXT)"));
        // One transaction around the million inserts; without it SQLite would commit each insert
        // on its own.
        db.transaction();
        query.prepare(QStringLiteral("INSERT INTO products VALUES (?, ?, ?, 10, 60, 'BLUE', 10, 170, 'RED', NULL, 30, "
                                     "'WHITE', NULL, 'promo.png', NULL, NULL)"));
        for (int n = 0; n < kProducts; ++n) {
            query.bindValue(0, barcodeOf(n));
            query.bindValue(1, QStringLiteral("Product number %1").arg(n));
            query.bindValue(2, QStringLiteral("%1.99").arg(n % 10000));
            query.exec();
        }
        db.commit();
        // The query is released and the database closed before removeDatabase, since Qt warns if a
        // connection is removed while a query still uses it.
        query = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    settings.DataBaseProdType = ProductLookup::AliasTable;
    settings.AliasProd = QLatin1String(DataSourceRegistry::kDefaultAlias);
    settings.TbProd = QStringLiteral("products");
    // Prepared before timing, so setting up the source stays out of the measured lookups.
    lookup.prepare(settings);
    const PerLookup sqlite = timeLookups(lookup, settings, sampleBarcodes(kSqliteLookups), &found);
    std::printf("SQLite     full lookup: %8.3f us wall  %8.3f us CPU  (%d of %d found)\n", sqlite.wallUs, sqlite.cpuUs,
                found, kSqliteLookups);
    // A ratio below 1 means the TXT lookup was faster.
    std::printf("TXT / SQLite: %.3f (wall)  %.3f (CPU)\n", txt.wallUs / sqlite.wallUs, txt.cpuUs / sqlite.cpuUs);
    lookup.releaseThreadResources();

    // The engine's own floor: the same file through the SQLite C API with the settings the
    // program's connections use, one prepared statement, every column read as text.
    {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(dir.filePath(QStringLiteral("BD/varnel.db")).toUtf8().constData(), &db, SQLITE_OPEN_READWRITE,
                        nullptr);
        sqlite3_exec(db,
                     QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA mmap_size=%1")
                         .arg(DataSourceRegistry::kSqliteMapBytes)
                         .toUtf8()
                         .constData(),
                     nullptr, nullptr, nullptr);
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM products WHERE BarCode = ?", -1, &statement, nullptr);
        const auto barcodes = sampleBarcodes(kSqliteLookups);
        std::vector<QByteArray> utf8;
        for (const QString &barcode : barcodes)
            utf8.push_back(barcode.toUtf8());
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = cpuMicroseconds();
        int hits = 0;
        for (const QByteArray &barcode : utf8) {
            // SQLITE_STATIC means SQLite does not copy the text; this works because each
            // QByteArray in utf8 outlives the step that reads it.
            sqlite3_bind_text(statement, 1, barcode.constData(), static_cast<int>(barcode.size()), SQLITE_STATIC);
            if (sqlite3_step(statement) == SQLITE_ROW) {
                ++hits;
                // Every column is fetched as text, so the cost of converting values is part of the
                // floor.
                for (int column = 0; column < sqlite3_column_count(statement); ++column)
                    sqlite3_column_text(statement, column);
            }
            // The reset lets the same prepared statement take the next binding.
            sqlite3_reset(statement);
        }
        std::printf("SQLite C API alone:     %8.3f us wall  %8.3f us CPU  (%d of %d found)\n",
                    timer.nsecsElapsed() / 1000.0 / utf8.size(), (cpuMicroseconds() - cpuStart) / utf8.size(), hits,
                    kSqliteLookups);
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }

    // PostgreSQL through the Qt driver, when a server is named.
    const QString host = qEnvironmentVariable("VARNEL_PG_HOST");
    // Without a host the benchmark stops here with status 0, after the TXT and SQLite figures.
    if (host.isEmpty()) {
        std::printf(
            "PostgreSQL: skipped (VARNEL_PG_HOST etc. not set; eval \"$(scripts/pg-cluster start /tmp/pg)\")\n");
        return 0;
    }
    QFile aliases(dir.filePath(QStringLiteral("aliases.ini")));
    aliases.open(QIODevice::WriteOnly);
    // Writes an alias PgBench using the QPSQL driver and the server named by VARNEL_PG_*, and then
    // reloads the registry so the new alias is known.
    aliases.write("[PgBench]\r\ndriver=QPSQL\r\nhost=" + host.toUtf8() + "\r\nport=" + qgetenv("VARNEL_PG_PORT")
                  + "\r\ndatabase=" + qgetenv("VARNEL_PG_DATABASE") + "\r\n");
    aliases.close();
    registry.reload();
    settings.AliasProd = QStringLiteral("PgBench");
    settings.UserProd = qEnvironmentVariable("VARNEL_PG_USER");
    settings.PasswordProd = qEnvironmentVariable("VARNEL_PG_PASSWORD");
    settings.TbProd = QStringLiteral("bench_products");
    {
        QString error;
        QSqlDatabase db = registry.open(settings.AliasProd, settings.UserProd, settings.PasswordProd,
                                        QStringLiteral("fill"), &error);
        QSqlQuery query(db);
        query.exec(QStringLiteral("DROP TABLE IF EXISTS bench_products"));
        // The server builds the table from generate_series 0 to 999999 with the same barcodes and
        // values. The primary key is added after the fill and ANALYZE gathers statistics; a
        // failure in any step is printed and exits with status 1.
        if (!query.exec(
                QStringLiteral(
                    "CREATE TABLE bench_products AS SELECT '789' || lpad(n::text, 10, '0') AS BarCode, "
                    "'Product number ' || n AS Product, (n % 10000) || '.99' AS Price, 10 AS XProd, 60 AS YProd, "
                    "'BLUE'::text AS ColorProd, 10 AS XPrice, 170 AS YPrice, 'RED'::text AS ColorPrice, NULL::text AS "
                    "Font, "
                    "30 AS FontSize, 'WHITE'::text AS Background, NULL::text AS Image1, 'promo.png'::text AS Image2, "
                    "NULL::text AS PreImg, NULL::text AS LocalMidia FROM generate_series(0, %1) AS n")
                    .arg(kProducts - 1))
            || !query.exec(QStringLiteral("ALTER TABLE bench_products ADD PRIMARY KEY (BarCode)"))
            || !query.exec(QStringLiteral("ANALYZE bench_products"))) {
            std::fprintf(stderr, "lookup_bench: %s\n", qPrintable(query.lastError().text()));
            return 1;
        }
    }
    lookup.prepare(settings);
    const PerLookup pg = timeLookups(lookup, settings, sampleBarcodes(kPgLookups), &found);
    std::printf("PostgreSQL full lookup: %8.3f us wall  %8.3f us CPU here (%d of %d found; Qt driver, loopback)\n",
                pg.wallUs, pg.cpuUs, found, kPgLookups);
    {
        // A fresh "fill" connection drops the table, so the server is left as it was before the
        // run.
        QSqlDatabase db = registry.open(settings.AliasProd, settings.UserProd, settings.PasswordProd,
                                        QStringLiteral("fill"));
        QSqlQuery(db).exec(QStringLiteral("DROP TABLE IF EXISTS bench_products"));
    }
    lookup.releaseThreadResources();
    return 0;
}
