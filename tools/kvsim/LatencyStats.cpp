/*
 * Keeps latency samples unsorted until a percentile is asked for, then sorts them once in place
 * and reuses that order until add or merge appends more samples.
 */
#include "LatencyStats.h"

#include <algorithm>
#include <cmath>

namespace kvsim {

void LatencyStats::merge(const LatencyStats &other)
{
    m_samples.insert(m_samples.end(), other.m_samples.begin(), other.m_samples.end());
    m_sorted = false;
}

double LatencyStats::percentile(double p) const
{
    if (m_samples.empty())
        return 0;
    if (!m_sorted) {
        std::sort(m_samples.begin(), m_samples.end());
        m_sorted = true;
    }
    // Nearest rank: with 10 samples, p=90 gives rank ceil(9)=9 and index 8; p=0 gives rank 0,
    // moved to index 0; a p above 100 is clamped to the last sample.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(m_samples.size()));
    const std::size_t index = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
    return m_samples[std::min(index, m_samples.size() - 1)];
}

double LatencyStats::max() const
{
    return m_samples.empty() ? 0 : *std::max_element(m_samples.begin(), m_samples.end());
}

QJsonObject LatencyStats::toJson() const
{
    auto round3 = [](double v) { return std::round(v * 1000.0) / 1000.0; };
    return QJsonObject{{"p50", round3(percentile(50))},
                       {"p90", round3(percentile(90))},
                       {"p99", round3(percentile(99))},
                       {"max", round3(max())}};
}

} // namespace kvsim
