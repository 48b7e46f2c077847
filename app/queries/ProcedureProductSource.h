#pragma once

#include "queries/ProductRecord.h"

#include <QHash>
#include <QString>

#include <functional>

class QSqlDatabase;
struct Settings;
struct StoredProcedureDefinition;

// Products from the stored procedure of "BD/Stored_Procedure.ini": on PostgreSQL a function
// (called in a SELECT with bound values) or a procedure (CALL with values the driver escapes),
// told apart by the catalogue; through ODBC the driver's call escape with every parameter bound
// in its direction. SQLite has no stored procedures and is refused with a clear text.
//
// One object per thread and connection; it remembers the routines the catalogue resolved.
// clear() forgets them (a new connection, new settings files).
class ProcedureProductSource
{
public:
    using LogSink = std::function<void(const QString &line)>;

    explicit ProcedureProductSource(LogSink notice) : m_notice(std::move(notice)) {}

    // The procedure must name its barcode, price and product parameters. *isConnectionSuspect is
    // set when the database failed the call: the caller checks the connection.
    ProductLookupResult lookup(QSqlDatabase &db, const QString &barcode, const Settings &settings,
                               const StoredProcedureDefinition &procedure, bool isFull, bool *isConnectionSuspect);
    void clear() { m_routines.clear(); }

private:
    const LogSink m_notice;
    QHash<QString, QString> m_routines; // procedure name -> kind letter, blank, quoted schema.name
};
