#pragma once

#include <QString>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

// One read statement with one bound text on an SQLite file, through the SQLite library on a
// connection of its own. The product lookup runs it instead of a Qt query: Qt's SQLite driver
// describes every result column afresh on each execution (names, types, tables), which costs more
// than the indexed lookup itself. The connection shares the file as the program's others do (WAL,
// busy timeout, memory map).
//
// One thread; the statement is reset after each run so no read stays open on the file.
class SqliteStatement
{
public:
    SqliteStatement() = default;
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    // Opens the file and prepares the statement; false with the library's text.
    bool open(const QString &file, const QString &sql, QString *error);
    // Runs the statement with `value` bound to its one parameter: true when a row came back,
    // false with *error empty when none did, or with the library's text.
    bool run(const QString &value, QString *error);
    // A column of the row run() found, typed as the Qt driver types it (integer, real, text,
    // bytes; null).
    QVariant value(int column) const;
    // Ends the read.
    void reset();

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_statement = nullptr;
};
