#pragma once

#include "engine/ApiRequest.h"
#include "engine/ConsoleAnswer.h"

// The console's routes in the table: signing in (/api/v1/session, /api/v1/operator-password),
// uploaded pictures (/api/v1/images) and the event stream's refusal when it is not the first request
// on its connection (the stream itself is taken over before routing).
namespace ConsoleApi {

ApiHandler session, images, eventsElsewhere;

} // namespace ConsoleApi

// A console answer as the API writes it.
ApiReply toApiReply(ConsoleAnswer answer);
