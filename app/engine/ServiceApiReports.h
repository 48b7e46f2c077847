#pragma once

#include "engine/ApiRequest.h"

// The reports over the API: GET reports/{report} (JSON now, or a file export as a job),
// POST reports/clear, and GET jobs/{id}/file for a finished export.
namespace ReportsApi {

constexpr int kDefaultLimit = 1000;
constexpr int kMaxLimit = 10000;

ApiHandler report, clear, file;

} // namespace ReportsApi
