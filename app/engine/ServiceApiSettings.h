#pragma once

#include "engine/ApiRequest.h"

// The API's terminal-settings routes under terminals/{library}/{id}/: network and options (GET reads
// the terminal, PUT sends), restart, update, check. Their bodies are read here and handed to the job
// actions, which check them as the window's do.
namespace SettingsApi {

ApiReply receiveNetwork(ApiContext &context, const ApiRequest &request);
ApiReply sendNetwork(ApiContext &context, const ApiRequest &request);
ApiReply receiveOptions(ApiContext &context, const ApiRequest &request);
ApiReply setOptions(ApiContext &context, const ApiRequest &request);
// restart, update or check: the path's last segment; the body is empty or {}.
ApiReply maintenance(ApiContext &context, const ApiRequest &request);

} // namespace SettingsApi
