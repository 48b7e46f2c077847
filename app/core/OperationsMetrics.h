#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

// What an operations team alerts on beside the answer path: the build, the process (memory,
// descriptors, CPU), whether each data source answers, log rows written and lost, API requests by
// route and status, and terminals that left. One process-wide instance.
//
// Recording: any thread. text(): any thread.
class OperationsMetrics
{
public:
    enum class SourceRole { Product, Log };

    // Label sets are bounded, so a client inventing paths cannot grow the page without end: 401 and
    // 404 answers, and series past these counts, go to route "other" / source "other".
    static constexpr std::size_t kMaxApiSeries = 200;
    static constexpr std::size_t kMaxSources = 32;

    static OperationsMetrics &instance();

    // The source answered (isUp) or failed; the gauge keeps the last outcome.
    static void sourceAnswered(SourceRole role, const QString &source, bool isUp);
    static void logRowsWritten(std::uint64_t rows);
    static void logRowsLost(std::uint64_t rows);
    static void apiRequest(const QString &path, int status);
    static void terminalsLeft(bool isKs740, int count);

    // The route a request path belongs to, with its variable parts named: "/api/v1/jobs/{id}".
    static QString apiRoute(const QString &path);

    std::uint64_t logRowsWrittenTotal() const;
    std::uint64_t logRowsLostTotal() const;
    // 1 or 0; -1 while the source has not been used.
    int sourceUp(SourceRole role, const QString &source) const;

    // The families recorded here plus the process ones, in the exposition text format.
    QByteArray text() const;

private:
    OperationsMetrics() = default;

    mutable std::mutex m_mutex;
    std::map<std::pair<QByteArray, QByteArray>, int> m_sourceUp; // (role, source) -> 0/1
    std::map<std::pair<QByteArray, int>, std::uint64_t> m_apiRequests; // (route, status)
    std::uint64_t m_logRowsWritten = 0;
    std::uint64_t m_logRowsLost = 0;
    std::uint64_t m_terminalsLeft[2] = {0, 0}; // ks740, ks710mgr
};
