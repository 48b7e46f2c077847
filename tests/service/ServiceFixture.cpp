/*
 * Builds a scratch data folder, starts the engine, the headless service and the HTTP API inside
 * the test process, and connects kvsim terminals to the engine. SetUp only prepares the folder; a
 * test then calls startService, which must come before startTerminals and request, since both use
 * m_engine and m_api. request is the HTTP client every helper goes through: jobOf, accepted and
 * finished wrap it to follow asynchronous jobs until they end. TearDown takes things down in the
 * reverse order of their dependencies. RawClient and isWholeResponse support tests that read the
 * API's raw bytes off a socket.
 */
#include "ServiceFixture.h"

#include "engine/JobActions.h"
#include "engine/ServiceMetrics.h"
#include "queries/ProductAnswers.h"
#include "queries/TxtTable.h"

#include "FreeTcpPort.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

using namespace std::chrono_literals;

void ServiceFixture::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    // BD must exist before a test copies files into BD/, because QFile::copy does not create
    // missing folders.
    QDir(m_dir.path()).mkpath(QStringLiteral("BD"));
    QDir(m_dir.path()).mkpath(QStringLiteral("Images"));
    // A solid dark-green 640 x 240 picture, so image endpoints have one real file of a known size
    // to serve.
    QImage picture(640, 240, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(picture.save(QDir(m_dir.path()).filePath(QStringLiteral("Images/logo.jpg")), "JPG"));
    // A file in Images that is not a picture, to see how image handling treats something it cannot
    // decode.
    QFile notes(QDir(m_dir.path()).filePath(QStringLiteral("Images/notes.txt")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a picture\n");
}

void ServiceFixture::startService()
{
    // The port is exported before the engine is built, and startTerminals later points the
    // simulators at the same m_port.
    m_port = testsupport::freeTcpPort();
    qputenv("KS740_PORT", QByteArray::number(m_port));
    m_engine = std::make_unique<Engine>(Engine::Options{m_dir.path(), 4}, m_ks740, nullptr);
    // One temporary file takes both of the headless service's output streams, so a test can rewind
    // it and read what the service printed. TearDown closes it only if std::tmpfile did not return
    // null.
    m_memoSink = std::tmpfile();
    m_headless = std::make_unique<HeadlessService>(*m_engine, m_memoSink, m_memoSink);
    QString error;
    ASSERT_TRUE(m_engine->start(&error)) << qPrintable(error);
    // The API is built only after the engine has started, on the engine's own job actions.
    m_api = std::make_unique<ServiceApi>(*m_engine, m_engine->jobActions());
    // The lambda keeps a raw engine pointer; this holds because TearDown resets m_api before
    // m_engine.
    m_api->setMetrics([engine = m_engine.get()] { return serviceMetricsText(*engine); });
    if (m_beforeApiStart)
        m_beforeApiStart(*m_api);
    // Port 0 lets the system pick a free port; request reads the chosen one back through
    // m_api->port().
    ASSERT_TRUE(m_api->start(QHostAddress::LocalHost, 0, &error)) << qPrintable(error);
    QString tokenError;
    // An empty token means loading failed, and tokenError says why.
    m_token = ServiceApi::loadOrCreateToken(m_dir.path(), &tokenError);
    ASSERT_FALSE(m_token.isEmpty()) << qPrintable(tokenError);
}

void ServiceFixture::answerFromTextTable()
{
    m_engine->settings().DataBaseProdType = 1;
    ASSERT_TRUE(m_engine->loadTxtTable(m_engine->productTable(), TxtTable::kProductFile, true));
    m_engine->publishSettings();
    ProductAnswers::Timings timings;
    // A 50 ms advert wait and no settle time, so product answers come back without a shopper's
    // delays.
    timings.advertWaitMs = 50;
    timings.settleMs = 0;
    m_engine->productAnswers().setTimings(timings);
}

kvsim::Simulator &ServiceFixture::startTerminals(int count, int model)
{
    kvsim::SimulatorOptions options;
    options.port = m_port;
    options.terminals = count;
    options.model = model;
    // Kept in m_terminals so the simulator lives until TearDown or a test clears the vector; the
    // returned reference is only valid for that long.
    m_terminals.push_back(std::make_unique<kvsim::Simulator>(options));
    kvsim::Simulator &terminals = *m_terminals.back();
    std::string error;
    EXPECT_TRUE(terminals.start(&error)) << error;
    // The engine's terminal list is refreshed only after every terminal has identified, so it
    // includes them all.
    EXPECT_TRUE(terminals.waitAllIdentified(5s));
    m_engine->refreshTerminalList();
    return terminals;
}

void ServiceFixture::TearDown()
{
    // Terminals go first so that no client traffic arrives during shutdown. The API and the
    // headless service were both built on *m_engine, so both are released before the engine
    // itself, and kv_finishserver runs last.
    m_terminals.clear();
    m_api.reset();
    if (m_engine)
        m_engine->stop();
    m_headless.reset();
    m_engine.reset();
    kv_finishserver();
    if (m_memoSink)
        std::fclose(m_memoSink);
}

HttpReply ServiceFixture::request(const QByteArray &method, const QString &path, const QByteArray &body,
                                  const QByteArray *token)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_api->port()).arg(path)));
    // An empty token, whether the default or one passed in, sends no Authorization header, which
    // lets tests make unauthenticated requests.
    const QByteArray &bearer = token ? *token : m_token;
    if (!bearer.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + bearer);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // sendCustomRequest accepts any verb, so tests can send methods such as PUT or POST to routes
    // that refuse them and check the 405.
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    HttpReply result;
    // Waits up to 10 s while running the event loop. On a timeout the reply is aborted and a
    // status-0 HttpReply is returned without being recorded.
    if (!pumpUntil([&] { return reply->isFinished(); }, 10000)) {
        reply->abort();
        return result;
    }
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    result.allow = reply->rawHeader("Allow");
    delete reply;
    recordAnswer(method, path, result);
    return result;
}

// Only compiled in when the build defines VARNEL_API_ANSWERS as the path of the answers file;
// otherwise the function ignores its arguments.
void recordAnswer(const QByteArray &method, const QString &path, const HttpReply &reply)
{
#ifdef VARNEL_API_ANSWERS
    // Every answer the API tests see, for the check against the API's document; one line per
    // answer, appended in one write so parallel test programs do not interleave.
    const bool isJson = reply.contentType.startsWith("application/json");
    // A JSON body is stored as an array or an object, whichever it parses as; a non-JSON body is
    // stored as null.
    QJsonObject line{{QStringLiteral("method"), QString::fromLatin1(method)},
                     {QStringLiteral("path"), QUrl(path).path(QUrl::FullyEncoded)},
                     {QStringLiteral("status"), reply.status},
                     {QStringLiteral("type"), QString::fromLatin1(reply.contentType)},
                     {QStringLiteral("body"), isJson ? QJsonDocument::fromJson(reply.body).isArray()
                                                           ? QJsonValue(QJsonDocument::fromJson(reply.body).array())
                                                           : QJsonValue(QJsonDocument::fromJson(reply.body).object())
                                                     : QJsonValue()}};
    // A body labelled JSON that does not parse keeps its first 200 bytes, so the check can show
    // what came back.
    if (isJson && QJsonDocument::fromJson(reply.body).isNull())
        line.insert(QStringLiteral("unparsed"), QString::fromUtf8(reply.body.left(200)));
    QFile file(QStringLiteral(VARNEL_API_ANSWERS));
    // Answers with status 0, meaning the request timed out or never reached the server, are not
    // written.
    if (reply.status != 0 && file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
#else
    Q_UNUSED(method);
    Q_UNUSED(path);
    Q_UNUSED(reply);
#endif
}

// Only the first response in answer is checked. For example, if the headers end at index 40 with
// "Content-Length: 5", a 49-byte answer gives 49 - 40 - 4 = 5 >= 5, so it is whole. A response
// without Content-Length is never treated as whole.
bool isWholeResponse(const QByteArray &answer)
{
    const qsizetype end = answer.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    static const QRegularExpression length(QStringLiteral("Content-Length: *([0-9]+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    const auto match = length.match(QString::fromLatin1(answer.left(end)));
    return match.hasMatch() && answer.size() - end - 4 >= match.captured(1).toLongLong();
}

// Counts occurrences of the status-line prefix "HTTP/1.1 ".
int answersIn(const QByteArray &bytes) { return static_cast<int>(bytes.count("HTTP/1.1 ")); }

RawClient::RawClient(quint16 port, const QHostAddress &from)
{
    QObject::connect(&socket, &QTcpSocket::readyRead, [this] { answer += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [this] { isClosed = true; });
    // Binding the local end first lets a test connect from a chosen loopback source address.
    // Connecting is asynchronous, so the caller must run the event loop before answer fills up.
    socket.bind(from);
    socket.connectToHost(QHostAddress::LocalHost, port);
}

QJsonObject objectOf(const HttpReply &reply) { return QJsonDocument::fromJson(reply.body).object(); }

qint64 ServiceFixture::jobOf(const HttpReply &reply)
{
    // On a non-202 answer this records a failure but still returns the "job" value, which is 0
    // when the key is missing.
    EXPECT_EQ(reply.status, 202) << reply.body.constData();
    return objectOf(reply).value(QStringLiteral("job")).toInteger();
}

qint64 ServiceFixture::accepted(const QByteArray &method, const QString &path, const QByteArray &body)
{
    const HttpReply reply = request(method, path, body);
    EXPECT_EQ(reply.status, 202) << method.constData() << " " << path.toStdString() << ": " << reply.body.constData();
    return objectOf(reply).value(QStringLiteral("job")).toInteger();
}

QJsonObject ServiceFixture::finished(qint64 job, int timeoutMs)
{
    QJsonObject state;
    // Polls GET /api/v1/jobs/{job} until the state is terminal. On a timeout it returns the last
    // state seen, and the failure message prints it.
    EXPECT_TRUE(pumpUntil(
        [&] {
            state = objectOf(get(QStringLiteral("/api/v1/jobs/%1").arg(job)));
            const QString name = state.value(QStringLiteral("state")).toString();
            return name == QLatin1String("done") || name == QLatin1String("failed")
                   || name == QLatin1String("cancelled");
        },
        timeoutMs))
        << QJsonDocument(state).toJson().constData();
    return state;
}

std::vector<kvsim::PacketEvent> ServiceFixture::commandsSince(kvsim::Simulator &terminals, std::size_t from,
                                                              const std::set<std::uint16_t> &skipped, int number)
{
    std::vector<kvsim::PacketEvent> seen;
    // Works on a snapshot of the events taken once. Direction::In keeps only packets the terminals
    // received, and number 0 accepts packets for any terminal.
    const auto events = terminals.events().events();
    for (std::size_t i = from; i < events.size(); ++i)
        if (events[i].dir == kvsim::Direction::In && (number == 0 || events[i].terminal == number)
            && !skipped.contains(events[i].command))
            seen.push_back(events[i]);
    return seen;
}
