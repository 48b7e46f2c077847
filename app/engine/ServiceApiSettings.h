#pragma once

#include "engine/ApiRequest.h"

// The API's terminal-settings routes under terminals/{library}/{id}/: network and options (GET reads
// the terminal, PUT sends), restart, update, check. Their bodies are read here and handed to the job
// actions, which check them as the window's do.
namespace SettingsApi {

ApiHandler receiveNetwork, sendNetwork, receiveOptions, setOptions;
// restart, update or check: the path's last segment; the body is empty or {}.
ApiHandler maintenance;

} // namespace SettingsApi
