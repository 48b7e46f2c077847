#pragma once

#include "queries/FieldNameMap.h"
#include "queries/ProductRecord.h"
#include "core/Settings.h"
#include "queries/StoredProcedureDefinition.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class DataSourceRegistry;
class TxtTable;

// The product lookup on every kind of product source: the product TXT table (kind 1), a table of
// the product alias (0), the operator's custom SELECT (2) and a stored procedure (3). Barcodes are
// always bound values; table and column names are quoted by the driver's rules and matched to the
// names the database really has.
//
// Each answer lane uses its own connections and keeps its prepared statements; prepare() (the
// engine's thread) reads the field-name map and the stored-procedure file and makes every lane
// reconnect and prepare afresh. fullLookup() / shortLookup(): any thread.
class ProductLookup
{
public:
    using LogSink = std::function<void(const QString &line)>;

    // Kinds of product source, the item index of the source combo.
    enum Kind { AliasTable = 0, TxtFile = 1, CustomSelect = 2, StoredProcedure = 3 };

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
    // products up calls it before it ends; answer lanes do it on their own).
    void releaseThreadResources();

private:
    struct Prepared {
        FieldNameMap fields;
        std::optional<StoredProcedureDefinition> procedure;
    };
    struct ThreadCache;

    ProductLookupResult lookup(const QString &barcode, const Settings &settings, bool isFull);  // timed
    ProductLookupResult lookupFrom(const QString &barcode, const Settings &settings, bool isFull);
    ProductLookupResult lookupTxt(const QString &barcode, const Settings &settings, bool isFull);
    ProductLookupResult lookupQuery(const QString &barcode, const Settings &settings, const Prepared &prepared,
                                    bool isFull);
    ProductLookupResult lookupProcedure(const QString &barcode, const Settings &settings, const Prepared &prepared,
                                        bool isFull);
    void applyDefaultFormatting(ProductRecord *record, const Settings &settings, bool isTxt) const;
    std::shared_ptr<const Prepared> prepared() const;
    ThreadCache &threadCache();
    void notice(const QString &line) const;

    DataSourceRegistry &m_registry;
    const TxtTable &m_products;
    const QString m_dataDir;
    const LogSink m_log;
    // Expires with this object, so a lane that ends later leaves the registry alone.
    std::shared_ptr<DataSourceRegistry> m_registryHandle;
    mutable std::mutex m_mutex;
    std::shared_ptr<const Prepared> m_prepared;
    std::atomic<int> m_generation{0};
};
