/*
 * Looks up one product by calling a configured stored routine and reads its description and price
 * from what comes back. lookup first fills the parameter values, using the barcode for the barcode
 * parameter. On PostgreSQL it resolves the routine through the catalogue once per name, caches its
 * kind and quoted name in m_routines, then CALLs a procedure or selects from a function. Other
 * drivers use the ODBC call escape with bound parameters. A failed call empties the cache and
 * flags the connection.
 */
#include "queries/ProcedureProductSource.h"

#include "core/Settings.h"
#include "queries/ProductLookup.h"
#include "queries/StoredProcedureDefinition.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// Keeps the failure text from being empty when the driver gives none.
QString driverError(const QSqlError &error)
{
    const QString text = error.text().trimmed();
    return text.isEmpty() ? QStringLiteral("no error text from the driver") : text;
}

QString quotedName(const QSqlDatabase &db, const QString &name, QSqlDriver::IdentifierType type)
{
    return db.driver()->escapeIdentifier(name, type);
}

} // namespace

ProductLookupResult ProcedureProductSource::lookup(QSqlDatabase &db, const QString &barcode, const Settings &settings,
                                                   const StoredProcedureDefinition &procedure, bool isFull,
                                                   bool *isConnectionSuspect)
{
    ProductLookupResult result;
    auto fail = [&](const QString &text) {
        result.outcome = ProductLookupResult::Outcome::Failed;
        result.error = QStringLiteral("DataBaseError on Stored Procedure execute: procedure \"%1\" on alias \"%2\", "
                                      "barcode %3: %4")
                           .arg(procedure.name, settings.AliasProd, barcode, text);
        return result;
    };

    const QString driverName = db.driverName();
    if (driverName == QLatin1String("QSQLITE"))
        return fail(QStringLiteral("SQLite has no stored procedures; the product alias must name a PostgreSQL or "
                                   "ODBC database"));

    // values runs parallel to procedure.parameters: in every loop below, index i of one is index i
    // of the other.
    QList<QString> values;
    for (const StoredProcedureDefinition::Parameter &parameter : procedure.parameters)
        values << (parameter.name == procedure.barcodeParameter ? barcode : parameter.value);
    // A parameter of undetermined direction is treated as an input and is given its value.
    auto isInput = [](StoredProcedureDefinition::Direction direction) {
        return direction == StoredProcedureDefinition::Direction::In
               || direction == StoredProcedureDefinition::Direction::InOut
               || direction == StoredProcedureDefinition::Direction::Undetermined;
    };

    QSqlQuery query(db);
    bool isCall = false;
    if (driverName == QLatin1String("QPSQL")) {
        // The catalogue tells a function (called in a SELECT) from a procedure (CALL), and the
        // routine's real name, so a name typed in another letter case still finds it.
        QString key = QStringLiteral("proc\n") + procedure.name;
        QString routine = m_routines.value(key);
        if (routine.isEmpty()) {
            // The name splits at its last dot: "sales.getprice" gives schema "sales" and name
            // "getprice". With no dot, every schema is searched.
            const qsizetype dot = procedure.name.lastIndexOf(QLatin1Char('.'));
            const QString schema = dot < 0 ? QString() : procedure.name.left(dot);
            const QString name = procedure.name.mid(dot + 1);
            QSqlQuery catalogue(db);
            // Names match without letter case. The ordering then prefers an exact-case name, then
            // a schema on the search path, and LIMIT 1 keeps the best one.
            catalogue.prepare(QStringLiteral("SELECT n.nspname, p.proname, p.prokind FROM pg_catalog.pg_proc p "
                                             "JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace "
                                             "WHERE lower(p.proname) = lower(?)")
                              + (schema.isEmpty() ? QString() : QStringLiteral(" AND lower(n.nspname) = lower(?)"))
                              + QStringLiteral(" ORDER BY (p.proname = ?) DESC, "
                                               "(n.nspname = ANY (current_schemas(false))) DESC LIMIT 1"));
            // Values are bound in placeholder order: the name, the schema when there is one, then
            // the name again for the exact-case ordering.
            catalogue.addBindValue(name);
            if (!schema.isEmpty())
                catalogue.addBindValue(schema);
            catalogue.addBindValue(name);
            if (!catalogue.exec())
                return fail(driverError(catalogue.lastError()));
            if (!catalogue.next())
                return fail(
                    QStringLiteral("the database has no function or procedure named \"%1\"").arg(procedure.name));
            // Cached as the prokind letter, a blank and the quoted schema and name. The first
            // character then picks CALL or SELECT, and mid(2) is the target.
            routine = catalogue.value(2).toString() + QLatin1Char(' ')
                      + quotedName(db, catalogue.value(0).toString(), QSqlDriver::TableName) + QLatin1Char('.')
                      + quotedName(db, catalogue.value(1).toString(), QSqlDriver::TableName);
            m_routines.insert(key, routine);
        }
        const bool isProcedure = routine.startsWith(QLatin1Char('p'));
        const QString target = routine.mid(2);
        QStringList arguments;
        if (isProcedure) {
            // A CALL cannot be a prepared statement: its values go in as literals the driver escapes.
            for (int i = 0; i < procedure.parameters.size(); ++i) {
                if (isInput(procedure.parameters[i].direction)) {
                    QSqlField field(QString(), QMetaType(QMetaType::QString));
                    field.setValue(values[i]);
                    arguments << db.driver()->formatValue(field);
                } else {
                    // Parameters that are not inputs still take their position in the CALL, as
                    // NULL.
                    arguments << QStringLiteral("NULL");
                }
            }
            isCall = query.exec(QStringLiteral("CALL ") + target + QLatin1Char('(')
                                + arguments.join(QStringLiteral(", ")) + QLatin1Char(')'));
        } else {
            // A function takes only its inputs, each as a bound placeholder. Its outputs come back
            // as result columns.
            for (const StoredProcedureDefinition::Parameter &parameter : procedure.parameters)
                if (isInput(parameter.direction))
                    arguments << QStringLiteral("?");
            query.prepare(QStringLiteral("SELECT * FROM ") + target + QLatin1Char('(')
                          + arguments.join(QStringLiteral(", ")) + QLatin1Char(')'));
            for (int i = 0; i < procedure.parameters.size(); ++i)
                if (isInput(procedure.parameters[i].direction))
                    query.addBindValue(values[i]);
            isCall = query.exec();
        }
    } else {
        // ODBC: the driver's call escape with every parameter bound in its direction.
        QStringList marks;
        // Every parameter, whatever its direction, gets one placeholder, so bind position i is
        // parameter i.
        for (int i = 0; i < procedure.parameters.size(); ++i)
            marks << QStringLiteral("?");
        // A plain name goes in as written, so the database folds its letter case as it does for
        // any statement; anything else is quoted and cannot change what the call does.
        static const QRegularExpression plainName(
            QStringLiteral("^[A-Za-z_][A-Za-z0-9_$]*(\\.[A-Za-z_][A-Za-z0-9_$]*)?$"));
        // "dbo.GetProduct" goes in as written, while a name holding a blank or a quote is escaped
        // as one identifier.
        const QString routine = plainName.match(procedure.name).hasMatch()
                                    ? procedure.name
                                    : quotedName(db, procedure.name, QSqlDriver::TableName);
        query.prepare(QStringLiteral("{call ") + routine + QLatin1Char('(') + marks.join(QStringLiteral(", "))
                      + QStringLiteral(")}"));
        for (int i = 0; i < procedure.parameters.size(); ++i) {
            QSql::ParamType type = QSql::In;
            switch (procedure.parameters[i].direction) {
            case StoredProcedureDefinition::Direction::Out:
            case StoredProcedureDefinition::Direction::Result: type = QSql::Out; break;
            case StoredProcedureDefinition::Direction::InOut: type = QSql::InOut; break;
            default: break;
            }
            // Output parameters need room for what comes back.
            query.bindValue(i, type == QSql::Out ? QString(256, QLatin1Char(' ')) : values[i], type);
        }
        isCall = query.exec();
    }
    // A failed call may mean a broken connection or a changed routine. The resolved routines are
    // forgotten, so the next lookup asks the catalogue again.
    if (!isCall) {
        const QString text = driverError(query.lastError());
        query = QSqlQuery();
        m_routines.clear();
        *isConnectionSuspect = true;
        return fail(text);
    }

    auto output = [&](const QString &name) -> QVariant {
        // A result column of that name wins. Otherwise the parameter of that name gives its bound
        // output value, and an unknown name gives null.
        const int at = query.isActive() && query.isSelect() ? query.record().indexOf(name) : -1;
        if (at >= 0)
            return query.value(at);
        for (int i = 0; i < procedure.parameters.size(); ++i)
            if (procedure.parameters[i].name == name) {
                const QVariant value = query.boundValue(i);
                // Output values are trimmed, which removes any blank padding left from the
                // 256-character buffer around a shorter value.
                return value.isNull() ? value : QVariant(value.toString().trimmed());
            }
        return QVariant();
    };
    // A SELECT that returns no row leaves the result as it was built, with neither Found nor an
    // error.
    if (query.isSelect() && !query.next())
        return result;
    const QVariant description = output(procedure.productParameter);
    const QVariant price = output(procedure.priceParameter);
    // A procedure that returns neither text knows no such product.
    if ((description.isNull() || description.toString().isEmpty()) && (price.isNull() || price.toString().isEmpty()))
        return result;
    result.outcome = ProductLookupResult::Outcome::Found;
    result.record.barcode = barcode;
    result.record.description = description.toString();
    result.record.price = price.toString();
    // Default formatting runs only for a full lookup with DfFormat set, and its notices go to
    // m_notice.
    if (isFull && settings.DfFormat)
        ProductLookup::applyDefaultFormatting(&result.record, settings, false, m_notice);
    return result;
}
