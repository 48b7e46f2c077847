/*
 * Lists the installed ODBC drivers and the user and system data sources, and reads, writes and
 * removes user data sources in odbc.ini through the ODBC installer API. Listing uses a short-lived
 * Environment handle that is freed on every return path. Reading and writing go through
 * profileValue and writeValue, wrapped in inUserMode so they touch only the user scope. Writing
 * first checks the name with nameProblem and the driver with kindOf. It then writes the fields
 * each driver kind uses, and on any installer failure it fills the caller's error through
 * installerError.
 */
#include "core/OdbcDataSources.h"

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

#include <array>

namespace {

// Byte sizes of the fixed buffers passed to the ODBC calls. Longer values come back truncated, and
// the calls still count as succeeded.
constexpr int kNameBuffer = 256; // data source and driver names
constexpr int kDescriptionBuffer = 1024;
constexpr int kValueBuffer = 1024; // one odbc.ini value
// The ini file name handed to the private profile functions. Which file that is in practice
// depends on the config mode set by inUserMode.
constexpr char kOdbcIni[] = "odbc.ini";

// Characters ODBC reserves in data source names, and line ends that would break odbc.ini.
const QString kReservedNameCharacters = QStringLiteral("[]{}(),;?*=!@\\\r\n");

// Reads the installer's first error record and prefixes it with what. If no record is available,
// it uses a generic sentence, so the caller always gets a message.
QString installerError(const QString &what)
{
    DWORD code = 0;
    std::array<char, SQL_MAX_MESSAGE_LENGTH> message{};
    WORD length = 0;
    // Error record 1 is the first error the last failing installer call left. A call that returns
    // anything other than SQL_SUCCESS leaves the message buffer unused.
    if (SQLInstallerError(1, &code, message.data(), static_cast<WORD>(message.size()), &length) == SQL_SUCCESS)
        return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(message.data()));
    return QStringLiteral("%1: the ODBC installer refused").arg(what);
}

// Runs fn with the installer working on user data sources only, then puts the mode back.
template <typename Fn>
auto inUserMode(Fn fn)
{
    // ODBC_BOTH_DSN is the mode restored if SQLGetConfigMode fails to report the current one.
    UWORD previous = ODBC_BOTH_DSN;
    SQLGetConfigMode(&previous);
    // In user mode the installer's profile reads and writes and the DSN writes and removes go to
    // the user's odbc.ini only. A system data source of the same name is left alone.
    SQLSetConfigMode(ODBC_USER_DSN);
    auto result = fn();
    // Restores the caller's mode before returning fn's result, so later installer calls elsewhere
    // keep their previous scope.
    SQLSetConfigMode(previous);
    return result;
}

// Returns the key's value under the data source's section. The empty default makes a missing key
// read as an empty string.
QString profileValue(const QString &section, const char *key)
{
    std::array<char, kValueBuffer> value{};
    const QByteArray sectionBytes = section.toLocal8Bit();
    // The value is cut to kValueBuffer - 1 bytes, with the terminating zero in the last byte.
    SQLGetPrivateProfileString(sectionBytes.constData(), key, "", value.data(), static_cast<int>(value.size()),
                               kOdbcIni);
    return QString::fromLocal8Bit(value.data());
}

// Returns the installer's success flag. A false result is turned into a message by the caller
// through installerError.
bool writeValue(const QString &section, const char *key, const QString &value)
{
    const QByteArray sectionBytes = section.toLocal8Bit();
    const QByteArray valueBytes = value.toLocal8Bit();
    return SQLWritePrivateProfileString(sectionBytes.constData(), key, valueBytes.constData(), kOdbcIni);
}

// Owns one ODBC environment handle for the lifetime of a listing. The handle is SQL_NULL_HENV when
// allocation fails, and every user checks for that first.
class Environment
{
public:
    Environment()
    {
        // The ODBC 3 version attribute is set right after allocation, before SQLDrivers or
        // SQLDataSources use the handle.
        if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_handle)))
            SQLSetEnvAttr(m_handle, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        else
            m_handle = SQL_NULL_HENV;
    }
    ~Environment()
    {
        if (m_handle != SQL_NULL_HENV)
            SQLFreeHandle(SQL_HANDLE_ENV, m_handle);
    }
    SQLHENV handle() const { return m_handle; }

private:
    SQLHENV m_handle = SQL_NULL_HENV;
};

} // namespace

// Returns the names of all installed drivers, or an empty list when no environment could be
// allocated.
QStringList OdbcDataSources::drivers()
{
    Environment environment;
    QStringList names;
    if (environment.handle() == SQL_NULL_HENV)
        return names;
    std::array<SQLCHAR, kNameBuffer> name{};
    std::array<SQLCHAR, kDescriptionBuffer> attributes{};
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT attributesLength = 0;
    // The first call uses SQL_FETCH_FIRST and the later ones SQL_FETCH_NEXT. The loop ends at the
    // first non-success result, normally SQL_NO_DATA after the last driver.
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(SQLDrivers(environment.handle(), direction, name.data(), name.size(), &nameLength,
                                    attributes.data(), attributes.size(), &attributesLength))) {
        names.append(QString::fromLocal8Bit(reinterpret_cast<const char *>(name.data())));
        direction = SQL_FETCH_NEXT;
    }
    return names;
}

// Returns the user data sources first, then the system ones, each tagged with isUser.
QList<OdbcDataSources::DataSource> OdbcDataSources::dataSources()
{
    QList<DataSource> sources;
    // SQL_FETCH_FIRST_USER and SQL_FETCH_FIRST_SYSTEM restrict each pass to one scope, and the
    // later SQL_FETCH_NEXT calls stay in that scope.
    for (const auto &[first, isUser] :
         {std::pair{SQL_FETCH_FIRST_USER, true}, std::pair{SQL_FETCH_FIRST_SYSTEM, false}}) {
        // A fresh environment per scope: unixODBC rereads the ini files when one is allocated.
        Environment environment;
        // If the system pass cannot get an environment, the user sources already collected are
        // still returned.
        if (environment.handle() == SQL_NULL_HENV)
            return sources;
        std::array<SQLCHAR, kNameBuffer> name{};
        std::array<SQLCHAR, kDescriptionBuffer> driver{};
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT driverLength = 0;
        SQLUSMALLINT direction = static_cast<SQLUSMALLINT>(first);
        while (SQL_SUCCEEDED(SQLDataSources(environment.handle(), direction, name.data(), name.size(), &nameLength,
                                            driver.data(), driver.size(), &driverLength))) {
            sources.append({QString::fromLocal8Bit(reinterpret_cast<const char *>(name.data())),
                            QString::fromLocal8Bit(reinterpret_cast<const char *>(driver.data())), isUser});
            direction = SQL_FETCH_NEXT;
        }
    }
    return sources;
}

// Classifies the driver by a case-insensitive substring of its name. "postgres" is tested first,
// so "PostgreSQL Unicode" gives PostgreSQL, "SQLite3" gives SQLite, and any other driver gives
// nullopt.
std::optional<OdbcDataSources::DriverKind> OdbcDataSources::kindOf(const QString &driver)
{
    if (driver.contains(QLatin1String("postgres"), Qt::CaseInsensitive))
        return DriverKind::PostgreSQL;
    if (driver.contains(QLatin1String("sqlite"), Qt::CaseInsensitive))
        return DriverKind::SQLite;
    return std::nullopt;
}

// Returns an empty string for an acceptable name, otherwise one sentence naming the first problem
// found.
QString OdbcDataSources::nameProblem(const QString &name)
{
    if (name.trimmed().isEmpty())
        return QStringLiteral("A data source needs a name.");
    // The length is counted in QChar units of the name as given, untrimmed.
    if (name.size() > SQL_MAX_DSN_LENGTH)
        return QStringLiteral("Data source name \"%1\" is longer than %2 characters.")
            .arg(name)
            .arg(SQL_MAX_DSN_LENGTH);
    // Stops at the first reserved character. For "a;b" the message names ";".
    for (const QChar c : name)
        if (kReservedNameCharacters.contains(c))
            return QStringLiteral("Data source name \"%1\" holds the character \"%2\", which ODBC reserves.")
                .arg(name, c);
    return QString();
}

// Returns nullopt unless the name is listed among the user data sources, so a name known only as a
// system source is not read from the user file.
std::optional<OdbcDataSources::UserDataSource> OdbcDataSources::readUserDataSource(const QString &name)
{
    // The whole list is scanned, user and system alike. Only a user entry with exactly this name
    // counts.
    bool isListed = false;
    for (const DataSource &source : dataSources())
        if (source.isUser && source.name == name)
            isListed = true;
    if (!isListed)
        return std::nullopt;
    // Each key missing from the section comes back as an empty string in the result. Nothing is
    // checked against the driver kind here.
    return inUserMode([&] {
        UserDataSource source;
        source.name = name;
        source.driver = profileValue(name, "Driver");
        source.description = profileValue(name, "Description");
        source.database = profileValue(name, "Database");
        source.server = profileValue(name, "Servername");
        source.port = profileValue(name, "Port");
        source.user = profileValue(name, "Username");
        return std::optional<UserDataSource>(source);
    });
}

// Returns false with *error filled on any failure, so error must not be null. The name, driver and
// line-break checks all run before anything is written.
bool OdbcDataSources::writeUserDataSource(const UserDataSource &source, QString *error)
{
    const QString problem = nameProblem(source.name);
    if (!problem.isEmpty()) {
        *error = problem;
        return false;
    }
    const std::optional<DriverKind> kind = kindOf(source.driver);
    // Only PostgreSQL and SQLite drivers are accepted, because the fields written below depend on
    // the kind.
    if (!kind) {
        *error = QStringLiteral("Data source \"%1\": driver \"%2\" is neither PostgreSQL nor SQLite.")
                     .arg(source.name, source.driver);
        return false;
    }
    // Any value containing CR or LF is refused before writing, since the value is stored on one
    // odbc.ini line.
    for (const QString &value : {source.description, source.database, source.server, source.port, source.user}) {
        if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'))) {
            *error = QStringLiteral("Data source \"%1\": a value holds a line break.").arg(source.name);
            return false;
        }
    }
    return inUserMode([&] {
        const QByteArray name = source.name.toLocal8Bit();
        const QByteArray driver = source.driver.toLocal8Bit();
        // Creates the section or keeps an existing one, and records the driver for the name.
        if (!SQLWriteDSNToIni(name.constData(), driver.constData())) {
            *error = installerError(QStringLiteral("Data source \"%1\" not written").arg(source.name));
            return false;
        }
        // Every kind gets Description and Database. The server fields are written only for
        // PostgreSQL, so a SQLite source keeps just these two.
        bool ok = writeValue(source.name, "Description", source.description)
                  && writeValue(source.name, "Database", source.database);
        // The && chain stops at the first failing write, so later keys are left unwritten and the
        // installer's error is reported.
        if (ok && *kind == DriverKind::PostgreSQL)
            ok = writeValue(source.name, "Servername", source.server) && writeValue(source.name, "Port", source.port)
                 && writeValue(source.name, "Username", source.user);
        if (!ok)
            *error = installerError(QStringLiteral("Data source \"%1\" not written").arg(source.name));
        return ok;
    });
}

// Removes the entry from the user odbc.ini only. On failure it fills *error, so error must not be
// null.
bool OdbcDataSources::removeUserDataSource(const QString &name, QString *error)
{
    // In user mode a system data source with the same name stays untouched.
    return inUserMode([&] {
        const QByteArray bytes = name.toLocal8Bit();
        if (!SQLRemoveDSNFromIni(bytes.constData())) {
            *error = installerError(QStringLiteral("Data source \"%1\" not removed").arg(name));
            return false;
        }
        return true;
    });
}
