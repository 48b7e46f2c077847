#pragma once

#include "engine/ApiRequest.h"

// The database settings and the SELECT builder over the API:
//   GET  settings/databases            both sides' keys (passwords only as "passwordSet") and the aliases
//   PUT  settings/databases            one side's Send
//   POST settings/databases/test       connect and list the tables
//   POST select-builder/preview        the first rows of a statement
//   POST select-builder/confirm        the builder's Confirm
// Passwords are write-only: no answer, job or error ever holds one.
namespace DatabasesApi {

ApiHandler get, put, test, preview, confirm;

} // namespace DatabasesApi
