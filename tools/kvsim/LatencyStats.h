#pragma once
// Latency samples in milliseconds and their percentiles (nearest rank).
#include <QJsonObject>

#include <vector>

namespace kvsim {

class LatencyStats
{
public:
    void add(double ms)
    {
        m_samples.push_back(ms);
        m_sorted = false;
    }
    void merge(const LatencyStats &other);
    std::size_t count() const { return m_samples.size(); }
    // p in 0..100; 0 when there are no samples.
    double percentile(double p) const;
    double max() const;
    // {"p50": .., "p90": .., "p99": .., "max": ..}
    QJsonObject toJson() const;

private:
    mutable std::vector<double> m_samples;
    mutable bool m_sorted = false;
};

} // namespace kvsim
