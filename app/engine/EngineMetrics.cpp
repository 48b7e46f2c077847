/*
 * Keeps the process-wide answer-path counters and renders them in the Prometheus text exposition
 * format. The single instance is built on the first call to instance(), and its constructor
 * installs it as the AnswerPathEvents recorder; the namespace-scope reference below makes that
 * happen during static initialisation. Static recording calls add to relaxed atomics split by
 * library. answerStarted and recordCommandSent share a per-terminal start-time slot that yields
 * the first-byte histogram. text() reads every value without stopping the writers, so families can
 * reflect slightly different moments.
 */
#include "engine/EngineMetrics.h"

#include <QDateTime>

namespace {
constexpr double kNsPerSecond = 1e9;

// 'g' with 12 significant digits keeps bucket bounds such as 0.0025 exact and keeps large sums
// from being cut to the default six digits.
QByteArray number(double value) { return QByteArray::number(value, 'g', 12); }

// One unlabelled counter family: counter("x_total", "Help.", 5) yields "# HELP x_total Help.\n#
// TYPE x_total counter\nx_total 5\n".
QByteArray counter(const char *name, const char *help, std::uint64_t value)
{
    return QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + " counter\n" + name + ' '
           + QByteArray::number(static_cast<qulonglong>(value)) + '\n';
}
} // namespace

// The start time is taken when the instance is built, which the global reference below places at
// process start; it feeds process_start_time_seconds.
EngineMetrics::EngineMetrics() : m_startSeconds(QDateTime::currentSecsSinceEpoch()) { AnswerPathEvents::install(this); }

EngineMetrics &EngineMetrics::instance()
{
    // A function-local static is built once, and its initialisation is thread-safe, so concurrent
    // first callers share one instance.
    static EngineMetrics metrics;
    return metrics;
}

namespace {
// Recording starts with the process, before anything reads the counters.
[[maybe_unused]] const EngineMetrics &g_installed = EngineMetrics::instance();
} // namespace

void EngineMetrics::scanReceived(Library library)
{
    instance().m_scans[index(library)].fetch_add(1, std::memory_order_relaxed);
}

void EngineMetrics::scanSuperseded(Library library)
{
    instance().m_superseded[index(library)].fetch_add(1, std::memory_order_relaxed);
}

void EngineMetrics::answerStarted(Library library, int terminal, std::int64_t arrivedNs)
{
    // Ids outside 0..255 are never timed, though the scan itself still counts. A newer scan
    // overwrites a pending start, so the first-byte time runs from the newest scan of that
    // terminal.
    if (terminal >= 0 && terminal < kTerminalSlots)
        instance().m_scanStartNs[index(library)][terminal].store(arrivedNs, std::memory_order_relaxed);
}

void EngineMetrics::cardRead() { instance().m_cards.fetch_add(1, std::memory_order_relaxed); }

void EngineMetrics::keyPressed() { instance().m_keys.fetch_add(1, std::memory_order_relaxed); }

void EngineMetrics::recordLookup(Outcome outcome, std::int64_t lookupNs)
{
    m_answers[static_cast<int>(outcome)].fetch_add(1, std::memory_order_relaxed);
    m_lookup.observe(lookupNs);
}

void EngineMetrics::recordCommandSent(Library library, int terminal)
{
    // The same slot range as answerStarted; a command to an id outside it closes nothing.
    if (terminal < 0 || terminal >= kTerminalSlots)
        return;
    std::atomic<std::int64_t> &start = m_scanStartNs[index(library)][terminal];
    // Cheap when no scan waits: one relaxed load.
    if (start.load(std::memory_order_relaxed) == 0)
        return;
    // exchange clears the slot, so only the first command after a scan is observed. If two senders
    // both pass the load above, only the one whose exchange sees a nonzero value records.
    const std::int64_t started = start.exchange(0, std::memory_order_relaxed);
    if (started != 0)
        m_firstByte.observe(nowNs() - started);
}

void EngineMetrics::recordReconnect() { m_reconnects.fetch_add(1, std::memory_order_relaxed); }

void EngineMetrics::departedSendDropped(Library library)
{
    instance().m_departedDropped[index(library)].fetch_add(1, std::memory_order_relaxed);
}

void EngineMetrics::Histogram::observe(std::int64_t ns)
{
    // Linear search for the first bound not below the value: 3 ms is 0.003, which passes 0.0025
    // and stops at 0.005 (bucket 2). Anything over 10 s reaches index 13, the +Inf bucket.
    const double seconds = static_cast<double>(ns) / kNsPerSecond;
    std::size_t bucket = 0;
    while (bucket < kBucketSeconds.size() && seconds > kBucketSeconds[bucket])
        ++bucket;
    m_buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    // A negative duration still counts in bucket 0 and in m_count but adds 0 to the unsigned sum.
    m_sumNs.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(0, ns)), std::memory_order_relaxed);
    m_count.fetch_add(1, std::memory_order_relaxed);
}

QByteArray EngineMetrics::Histogram::text(const char *name, const char *help) const
{
    QByteArray out = QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + " histogram\n";
    // Buckets are stored per interval; the format needs cumulative counts, so each le line carries
    // the running total up to its bound.
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < m_buckets.size(); ++i) {
        cumulative += m_buckets[i].load(std::memory_order_relaxed);
        const QByteArray bound = i < kBucketSeconds.size() ? number(kBucketSeconds[i]) : QByteArray("+Inf");
        out += QByteArray(name) + "_bucket{le=\"" + bound + "\"} "
               + QByteArray::number(static_cast<qulonglong>(cumulative)) + '\n';
    }
    // The sum is kept in nanoseconds and converted to seconds only here.
    out += QByteArray(name) + "_sum "
           + number(static_cast<double>(m_sumNs.load(std::memory_order_relaxed)) / kNsPerSecond) + '\n';
    // The count is the buckets' total, so a reader never sees the two disagree.
    out += QByteArray(name) + "_count " + QByteArray::number(static_cast<qulonglong>(cumulative)) + '\n';
    return out;
}

void EngineMetrics::setAnswerQueueDepth(std::function<int()> depth)
{
    // The mutex keeps a replacement from racing with text() while text() calls the function.
    const std::lock_guard lock(m_depthMutex);
    m_answerQueueDepth = std::move(depth);
}

QByteArray EngineMetrics::text() const
{
    QByteArray out;
    out += "# HELP varnel_scans_received_total Barcodes read by the terminals, by library.\n"
           "# TYPE varnel_scans_received_total counter\n";
    // Each library becomes one labelled sample, with label value ks740 or ks710mgr.
    for (const Library library : {Library::Ks740, Library::Driver})
        out += QByteArray("varnel_scans_received_total{library=\"") + (library == Library::Ks740 ? "ks740" : "ks710mgr")
               + "\"} " + QByteArray::number(static_cast<qulonglong>(scans(library))) + '\n';
    out += "# HELP varnel_scans_superseded_total Scans not answered because a newer scan of the same terminal "
           "replaced them first, by library.\n"
           "# TYPE varnel_scans_superseded_total counter\n";
    for (const Library library : {Library::Ks740, Library::Driver})
        out += QByteArray("varnel_scans_superseded_total{library=\"")
               + (library == Library::Ks740 ? "ks740" : "ks710mgr") + "\"} "
               + QByteArray::number(static_cast<qulonglong>(supersededScans(library))) + '\n';
    out += counter("varnel_card_reads_total", "Cards read by the terminals.", m_cards.load(std::memory_order_relaxed));
    out += counter("varnel_key_presses_total", "Keys pressed on the terminals.",
                   m_keys.load(std::memory_order_relaxed));
    out += "# HELP varnel_answers_total Product answers by the lookup's outcome.\n"
           "# TYPE varnel_answers_total counter\n";
    // m_answers is indexed by the Outcome's integer value, so these names pair with values 0, 1
    // and 2 by position.
    const char *outcomes[] = {"found", "not_found", "source_failure"};
    for (int i = 0; i < 3; ++i)
        out += QByteArray("varnel_answers_total{outcome=\"") + outcomes[i] + "\"} "
               + QByteArray::number(static_cast<qulonglong>(m_answers[i].load(std::memory_order_relaxed))) + '\n';
    out += m_firstByte.text("varnel_scan_to_first_answer_byte_seconds",
                            "Time from a scan's arrival to the first command of its answer.");
    out += m_lookup.text("varnel_lookup_seconds", "Time a product lookup took.");
    // The depth callback runs under the mutex; the gauge reads 0 while no callback is set.
    int depth = 0;
    {
        const std::lock_guard lock(m_depthMutex);
        if (m_answerQueueDepth)
            depth = m_answerQueueDepth();
    }
    out += "# HELP varnel_answer_queue_depth Terminal events waiting for an answer lane.\n"
           "# TYPE varnel_answer_queue_depth gauge\nvarnel_answer_queue_depth "
           + QByteArray::number(depth) + '\n';
    out += counter("varnel_database_reconnects_total", "Times an answer lane connected to the product database again.",
                   m_reconnects.load(std::memory_order_relaxed));
    out += "# HELP varnel_departed_sends_dropped_total Answer steps and job steps dropped because the terminal "
           "they were made for had left (its id may name another terminal now), by library.\n"
           "# TYPE varnel_departed_sends_dropped_total counter\n";
    for (const Library library : {Library::Ks740, Library::Driver})
        out += QByteArray("varnel_departed_sends_dropped_total{library=\"")
               + (library == Library::Ks740 ? "ks740" : "ks710mgr") + "\"} "
               + QByteArray::number(static_cast<qulonglong>(departedSendsDropped(library))) + '\n';
    out += "# HELP process_start_time_seconds Start time of the process since the Unix epoch in seconds.\n"
           "# TYPE process_start_time_seconds gauge\nprocess_start_time_seconds "
           + QByteArray::number(static_cast<qlonglong>(m_startSeconds)) + '\n';
    return out;
}
