#include "queries/ProductLookup.h"

#include "core/EngineMetrics.h"

#include "queries/DataSourceRegistry.h"
#include "queries/TxtTable.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

#include <unordered_map>
#include <vector>

namespace {

// Defaults of a TXT row's empty layout cells.
constexpr int kTxtDescriptionX = 10;
constexpr int kTxtDescriptionY = 173;
constexpr int kTxtPriceX = 10;
constexpr int kTxtPriceY = 200;
// Defaults of a database row's missing layout columns; 65535 asks the terminal to centre the text.
constexpr int kQueryCentred = 65535;
constexpr int kQueryTextY = 136;
constexpr int kQueryFontSize = 26;

const QString kCustomAlias = QStringLiteral("varnel_custom");

enum ProductColumn {
    colBarcode = 0, colDescription, colPrice, colDescriptionX, colDescriptionY, colDescriptionColour, colPriceX,
    colPriceY, colPriceColour, colBackground, colPreImage, colImage1, colImage2
};

QString driverError(const QSqlError &error)
{
    const QString text = error.text().trimmed();
    return text.isEmpty() ? QStringLiteral("no error text from the driver") : text;
}

// The name the database really has for a table the settings name, matched without regard to case
// when no exact match exists; empty when there is none.
QString resolveTable(const QSqlDatabase &db, const QString &name)
{
    const QStringList tables = db.tables(QSql::Tables) + db.tables(QSql::Views);
    if (tables.contains(name))
        return name;
    for (const QString &table : tables)
        if (table.compare(name, Qt::CaseInsensitive) == 0)
            return table;
    return QString();
}

QString quotedName(const QSqlDatabase &db, const QString &name, QSqlDriver::IdentifierType type)
{
    return db.driver()->escapeIdentifier(name, type);
}

// The custom statement as a sub-select: its own WHERE, ORDER BY or LIMIT keep working.
QString customSubSelect(const QString &select)
{
    QString statement = select.trimmed();
    while (statement.endsWith(QLatin1Char(';')))
        statement = statement.chopped(1).trimmed();
    return QStringLiteral("SELECT * FROM (") + statement + QStringLiteral(") AS ") + kCustomAlias;
}

} // namespace

// One thread's statements, valid while its connection and the prepared generation stay the same.
struct ProductLookup::ThreadCache {
    int generation = -1;
    QString connectionName;
    const QSqlDriver *driver = nullptr;
    QHash<QString, QString> statements;  // what a kind and its names turned into
    QHash<QString, std::shared_ptr<QSqlQuery>> queries;

    void clear()
    {
        queries.clear();
        statements.clear();
        driver = nullptr;
        connectionName.clear();
    }
};

namespace {

// Per thread: the caches of every lookup object, and the registries whose connections the thread
// closes when it ends.
struct ThreadResources {
    std::unordered_map<const void *, ProductLookup *> owners;
    std::unordered_map<const void *, std::shared_ptr<void>> caches;
    std::vector<std::weak_ptr<DataSourceRegistry>> registries;

    ~ThreadResources()
    {
        caches.clear();
        for (const std::weak_ptr<DataSourceRegistry> &handle : registries)
            if (const std::shared_ptr<DataSourceRegistry> registry = handle.lock())
                registry->closeThreadConnections();
    }
};

thread_local ThreadResources t_resources;

} // namespace

ProductLookup::ProductLookup(DataSourceRegistry &registry, const TxtTable &products, QString dataDir, LogSink log)
    : m_registry(registry)
    , m_products(products)
    , m_dataDir(std::move(dataDir))
    , m_log(std::move(log))
    , m_registryHandle(&registry, [](DataSourceRegistry *) {})
    , m_prepared(std::make_shared<Prepared>())
{
}

ProductLookup::~ProductLookup() = default;

void ProductLookup::notice(const QString &line) const
{
    if (m_log)
        m_log(line);
}

std::shared_ptr<const ProductLookup::Prepared> ProductLookup::prepared() const
{
    const std::lock_guard lock(m_mutex);
    return m_prepared;
}

QString ProductLookup::prepare(const Settings &settings)
{
    auto next = std::make_shared<Prepared>();
    QString problem;
    next->fields = FieldNameMap::read(QDir(m_dataDir).filePath(QLatin1String(FieldNameMap::kFileName)));
    if (settings.DataBaseProdType == StoredProcedure && !settings.AliasProd.isEmpty()) {
        QString readError;
        next->procedure = StoredProcedureDefinition::read(
            QDir(m_dataDir).filePath(QLatin1String(StoredProcedureDefinition::kFileName)), &readError);
        const QString missing = next->procedure ? next->procedure->missingRole() : QStringLiteral("ParamBarcodeName");
        const auto alias = m_registry.find(settings.AliasProd);
        if (!missing.isEmpty())
            problem = QStringLiteral("Erro no Parametro: ") + missing;
        else if (alias && alias->driver == QLatin1String("QSQLITE"))
            problem = QStringLiteral("The product alias \"%1\" is an SQLite database, and SQLite has no stored "
                                     "procedures: choose a PostgreSQL or ODBC alias for procedure \"%2\"")
                          .arg(alias->name, next->procedure->name);
    }
    {
        const std::lock_guard lock(m_mutex);
        m_prepared = std::move(next);
    }
    ++m_generation;  // every lane reconnects and prepares its statements again
    return problem;
}

ProductLookup::ThreadCache &ProductLookup::threadCache()
{
    std::shared_ptr<void> &slot = t_resources.caches[this];
    if (!slot) {
        slot = std::make_shared<ThreadCache>();
        bool known = false;
        for (const auto &handle : t_resources.registries)
            known = known || handle.lock() == m_registryHandle;
        if (!known)
            t_resources.registries.push_back(m_registryHandle);
    }
    auto &cache = *static_cast<ThreadCache *>(slot.get());
    const int generation = m_generation.load();
    if (cache.generation != generation) {
        const bool isRefresh = cache.generation >= 0;
        cache.clear();
        cache.generation = generation;
        if (isRefresh) {
            m_registry.closeThreadConnections();
            EngineMetrics::databaseReconnected();
        }
    }
    return cache;
}

void ProductLookup::releaseThreadResources()
{
    t_resources.caches.erase(this);
    m_registry.closeThreadConnections();
}

ProductLookupResult ProductLookup::fullLookup(const QString &barcode, const Settings &settings)
{
    return lookup(barcode, settings, true);
}

ProductLookupResult ProductLookup::shortLookup(const QString &barcode, const Settings &settings)
{
    return lookup(barcode, settings, false);
}

ProductLookupResult ProductLookup::lookup(const QString &barcode, const Settings &settings, bool isFull)
{
    const std::int64_t startedNs = EngineMetrics::nowNs();
    ProductLookupResult result = lookupFrom(barcode, settings, isFull);
    EngineMetrics::lookupFinished(result.outcome == ProductLookupResult::Outcome::Found ? EngineMetrics::Outcome::Found
                                  : result.outcome == ProductLookupResult::Outcome::Failed
                                      ? EngineMetrics::Outcome::SourceFailure
                                      : EngineMetrics::Outcome::NotFound,
                                  EngineMetrics::nowNs() - startedNs);
    return result;
}

ProductLookupResult ProductLookup::lookupFrom(const QString &barcode, const Settings &settings, bool isFull)
{
    const std::shared_ptr<const Prepared> ready = prepared();
    switch (settings.DataBaseProdType) {
    case TxtFile:
        return lookupTxt(barcode, settings, isFull);
    case AliasTable:
    case CustomSelect:
        return lookupQuery(barcode, settings, *ready, isFull);
    case StoredProcedure:
        return lookupProcedure(barcode, settings, *ready, isFull);
    default:
        break;
    }
    // No source chosen: the full lookup answers an empty product, the short one nothing.
    ProductLookupResult result;
    result.outcome = isFull ? ProductLookupResult::Outcome::Found : ProductLookupResult::Outcome::NotFound;
    return result;
}

ProductLookupResult ProductLookup::lookupTxt(const QString &barcode, const Settings &settings, bool isFull)
{
    ProductLookupResult result;
    int row = -1;
    const std::optional<QStringList> found = m_products.findFirst(barcode, &row);
    if (!found)
        return result;
    const QStringList &cells = *found;
    result.outcome = ProductLookupResult::Outcome::Found;
    ProductRecord &record = result.record;
    record.barcode = barcode;
    record.description = cells[colDescription];
    record.price = cells[colPrice];
    record.image1 = cells[colImage1];
    record.image2 = cells[colImage2];
    if (!isFull)
        return result;

    if (settings.DfFormat) {
        applyDefaultFormatting(&record, settings, true);
        return result;
    }
    auto number = [&](int column, int fallback) {
        const QString text = cells[column].trimmed();
        if (text.isEmpty())
            return fallback;
        bool isNumber = false;
        const int value = text.toInt(&isNumber);
        if (isNumber)
            return value;
        notice(QStringLiteral("%1 row %2, column %3 holds \"%4\", not a number; the default %5 is used")
                   .arg(QLatin1String(TxtTable::kProductFile))
                   .arg(row + 1)
                   .arg(column)
                   .arg(cells[column])
                   .arg(fallback));
        return fallback;
    };
    auto text = [&](int column, const QString &fallback) {
        return cells[column].isEmpty() ? fallback : cells[column];
    };
    record.descriptionX = number(colDescriptionX, kTxtDescriptionX);
    record.descriptionY = number(colDescriptionY, kTxtDescriptionY);
    record.descriptionColour = text(colDescriptionColour, QStringLiteral("white"));
    record.priceX = number(colPriceX, kTxtPriceX);
    record.priceY = number(colPriceY, kTxtPriceY);
    record.priceColour = text(colPriceColour, QStringLiteral("white"));
    record.backgroundColour = settings.NotBG ? QStringLiteral("transp") : text(colBackground, QStringLiteral("black"));
    record.preImage = cells[colPreImage];
    return result;
}

void ProductLookup::applyDefaultFormatting(ProductRecord *record, const Settings &settings, bool isTxt) const
{
    auto position = [&](const QString &box, const char *key, int *target) {
        const QString text = box.trimmed();
        if (text.isEmpty() && !isTxt)
            return;  // an empty box leaves the product's position as it is
        bool isNumber = false;
        const int value = text.toInt(&isNumber);
        if (isNumber) {
            *target = value;
            return;
        }
        if (!text.isEmpty())
            notice(QStringLiteral("Default page: %1 holds \"%2\", not a number; it is not used").arg(QLatin1String(key), box));
    };
    position(settings.PosXProd, "PosXProd", &record->descriptionX);
    position(settings.PosYProd, "PosYProd", &record->descriptionY);
    position(settings.PosXPreco, "PosXPreco", &record->priceX);
    position(settings.PosYPreco, "PosYPreco", &record->priceY);
    record->descriptionColour = settings.CorProd;
    record->priceColour = settings.CorPreco;
    record->backgroundColour = settings.CorBG;
    record->preImage = settings.PreImg;
    position(settings.FontSize, "FontSize", &record->fontSize);
    record->font = settings.Font;
}

ProductLookupResult ProductLookup::lookupQuery(const QString &barcode, const Settings &settings,
                                               const Prepared &prepared, bool isFull)
{
    ProductLookupResult result;
    const FieldNameMap &fields = prepared.fields;
    const bool isCustom = settings.DataBaseProdType == CustomSelect;
    auto fail = [&](const QString &step, const QString &text) {
        result.outcome = ProductLookupResult::Outcome::Failed;
        result.error = QStringLiteral("Product lookup on alias \"%1\" failed for barcode %2: %3: %4")
                           .arg(settings.AliasProd, barcode, step, text);
        return result;
    };

    ThreadCache &cache = threadCache();
    QString openError;
    QSqlDatabase db = m_registry.open(settings.AliasProd, settings.UserProd, settings.PasswordProd,
                                      QLatin1String(kPurpose), &openError);
    if (!db.isValid() || !db.isOpen())
        return fail(QStringLiteral("connecting"), openError);
    if (cache.connectionName != db.connectionName() || cache.driver != db.driver()) {
        cache.clear();
        cache.connectionName = db.connectionName();
        cache.driver = db.driver();
    }
    auto dropAfterFailure = [&] {
        cache.clear();
        m_registry.checkAfterFailure(db);
    };

    // The statement for this kind and these names, worked out once per connection.
    const QString key = QString::number(settings.DataBaseProdType) + QLatin1Char('\n')
                        + (isCustom ? settings.SELECT : settings.TbProd) + QLatin1Char('\n')
                        + (isFull && !isCustom ? QString() : fields.IDBarcode);
    QString sql = cache.statements.value(key);
    if (sql.isEmpty()) {
        QString from;
        QSqlRecord columns;
        if (isCustom) {
            if (settings.SELECT.trimmed().isEmpty())
                return fail(QStringLiteral("preparing"), QStringLiteral("no custom SELECT is set"));
            from = customSubSelect(settings.SELECT);
            QSqlQuery probe(db);
            if (!probe.exec(from + QStringLiteral(" WHERE 1 = 0"))) {
                const QString text = driverError(probe.lastError());
                probe = QSqlQuery();
                dropAfterFailure();
                return fail(QStringLiteral("running the custom SELECT"), text);
            }
            columns = probe.record();
        } else {
            const QString table = resolveTable(db, settings.TbProd);
            if (table.isEmpty())
                return fail(QStringLiteral("preparing"),
                            QStringLiteral("the database has no table named \"%1\"").arg(settings.TbProd));
            from = QStringLiteral("SELECT * FROM ") + quotedName(db, table, QSqlDriver::TableName);
            columns = db.record(table);
        }
        // The full lookup of a plain table compares its first column; the others the barcode column.
        QString column;
        if (isFull && !isCustom) {
            column = columns.count() > 0 ? columns.fieldName(0) : QString();
        } else {
            const int at = columns.indexOf(fields.IDBarcode);
            column = at >= 0 ? columns.fieldName(at) : QString();
        }
        if (column.isEmpty())
            return fail(QStringLiteral("preparing"),
                        QStringLiteral("no column \"%1\" to compare the barcode with")
                            .arg(isFull && !isCustom ? QStringLiteral("(first)") : fields.IDBarcode));
        const QString where = isCustom ? kCustomAlias + QLatin1Char('.') + quotedName(db, column, QSqlDriver::FieldName)
                                       : quotedName(db, column, QSqlDriver::FieldName);
        sql = from + QStringLiteral(" WHERE ") + where + QStringLiteral(" = ?");
        cache.statements.insert(key, sql);
    }

    std::shared_ptr<QSqlQuery> query = cache.queries.value(sql);
    if (!query) {
        query = std::make_shared<QSqlQuery>(db);
        query->setForwardOnly(true);
        if (!query->prepare(sql)) {
            const QString text = driverError(query->lastError());
            query.reset();
            dropAfterFailure();
            return fail(QStringLiteral("preparing"), text);
        }
        cache.queries.insert(sql, query);
    }
    query->bindValue(0, barcode);
    if (!query->exec()) {
        const QString text = driverError(query->lastError());
        query.reset();
        dropAfterFailure();
        return fail(QStringLiteral("running the query"), text);
    }
    if (!query->next() || query->value(0).isNull()) {
        query->finish();
        return result;
    }
    result.outcome = ProductLookupResult::Outcome::Found;
    ProductRecord &record = result.record;
    record.barcode = barcode;
    const QSqlRecord row = query->record();
    auto column = [&](const QString &name) -> QVariant {
        const int at = row.indexOf(name);
        return at < 0 ? QVariant() : row.value(at);
    };
    auto text = [&](const QString &name, const QString &fallback) {
        const QVariant value = column(name);
        return value.isNull() ? fallback : value.toString();
    };
    auto number = [&](const QString &name, int fallback) {
        const QVariant value = column(name);
        if (value.isNull())
            return fallback;
        bool isNumber = false;
        const int converted = value.toString().trimmed().toInt(&isNumber);
        if (isNumber)
            return converted;
        notice(QStringLiteral("Product %1 on alias \"%2\": column %3 holds \"%4\", not a number; the default %5 is used")
                   .arg(barcode, settings.AliasProd, name, value.toString())
                   .arg(fallback));
        return fallback;
    };
    record.description = text(fields.IDDesc, QString());
    record.price = text(fields.IDPreco, QString());
    record.image1 = text(fields.IDImage1, QString());
    record.image2 = text(fields.IDImage2, QString());
    if (isFull) {
        if (settings.DfFormat) {
            applyDefaultFormatting(&record, settings, false);
        } else {
            record.descriptionX = number(fields.IDPosXProd, kQueryCentred);
            record.descriptionY = number(fields.IDPosYProd, kQueryTextY);
            record.descriptionColour = text(fields.IDCorProd, QStringLiteral("blue"));
            record.priceX = number(fields.IDPosXPreco, kQueryCentred);
            record.priceY = number(fields.IDPosYPreco, kQueryTextY);
            record.priceColour = text(fields.IDCorPreco, QStringLiteral("blue"));
            record.font = text(fields.IDFont, QString());
            record.fontSize = number(fields.IDFontSize, kQueryFontSize);
            record.backgroundColour = text(fields.IDBG, QStringLiteral("transp"));
            record.preImage = text(fields.IDPreImg, QString());
            record.localMedia = text(fields.IDLocalMedia, QString());
        }
    }
    query->finish();
    return result;
}

ProductLookupResult ProductLookup::lookupProcedure(const QString &barcode, const Settings &settings,
                                                   const Prepared &prepared, bool isFull)
{
    ProductLookupResult result;
    if (!prepared.procedure || !prepared.procedure->missingRole().isEmpty())
        return result;  // not fully described: nothing is ever found
    const StoredProcedureDefinition &procedure = *prepared.procedure;
    auto fail = [&](const QString &text) {
        result.outcome = ProductLookupResult::Outcome::Failed;
        result.error = QStringLiteral("DataBaseError on Stored Procedure execute: procedure \"%1\" on alias \"%2\", "
                                      "barcode %3: %4")
                           .arg(procedure.name, settings.AliasProd, barcode, text);
        return result;
    };

    ThreadCache &cache = threadCache();
    QString openError;
    QSqlDatabase db = m_registry.open(settings.AliasProd, settings.UserProd, settings.PasswordProd,
                                      QLatin1String(kPurpose), &openError);
    if (!db.isValid() || !db.isOpen())
        return fail(openError);
    if (cache.connectionName != db.connectionName() || cache.driver != db.driver()) {
        cache.clear();
        cache.connectionName = db.connectionName();
        cache.driver = db.driver();
    }
    const QString driverName = db.driverName();
    if (driverName == QLatin1String("QSQLITE"))
        return fail(QStringLiteral("SQLite has no stored procedures; the product alias must name a PostgreSQL or "
                                   "ODBC database"));

    QList<QString> values;
    for (const StoredProcedureDefinition::Parameter &parameter : procedure.parameters)
        values << (parameter.name == procedure.barcodeParameter ? barcode : parameter.value);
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
        QString routine = cache.statements.value(key);
        if (routine.isEmpty()) {
            const qsizetype dot = procedure.name.lastIndexOf(QLatin1Char('.'));
            const QString schema = dot < 0 ? QString() : procedure.name.left(dot);
            const QString name = procedure.name.mid(dot + 1);
            QSqlQuery catalogue(db);
            catalogue.prepare(QStringLiteral("SELECT n.nspname, p.proname, p.prokind FROM pg_catalog.pg_proc p "
                                             "JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace "
                                             "WHERE lower(p.proname) = lower(?)")
                              + (schema.isEmpty() ? QString() : QStringLiteral(" AND lower(n.nspname) = lower(?)"))
                              + QStringLiteral(" ORDER BY (p.proname = ?) DESC, "
                                               "(n.nspname = ANY (current_schemas(false))) DESC LIMIT 1"));
            catalogue.addBindValue(name);
            if (!schema.isEmpty())
                catalogue.addBindValue(schema);
            catalogue.addBindValue(name);
            if (!catalogue.exec())
                return fail(driverError(catalogue.lastError()));
            if (!catalogue.next())
                return fail(QStringLiteral("the database has no function or procedure named \"%1\"").arg(procedure.name));
            routine = catalogue.value(2).toString() + QLatin1Char(' ')
                      + quotedName(db, catalogue.value(0).toString(), QSqlDriver::TableName) + QLatin1Char('.')
                      + quotedName(db, catalogue.value(1).toString(), QSqlDriver::TableName);
            cache.statements.insert(key, routine);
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
                    arguments << QStringLiteral("NULL");
                }
            }
            isCall = query.exec(QStringLiteral("CALL ") + target + QLatin1Char('(') + arguments.join(QStringLiteral(", "))
                                + QLatin1Char(')'));
        } else {
            for (const StoredProcedureDefinition::Parameter &parameter : procedure.parameters)
                if (isInput(parameter.direction))
                    arguments << QStringLiteral("?");
            query.prepare(QStringLiteral("SELECT * FROM ") + target + QLatin1Char('(') + arguments.join(QStringLiteral(", "))
                          + QLatin1Char(')'));
            for (int i = 0; i < procedure.parameters.size(); ++i)
                if (isInput(procedure.parameters[i].direction))
                    query.addBindValue(values[i]);
            isCall = query.exec();
        }
    } else {
        // ODBC: the driver's call escape with every parameter bound in its direction.
        QStringList marks;
        for (int i = 0; i < procedure.parameters.size(); ++i)
            marks << QStringLiteral("?");
        // A plain name goes in as written, so the database folds its letter case as it does for
        // any statement; anything else is quoted and cannot change what the call does.
        static const QRegularExpression plainName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_$]*(\\.[A-Za-z_][A-Za-z0-9_$]*)?$"));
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
    if (!isCall) {
        const QString text = driverError(query.lastError());
        query = QSqlQuery();
        cache.clear();
        m_registry.checkAfterFailure(db);
        return fail(text);
    }

    auto output = [&](const QString &name) -> QVariant {
        const int at = query.isActive() && query.isSelect() ? query.record().indexOf(name) : -1;
        if (at >= 0)
            return query.value(at);
        for (int i = 0; i < procedure.parameters.size(); ++i)
            if (procedure.parameters[i].name == name) {
                const QVariant value = query.boundValue(i);
                return value.isNull() ? value : QVariant(value.toString().trimmed());
            }
        return QVariant();
    };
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
    if (isFull && settings.DfFormat)
        applyDefaultFormatting(&result.record, settings, false);
    return result;
}
