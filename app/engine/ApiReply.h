#pragma once

#include "engine/JobActions.h"
#include "engine/ReportActions.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

struct JobSnapshot;

// The status codes the API answers with.
namespace HttpStatus {
constexpr int Ok = 200, Created = 201, Accepted = 202;
constexpr int BadRequest = 400, Unauthorized = 401, Forbidden = 403, NotFound = 404, MethodNotAllowed = 405,
              Conflict = 409, PayloadTooLarge = 413, TooManyRequests = 429;
constexpr int ServerError = 500;
} // namespace HttpStatus

// One answer of the API: JSON unless told otherwise; an error is {"error": text}. An answer may
// wait for a job (a report read on a worker) and be made by `whenDone` once the job has ended.
struct ApiReply
{
    int status = HttpStatus::Ok;
    QByteArray body;
    QByteArray contentType = "application/json";
    QByteArray allow; // with a 405
    qint64 waitsForJob = 0;
    std::function<ApiReply(const JobSnapshot &job)> whenDone{};
    std::vector<std::pair<QByteArray, QByteArray>> headers{}; // beyond the ones every answer carries

    static ApiReply json(int status, const QJsonDocument &document);
    static ApiReply json(int status, const QJsonObject &object) { return json(status, QJsonDocument(object)); }
    static ApiReply bytes(QByteArray body, QByteArray contentType);
    static ApiReply error(int status, const QString &text);
    // 400 naming the refused field: "field: what is wrong".
    static ApiReply badField(const QString &field, const QString &text);
    static ApiReply unknownField(const QString &key, const QString &where = {});
    static ApiReply noTerminal(const QString &library, const QString &id);
    static ApiReply methodNotAllowed(const QByteArray &allowed);
    // 202 {"job"}, 404 for a terminal that is not connected, 400 naming the field.
    static ApiReply of(const JobActions::Submission &submission);
    // 202 {"job"} or the refusal's 400/403/409/429/500.
    static ApiReply of(const ReportActions::Refusal &refusal, qint64 job);
    // Waits for `job`; `whenDone` gives the answer once it has ended.
    static ApiReply afterJob(qint64 job, std::function<ApiReply(const JobSnapshot &job)> whenDone);

    QJsonObject object() const { return QJsonDocument::fromJson(body).object(); }
};
