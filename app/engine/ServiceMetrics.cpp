/*
 * Builds the Prometheus text page by concatenating HELP and TYPE headers with samples. It covers
 * connected terminals grouped by library and model, jobs by state, answer-step parking, and
 * picture-cache counters when a cache exists. The presence, EngineMetrics and OperationsMetrics
 * text blocks are then appended as they come. Every value is read from the engine at call time;
 * nothing is kept between calls.
 */
#include "engine/ServiceMetrics.h"

#include "engine/EngineMetrics.h"
#include "core/OperationsMetrics.h"
#include "engine/ConsoleHub.h"
#include "engine/Engine.h"
#include "engine/TerminalPresence.h"
#include "engine/JobRunner.h"
#include "engine/TerminalQueues.h"

#include <map>
#include <utility>

QByteArray serviceMetricsText(Engine &engine)
{
    QByteArray out =
        "# HELP varnel_terminals_connected Terminals in the connected-terminal list, by library and model.\n"
        "# TYPE varnel_terminals_connected gauge\n";
    // Keyed on (library, model), so the lines come out sorted and each pair is written once with
    // its count.
    std::map<std::pair<QByteArray, int>, int> terminals;
    for (const TerminalList::Row &row : engine.terminalList().rows()) {
        // Models 740 and 760 go under ks740, and every other model number counts as ks710mgr. Rows
        // of models 740, 760 and 710 give three lines, two of them under ks740.
        const bool isKs740 = row.model == 740 || row.model == 760;
        ++terminals[{isKs740 ? QByteArray("ks740") : QByteArray("ks710mgr"), row.model}];
    }
    for (const auto &[key, count] : terminals)
        out += "varnel_terminals_connected{library=\"" + key.first + "\",model=\"" + QByteArray::number(key.second)
               + "\"} " + QByteArray::number(count) + '\n';

    // queued and running are gauges taken at this moment. done, failed and cancelled are
    // cumulative totals exposed as counters, so their values must never fall while the process
    // runs.
    const JobRunner::Counts jobs = engine.jobs().counts();
    out += "# HELP varnel_jobs Operator jobs waiting or running.\n# TYPE varnel_jobs gauge\n";
    out += "varnel_jobs{state=\"queued\"} " + QByteArray::number(jobs.queued) + '\n';
    out += "varnel_jobs{state=\"running\"} " + QByteArray::number(jobs.running) + '\n';
    out += "# HELP varnel_jobs_finished_total Operator jobs finished, by how they ended.\n"
           "# TYPE varnel_jobs_finished_total counter\n";
    out += "varnel_jobs_finished_total{state=\"done\"} " + QByteArray::number(jobs.done) + '\n';
    out += "varnel_jobs_finished_total{state=\"failed\"} " + QByteArray::number(jobs.failed) + '\n';
    out += "varnel_jobs_finished_total{state=\"cancelled\"} " + QByteArray::number(jobs.cancelled) + '\n';
    const TerminalQueues &answers = engine.answerQueues();
    out += "# HELP varnel_parked_steps Terminals whose next answer step waits for room in their socket.\n"
           "# TYPE varnel_parked_steps gauge\nvarnel_parked_steps "
           + QByteArray::number(answers.parkedSteps()) + '\n';
    out += "# HELP varnel_parks_total Answer steps that waited for room in their terminal's socket.\n"
           "# TYPE varnel_parks_total counter\nvarnel_parks_total "
           + QByteArray::number(static_cast<qulonglong>(answers.parksTotal())) + '\n';
    // With no picture cache the page lacks these series entirely rather than showing zeros.
    if (const PictureCache *pictures = engine.pictureCache()) {
        out += "# HELP varnel_picture_cache_hits_total Pictures sent from the cache of converted pictures.\n"
               "# TYPE varnel_picture_cache_hits_total counter\nvarnel_picture_cache_hits_total "
               + QByteArray::number(static_cast<qulonglong>(pictures->hits())) + '\n';
        out += "# HELP varnel_picture_cache_misses_total Pictures converted because the cache had no current copy.\n"
               "# TYPE varnel_picture_cache_misses_total counter\nvarnel_picture_cache_misses_total "
               + QByteArray::number(static_cast<qulonglong>(pictures->misses())) + '\n';
        out += "# HELP varnel_picture_cache_bytes Bytes of converted pictures the cache holds.\n"
               "# TYPE varnel_picture_cache_bytes gauge\nvarnel_picture_cache_bytes "
               + QByteArray::number(pictures->bytes()) + '\n';
    }
    out += engine.console().presence().metricsText();
    // These blocks are appended verbatim, after every engine-derived series.
    return out + EngineMetrics::instance().text() + OperationsMetrics::instance().text();
}
