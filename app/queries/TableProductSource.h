#pragma once

#include "queries/ProductRecord.h"

#include <QSqlQuery>
#include <QString>

#include <array>
#include <functional>
#include <memory>

class QSqlDatabase;
class SqliteStatement;
struct FieldNameMap;
struct Settings;

// Products from a table of the product alias (the full lookup compares the table's first column,
// the short one the barcode column of the field-name map) and from the operator's custom SELECT
// (run as a sub-select, compared on the barcode column). The barcode is always a bound value;
// table and column names are matched to the names the database has and quoted by its rules.
//
// One object per thread and connection: each statement is prepared once, forward-only, with the
// result columns the record reads resolved to their positions, and finished after every lookup
// so no read stays open on the database between lookups. On an SQLite file the statement runs
// through the SQLite library (SqliteStatement). clear() drops them (a new connection, new
// settings files).
class TableProductSource
{
public:
    using LogSink = std::function<void(const QString &line)>;

    explicit TableProductSource(LogSink notice) : m_notice(std::move(notice)) {}

    // *isConnectionSuspect is set when the database failed a statement: the caller checks the
    // connection.
    ProductLookupResult lookup(QSqlDatabase &db, const QString &barcode, const Settings &settings,
                               const FieldNameMap &fields, bool isFull, bool *isConnectionSuspect);
    void clear();

private:
    // Result columns the record reads, by position in the statement's result; -1: not there.
    enum Column {
        Description,
        Price,
        Image1,
        Image2,
        DescriptionX,
        DescriptionY,
        DescriptionColour,
        PriceX,
        PriceY,
        PriceColour,
        Font,
        FontSize,
        Background,
        PreImage,
        LocalMedia,
        ColumnCount
    };
    struct Statement
    {
        QString source;        // the table name or the custom SELECT it was made for
        QString barcodeColumn; // the field-name map's barcode column it compares (not for a full table lookup)
        bool isPrepared = false;
        QSqlQuery query;
        std::shared_ptr<SqliteStatement> sqlite; // in place of query on an SQLite file
        std::array<int, ColumnCount> columns{};
        std::array<QString, ColumnCount> names; // as the field-name map gives them, for notices
    };

    // Prepares the statement for the settings; empty on success, else the step and the reason.
    QString prepare(Statement &statement, QSqlDatabase &db, const Settings &settings, const FieldNameMap &fields,
                    bool isFull, bool *isConnectionSuspect);

    const LogSink m_notice;
    // Full and short lookups of a table compare different columns; a custom SELECT uses one.
    Statement m_tableFull;
    Statement m_tableShort;
    Statement m_custom;
};
