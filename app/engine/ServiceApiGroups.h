#pragma once

#include "engine/ApiRequest.h"

// Terminal groups, advert schedules and the proof of what was shown, over the API.
namespace GroupsApi {

ApiHandler list, get, put, remove;
// POST groups/{name}/{message|image|composition}: the action to each connected member.
ApiHandler broadcast, schedules, addSchedule, schedule, removeSchedule, terminalSchedule;
// GET reports/shown?from=&to=[&group=][&format=json|csv|xlsx], read on a job's worker.
ApiHandler shown;

} // namespace GroupsApi
