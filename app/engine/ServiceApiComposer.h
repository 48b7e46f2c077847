#pragma once

#include "engine/ApiRequest.h"

class Engine;

// The message, instant image and composition actions of the API, named by the path's last segment
// (message, image, composition). A refusal names the field; nothing is sent.
namespace ComposerApi {

// To one terminal; a terminal of library None: to every connected terminal.
ApiReply send(Engine &engine, const JobTerminal &terminal, const ApiRequest &request);
// POST terminals/{library}/{id}/{action}
ApiHandler toTerminal;
// POST broadcast/{action}
ApiHandler toAll;

} // namespace ComposerApi
