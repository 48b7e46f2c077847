/*
 * Builds the one table that maps each HTTP method and API path to its handler, and marks with Job
 * (MayStartJob) the routes whose handler may hand work to the job runner. The table is a
 * function-local static, so it is built on the first call and every later call returns the same
 * vector by reference. Paths hold placeholders in braces such as {library}, {id}, {name} and
 * {kind}. Several entries share one handler, which then tells the cases apart by method or by last
 * path segment. For example, ConsoleApi::session serves four entries and SettingsApi::maintenance
 * serves restart, update and check.
 */
#include "engine/ApiRoutes.h"

#include "engine/ServiceApiAdverts.h"
#include "engine/ServiceApiComposer.h"
#include "engine/ServiceApiConsole.h"
#include "engine/ServiceApiCore.h"
#include "engine/ServiceApiDatabases.h"
#include "engine/ServiceApiFonts.h"
#include "engine/ServiceApiGroups.h"
#include "engine/ServiceApiMedia.h"
#include "engine/ServiceApiReports.h"
#include "engine/ServiceApiSettings.h"

// The reference stays valid for the whole run because it names a static. C++ initialises a
// function-local static once, even when the first calls race on several threads.
const std::vector<ApiRoute> &apiRoutes()
{
    using M = QHttpServerRequest::Method;
    // Entries that give no fourth member leave the queue field at ApiRoute's own default. Only
    // entries that name Job are marked as routes whose handler may start a job.
    constexpr ApiRoute::Queue Job = ApiRoute::Queue::MayStartJob;
    // Both the literal /api/v1/reports/shown and the /api/v1/reports/{report} pattern fit the path
    // reports/shown. The literal entry is listed first and goes to a different handler,
    // GroupsApi::shown.
    static const std::vector<ApiRoute> routes = {
        {M::Get, "/metrics", CoreApi::metrics},
        {M::Get, "/api/v1/openapi.json", CoreApi::openApi},
        {M::Get, "/api/v1/version", CoreApi::version},
        {M::Get, "/api/v1/terminals", CoreApi::terminals},
        {M::Get, "/api/v1/log", CoreApi::log},
        {M::Get, "/api/v1/jobs/{id}", CoreApi::job},
        {M::Delete, "/api/v1/jobs/{id}", CoreApi::cancelJob},
        {M::Get, "/api/v1/jobs/{id}/file", ReportsApi::file},

        {M::Post, "/api/v1/session", ConsoleApi::session},
        {M::Get, "/api/v1/session", ConsoleApi::session},
        {M::Delete, "/api/v1/session", ConsoleApi::session},
        {M::Put, "/api/v1/operator-password", ConsoleApi::session},
        {M::Get, "/api/v1/events", ConsoleApi::eventsElsewhere},
        {M::Get, "/api/v1/images", ConsoleApi::images},
        {M::Put, "/api/v1/images/{name}", ConsoleApi::images},

        {M::Get, "/api/v1/terminals/{library}/{id}/screen.png", CoreApi::screenPng},
        {M::Post, "/api/v1/terminals/{library}/{id}/screen", CoreApi::sendScreenImage, Job},
        {M::Post, "/api/v1/terminals/{library}/{id}/message", ComposerApi::toTerminal, Job},
        {M::Post, "/api/v1/terminals/{library}/{id}/image", ComposerApi::toTerminal, Job},
        {M::Post, "/api/v1/terminals/{library}/{id}/composition", ComposerApi::toTerminal, Job},
        {M::Post, "/api/v1/broadcast/message", ComposerApi::toAll, Job},
        {M::Post, "/api/v1/broadcast/image", ComposerApi::toAll, Job},
        {M::Post, "/api/v1/broadcast/composition", ComposerApi::toAll, Job},

        {M::Post, "/api/v1/terminals/{library}/{id}/adverts", AdvertApi::sendAdverts, Job},
        {M::Post, "/api/v1/terminals/{library}/{id}/adverts/stop", AdvertApi::command, Job},
        {M::Post, "/api/v1/terminals/{library}/{id}/adverts/start", AdvertApi::command, Job},
        {M::Post, "/api/v1/terminals/{library}/{id}/adverts/delete", AdvertApi::command, Job},
        {M::Post, "/api/v1/terminals/{library}/{id}/preimages", AdvertApi::sendPreImages, Job},
        {M::Post, "/api/v1/terminals/{library}/{id}/preimages/receive", AdvertApi::receivePreImages, Job},

        {M::Get, "/api/v1/terminals/{library}/{id}/media", MediaApi::list, Job},
        {M::Post, "/api/v1/terminals/{library}/{id}/media/clean", MediaApi::clean, Job},
        {M::Post, "/api/v1/terminals/{library}/{id}/media/play", MediaApi::play, Job},
        {M::Delete, "/api/v1/terminals/{library}/{id}/media/{name}", MediaApi::remove, Job},
        {M::Get, "/api/v1/terminals/{library}/{id}/playlists/{kind}", MediaApi::readPlaylist, Job},
        {M::Put, "/api/v1/terminals/{library}/{id}/playlists/{kind}", MediaApi::writePlaylist, Job},
        {M::Get, "/api/v1/fonts", FontApi::list},
        {M::Post, "/api/v1/terminals/{library}/{id}/fonts", FontApi::send, Job},

        {M::Get, "/api/v1/terminals/{library}/{id}/network", SettingsApi::receiveNetwork, Job},
        {M::Put, "/api/v1/terminals/{library}/{id}/network", SettingsApi::sendNetwork, Job},
        {M::Get, "/api/v1/terminals/{library}/{id}/options", SettingsApi::receiveOptions, Job},
        {M::Put, "/api/v1/terminals/{library}/{id}/options", SettingsApi::setOptions, Job},
        {M::Post, "/api/v1/terminals/{library}/{id}/restart", SettingsApi::maintenance, Job},
        {M::Post, "/api/v1/terminals/{library}/{id}/update", SettingsApi::maintenance, Job},
        {M::Post, "/api/v1/terminals/{library}/{id}/check", SettingsApi::maintenance, Job},

        {M::Get, "/api/v1/groups", GroupsApi::list},
        {M::Get, "/api/v1/groups/{name}", GroupsApi::get},
        {M::Put, "/api/v1/groups/{name}", GroupsApi::put},
        {M::Delete, "/api/v1/groups/{name}", GroupsApi::remove},
        {M::Post, "/api/v1/groups/{name}/message", GroupsApi::broadcast, Job},
        {M::Post, "/api/v1/groups/{name}/image", GroupsApi::broadcast, Job},
        {M::Post, "/api/v1/groups/{name}/composition", GroupsApi::broadcast, Job},
        {M::Get, "/api/v1/schedules", GroupsApi::schedules},
        {M::Post, "/api/v1/schedules", GroupsApi::addSchedule},
        {M::Get, "/api/v1/schedules/{id}", GroupsApi::schedule},
        {M::Delete, "/api/v1/schedules/{id}", GroupsApi::removeSchedule},
        {M::Get, "/api/v1/terminals/{library}/{id}/schedule", GroupsApi::terminalSchedule},

        {M::Get, "/api/v1/reports/shown", GroupsApi::shown, Job},
        {M::Get, "/api/v1/reports/{report}", ReportsApi::report, Job},
        {M::Post, "/api/v1/reports/clear", ReportsApi::clear, Job},

        {M::Get, "/api/v1/settings/databases", DatabasesApi::get},
        {M::Put, "/api/v1/settings/databases", DatabasesApi::put, Job},
        {M::Post, "/api/v1/settings/databases/test", DatabasesApi::test, Job},
        {M::Post, "/api/v1/select-builder/preview", DatabasesApi::preview, Job},
        {M::Post, "/api/v1/select-builder/confirm", DatabasesApi::confirm, Job},
    };
    // Callers get the same table on every call, so each may keep the reference.
    return routes;
}
