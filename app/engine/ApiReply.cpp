/*
 * Builds the API's answers: each error goes through json as a compact {"error": text} object with
 * a status, and badField, unknownField, noTerminal and methodNotAllowed add their wording on top
 * of error. The two `of` overloads map an action's refusal kind to its status. afterJob makes an
 * answer with no body that only names a job and the function that makes the real answer once the
 * job has ended.
 */
#include "engine/ApiReply.h"

namespace {
// A refused key of 200 characters is repeated as its first 64, so the error stays short however
// long the name sent.
constexpr int kEchoed = 64; // how much of a refused name an error repeats
}

ApiReply ApiReply::json(int status, const QJsonDocument &document)
{
    // The empty allow, zero job, empty whenDone and no extra headers mean the answer is complete
    // now rather than waiting for a job.
    return ApiReply{status, document.toJson(QJsonDocument::Compact), "application/json", {}, 0, {}};
}

ApiReply ApiReply::bytes(QByteArray body, QByteArray contentType)
{
    return ApiReply{HttpStatus::Ok, std::move(body), std::move(contentType), {}, 0, {}};
}

ApiReply ApiReply::error(int status, const QString &text)
{
    return json(status, QJsonObject{{QStringLiteral("error"), text}});
}

ApiReply ApiReply::badField(const QString &field, const QString &text)
{
    return error(HttpStatus::BadRequest, field + QStringLiteral(": ") + text);
}

ApiReply ApiReply::unknownField(const QString &key, const QString &where)
{
    // The prefix is joined directly: where "limits." and key "x" give "limits.x: unknown field".
    return badField(where + key.left(kEchoed), QStringLiteral("unknown field"));
}

ApiReply ApiReply::noTerminal(const QString &library, const QString &id)
{
    // Each part is cut to 16 characters, so the message stays bounded whatever the path held.
    return error(HttpStatus::NotFound, QStringLiteral("no terminal %1/%2").arg(library.left(16), id.left(16)));
}

ApiReply ApiReply::methodNotAllowed(const QByteArray &allowed)
{
    ApiReply reply = error(HttpStatus::MethodNotAllowed,
                           QStringLiteral("method not allowed; allowed: ") + QString::fromLatin1(allowed));
    // The allowed methods are kept on the reply beside the text, not only inside the message.
    reply.allow = allowed;
    return reply;
}

ApiReply ApiReply::of(const JobActions::Submission &submission)
{
    switch (submission.refusal) {
    case JobActions::Submission::Refusal::None:
        return json(HttpStatus::Accepted, QJsonObject{{QStringLiteral("job"), submission.job}});
    case JobActions::Submission::Refusal::UnknownTerminal: return error(HttpStatus::NotFound, submission.error);
    case JobActions::Submission::Refusal::BadField: break;
    }
    // BadField, and any kind the switch does not name, ends here as a 400 naming submission.field.
    return badField(submission.field, submission.error);
}

ApiReply ApiReply::of(const ReportActions::Refusal &refusal, qint64 job)
{
    using Kind = ReportActions::Refusal::Kind;
    switch (refusal.kind) {
    case Kind::None: return json(HttpStatus::Accepted, QJsonObject{{QStringLiteral("job"), job}});
    case Kind::BadField: return error(HttpStatus::BadRequest, refusal.error);
    case Kind::Conflict: return error(HttpStatus::Conflict, refusal.error);
    case Kind::Forbidden: return error(HttpStatus::Forbidden, refusal.error);
    case Kind::TooMany: return error(HttpStatus::TooManyRequests, refusal.error);
    case Kind::Failed: break;
    }
    // Failed, and any kind not listed, ends as a 500 carrying the refusal's text.
    return error(HttpStatus::ServerError, refusal.error);
}

ApiReply ApiReply::afterJob(qint64 job, std::function<ApiReply(const JobSnapshot &job)> whenDone)
{
    ApiReply reply;
    // Status stays the default 200 and the body stays empty; the answer sent is the one whenDone
    // makes from the ended job.
    reply.waitsForJob = job;
    reply.whenDone = std::move(whenDone);
    return reply;
}
