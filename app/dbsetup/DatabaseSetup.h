#pragma once

#include "core/Settings.h"
#include "dbsetup/SelectGenerator.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>

class DatabaseSecrets;
class DataSourceRegistry;

// What the database pages and the SELECT builder do against a database or the files, for the
// engine's jobs: every database step opens a connection of its own ("dbsetup:<alias>#N", never
// the lookups' or the grids' connections), with a 10 s login timeout, and removes it before it
// returns. No error text ever holds a password.
//
// Any thread (a job worker); the file writes are serialised.
class DatabaseSetup
{
public:
    static constexpr int kLoginTimeoutSeconds = 10;
    static constexpr int kDefaultPreviewRows = 50;
    static constexpr int kMaxPreviewRows = 1000;
    // A preview's statement is stopped once it has run this long, and its rows once they pass this
    // many bytes (the text of every value): a preview never holds a worker or the memory for long.
    static constexpr int kPreviewDeadlineMs = 10000;
    static constexpr qint64 kMaxPreviewBytes = 4 * 1024 * 1024;
    // Tests shorten them; 0 restores the default.
    static void setPreviewLimitsForTest(int deadlineMs, qint64 maxBytes);

    struct Login
    {
        QString alias;
        QString user;
        QString password;
    };

    // A refusal of a check that needs no database: the BD.ini key and why.
    struct Refusal
    {
        QString key;
        QString error;
        bool isRefused() const { return !key.isEmpty(); }
    };

    struct Preview
    {
        QString sql;
        QStringList columns;
        QList<QVariantList> rows;
    };

    DatabaseSetup(DataSourceRegistry &registry, QString dataDir, DatabaseSecrets &secrets);

    // The alias's table names, sorted, without system tables.
    bool listTables(const Login &login, QStringList *tables, QString *error);
    // The table's field names in table order.
    bool listFields(const Login &login, const QString &table, QStringList *fields, QString *error);
    // Each named table exists on the alias (without regard to case); the error names the first
    // missing one.
    bool checkTables(const Login &login, const QStringList &tables, QString *error);
    // One read-only statement on a read-only connection (kept by the worker thread for the next
    // preview with the same login, at most a minute), the first `rows` rows (at most
    // kMaxPreviewRows). PostgreSQL runs it in one round trip inside a read-only transaction that is
    // rolled back, where the server itself refuses a second statement; an SQLite file is open
    // read-only; ODBC is rolled back too.
    // `isCancelled`, asked while the statement runs: true stops it (libpq's cancel, SQLite's
    // interrupt, ODBC's SQLCancel), as the preview deadline does.
    bool preview(const Login &login, const QString &sql, int rows, Preview *preview, QString *error,
                 const std::function<bool()> &isCancelled = {});
    // The builder's statement, quoted and cast for the alias's driver.
    bool generate(const Login &login, const SelectGenerator::Attributes &attributes, bool convert,
                  SelectGenerator::Result *result, QString *error);

    // The general database tables a Send must find: those of the features served by a table.
    static QStringList generalTables(const Settings &settings);
    static bool usesGeneralDatabase(const Settings &settings);
    // What a Send refuses before any connection: both boxes of a feature, a feature without its
    // table, an unknown alias, a kind out of range, kind 2 without a stored SELECT.
    Refusal checkGeneral(const Settings &settings) const;
    Refusal checkProduct(const Settings &settings) const;

    // The password to the store, then BD.ini once (its password key left empty). The general
    // save writes nothing when no database feature is used and none was applied before.
    bool saveGeneral(const Settings &settings, QString *error);
    // Kind 0 also writes the default "tbSelect.ini".
    bool saveProduct(const Settings &settings, QString *error);
    // The builder's Confirm: tbSelect.ini's TBSELECT keys, then BD.ini's SELECT.
    bool saveBuilder(const SelectGenerator::Attributes &attributes, const SelectGenerator::Result &result,
                     QString *error);

private:

    DataSourceRegistry &m_registry;
    const QString m_dataDir;
    DatabaseSecrets &m_secrets;
};
