#pragma once

#include "engine/ApiRequest.h"

// The API's own resources: the metrics, the version, the terminal list, the memo, jobs, a terminal's
// screen mirror and the full-screen picture action.
namespace CoreApi {

constexpr int kMaxLogLines = 1000;      // one reply holds at most the whole memo
constexpr int kMaxFileNameLength = 255; // longest name the Images folder's file system allows

ApiReply metrics(ApiContext &context, const ApiRequest &request);
ApiReply version(ApiContext &context, const ApiRequest &request);
ApiReply terminals(ApiContext &context, const ApiRequest &request);
ApiReply log(ApiContext &context, const ApiRequest &request);
ApiReply job(ApiContext &context, const ApiRequest &request);
ApiReply cancelJob(ApiContext &context, const ApiRequest &request);
// The terminal's screen mirror as a PNG: 404 for a terminal that is not connected.
ApiReply screenPng(ApiContext &context, const ApiRequest &request);
ApiReply sendScreenImage(ApiContext &context, const ApiRequest &request);

// A decimal number of at most 18 digits, nothing else; -1 otherwise.
qint64 parseCount(const QString &text);

} // namespace CoreApi
