#pragma once

#include <QString>

#include <functional>

class DataSourceRegistry;
struct Settings;

// The embedded SQLite database starts itself: a fresh installation has no database file, and the
// answers need one. When the embedded database (DataSourceRegistry::isEmbeddedFile) of the general
// or the product alias is missing, or the file of such an alias exists and holds no table, the product, card, pre-image, advert and log tables are created in
// one transaction under the names the settings give them (the product columns as the field-name
// map names them), and the rows of the seed beside the file ("BD/varnel.sql" for "BD/varnel.db")
// are loaded in the same transaction. A database that has any table is never touched.
//
// The engine's thread, at start-up, before any connection to the file is opened.
namespace EmbeddedDatabase {

using LogSink = std::function<void(const QString &line)>;

// Table names used where the settings leave one empty.
inline constexpr char kProductTable[] = "products";
inline constexpr char kCardTable[] = "cards";
inline constexpr char kPreImageTable[] = "preimages";
inline constexpr char kAdvertTable[] = "adverts";
inline constexpr char kLogTable[] = "log";

// Creates what is missing; `log` receives one line per database created or refused.
void createIfEmpty(const DataSourceRegistry &registry, const Settings &settings, const QString &dataDir,
                   const LogSink &log);

} // namespace EmbeddedDatabase
