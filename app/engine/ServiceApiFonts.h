#pragma once

#include "engine/ApiRequest.h"

// The API's font routes: GET fonts (the Fonts folder's *.ttf files and the names recorded as sent) and
// POST terminals/{library}/{id}/fonts {"files":["a.ttf"]}, names of the Fonts folder sent to a KV760-M,
// one file per step. A refusal names the field and sends nothing.
namespace FontApi {

ApiHandler list, send;

} // namespace FontApi
