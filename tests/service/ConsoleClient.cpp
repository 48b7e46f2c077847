/*
 * Reads raw HTTP answers and server-sent-event streams into structs, and builds raw request bytes
 * for the console tests. parseAnswer and streamEvents both find the head's end at the first blank
 * line: parseAnswer splits the head into a status and lower-cased headers and keeps the rest as
 * the body, while streamEvents skips that head and turns each complete block of "id:", "event:"
 * and "data:" lines into one event. requestBytes builds the bytes a test writes to a socket and
 * parseAnswer reads back what comes from it.
 */
#include "ConsoleClient.h"

#include <QJsonDocument>

QJsonObject RawAnswer::json() const { return QJsonDocument::fromJson(body).object(); }

RawAnswer parseAnswer(const QByteArray &bytes)
{
    RawAnswer answer;
    // Without a blank line the default answer comes back: status 0, no headers, empty body.
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return answer;
    // Lines are split on '\n' alone, so each keeps its trailing '\r'. The header loop trims it
    // away, and a status line such as "HTTP/1.1 200 OK\r" yields "200" as its second field.
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    answer.status = lines.first().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // A line with no colon, or one that starts with a colon, holds no header name and is
        // skipped.
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        QByteArray &kept = answer.headers[name];
        // Repeated headers are joined, not replaced: two Set-Cookie lines "a=1" and "b=2" give
        // "a=1\nb=2".
        kept = kept.isEmpty() ? value : kept + '\n' + value;
    }
    // The body is every byte after the blank line; Content-Length is not used to cut it.
    answer.body = bytes.mid(end + 4);
    return answer;
}

std::vector<StreamEvent> streamEvents(const QByteArray &bytes)
{
    std::vector<StreamEvent> events;
    const qsizetype start = bytes.indexOf("\r\n\r\n");
    if (start < 0)
        return events;
    // Stream lines here end in a bare '\n'. A "retry: 2000" line matches none of the prefixes
    // below and is ignored.
    const QList<QByteArray> blocks = bytes.mid(start + 4).split('\n');
    StreamEvent event;
    bool hasData = false;
    // A block ends at an empty line; only complete blocks count.
    for (qsizetype i = 0; i + 1 < blocks.size(); ++i) {
        // The loop stops one piece short because the text after the last '\n' may be a line still
        // arriving.
        const QByteArray &line = blocks[i];
        // An empty line closes a block. A block that set only id or type, with no data, is
        // dropped.
        if (line.isEmpty()) {
            if (hasData)
                events.push_back(event);
            event = StreamEvent{};
            hasData = false;
        } else if (line.startsWith("id: ")) {
            event.id = line.mid(4).toLongLong();
        } else if (line.startsWith("event: ")) {
            event.type = line.mid(7);
        } else if (line.startsWith("data: ")) {
            // Each data line is parsed as one JSON object; a second data line in the same block
            // replaces the first.
            event.data = QJsonDocument::fromJson(line.mid(6)).object();
            hasData = true;
        }
    }
    return events;
}

QByteArray requestBytes(const QByteArray &method, const QString &path, const HeaderList &headers,
                        const QByteArray &body, bool keepsConnection)
{
    QByteArray bytes = method + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto &[name, value] : headers)
        bytes += name + ": " + value + "\r\n";
    // Content-Length is sent for any non-empty body and always for POST and PUT, so an empty POST
    // carries "Content-Length: 0".
    if (!body.isEmpty() || method == "POST" || method == "PUT")
        bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (!keepsConnection)
        bytes += "Connection: close\r\n";
    return bytes + "\r\n" + body;
}
