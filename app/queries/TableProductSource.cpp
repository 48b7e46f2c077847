/*
 * Looks up one product by barcode, either in a named table of the product database or in the
 * operator's SELECT, and fills a ProductRecord from the first matching row. lookup() picks one of
 * three cached statements from the source kind and the full/short flag. It asks prepare() to
 * prepare that statement again whenever the table, SELECT or barcode column it was made for has
 * changed. It then binds the barcode, reads one row and finishes the statement. A failed prepare
 * or run clears the statement, so the next lookup prepares it again.
 */
#include "queries/TableProductSource.h"

#include "core/Settings.h"
#include "queries/FieldNameMap.h"
#include "queries/ProductLookup.h"
#include "queries/SqliteStatement.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>

namespace {

// Defaults of a database row's missing layout columns; 65535 asks the terminal to centre the text.
constexpr int kQueryCentred = 65535;
constexpr int kQueryTextY = 136;
constexpr int kQueryFontSize = 26;

const QString kCustomAlias = QStringLiteral("varnel_custom");

QString driverError(const QSqlError &error)
{
    const QString text = error.text().trimmed();
    // A failure message thus never ends in an empty reason.
    return text.isEmpty() ? QStringLiteral("no error text from the driver") : text;
}

// The name the database really has for a table the settings name, matched without regard to case
// when no exact match exists; empty when there is none.
QString resolveTable(const QSqlDatabase &db, const QString &name)
{
    // Views are included, so the settings may name a view as the product table.
    const QStringList tables = db.tables(QSql::Tables) + db.tables(QSql::Views);
    if (tables.contains(name))
        return name;
    // When several names differ only in case, the first one in the driver's listing wins.
    for (const QString &table : tables)
        if (table.compare(name, Qt::CaseInsensitive) == 0)
            return table;
    return QString();
}

QString quotedName(const QSqlDatabase &db, const QString &name, QSqlDriver::IdentifierType type)
{
    // Quoting by the driver's rules lets names with spaces or reserved words through, e.g. a table
    // called order.
    return db.driver()->escapeIdentifier(name, type);
}

// The custom statement as a sub-select: its own WHERE, ORDER BY or LIMIT keep working.
QString customSubSelect(const QString &select)
{
    QString statement = select.trimmed();
    // A trailing semicolon would break the statement inside the parentheses; e.g. "SELECT * FROM
    // p;;" becomes "SELECT * FROM (SELECT * FROM p) AS varnel_custom".
    while (statement.endsWith(QLatin1Char(';')))
        statement = statement.chopped(1).trimmed();
    return QStringLiteral("SELECT * FROM (") + statement + QStringLiteral(") AS ") + kCustomAlias;
}

} // namespace

void TableProductSource::clear()
{
    // Each statement loses its query and its SQLite handle, and isPrepared is false again, so the
    // next lookup prepares anew.
    for (Statement *statement : {&m_tableFull, &m_tableShort, &m_custom})
        *statement = Statement();
}

QString TableProductSource::prepare(Statement &statement, QSqlDatabase &db, const Settings &settings,
                                    const FieldNameMap &fields, bool isFull, bool *isConnectionSuspect)
{
    const bool isCustom = settings.DataBaseProdType == static_cast<int>(ProductSourceKind::CustomSelect);
    // Reset first, so every early return below leaves isPrepared false.
    statement = Statement();
    QString from;
    QSqlRecord columns;
    if (isCustom) {
        if (settings.SELECT.trimmed().isEmpty())
            return QStringLiteral("preparing: no custom SELECT is set");
        from = customSubSelect(settings.SELECT);
        QSqlQuery probe(db);
        // "WHERE 1 = 0" runs the statement without returning rows, only to learn its result
        // columns.
        if (!probe.exec(from + QStringLiteral(" WHERE 1 = 0"))) {
            *isConnectionSuspect = true;
            return QStringLiteral("running the custom SELECT: ") + driverError(probe.lastError());
        }
        columns = probe.record();
    } else {
        const QString table = resolveTable(db, settings.TbProd);
        if (table.isEmpty()) {
            *isConnectionSuspect = true; // a connection that went away lists no tables either
            return QStringLiteral("preparing: the database has no table named \"%1\"").arg(settings.TbProd);
        }
        from = QStringLiteral("SELECT * FROM ") + quotedName(db, table, QSqlDriver::TableName);
        columns = db.record(table);
    }
    // The full lookup of a plain table compares its first column; the others the barcode column.
    const bool comparesFirstColumn = isFull && !isCustom;
    QString column;
    if (comparesFirstColumn) {
        // A record with no columns leaves column empty, and the check below fails the prepare.
        column = columns.count() > 0 ? columns.fieldName(0) : QString();
    } else {
        const int at = columns.indexOf(fields.IDBarcode);
        column = at >= 0 ? columns.fieldName(at) : QString();
    }
    if (column.isEmpty())
        return QStringLiteral("preparing: no column \"%1\" to compare the barcode with")
            .arg(comparesFirstColumn ? QStringLiteral("(first)") : fields.IDBarcode);
    // In the custom case the column is qualified with the sub-select's alias, e.g.
    // varnel_custom."code" on SQLite.
    const QString where = isCustom ? kCustomAlias + QLatin1Char('.') + quotedName(db, column, QSqlDriver::FieldName)
                                   : quotedName(db, column, QSqlDriver::FieldName);

    // E.g. SELECT * FROM "products" WHERE "barcode" = ?
    const QString sql = from + QStringLiteral(" WHERE ") + where + QStringLiteral(" = ?");
    // A file of its own (not an in-memory database, which a second connection would not see).
    if (db.driverName() == QLatin1String("QSQLITE") && QFileInfo(db.databaseName()).isFile()) {
        auto sqlite = std::make_shared<SqliteStatement>();
        QString error;
        if (!sqlite->open(db.databaseName(), sql, &error))
            return QStringLiteral("preparing: ") + error;
        statement.sqlite = std::move(sqlite);
    } else {
        statement.query = QSqlQuery(db);
        statement.query.setForwardOnly(true);
        if (!statement.query.prepare(sql)) {
            const QString text = driverError(statement.query.lastError());
            // Cleared before returning, so the failed query is not kept and isPrepared stays
            // false.
            statement = Statement();
            *isConnectionSuspect = true;
            return QStringLiteral("preparing: ") + text;
        }
    }
    statement.names = {fields.IDDesc,      fields.IDPreco,    fields.IDImage1,    fields.IDImage2,
                       fields.IDPosXProd,  fields.IDPosYProd, fields.IDCorProd,   fields.IDPosXPreco,
                       fields.IDPosYPreco, fields.IDCorPreco, fields.IDFont,      fields.IDFontSize,
                       fields.IDBG,        fields.IDPreImg,   fields.IDLocalMedia};
    // SELECT * gives the table's (or the statement's) columns in this order.
    for (int i = 0; i < ColumnCount; ++i)
        statement.columns[static_cast<size_t>(i)] = columns.indexOf(statement.names[static_cast<size_t>(i)]);
    // source and barcodeColumn record what the statement was made for; lookup compares them with
    // the current settings.
    statement.source = isCustom ? settings.SELECT : settings.TbProd;
    statement.barcodeColumn = comparesFirstColumn ? QString() : fields.IDBarcode;
    statement.isPrepared = true;
    return QString();
}

ProductLookupResult TableProductSource::lookup(QSqlDatabase &db, const QString &barcode, const Settings &settings,
                                               const FieldNameMap &fields, bool isFull, bool *isConnectionSuspect)
{
    ProductLookupResult result;
    auto fail = [&](const QString &text) {
        result.outcome = ProductLookupResult::Outcome::Failed;
        result.error = QStringLiteral("Product lookup on alias \"%1\" failed for barcode %2: %3")
                           .arg(settings.AliasProd, barcode, text);
        return result;
    };

    const bool isCustom = settings.DataBaseProdType == static_cast<int>(ProductSourceKind::CustomSelect);
    Statement &statement = isCustom ? m_custom : (isFull ? m_tableFull : m_tableShort);
    const bool comparesFirstColumn = isFull && !isCustom;
    // E.g. after TbProd changes from "prod" to "items", source no longer matches and the statement
    // is prepared again. A changed barcode name in the field map does the same for custom and
    // short lookups.
    if (!statement.isPrepared || statement.source != (isCustom ? settings.SELECT : settings.TbProd)
        || statement.barcodeColumn != (comparesFirstColumn ? QString() : fields.IDBarcode)) {
        const QString problem = prepare(statement, db, settings, fields, isFull, isConnectionSuspect);
        if (!problem.isEmpty())
            return fail(problem);
    }

    QSqlQuery &query = statement.query;
    SqliteStatement *sqlite = statement.sqlite.get();
    // Run on the found and not-found paths; the failure paths discard the statement instead.
    auto finish = [&] {
        if (sqlite)
            sqlite->reset();
        else
            query.finish();
    };
    bool hasRow = false;
    if (sqlite) {
        QString error;
        hasRow = sqlite->run(barcode, &error);
        if (!error.isEmpty()) {
            // An SQLite run error drops the statement but does not set *isConnectionSuspect.
            statement = Statement();
            return fail(QStringLiteral("running the query: ") + error);
        }
    } else {
        query.bindValue(0, barcode);
        if (!query.exec()) {
            const QString text = driverError(query.lastError());
            statement = Statement();
            *isConnectionSuspect = true;
            return fail(QStringLiteral("running the query: ") + text);
        }
        // Only the first row is read; further rows with the same barcode are ignored.
        hasRow = query.next();
    }
    auto valueAt = [&](int column) { return sqlite ? sqlite->value(column) : query.value(column); };
    // A row whose first result column is NULL counts as not found; result is returned as
    // constructed, without Found.
    if (!hasRow || valueAt(0).isNull()) {
        finish();
        return result;
    }
    result.outcome = ProductLookupResult::Outcome::Found;
    ProductRecord &record = result.record;
    record.barcode = barcode;
    // A missing column or a NULL value gives the fallback; any other value is taken through
    // toString().
    auto text = [&](Column column, const QString &fallback) {
        const int at = statement.columns[column];
        if (at < 0)
            return fallback;
        const QVariant value = valueAt(at);
        return value.isNull() ? fallback : value.toString();
    };
    auto number = [&](Column column, int fallback) {
        const int at = statement.columns[column];
        if (at < 0)
            return fallback;
        const QVariant value = valueAt(at);
        if (value.isNull())
            return fallback;
        // Integer values are used directly. Other values are parsed from trimmed text, so " 120 "
        // gives 120, while "12px" logs a notice and gives the fallback.
        const int type = value.typeId();
        if (type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt
            || type == QMetaType::ULongLong)
            return value.toInt();
        bool isNumber = false;
        const int converted = value.toString().trimmed().toInt(&isNumber);
        if (isNumber)
            return converted;
        if (m_notice)
            m_notice(QStringLiteral(
                         "Product %1 on alias \"%2\": column %3 holds \"%4\", not a number; the default %5 is used")
                         .arg(barcode, settings.AliasProd, statement.names[column], value.toString())
                         .arg(fallback));
        return fallback;
    };
    record.description = text(Description, QString());
    record.price = text(Price, QString());
    record.image1 = text(Image1, QString());
    record.image2 = text(Image2, QString());
    // A short lookup fills only the description, the price and the two images.
    if (isFull) {
        // With DfFormat the layout comes from the defaults, and the layout columns of the row are
        // not read.
        if (settings.DfFormat) {
            ProductLookup::applyDefaultFormatting(&record, settings, false, m_notice);
        } else {
            record.descriptionX = number(DescriptionX, kQueryCentred);
            record.descriptionY = number(DescriptionY, kQueryTextY);
            record.descriptionColour = text(DescriptionColour, QStringLiteral("blue"));
            record.priceX = number(PriceX, kQueryCentred);
            record.priceY = number(PriceY, kQueryTextY);
            record.priceColour = text(PriceColour, QStringLiteral("blue"));
            record.font = text(Font, QString());
            record.fontSize = number(FontSize, kQueryFontSize);
            record.backgroundColour = text(Background, QStringLiteral("transp"));
            record.preImage = text(PreImage, QString());
            record.localMedia = text(LocalMedia, QString());
        }
    }
    // Ends the read: an SQLite statement left stepping would hold its snapshot of the file.
    finish();
    return result;
}
