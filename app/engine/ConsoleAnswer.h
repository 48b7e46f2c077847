#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <functional>
#include <utility>
#include <vector>

struct JobSnapshot;

// One answer of the console's routes (files, sessions, events, images): status, body, type and the
// headers of its own, or a job it waits for.
struct ConsoleAnswer
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    // Not 0: the answer waits for this job, and once it has finished `whenDone` gives it.
    qint64 waitsForJob = 0;
    std::function<ConsoleAnswer(const JobSnapshot &job)> whenDone{};

    static ConsoleAnswer json(int status, const QJsonObject &object);
    static ConsoleAnswer error(int status, const QString &text);
};
