#pragma once

#include <QByteArray>

class Engine;

// The whole metrics page: the answer path's counters plus what the engine knows at the moment of
// reading (terminals connected by library and model, jobs by state).
//
// The engine's thread.
QByteArray serviceMetricsText(Engine &engine);
