#pragma once

// What the console's tests read of raw HTTP answers and of the event stream.
#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <utility>
#include <vector>

struct RawAnswer
{
    int status = 0;
    QMap<QByteArray, QByteArray> headers; // names in lower case; repeated ones joined by "\n"
    QByteArray body;
    QByteArray header(const char *name) const { return headers.value(QByteArray(name)); }
    QJsonObject json() const;
};

// One answer parsed from its raw bytes (head and whole body).
RawAnswer parseAnswer(const QByteArray &bytes);

struct StreamEvent
{
    qint64 id = 0;
    QByteArray type;
    QJsonObject data;
};

// The whole events a stream's bytes hold so far (past the answer's head), in order.
std::vector<StreamEvent> streamEvents(const QByteArray &bytes);

using HeaderList = std::vector<std::pair<QByteArray, QByteArray>>;
// The request's bytes, with Connection: close unless kept.
QByteArray requestBytes(const QByteArray &method, const QString &path, const HeaderList &headers,
                        const QByteArray &body, bool keepsConnection = false);
