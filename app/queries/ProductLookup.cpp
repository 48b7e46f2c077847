/*
 * Looks up products by barcode in the configured source, either a TXT table or a database table,
 * custom select or stored procedure reached through the data source registry, and returns a
 * ProductLookupResult. prepare() installs a new shared Prepared holding field names and the
 * procedure definition, then bumps a generation counter. Each thread keeps its own ThreadCache of
 * connection and prepared statements in thread_local storage, keyed by this object's id, and drops
 * it when it sees a newer generation. Database calls run under a registry deadline, and a failure
 * that the connection check blames on the connection is tried once more on a fresh connection
 * before the lookup fails.
 */
#include "queries/ProductLookup.h"

#include "core/AnswerPathEvents.h"
#include "core/OperationsMetrics.h"
#include "core/SettingsKeys.h"

#include "queries/DataSourceRegistry.h"
#include "queries/ProcedureProductSource.h"
#include "queries/StatementDeadlines.h"
#include "queries/TableProductSource.h"
#include "queries/TxtTable.h"

#include <QDir>

#include <unordered_map>
#include <vector>

namespace {

// Defaults of a TXT row's empty layout cells.
constexpr int kTxtDescriptionX = 10;
// Used only when DfFormat is off and the row's cell is empty or not a number.
constexpr int kTxtDescriptionY = 173;
constexpr int kTxtPriceX = 10;
constexpr int kTxtPriceY = 200;

// Cell order of a TXT product row; findFirst's cells are indexed by these.
enum ProductColumn {
    colBarcode = 0,
    colDescription,
    colPrice,
    colDescriptionX,
    colDescriptionY,
    colDescriptionColour,
    colPriceX,
    colPriceY,
    colPriceColour,
    colBackground,
    colPreImage,
    colImage1,
    colImage2
};

// Ids start at 1 and are never reused, so a new lookup built where a destroyed one lived cannot
// pick up that one's per-thread cache.
std::atomic<std::uint64_t> g_nextLookupId{1};

} // namespace

// One thread's product connection and its sources' statements, valid while the prepared generation
// stays the same.
struct ProductLookup::ThreadCache
{
    explicit ThreadCache(const LogSink &notice) : table(notice), procedure(notice) {}

    // -1 marks a cache that has never adopted a generation; threadCache treats a change from -1 as
    // first use, not as a reconnect.
    int generation = -1;
    QSqlDatabase db;
    // Compared in connect to tell when statements belong to another driver.
    const QSqlDriver *driver = nullptr; // the driver the statements were prepared on
    // Compared in connect to decide whether the open connection can be reused as it is.
    QString alias, user, password;      // the login db was opened with
    TableProductSource table;
    ProcedureProductSource procedure;

    // Statements are dropped before the connection handle they were prepared on.
    void clear()
    {
        table.clear();
        procedure.clear();
        db = QSqlDatabase();
        driver = nullptr;
        alias.clear();
        user.clear();
        password.clear();
    }
};

namespace {

// Per thread: the caches of every lookup object, and the registries whose connections the thread
// closes when it ends.
struct ThreadResources
{
    std::unordered_map<std::uint64_t, std::unique_ptr<ProductLookup::ThreadCache>> caches;
    // Weak handles, so a thread that is ending reaches only registries whose lookup objects still
    // exist.
    std::vector<std::weak_ptr<DataSourceRegistry>> registries;

    // At thread exit, deadlines are armed on each cache's connection for every live registry. The
    // caches are then destroyed under those deadlines, and the thread's connections are closed
    // last.
    ~ThreadResources()
    {
        std::vector<std::shared_ptr<DataSourceRegistry>> alive;
        for (const std::weak_ptr<DataSourceRegistry> &handle : registries)
            if (std::shared_ptr<DataSourceRegistry> registry = handle.lock())
                alive.push_back(std::move(registry));
        // A prepared statement is dropped on its server too: one that hangs must not keep the thread
        // from ending.
        std::vector<StatementDeadlines::Guard> deadlines;
        for (const auto &[id, cache] : caches)
            for (const std::shared_ptr<DataSourceRegistry> &registry : alive)
                deadlines.push_back(registry->deadline(cache->db));
        caches.clear(); // statements and connection handles before the connections close
        deadlines.clear();
        for (const std::shared_ptr<DataSourceRegistry> &registry : alive)
            registry->closeThreadConnections();
    }
};

// Destroyed when its thread ends, which runs the cleanup above.
thread_local ThreadResources t_resources;

} // namespace

// m_registryHandle does not own the registry (its deleter does nothing); it exists so threads can
// hold weak handles that expire with this object. m_prepared starts empty, so prepared() never
// returns null.
ProductLookup::ProductLookup(DataSourceRegistry &registry, const TxtTable &products, QString dataDir, LogSink log)
    : m_registry(registry), m_products(products), m_dataDir(std::move(dataDir)), m_log(std::move(log)),
      m_id(g_nextLookupId++), m_registryHandle(&registry, [](DataSourceRegistry *) {}),
      m_prepared(std::make_shared<Prepared>())
{}

ProductLookup::~ProductLookup() = default;

// A caller keeps the snapshot it got, even if prepare() replaces it meanwhile.
std::shared_ptr<const ProductLookup::Prepared> ProductLookup::prepared() const
{
    const std::lock_guard lock(m_mutex);
    return m_prepared;
}

// Returns a problem text, or an empty string when there is none; only a stored-procedure source
// with an alias can yield one. With no definition read, "ParamBarcodeName" is reported as missing.
// The new Prepared is installed even when a problem is returned.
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
    // Bumped even when a problem was found, so threads drop statements prepared for the old
    // settings.
    ++m_generation; // every thread reconnects and prepares its statements again
    return problem;
}

ProductLookup::ThreadCache &ProductLookup::threadCache()
{
    // operator[] makes an empty slot the first time this thread uses this lookup. The registry
    // handle is added at most once per thread.
    std::unique_ptr<ThreadCache> &slot = t_resources.caches[m_id];
    if (!slot) {
        slot = std::make_unique<ThreadCache>(m_log);
        bool known = false;
        for (const auto &handle : t_resources.registries)
            known = known || handle.lock() == m_registryHandle;
        if (!known)
            t_resources.registries.push_back(m_registryHandle);
    }
    ThreadCache &cache = *slot;
    const int generation = m_generation.load();
    // Statements and the connection are dropped under a deadline so a hanging server cannot block
    // the thread. Only a later generation change, not first use, closes the thread's connections
    // and counts as a reconnect.
    if (cache.generation != generation) {
        const bool isRefresh = cache.generation >= 0;
        {
            const StatementDeadlines::Guard deadline = m_registry.deadline(cache.db);
            cache.clear();
        }
        cache.generation = generation;
        if (isRefresh) {
            m_registry.closeThreadConnections();
            AnswerPathEvents::databaseReconnected();
        }
    }
    return cache;
}

// Returns a reference into the cache. On an open failure the cache is cleared and its invalid db
// is returned, with the registry's error in error.
QSqlDatabase &ProductLookup::connect(ThreadCache &cache, const Settings &settings, QString *error)
{
    // The same login as last time on a connection still open: nothing to look up.
    if (cache.driver && cache.db.isOpen() && cache.alias == settings.AliasProd && cache.user == settings.UserProd
        && cache.password == settings.PasswordProd)
        return cache.db;
    QSqlDatabase db = m_registry.open(settings.AliasProd, settings.UserProd, settings.PasswordProd,
                                      QLatin1String(kPurpose), error);
    if (!db.isValid() || !db.isOpen()) {
        cache.clear();
        return cache.db;
    }
    // Statements survive a reopen only when it yields the same connection name and driver.
    if (cache.db.connectionName() != db.connectionName() || cache.driver != db.driver()) {
        cache.table.clear();
        cache.procedure.clear();
    }
    cache.db = db;
    cache.driver = db.driver();
    cache.alias = settings.AliasProd;
    cache.user = settings.UserProd;
    cache.password = settings.PasswordProd;
    return cache.db;
}

// Drops the calling thread's cache for this lookup, then closes that thread's registry connections
// even when it had no cache.
void ProductLookup::releaseThreadResources()
{
    const auto found = t_resources.caches.find(m_id);
    if (found != t_resources.caches.end()) {
        const StatementDeadlines::Guard deadline = m_registry.deadline(found->second->db);
        t_resources.caches.erase(found);
    }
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
    // With no alias and no TXT source, the result is Failed without touching any source and
    // without timing or metrics.
    if (settings.AliasProd.isEmpty() && settings.DataBaseProdType != TxtFile) {
        // No source set up: no lookup to time. The terminal gets the failure screen; the poll pass
        // has logged why.
        ProductLookupResult result;
        result.outcome = ProductLookupResult::Outcome::Failed;
        return result;
    }
    const std::int64_t startedNs = AnswerPathEvents::nowNs();
    ProductLookupResult result = lookupFrom(barcode, settings, isFull);
    // Found maps to Found, Failed to SourceFailure, and any other outcome to NotFound.
    AnswerPathEvents::lookupFinished(result.outcome == ProductLookupResult::Outcome::Found ? AnswerPathEvents::Outcome::Found
                                  : result.outcome == ProductLookupResult::Outcome::Failed
                                      ? AnswerPathEvents::Outcome::SourceFailure
                                      : AnswerPathEvents::Outcome::NotFound,
                                  AnswerPathEvents::nowNs() - startedNs);
    // A not-found result still counts as the source answering; only Failed counts against it.
    OperationsMetrics::sourceAnswered(OperationsMetrics::SourceRole::Product,
                                      settings.DataBaseProdType == TxtFile ? QStringLiteral("TXT") : settings.AliasProd,
                                      result.outcome != ProductLookupResult::Outcome::Failed);
    return result;
}

ProductLookupResult ProductLookup::lookupFrom(const QString &barcode, const Settings &settings, bool isFull)
{
    // The integer from settings is cast; a value outside the four known kinds reaches the default
    // branch.
    const auto kind = static_cast<ProductSourceKind>(settings.DataBaseProdType);
    switch (kind) {
    case ProductSourceKind::TxtFile: return lookupTxt(barcode, settings, isFull);
    case ProductSourceKind::AliasTable:
    case ProductSourceKind::CustomSelect:
    case ProductSourceKind::StoredProcedure: break;
    default: {
        // No source of that kind: the failure screen, never an empty product painted as found.
        ProductLookupResult result;
        result.outcome = ProductLookupResult::Outcome::Failed;
        result.error = QStringLiteral("Product data source kind %1 is unknown (0 to 3 are): barcode %2 not looked up")
                           .arg(settings.DataBaseProdType)
                           .arg(barcode);
        return result;
    }
    }
    if (barcode.contains(QChar(u'\0'))) {
        // PostgreSQL text cannot hold a NUL and ODBC drivers end a parameter at one, so no stored code
        // holds one there: such a code is simply not found. SQLite compares it as it is.
        const std::optional<DataSourceAlias> alias = m_registry.find(settings.AliasProd);
        if (!alias || alias->driver != QLatin1String("QSQLITE"))
            return ProductLookupResult();
    }

    const std::shared_ptr<const Prepared> ready = prepared();
    const bool isProcedure = kind == ProductSourceKind::StoredProcedure;
    if (isProcedure && (!ready->procedure || !ready->procedure->missingRole().isEmpty()))
        return ProductLookupResult(); // not fully described: nothing is ever found

    ThreadCache &cache = threadCache();
    // Marks the result isSourceAway, so ProductAnswers shows the failure screen without logging it
    // again, and tells the registry the alias failed.
    auto unreachable = [&](const QString &step, const QString &reason) {
        ProductLookupResult result;
        result.outcome = ProductLookupResult::Outcome::Failed;
        result.error = isProcedure ? QStringLiteral("DataBaseError on Stored Procedure execute: procedure \"%1\" on "
                                                    "alias \"%2\", barcode %3: %4: %5")
                                         .arg(ready->procedure->name, settings.AliasProd, barcode, step, reason)
                                   : QStringLiteral("Product lookup on alias \"%1\" failed for barcode %2: %3: %4")
                                         .arg(settings.AliasProd, barcode, step, reason);
        result.isSourceAway = true;
        m_registry.sourceFailed(settings.AliasProd, step + QStringLiteral(": ") + reason);
        return result;
    };
    // A connection the server closed (restarted, shut down, the network gone) fails the first
    // lookup after it; that one is tried once more on a new connection before any failure screen.
    for (int attempt = 0;; ++attempt) {
        QString openError;
        QSqlDatabase &db = connect(cache, settings, &openError);
        if (!db.isOpen())
            return unreachable(QStringLiteral("connecting"), openError);
        StatementDeadlines::Guard deadline = m_registry.deadline(db);
        bool isConnectionSuspect = false;
        ProductLookupResult result =
            isProcedure ? cache.procedure.lookup(db, barcode, settings, *ready->procedure, isFull, &isConnectionSuspect)
                        : cache.table.lookup(db, barcode, settings, ready->fields, isFull, &isConnectionSuspect);
        const bool hasExpired = deadline.hasExpired();
        // Released before any connection check, so only the lookup itself is timed.
        deadline.release();
        if (hasExpired) {
            // db refers into the cache, so it is copied before cache.clear() resets it.
            QSqlDatabase ended = db;
            cache.clear();
            m_registry.checkAfterFailure(ended); // closed: the next lookup connects afresh
            return unreachable(
                QStringLiteral("no answer"),
                QStringLiteral("the server did not answer within %1 ms").arg(m_registry.timeout().count()));
        }
        // Found and not-found both tell the registry the source answered.
        if (result.outcome != ProductLookupResult::Outcome::Failed) {
            m_registry.sourceAnswered(settings.AliasProd);
            return result;
        }
        QSqlDatabase suspect = db;
        // A failure the driver did not flag, or one where the connection checks out as fine, is
        // the statement's own fault and is returned without isSourceAway.
        if (!isConnectionSuspect || m_registry.checkAfterFailure(suspect))
            return result; // the database answered: the failure is the statement's
        cache.clear();
        if (attempt > 0)
            return unreachable(QStringLiteral("connection lost"), result.error);
    }
}

ProductLookupResult ProductLookup::lookupTxt(const QString &barcode, const Settings &settings, bool isFull)
{
    ProductLookupResult result;
    int row = -1;
    // A barcode not in the table returns the default result.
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
    // The short lookup stops at description, price and the two image names.
    if (!isFull)
        return result;

    // With DfFormat on, the Default page sets layout for TXT rows instead of the row's own cells.
    if (settings.DfFormat) {
        applyDefaultFormatting(&record, settings, true, m_log);
        return result;
    }
    // An empty cell gives the fallback silently. A non-number is logged with a 1-based row and the
    // 0-based column: row index 4, column 3 reads "row 5, column 3".
    auto number = [&](int column, int fallback) {
        const QString text = cells[column].trimmed();
        if (text.isEmpty())
            return fallback;
        bool isNumber = false;
        const int value = text.toInt(&isNumber);
        if (isNumber)
            return value;
        if (m_log)
            m_log(QStringLiteral("%1 row %2, column %3 holds \"%4\", not a number; the default %5 is used")
                      .arg(QLatin1String(TxtTable::kProductFile))
                      .arg(row + 1)
                      .arg(column)
                      .arg(cells[column])
                      .arg(fallback));
        return fallback;
    };
    auto text = [&](int column, const QString &fallback) { return cells[column].isEmpty() ? fallback : cells[column]; };
    record.descriptionX = number(colDescriptionX, kTxtDescriptionX);
    record.descriptionY = number(colDescriptionY, kTxtDescriptionY);
    record.descriptionColour = text(colDescriptionColour, QStringLiteral("white"));
    record.priceX = number(colPriceX, kTxtPriceX);
    record.priceY = number(colPriceY, kTxtPriceY);
    record.priceColour = text(colPriceColour, QStringLiteral("white"));
    // NotBG forces a "transp" background whatever the cell holds.
    record.backgroundColour = settings.NotBG ? QStringLiteral("transp") : text(colBackground, QStringLiteral("black"));
    record.preImage = cells[colPreImage];
    return result;
}

// For database rows an empty box keeps the product's position. For TXT rows (isTxt) an empty box
// is still parsed, and when no value comes back the position stays and nothing is logged. Colours,
// pre-image and font are always copied from settings, even when empty.
void ProductLookup::applyDefaultFormatting(ProductRecord *record, const Settings &settings, bool isTxt,
                                           const LogSink &notice)
{
    auto position = [&](const QString &box, const char *key, int *target) {
        const QString text = box.trimmed();
        if (text.isEmpty() && !isTxt)
            return; // an empty box leaves the product's position as it is
        // The rule BD.ini's key has: a box typed out of range never wraps on the 16-bit wire.
        if (const std::optional<int> value = SettingsKeys::number("CONFPROD", key, text)) {
            *target = *value;
            return;
        }
        if (!text.isEmpty() && notice)
            notice(QStringLiteral("Default page: %1 holds \"%2\", not a number in its range; it is not used")
                       .arg(QLatin1String(key), box));
    };
    position(settings.PosXProd, "PosXProd", &record->descriptionX);
    position(settings.PosYProd, "PosYProd", &record->descriptionY);
    position(settings.PosXPreco, "PosXPreco", &record->priceX);
    position(settings.PosYPreco, "PosYPreco", &record->priceY);
    record->descriptionColour = settings.CorProd;
    record->priceColour = settings.CorPreco;
    record->backgroundColour = settings.CorBG;
    record->preImage = settings.PreImg;
    // The font size follows the same rule as the positions, under the key "FontSize".
    position(settings.FontSize, "FontSize", &record->fontSize);
    record->font = settings.Font;
}
