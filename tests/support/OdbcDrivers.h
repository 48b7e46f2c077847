#pragma once
// The library of an ODBC driver as this machine registers it ("SQLite3", "PostgreSQL Unicode"), read
// with `odbcinst -q -d -n NAME` from the system configuration even while a test points ODBCSYSINI at
// a private folder. Written into a private odbcinst.ini, it loads the driver the way the system does.
#include <QString>

namespace testsupport {

// Empty when no driver of that name is registered (or odbcinst is missing). Needs a QCoreApplication.
QString odbcDriverLibrary(const QString &driverName);

} // namespace testsupport
