#pragma once

#include "core/AnswerPathEvents.h"

#include <QByteArray>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

// The answer path's counters for monitoring: events received, answers by outcome, lookup time and
// the time from a scan to the first byte of its answer. Recording is a few relaxed atomic adds, so
// the calls sit on the answer path itself; one process-wide instance, read by the metrics page.
//
// The floors below record through AnswerPathEvents, which this instance serves from its creation.
//
// Recording: any thread. text(): any thread.
class EngineMetrics : public AnswerPathEvents::Recorder
{
public:
    using Library = AnswerPathEvents::Library;
    using Outcome = AnswerPathEvents::Outcome;

    // Upper bounds of the latency buckets in seconds (an implicit +Inf bucket follows).
    static constexpr std::array<double, 13> kBucketSeconds{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                           0.25,  0.5,    1.0,   2.5,  5.0,   10.0};
    static constexpr int kTerminalSlots = 256; // ids of both libraries' tables

    static EngineMetrics &instance();
    static std::int64_t nowNs() { return AnswerPathEvents::nowNs(); }

    // The recording calls.
    static void scanReceived(Library library);
    // A scan left unanswered because a newer scan of its terminal replaced it before its answer
    // began: a scan received and neither answered nor superseded was lost.
    static void scanSuperseded(Library library);
    // A scan's answer begins on its lane; arrivedNs is when the poll fetched the scan. The answer's
    // first command then closes the scan's first-byte time (a scan left unanswered never opens one).
    static void answerStarted(Library library, int terminal, std::int64_t arrivedNs);
    static void cardRead();
    static void keyPressed();
    // A send made for a terminal's connection found that connection gone (the terminal left, its id
    // or number may name another one now) and was dropped.
    static void departedSendDropped(Library library);

    class Histogram
    {
    public:
        void observe(std::int64_t ns);
        // "# TYPE" and the bucket, sum and count lines of `name`.
        QByteArray text(const char *name, const char *help) const;
        std::uint64_t count() const { return m_count.load(std::memory_order_relaxed); }

    private:
        std::array<std::atomic<std::uint64_t>, kBucketSeconds.size() + 1> m_buckets{};
        std::atomic<std::uint64_t> m_sumNs{0};
        std::atomic<std::uint64_t> m_count{0};
    };

    std::uint64_t departedSendsDropped(Library library) const
    {
        return m_departedDropped[index(library)].load(std::memory_order_relaxed);
    }
    std::uint64_t scans(Library library) const { return m_scans[index(library)].load(std::memory_order_relaxed); }
    std::uint64_t supersededScans(Library library) const
    {
        return m_superseded[index(library)].load(std::memory_order_relaxed);
    }
    std::uint64_t answers(Outcome outcome) const
    {
        return m_answers[static_cast<int>(outcome)].load(std::memory_order_relaxed);
    }
    const Histogram &firstByte() const { return m_firstByte; }
    const Histogram &lookup() const { return m_lookup; }

    // The lanes' queue length, read when the metrics are read.
    void setAnswerQueueDepth(std::function<int()> depth);

    // The families recorded here, in the exposition text format.
    QByteArray text() const;

    // A command went to a terminal: the first one after a scan closes the scan's first-byte time.
    void recordCommandSent(Library library, int terminal) override;
    void recordLookup(Outcome outcome, std::int64_t lookupNs) override;
    void recordReconnect() override;

private:
    static int index(Library library) { return library == Library::Ks740 ? 0 : 1; }

    std::array<std::atomic<std::uint64_t>, 2> m_scans{};
    std::array<std::atomic<std::uint64_t>, 2> m_superseded{};
    std::atomic<std::uint64_t> m_cards{0};
    std::atomic<std::uint64_t> m_keys{0};
    std::array<std::atomic<std::uint64_t>, 3> m_answers{};
    std::atomic<std::uint64_t> m_reconnects{0};
    std::array<std::atomic<std::uint64_t>, 2> m_departedDropped{};
    Histogram m_firstByte;
    Histogram m_lookup;
    // When each terminal's newest unanswered scan arrived (0: none pending).
    std::array<std::array<std::atomic<std::int64_t>, kTerminalSlots>, 2> m_scanStartNs{};
    const std::int64_t m_startSeconds;
    mutable std::mutex m_depthMutex;
    std::function<int()> m_answerQueueDepth;

    EngineMetrics();
};
