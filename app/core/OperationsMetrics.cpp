/*
 * Collects operations gauges and counters behind one mutex and renders them in the text exposition
 * format. The static recorders fetch the single instance and build their key before locking, then
 * update the maps or counters under m_mutex. text() reads /proc and getrlimit without the lock,
 * then holds the lock while it writes every recorded family. Label sets stay bounded: source names
 * are cut to 64 characters, routes are collapsed by apiRoute and cut to 120, and a new key past
 * kMaxSources or kMaxApiSeries is folded into "other".
 */
#include "core/OperationsMetrics.h"

#include "core/Version.h"

#include <QDir>
#include <QFile>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// The two header lines each family starts with, e.g. family("x", "gauge", "Help.") gives "# HELP x
// Help.\n# TYPE x gauge\n".
QByteArray family(const char *name, const char *type, const char *help)
{
    return QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
}

// A label value as the text format wants it: backslash, quote and newline escaped.
QByteArray labelValue(const QByteArray &value)
{
    QByteArray out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c == '\n' ? QByteArray("\\n") : QByteArray(1, c);
    }
    return out;
}

QByteArray roleName(OperationsMetrics::SourceRole role)
{
    return role == OperationsMetrics::SourceRole::Product ? QByteArrayLiteral("product") : QByteArrayLiteral("log");
}

struct ProcessFigures
{
    double cpuSeconds = -1;
    double residentBytes = -1;
    double virtualBytes = -1;
    double openFds = -1;
    double maxFds = -1;
};

ProcessFigures readProcess()
{
    ProcessFigures figures;
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        // The command name may hold spaces and brackets: the fields start after the last ')'.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // From the state (field 3): utime 14, stime 15, vsize 23, rss 24.
        if (fields.size() > 21) {
            // Ticks per second turn utime plus stime into seconds, e.g. 250 ticks at 100 per
            // second give 2.5.
            const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
            figures.cpuSeconds = (fields[11].toDouble() + fields[12].toDouble()) / ticks;
            figures.virtualBytes = fields[20].toDouble();
            // rss counts pages: 1000 pages of 4096 bytes give 4096000.
            figures.residentBytes = fields[21].toDouble() * static_cast<double>(::sysconf(_SC_PAGESIZE));
        }
    }
    const QDir fds(QStringLiteral("/proc/self/fd"));
    if (fds.exists())
        figures.openFds = fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size();
    rlimit limit{};
    // An unlimited descriptor limit is reported as -1, which leaves process_max_fds off the page.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
        figures.maxFds = limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<double>(limit.rlim_cur);
    return figures;
}

QByteArray gauge(const char *name, const char *type, const char *help, double value)
{
    // A negative value means the figure could not be read, so neither the sample nor its HELP and
    // TYPE lines are written; 'g' with 15 digits keeps byte counts exact, e.g. 123456789 rather
    // than 1.23457e+08.
    if (value < 0)
        return {};
    return family(name, type, help) + name + ' ' + QByteArray::number(value, 'g', 15) + '\n';
}

} // namespace

OperationsMetrics &OperationsMetrics::instance()
{
    // Function-local static, built on first use; the constructor is private, so this is the one
    // instance.
    static OperationsMetrics metrics;
    return metrics;
}

void OperationsMetrics::sourceAnswered(SourceRole role, const QString &source, bool isUp)
{
    OperationsMetrics &metrics = instance();
    // The name is cut to 64 characters, so two sources that differ only after that share one
    // series.
    std::pair<QByteArray, QByteArray> key{roleName(role), source.left(64).toUtf8()};
    const std::lock_guard lock(metrics.m_mutex);
    // Keys already present keep updating past the cap; only a new source is renamed "other", which
    // then holds the last outcome of whichever folded source answered last.
    if (metrics.m_sourceUp.size() >= kMaxSources && !metrics.m_sourceUp.contains(key))
        key.second = "other";
    metrics.m_sourceUp[key] = isUp ? 1 : 0;
}

void OperationsMetrics::logRowsWritten(std::uint64_t rows)
{
    OperationsMetrics &metrics = instance();
    const std::lock_guard lock(metrics.m_mutex);
    metrics.m_logRowsWritten += rows;
}

void OperationsMetrics::logRowsLost(std::uint64_t rows)
{
    OperationsMetrics &metrics = instance();
    const std::lock_guard lock(metrics.m_mutex);
    metrics.m_logRowsLost += rows;
}

void OperationsMetrics::apiRequest(const QString &path, int status)
{
    OperationsMetrics &metrics = instance();
    // Paths that name nothing (404) or come without the token (401) are anyone's invention.
    const bool isNamed = status != 404 && status != 401;
    // apiRoute turns e.g. "/api/v1/jobs/42" into "/api/v1/jobs/{id}", so each job does not open a
    // series of its own.
    std::pair<QByteArray, int> key{isNamed ? apiRoute(path).toUtf8() : QByteArrayLiteral("other"), status};
    const std::lock_guard lock(metrics.m_mutex);
    // Same cap rule as for sources: a new (route, status) pair past kMaxApiSeries is counted under
    // route "other" with its own status.
    if (metrics.m_apiRequests.size() >= kMaxApiSeries && !metrics.m_apiRequests.contains(key))
        key.first = "other";
    ++metrics.m_apiRequests[key];
}

void OperationsMetrics::terminalsLeft(bool isKs740, int count)
{
    // Zero or negative counts change nothing, so the counter never goes down.
    if (count <= 0)
        return;
    OperationsMetrics &metrics = instance();
    const std::lock_guard lock(metrics.m_mutex);
    // Index 0 is the ks740 series and 1 the ks710mgr one, matching the labels text() writes.
    metrics.m_terminalsLeft[isKs740 ? 0 : 1] += static_cast<std::uint64_t>(count);
}

std::uint64_t OperationsMetrics::logRowsWrittenTotal() const
{
    const std::lock_guard lock(m_mutex);
    return m_logRowsWritten;
}

std::uint64_t OperationsMetrics::logRowsLostTotal() const
{
    const std::lock_guard lock(m_mutex);
    return m_logRowsLost;
}

int OperationsMetrics::sourceUp(SourceRole role, const QString &source) const
{
    const std::lock_guard lock(m_mutex);
    // The name is cut as sourceAnswered cuts it, so the same text finds the same series; a source
    // folded into "other" reads -1.
    const auto found = m_sourceUp.find({roleName(role), source.left(64).toUtf8()});
    return found == m_sourceUp.end() ? -1 : found->second;
}

QString OperationsMetrics::apiRoute(const QString &path)
{
    static const QString prefix = QStringLiteral("/api/v1/");
    // Outside the API prefix only "/metrics" keeps its own path.
    if (!path.startsWith(prefix))
        return path == QLatin1String("/metrics") ? path : QStringLiteral("other");
    QStringList segments = path.mid(prefix.size()).split(QLatin1Char('/'));
    const QString head = segments.first();
    if (head == QLatin1String("jobs") && segments.size() == 2)
        segments[1] = QStringLiteral("{id}");
    // Example: "/api/v1/terminals/ks740/3/media/ad.png" becomes
    // "/api/v1/terminals/{library}/{id}/media/{name}", while media/clean and media/play keep their
    // literal names.
    if (head == QLatin1String("terminals") && segments.size() >= 3) {
        segments[1] = QStringLiteral("{library}");
        segments[2] = QStringLiteral("{id}");
        // A stored file's name: terminals/{library}/{id}/media/{name}
        if (segments.size() == 5 && segments[3] == QLatin1String("media") && segments[4] != QLatin1String("clean")
            && segments[4] != QLatin1String("play"))
            segments[4] = QStringLiteral("{name}");
    }
    // Cut at 120 characters so a long path still yields a bounded label value.
    return (prefix + segments.join(QLatin1Char('/'))).left(120);
}

QByteArray OperationsMetrics::text() const
{
    QByteArray out = family("varnel_build_info", "gauge", "Always 1; the version of the running build.")
                     + "varnel_build_info{version=\"" + kVarnelVersion + "\"} 1\n";
    // Process figures are read before the mutex is taken, so the file reads never hold up
    // recorders on other threads.
    const ProcessFigures process = readProcess();
    out += gauge("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.",
                 process.cpuSeconds);
    out += gauge("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.", process.residentBytes);
    out += gauge("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.", process.virtualBytes);
    out += gauge("process_open_fds", "gauge", "Number of open file descriptors.", process.openFds);
    out += gauge("process_max_fds", "gauge", "Maximum number of open file descriptors.", process.maxFds);

    const std::lock_guard lock(m_mutex);
    out += family("varnel_data_source_up", "gauge",
                  "1 while the data source answers, 0 since its last failure, by role and source.");
    for (const auto &[key, up] : m_sourceUp)
        out += "varnel_data_source_up{role=\"" + key.first + "\",source=\"" + labelValue(key.second) + "\"} "
               + QByteArray::number(up) + '\n';
    out += family("varnel_log_rows_written_total", "counter", "Rows written to the log table.")
           + "varnel_log_rows_written_total " + QByteArray::number(static_cast<qulonglong>(m_logRowsWritten)) + '\n';
    out += family("varnel_log_rows_lost_total", "counter", "Rows of the log table given up unwritten.")
           + "varnel_log_rows_lost_total " + QByteArray::number(static_cast<qulonglong>(m_logRowsLost)) + '\n';
    out += family("varnel_api_requests_total", "counter", "API requests answered, by route and status.");
    for (const auto &[key, count] : m_apiRequests)
        out += "varnel_api_requests_total{route=\"" + labelValue(key.first) + "\",status=\""
               + QByteArray::number(key.second) + "\"} " + QByteArray::number(static_cast<qulonglong>(count)) + '\n';
    out += family("varnel_terminals_left_total", "counter", "Terminals gone from the connected list, by library.");
    // Both library series are written even at zero, so each exists from the first scrape.
    out += "varnel_terminals_left_total{library=\"ks740\"} "
           + QByteArray::number(static_cast<qulonglong>(m_terminalsLeft[0])) + '\n';
    out += "varnel_terminals_left_total{library=\"ks710mgr\"} "
           + QByteArray::number(static_cast<qulonglong>(m_terminalsLeft[1])) + '\n';
    return out;
}
