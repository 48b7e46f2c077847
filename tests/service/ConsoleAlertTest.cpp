// Alerts: shown on the stream, logged once, and posted to the shop's webhook (a local listener here).
#include "ConsoleFixture.h"

#include "engine/Alerts.h"
#include "engine/ConsoleHub.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTcpServer>

namespace {

// A webhook that answers its requests with the given statuses in turn (the last one from then on).
class Webhook
{
public:
    // Each connection collects its bytes in a heap buffer until a complete request has arrived,
    // then gets an answer and is closed.
    explicit Webhook(std::vector<int> statuses) : m_statuses(std::move(statuses))
    {
        // Port 0 lets the system choose a free port; url() reads it back through serverPort().
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                auto *received = new QByteArray;
                // The buffer lives exactly as long as its connection: it is deleted, and the
                // socket scheduled for deletion, when the peer disconnects.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, received] {
                    delete received;
                    socket->deleteLater();
                });
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
                    *received += socket->readAll();
                    // The request line is swapped for a fake status line so that parseAnswer,
                    // which reads answers, can split the headers and body: "POST /hook
                    // HTTP/1.1\r\n..." becomes "HTTP/1.1 0 request\r\n...".
                    const RawAnswer request = parseAnswer("HTTP/1.1 0 request\r\n" + received->mid(received->indexOf('\n') + 1));
                    // Returns to wait for more bytes until the head is complete and the body has
                    // reached Content-Length. A missing header reads as empty, which toLongLong
                    // turns into 0.
                    if (received->indexOf("\r\n\r\n") < 0
                        || request.body.size() < request.header("content-length").toLongLong())
                        return;
                    requests.push_back(request);
                    firstLines.push_back(received->left(received->indexOf('\r')));
                    // The request count, capped at the list's length, picks the status. With {500,
                    // 503, 200} the first request gets 500, the second 503, and the third and
                    // every later one 200. m_statuses must hold at least one entry.
                    const int status = m_statuses[std::min(requests.size(), m_statuses.size()) - 1];
                    // Connection: close, followed by the disconnect, means every post arrives on a
                    // fresh connection.
                    socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/hook").arg(m_server.serverPort())); }

    // requests and firstLines grow in step, one entry per complete request, and the tests read
    // them directly.
    std::vector<RawAnswer> requests;
    std::vector<QByteArray> firstLines;

private:
    QTcpServer m_server;
    std::vector<int> m_statuses;
};

class ConsoleAlerts : public ConsoleFixture
{
protected:
    // Appends an [API] section to BD.ini in the fixture's directory; both tests call it before
    // startService.
    void writeApiSettings(const QUrl &webhook, int goneSeconds)
    {
        QFile ini(QDir(m_dir.path()).filePath(QStringLiteral("BD.ini")));
        ASSERT_TRUE(ini.open(QIODevice::Append));
        ini.write("[API]\r\nAlertWebhook=" + webhook.toEncoded() + "\r\nAlertTerminalGoneSeconds="
                  + QByteArray::number(goneSeconds) + "\r\n");
    }
};

TEST_F(ConsoleAlerts, ATerminalGoneTooLongIsShownLoggedAndPostedUntilTheWebhookTakesIt)
{
    // Two refusals and then acceptance: the alert must be posted three times before pendingPosts
    // drops to zero.
    Webhook webhook({500, 503, 200});
    writeApiSettings(webhook.url(), 1);
    startService();
    // A short first retry delay keeps the two retries quick.
    m_engine->console().alerts().setFirstRetryMs(20);
    const SignedIn session = signIn(m_token);
    std::unique_ptr<RawClient> stream = subscribe(session.cookie);
    kvsim::Simulator &terminals = startTerminals(1, 740);
    const int id = m_engine->terminalList().rows().at(0).id;
    ASSERT_TRUE(terminals.disconnect(1));

    const auto alert = [](bool cleared) {
        return [cleared](const StreamEvent &event) {
            return event.type == "alert" && event.data.value(QStringLiteral("cleared")).toBool() == cleared;
        };
    };
    // Refreshing the list inside the predicate lets the engine notice that the terminal has been
    // gone past the one-second limit while the wait runs.
    const std::optional<StreamEvent> gone = waitEvent(*stream, [&](const StreamEvent &event) {
        m_engine->refreshTerminalList();
        return alert(false)(event);
    });
    ASSERT_TRUE(gone);
    const QString terminal = QStringLiteral("ks740/%1").arg(id);
    EXPECT_EQ(gone->data.value(QStringLiteral("kind")).toString(), QStringLiteral("terminal-gone"));
    EXPECT_EQ(gone->data.value(QStringLiteral("terminal")).toString(), terminal);

    ASSERT_TRUE(pumpUntil([&] { return webhook.requests.size() == 3; })) << "two refusals, then taken";
    for (std::size_t i = 0; i < webhook.requests.size(); ++i) {
        EXPECT_EQ(webhook.firstLines[i], "POST /hook HTTP/1.1");
        EXPECT_TRUE(webhook.requests[i].header("content-type").startsWith("application/json"));
        const QJsonObject posted = webhook.requests[i].json();
        // Each post carries exactly the alert object that the stream showed.
        EXPECT_EQ(posted, gone->data) << "the alert as the console shows it";
        EXPECT_FALSE(webhook.requests[i].body.contains(m_token)) << "no secret in the body";
        EXPECT_TRUE(webhook.requests[i].header("authorization").isEmpty());
    }
    ASSERT_TRUE(pumpUntil([&] { return m_engine->console().alerts().pendingPosts() == 0; }));
    // After the posts have settled, one more refresh must not raise the alert again.
    m_engine->refreshTerminalList();
    EXPECT_EQ(webhook.requests.size(), 3u) << "reported once per leave";
    ASSERT_TRUE(pumpUntil([&] { return memo().join('\n').contains(QStringLiteral("Alert: Terminal")); }));
    // The memo log holds the alert line once, even though it was posted three times.
    EXPECT_EQ(memo().join('\n').count(QStringLiteral("Alert: Terminal")), 1);

    // The reconnect raises a cleared alert, which is posted as a fourth request.
    ASSERT_TRUE(terminals.reconnect(1));
    const std::optional<StreamEvent> back = waitEvent(*stream, [&](const StreamEvent &event) {
        m_engine->refreshTerminalList();
        return alert(true)(event);
    });
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data.value(QStringLiteral("terminal")).toString(), terminal);
    EXPECT_TRUE(pumpUntil([&] { return webhook.requests.size() == 4; }));
}

TEST_F(ConsoleAlerts, AWebhookThatNeverTakesTheAlertIsGivenUpAfterItsAttempts)
{
    Webhook webhook({500});
    // With a 300-second limit no terminal alert can fire, so the only alert posted is the one
    // logRowsLost raises.
    writeApiSettings(webhook.url(), 300);
    startService();
    m_engine->console().alerts().setFirstRetryMs(10);
    m_engine->console().logRowsLost(QStringLiteral("3 log row(s) lost: the server went away"));
    // Retries stop at kAttempts; the webhook must see exactly that many requests and nothing may
    // stay pending.
    ASSERT_TRUE(pumpUntil([&] {
        return webhook.requests.size() == static_cast<std::size_t>(Alerts::kAttempts)
               && m_engine->console().alerts().pendingPosts() == 0;
    }));
    EXPECT_EQ(webhook.requests.front().json().value(QStringLiteral("kind")).toString(), QStringLiteral("log-rows-lost"));
    ASSERT_TRUE(pumpUntil([&] { return memo().join('\n').contains(QStringLiteral("Alert webhook: given up")); }));
    // Checked again after the give-up memo to show that no further post follows it.
    EXPECT_EQ(webhook.requests.size(), static_cast<std::size_t>(Alerts::kAttempts));
}

} // namespace
