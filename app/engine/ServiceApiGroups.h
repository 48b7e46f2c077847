#pragma once

#include "engine/ApiRequest.h"

// Terminal groups, advert schedules and the proof of what was shown, over the API.
namespace GroupsApi {

ApiReply list(ApiContext &context, const ApiRequest &request);
ApiReply get(ApiContext &context, const ApiRequest &request);
ApiReply put(ApiContext &context, const ApiRequest &request);
ApiReply remove(ApiContext &context, const ApiRequest &request);
// POST groups/{name}/{message|image|composition}: the action to each connected member.
ApiReply broadcast(ApiContext &context, const ApiRequest &request);
ApiReply schedules(ApiContext &context, const ApiRequest &request);
ApiReply addSchedule(ApiContext &context, const ApiRequest &request);
ApiReply schedule(ApiContext &context, const ApiRequest &request);
ApiReply removeSchedule(ApiContext &context, const ApiRequest &request);
ApiReply terminalSchedule(ApiContext &context, const ApiRequest &request);
// GET reports/shown?from=&to=[&group=][&format=json|csv|xlsx], read on a job's worker.
ApiReply shown(ApiContext &context, const ApiRequest &request);

} // namespace GroupsApi
