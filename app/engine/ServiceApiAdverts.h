#pragma once

#include "engine/ApiRequest.h"

// The advert and pre-image routes of the API, under terminals/{library}/{id}/: POST adverts,
// adverts/{stop|start|delete}, preimages, preimages/receive. An empty body counts as {}.
namespace AdvertApi {

ApiHandler sendAdverts;
// The command is the path's last segment.
ApiHandler command, sendPreImages, receivePreImages;

} // namespace AdvertApi
