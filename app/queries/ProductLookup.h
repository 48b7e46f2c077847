#pragma once

#include "core/Settings.h"
#include "queries/FieldNameMap.h"
#include "queries/ProductRecord.h"
#include "queries/StoredProcedureDefinition.h"

#include <QSqlDatabase>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class DataSourceRegistry;
class TxtTable;

// The product lookup on every kind of product source: the product TXT table, a table of the
// product alias or the operator's custom SELECT (TableProductSource), and a stored procedure
// (ProcedureProductSource). Barcodes are always bound values; table and column names are quoted by
// the driver's rules and matched to the names the database really has.
//
// Each thread that looks products up (an answer worker) keeps its own product connection and its
// sources' prepared statements in a cache of its own; prepare() (the engine's thread) reads the
// field-name map and the stored-procedure file and makes every thread reconnect and prepare
// afresh. fullLookup() / shortLookup(): any thread.
class ProductLookup
{
public:
    using LogSink = std::function<void(const QString &line)>;

    // The source kinds as DataBaseProdType holds them.
    static constexpr int AliasTable = static_cast<int>(ProductSourceKind::AliasTable);
    static constexpr int TxtFile = static_cast<int>(ProductSourceKind::TxtFile);
    static constexpr int CustomSelect = static_cast<int>(ProductSourceKind::CustomSelect);
    static constexpr int StoredProcedure = static_cast<int>(ProductSourceKind::StoredProcedure);

    static constexpr char kPurpose[] = "product";

    ProductLookup(DataSourceRegistry &registry, const TxtTable &products, QString dataDir, LogSink log);
    ~ProductLookup();
    ProductLookup(const ProductLookup &) = delete;
    ProductLookup &operator=(const ProductLookup &) = delete;

    // Reads tbSelect.ini and, for kind 3, "BD/Stored_Procedure.ini". Returns the log line of a
    // source that cannot answer (the operator is then shown the data-base failure text); empty
    // when the source is ready.
    QString prepare(const Settings &settings);

    // For KS740 answers: the whole record, with the answer's defaults and the Default page's
    // formatting when it replaces the product's.
    ProductLookupResult fullLookup(const QString &barcode, const Settings &settings);
    // For ks710mgr answers: description, price and image 1.
    ProductLookupResult shortLookup(const QString &barcode, const Settings &settings);

    // Drops the calling thread's statements and closes its connections (a thread that looked
    // products up calls it before it ends; threads that end without it have theirs closed then).
    void releaseThreadResources();

    // The Default page's formatting in place of the product's. An empty position box leaves the
    // product's position, except for TXT rows; a box that holds no number is reported and skipped.
    static void applyDefaultFormatting(ProductRecord *record, const Settings &settings, bool isTxt,
                                       const LogSink &notice);

    struct ThreadCache;

private:
    struct Prepared
    {
        FieldNameMap fields;
        std::optional<StoredProcedureDefinition> procedure;
    };

    ProductLookupResult lookup(const QString &barcode, const Settings &settings, bool isFull); // timed
    ProductLookupResult lookupFrom(const QString &barcode, const Settings &settings, bool isFull);
    ProductLookupResult lookupTxt(const QString &barcode, const Settings &settings, bool isFull);
    // The calling thread's product connection for the settings' alias and login; a connection
    // other than the one the cache's statements were prepared on drops them.
    QSqlDatabase &connect(ThreadCache &cache, const Settings &settings, QString *error);
    std::shared_ptr<const Prepared> prepared() const;
    ThreadCache &threadCache();

    DataSourceRegistry &m_registry;
    const TxtTable &m_products;
    const QString m_dataDir;
    const LogSink m_log;
    // Names this object's caches in every thread: an address could be reused by a later lookup.
    const std::uint64_t m_id;
    // Expires with this object, so a thread that ends later leaves the registry alone.
    std::shared_ptr<DataSourceRegistry> m_registryHandle;
    mutable std::mutex m_mutex;
    std::shared_ptr<const Prepared> m_prepared;
    std::atomic<int> m_generation{0};
};
