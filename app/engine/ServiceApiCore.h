#pragma once

#include "engine/ApiRequest.h"

// The API's own resources: the metrics, the version, the terminal list, the memo, jobs, a terminal's
// screen mirror and the full-screen picture action.
namespace CoreApi {

constexpr int kMaxLogLines = 1000;      // one reply holds at most the whole memo
constexpr int kMaxFileNameLength = 255; // longest name the Images folder's file system allows

// The OpenAPI document of every route, compiled in from api/openapi.json.
ApiHandler openApi;
ApiHandler metrics, version, terminals, log, job, cancelJob;
// The terminal's screen mirror as a PNG: 404 for a terminal that is not connected.
ApiHandler screenPng, sendScreenImage;

// A decimal number of at most 18 digits, nothing else; -1 otherwise.
qint64 parseCount(const QString &text);

} // namespace CoreApi
