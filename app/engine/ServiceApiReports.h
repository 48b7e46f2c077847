#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class Engine;
class QHttpServerRequest;
struct JobSnapshot;

// The reports over HTTP: GET /api/v1/reports/{report} (JSON now, or a file export as a job),
// POST /api/v1/reports/clear, and GET /api/v1/jobs/{id}/file for a finished export.
//
// The engine's thread, called from ServiceApi once the token has been checked.
class ServiceApiReports
{
public:
    struct Answer
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        // Not 0: the answer waits for this job, and once it has finished `whenDone` gives it.
        qint64 waitsForJob = 0;
        std::function<Answer(const JobSnapshot &job)> whenDone;
    };

    static constexpr int kDefaultLimit = 1000;
    static constexpr int kMaxLimit = 10000;

    explicit ServiceApiReports(Engine &engine);

    // Nothing when the path (after "/api/v1/") is not one of these routes.
    std::optional<Answer> handle(const QStringList &segments, const QHttpServerRequest &request);

    // The export file a job writes, for the job's JSON; empty for other jobs.
    QString fileOf(qint64 job) const;

private:
    Answer report(const QString &name, const QHttpServerRequest &request);
    Answer clear(const QHttpServerRequest &request);
    Answer file(const QString &idText);

    Engine &m_engine;
};
