// Load mode counts and latencies against a host that answers every scan at once.
#include "LoadRunner.h"
#include "AnsweringHost.h"
#include "LatencyStats.h"
#include "Simulator.h"

#include <gtest/gtest.h>

#include <QJsonObject>

using kvsim::LatencyStats;
using kvsim::LoadOptions;
using kvsim::LoadRunner;
using kvsim::Simulator;
using kvsim::SimulatorOptions;

namespace {

// The samples go in from 100 down to 1, so the percentiles only come out right if the stats sort
// them first. With nearest rank over 1..100, p50 is the 50th smallest value, which is 50, and p99
// is 99. A single sample is returned for any percentile.
TEST(LatencyStats, PercentilesAreNearestRank)
{
    LatencyStats s;
    for (int i = 100; i >= 1; --i)
        s.add(i);
    EXPECT_EQ(s.percentile(50), 50);
    EXPECT_EQ(s.percentile(90), 90);
    EXPECT_EQ(s.percentile(99), 99);
    EXPECT_EQ(s.max(), 100);
    LatencyStats one;
    one.add(7.5);
    EXPECT_EQ(one.percentile(99), 7.5);
    // An empty set of samples reports 0 for a percentile rather than failing.
    EXPECT_EQ(LatencyStats{}.percentile(50), 0);
    const QJsonObject j = s.toJson();
    for (const char *key : {"p50", "p90", "p99", "max"})
        EXPECT_TRUE(j.contains(key)) << key;
}

// Each of the three terminals is due rate × duration = 20 × 0.5 = 10 scans, and the host answers
// every scan straight away, so each scan should be counted with one answer and one pair of
// latencies.
TEST(LoadRun, EveryScanIsCountedAndAnsweredWithLatencies)
{
    kvsimtest::AnsweringHost host;
    SimulatorOptions o;
    o.port = host.port();
    o.terminals = 3;
    o.keepEventsInMemory = false;
    Simulator sim(o);
    LoadOptions lo;
    lo.rate = 20;
    lo.durationSeconds = 0.5;
    lo.settleMs = 200;
    lo.barcodes = {"111", "222"};
    LoadRunner load(lo);
    load.attach(sim);
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;
    // Nothing sets this flag, so the run is left to end after its own duration.
    std::atomic<bool> stop{false};
    const auto report = load.run(sim, stop);

    // All three terminals must have finished the handshake with the host.
    EXPECT_EQ(report.identified, 3);
    ASSERT_EQ(report.terminals.size(), 3u);
    for (const auto &t : report.terminals) {
        EXPECT_GE(t.scans, 8u) << "terminal " << t.terminal; // 10 due; scheduling may lose one or two
        EXPECT_LE(t.scans, 11u) << "terminal " << t.terminal;
        EXPECT_EQ(t.answers, t.scans) << "terminal " << t.terminal;
    }
    // The runner's count must match what the host actually received, so no scan is lost or counted
    // twice between them.
    EXPECT_EQ(report.overall.scans, host.scansReceived());
    // Exactly one first-byte sample is recorded for each scan.
    EXPECT_EQ(report.overall.firstByteMs.count(), report.overall.scans);
    EXPECT_GT(report.overall.firstByteMs.percentile(50), 0);
    // The last packet of an answer cannot arrive before its first byte, so the median of one
    // cannot be below the median of the other.
    EXPECT_GE(report.overall.lastPacketMs.percentile(50), report.overall.firstByteMs.percentile(50));

    const QJsonObject j = report.toJson();
    for (const char *key : {"scans", "answers", "first_byte_ms", "last_packet_ms", "terminals"})
        EXPECT_TRUE(j.contains(key)) << key;
    // The printed table has a summary row labelled "all".
    EXPECT_NE(report.table().find("all"), std::string::npos);
}

} // namespace
