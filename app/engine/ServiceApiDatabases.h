#pragma once

#include <QByteArray>
#include <QHttpServerRequest>
#include <QJsonObject>
#include <QStringList>

class Engine;

// The database settings and the SELECT builder over the service API:
//   GET  settings/databases            both sides' keys (passwords only as "passwordSet") and the aliases
//   PUT  settings/databases            one side's Send
//   POST settings/databases/test       connect and list the tables
//   POST select-builder/preview        the first rows of a statement
//   POST select-builder/confirm        the builder's Confirm
// Passwords are write-only: no answer, job or error ever holds one.
class ServiceApiDatabases
{
public:
    struct Answer
    {
        int status = 200;
        QJsonObject body;
        QByteArray allow; // for 405
    };

    explicit ServiceApiDatabases(Engine &engine) : m_engine(engine) {}

    // The path segments after /api/v1/ name one of these resources.
    static bool handles(const QStringList &segments);
    Answer handle(QHttpServerRequest::Method method, const QStringList &segments, const QByteArray &body);

private:
    Answer get();
    Answer put(const QJsonObject &body);
    Answer test(const QJsonObject &body);
    Answer preview(const QJsonObject &body);
    Answer confirm(const QJsonObject &body);

    Engine &m_engine;
};
