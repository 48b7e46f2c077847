#pragma once

#include "engine/ApiRequest.h"

// The advert and pre-image routes of the API, under terminals/{library}/{id}/: POST adverts,
// adverts/{stop|start|delete}, preimages, preimages/receive. An empty body counts as {}.
namespace AdvertApi {

ApiReply sendAdverts(ApiContext &context, const ApiRequest &request);
// The command is the path's last segment.
ApiReply command(ApiContext &context, const ApiRequest &request);
ApiReply sendPreImages(ApiContext &context, const ApiRequest &request);
ApiReply receivePreImages(ApiContext &context, const ApiRequest &request);

} // namespace AdvertApi
