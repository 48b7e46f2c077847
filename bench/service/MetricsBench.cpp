// The metrics' cost on the answer path: the calls one answered scan makes (scan received, lookup
// finished, the answer's commands), on one thread and with every lane thread recording at once.
#include "engine/EngineMetrics.h"

#include <benchmark/benchmark.h>

namespace {

void recordOneAnswer(int terminal)
{
    EngineMetrics::scanReceived(EngineMetrics::Library::Ks740);
    EngineMetrics::answerStarted(EngineMetrics::Library::Ks740, terminal, EngineMetrics::nowNs());
    AnswerPathEvents::lookupFinished(EngineMetrics::Outcome::Found, 350000);
    // A KV740 answer: clear, two texts, the advert image.
    for (int command = 0; command < 4; ++command)
        AnswerPathEvents::commandSent(EngineMetrics::Library::Ks740, terminal);
}

void BM_OneAnsweredScan(benchmark::State &state)
{
    const int terminal = 1 + state.thread_index();
    for (auto _ : state)
        recordOneAnswer(terminal);
}
BENCHMARK(BM_OneAnsweredScan)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

void BM_MetricsText(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(EngineMetrics::instance().text());
}
BENCHMARK(BM_MetricsText);

} // namespace
