/*
 * Adapts the console's session and image routers to the API's handler shape. Each handler passes
 * the segments after the prefix to its router and turns the optional answer into a reply, with 404
 * when the router matched nothing. An answer that waits on a job keeps waiting through the
 * conversion, because its completion callback is wrapped so that the later answer is converted as
 * well.
 */
#include "engine/ServiceApiConsole.h"

#include "engine/Engine.h"
#include "engine/ServiceApiImages.h"
#include "engine/ServiceApiSession.h"

// Moves the answer's parts into the reply and leaves the two empty-brace fields at their defaults.
// A set whenDone is moved into a new callback that feeds its result through this same function, so
// the reply given once the job ends has the same shape.
ApiReply toApiReply(ConsoleAnswer answer)
{
    ApiReply reply{answer.status, std::move(answer.body), std::move(answer.contentType), {}, answer.waitsForJob, {},
                   std::move(answer.headers)};
    if (answer.whenDone)
        reply.whenDone = [whenDone = std::move(answer.whenDone)](const JobSnapshot &job) {
            return toApiReply(whenDone(job));
        };
    return reply;
}

namespace ConsoleApi {
namespace {
// The segments after /api/v1/, as the console's handlers read them.
QStringList afterPrefix(const ApiRequest &request) { return request.segments().mid(2); }

ApiReply orNotFound(std::optional<ConsoleAnswer> answer)
{
    return answer ? toApiReply(std::move(*answer))
                  : ApiReply::error(HttpStatus::NotFound, QStringLiteral("no such resource"));
}
} // namespace

ApiReply session(ApiContext &context, const ApiRequest &request)
{
    // The context's sessions, token and TLS flag are pointers that are dereferenced here, so they
    // must be set whenever this route can be reached.
    return orNotFound(ServiceApiSession::route({context.engine, *context.sessions, *context.token, *context.isTls},
                                               request.http(), afterPrefix(request)));
}

ApiReply images(ApiContext &context, const ApiRequest &request)
{
    return orNotFound(ServiceApiImages::route(context.engine.dataDir(), request.http(), afterPrefix(request)));
}

ApiReply eventsElsewhere(ApiContext &, const ApiRequest &)
{
    return ApiReply::error(HttpStatus::Conflict, QStringLiteral("events: open the stream on a connection of its own"));
}

} // namespace ConsoleApi
