#pragma once

#include "engine/ConsoleAnswer.h"

#include <QHttpServerRequest>
#include <QStringList>

#include <optional>

// Pictures uploaded into the Images folder: PUT /api/v1/images/{name} with the file's bytes as the
// body, GET /api/v1/images for the names there.
namespace ServiceApiImages {

static constexpr qint64 kMaxBytes = 8 * 1024 * 1024;
static constexpr char kPathPrefix[] = "/api/v1/images/";

// The answer when segments (after /api/v1/) name one of these routes; nothing otherwise.
std::optional<ConsoleAnswer> route(const QString &dataDir, const QHttpServerRequest &request, const QStringList &segments);

} // namespace ServiceApiImages
