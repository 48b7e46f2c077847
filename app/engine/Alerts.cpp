/*
 * Alerts are delivered on this object's own thread, whatever thread raises them: raise() queues a
 * call to raiseHere(), which builds the alert's JSON, publishes it as a console event, writes one
 * memo line, and then posts the same JSON to the webhook. post() retries a failed delivery with a
 * doubling wait until kAttempts is reached. m_pending counts deliveries from their first post
 * until they succeed or are given up, and it caps how many can be outstanding at once.
 */
#include "engine/Alerts.h"

#include "core/EventLog.h"
#include "engine/ConsoleEvents.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

Alerts::Alerts(ConsoleEvents &events, MemoSink memo, QObject *parent)
    : QObject(parent), m_events(events), m_memo(std::move(memo)), m_network(new QNetworkAccessManager(this))
{
}

Alerts::~Alerts() = default;

void Alerts::raise(const QString &kind, const QString &text, const QString &terminal, bool cleared)
{
    // The queued call lets any thread raise an alert, while m_pending and m_network are only
    // touched on this object's thread.
    QMetaObject::invokeMethod(
        this, [this, kind, text, terminal, cleared] { raiseHere(kind, text, terminal, cleared); }, Qt::QueuedConnection);
}

void Alerts::raiseHere(const QString &kind, const QString &text, const QString &terminal, bool cleared)
{
    QJsonObject alert{{QStringLiteral("kind"), kind},
                      {QStringLiteral("text"), text},
                      {QStringLiteral("at"), ConsoleEvents::nowMs()},
                      {QStringLiteral("cleared"), cleared}};
    if (!terminal.isEmpty())
        alert.insert(QStringLiteral("terminal"), terminal);
    m_events.publish("alert", alert);
    if (m_memo)
        m_memo(EventLog::statusLine(EventLog::timestamp(QDateTime::currentDateTime()),
                                    (cleared ? QStringLiteral("Alert cleared: ") : QStringLiteral("Alert: ")) + text));
    const QString scheme = m_webhook.scheme();
    // An empty webhook has an empty scheme, so nothing is posted; neither is anything for a URL
    // with another scheme.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return;
    // The cap counts deliveries still waiting for a retry as well as those under way; an alert
    // past it still reaches the console and the memo.
    if (m_pending >= kMaxPending)
        return;
    ++m_pending;
    // What the console shows, nothing more: no token, no password, no setting.
    post(QJsonDocument(alert).toJson(QJsonDocument::Compact), 1);
}

void Alerts::post(const QByteArray &body, int attempt)
{
    QNetworkRequest request(m_webhook);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(kPostTimeoutMs);
    // A redirect could carry the alert elsewhere than the shop said.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = m_network->post(request, body);
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, attempt] {
        reply->deleteLater();
        // The status is 0 when no HTTP answer arrived, so the memo then shows the network error
        // instead.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Redirects are not followed, so a 3xx answer counts as a failure and is retried.
        if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
            --m_pending;
            return;
        }
        if (attempt >= kAttempts) {
            --m_pending;
            if (m_memo)
                m_memo(EventLog::statusLine(EventLog::timestamp(QDateTime::currentDateTime()),
                                            QStringLiteral("Alert webhook: given up after %1 attempts (%2)")
                                                .arg(attempt)
                                                .arg(status > 0 ? QStringLiteral("HTTP %1").arg(status) : reply->errorString())));
            return;
        }
        // With the default 2000 ms the waits after attempts 1 to 4 are 2000, 4000, 8000 and 16000
        // ms; a failure of attempt 5 gives up instead.
        QTimer::singleShot(m_firstRetryMs << (attempt - 1), this, [this, body, attempt] { post(body, attempt + 1); });
    });
}
