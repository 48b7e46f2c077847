/*
 * Configures the API listener for TLS from a PEM certificate chain and an unencrypted PEM private
 * key. Each failing step writes its reason to `error` and returns false before the listener or
 * `m_isTls` is touched.
 */
#include "engine/ServiceApi.h"

#include "engine/ApiConnectionGuard.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

bool ServiceApi::useTls(const QString &certificateFile, const QString &keyFile, QString *error)
{
    if (!QSslSocket::supportsSsl()) {
        *error = QStringLiteral("TLS is not available: no TLS library could be loaded");
        return false;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certificateFile, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("--api-cert %1: no PEM certificate could be read").arg(certificateFile);
        return false;
    }
    QFile keyIn(keyFile);
    if (!keyIn.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("--api-key %1: %2").arg(keyFile, keyIn.errorString());
        return false;
    }
    // Reads at most 1 MiB of the key file; anything past that is ignored.
    const QByteArray pem = keyIn.read(1024 * 1024);
    QSslKey key;
    // Each algorithm is tried in turn and the first non-null key wins. No passphrase is given, so
    // an encrypted key yields a null key for every algorithm.
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            break;
    }
    if (key.isNull()) {
        *error = QStringLiteral("--api-key %1: no unencrypted PEM private key could be read").arg(keyFile);
        return false;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    // Protocols older than TLS 1.2 are refused at the handshake.
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // browsers bring no client certificate
    m_listener->setTls(configuration);
    m_isTls = true;
    return true;
}
