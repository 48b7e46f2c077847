/*
 * Finds a named ODBC driver's library by running odbcinst on the system configuration and taking
 * the value of the Driver line from its output. It returns an empty string when odbcinst fails,
 * runs past 10 seconds or prints no such line.
 */
#include "OdbcDrivers.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace testsupport {

QString odbcDriverLibrary(const QString &driverName)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The machine's registration, not the test's private one.
    environment.remove(QStringLiteral("ODBCSYSINI"));
    environment.remove(QStringLiteral("ODBCINI"));
    QProcess odbcinst;
    odbcinst.setProcessEnvironment(environment);
    odbcinst.start(QStringLiteral("odbcinst"),
                   {QStringLiteral("-q"), QStringLiteral("-d"), QStringLiteral("-n"), driverName});
    if (!odbcinst.waitForFinished(10000) || odbcinst.exitCode() != 0)
        return QString();
    const QStringList lines = QString::fromLocal8Bit(odbcinst.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const int equals = line.indexOf(QLatin1Char('='));
        // The key is trimmed and compared ignoring case, so "driver = /usr/lib/x.so" gives
        // "/usr/lib/x.so"; equals > 0 skips lines that begin with '='.
        if (equals > 0 && line.left(equals).trimmed().compare(QLatin1String("Driver"), Qt::CaseInsensitive) == 0)
            return line.mid(equals + 1).trimmed();
    }
    return QString();
}

} // namespace testsupport
