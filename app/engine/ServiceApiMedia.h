#pragma once

#include "engine/ApiRequest.h"

// The KV760-M media routes of the API, under terminals/{library}/{id}/:
//   GET media                      the stored files            result {"media":[names]}
//   DELETE media/{name}            name URL-encoded ("INT_MEM%5Cb.avi")
//   POST media/clean {"storage":"internal"|"card"}
//   POST media/play {"name"}
//   GET playlists/{adverts|sensor}                             result {"entries":[...]}
//   PUT playlists/{adverts|sensor} {"entries":[{"media","time","repeat","picture"}]}   Save, then Send
// Each answers 202 {"job"}; a refusal is 400 naming the field, and nothing is written or sent.
namespace MediaApi {

ApiHandler list, remove, clean, play, readPlaylist, writePlaylist;

} // namespace MediaApi
