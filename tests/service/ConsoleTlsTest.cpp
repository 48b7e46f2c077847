// The API and the console over HTTPS, with a throw-away certificate made by openssl for the test.
#include "ConsoleFixture.h"

#include "engine/ApiConnectionGuard.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>

namespace {

// Makes a certificate and key in `SetUp`, then installs a hook that gives them to the API before
// `startService` starts it.
class ConsoleTls : public ConsoleFixture
{
protected:
    void SetUp() override
    {
        ConsoleFixture::SetUp();
        // `GTEST_SKIP` inside `SetUp` also skips the test body.
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            GTEST_SKIP() << "openssl is not installed (scripts/install-deps installs it)";
        m_certificate = m_dir.filePath(QStringLiteral("cert.pem"));
        m_key = m_dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=varnel-test"),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                       QStringLiteral("-keyout"), m_key, QStringLiteral("-out"), m_certificate});
        // Waits up to 20 s for openssl; a non-zero exit shows its stderr.
        ASSERT_TRUE(openssl.waitForFinished(20000));
        ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().constData();
        // An ASSERT inside this lambda only returns from the lambda, but it still marks the test
        // as failed.
        m_beforeApiStart = [this](ServiceApi &api) {
            QString error;
            ASSERT_TRUE(api.useTls(m_certificate, m_key, &error)) << qPrintable(error);
        };
    }

    // One request over TLS that trusts only the test's certificate; the raw answer.
    QByteArray callTls(const QByteArray &request)
    {
        QSslSocket socket;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // Only the test's certificate is a trusted root, so the handshake succeeds only against
        // this service.
        configuration.setCaCertificates(QSslCertificate::fromPath(m_certificate));
        socket.setSslConfiguration(configuration);
        QByteArray answer;
        bool isClosed = false;
        // The request goes out only once the handshake is complete.
        QObject::connect(&socket, &QSslSocket::encrypted, [&] { socket.write(request); });
        QObject::connect(&socket, &QSslSocket::readyRead, [&] { answer += socket.readAll(); });
        QObject::connect(&socket, &QSslSocket::disconnected, [&] { isClosed = true; });
        // An error also ends the wait, so a failed handshake returns at once with an empty answer.
        QObject::connect(&socket, &QSslSocket::errorOccurred, [&] { isClosed = true; });
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_api->port());
        pumpUntil([&] { return isClosed; }, 10000);
        return answer;
    }

    QString m_certificate;
    QString m_key;
};

TEST_F(ConsoleTls, TheConsoleAndTheApiAnswerOverHttpsAndTheCookieIsSecure)
{
    startService();
    // Shows that the hook turned TLS on.
    ASSERT_TRUE(m_api->isTls());
    const RawAnswer page = parseAnswer(callTls(requestBytes("GET", QStringLiteral("/"), {}, {})));
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("<title>Varnel</title>"));

    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("password"), QString::fromLatin1(m_token)}})
                                .toJson(QJsonDocument::Compact);
    const RawAnswer signedIn = parseAnswer(callTls(
        requestBytes("POST", QStringLiteral("/api/v1/session"), {{"Content-Type", "application/json"}}, body)));
    ASSERT_EQ(signedIn.status, 200) << signedIn.body.constData();
    const QByteArray setCookie = signedIn.header("set-cookie");
    // Over HTTPS the cookie gains Secure, which the plain-HTTP test checks is absent.
    EXPECT_TRUE(setCookie.contains("; Secure"));
    EXPECT_TRUE(setCookie.contains("; HttpOnly"));
    const RawAnswer terminals = parseAnswer(callTls(requestBytes(
        "GET", QStringLiteral("/api/v1/terminals"), {{"Cookie", setCookie.left(setCookie.indexOf(';'))}}, {})));
    EXPECT_EQ(terminals.status, 200);
    EXPECT_EQ(parseAnswer(callTls(requestBytes("GET", QStringLiteral("/api/v1/terminals"),
                                               {{"Authorization", "Bearer " + m_token}}, {})))
                  .status,
              200);

    // Plain HTTP to the HTTPS port gets no answer: the handshake fails and the connection ends.
    RawClient plain(m_api->port());
    // Plain bytes sent to the TLS port fail the handshake, so the service closes the connection.
    plain.socket.write(requestBytes("GET", QStringLiteral("/api/v1/version"), {{"Authorization", "Bearer " + m_token}}, {}));
    ASSERT_TRUE(pumpUntil([&] { return plain.isClosed; }));
    EXPECT_FALSE(plain.answer.contains("\"version\""));
    // The guard's count drops back to zero after the failed handshake.
    EXPECT_TRUE(pumpUntil([&] { return m_api->connectionGuard().connectionCount() == 0; }))
        << "a failed handshake frees its place";
}

TEST_F(ConsoleTls, AMissingOrUnreadableCertificateOrKeyIsRefusedWithItsReason)
{
    // A file with a PEM-like first line and no content, so it exists but cannot be read as a key.
    QFile garbage(m_dir.filePath(QStringLiteral("garbage.pem")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("-----BEGIN NOTHING-----\n");
    garbage.close();
    startService();
    // A `ServiceApi` of its own on the running engine; only `useTls` is called on it.
    ServiceApi api(*m_engine, m_engine->jobActions());
    QString error;
    // A missing certificate with a valid key from `SetUp`; the error names the certificate option.
    EXPECT_FALSE(api.useTls(m_dir.filePath(QStringLiteral("none.pem")), m_key, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("--api-cert"))) << qPrintable(error);
    // A valid certificate with an unreadable key; the error names the key option.
    EXPECT_FALSE(api.useTls(m_certificate, garbage.fileName(), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("--api-key"))) << qPrintable(error);
    // After two failures, TLS stays off.
    EXPECT_FALSE(api.isTls());
}

} // namespace
