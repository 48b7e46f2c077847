#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class ConsoleEvents;
class QNetworkAccessManager;

// What a shop without a monitoring stack must hear of: a terminal gone too long, a data source gone,
// log rows lost, an advert that could not be sent. Each alert is an `alert` event for the console,
// one memo line, and a POST of its JSON to the webhook BD.ini names (a chat bot, say), tried again
// with a growing wait when the webhook does not take it.
//
// raise(): any thread. The rest: the engine's thread.
class Alerts : public QObject
{
    Q_OBJECT

public:
    static constexpr int kAttempts = 5;
    static constexpr int kFirstRetryMs = 2000;
    static constexpr int kPostTimeoutMs = 10000;
    static constexpr int kMaxPending = 100; // posts waiting or under way; past it alerts are not posted
    using MemoSink = std::function<void(const QString &line)>;

    Alerts(ConsoleEvents &events, MemoSink memo, QObject *parent = nullptr);
    ~Alerts() override;

    // Empty: no webhook. Only http and https URLs are taken.
    void setWebhook(const QUrl &url) { m_webhook = url; }
    void setFirstRetryMs(int ms) { m_firstRetryMs = ms; }
    // Posts that have not yet been taken or given up.
    int pendingPosts() const { return m_pending; }

    // kind: "terminal-gone", "source-down", "log-rows-lost", "advert-send-failed"; terminal may be empty.
    void raise(const QString &kind, const QString &text, const QString &terminal, bool cleared);

private:
    void raiseHere(const QString &kind, const QString &text, const QString &terminal, bool cleared);
    void post(const QByteArray &body, int attempt);

    ConsoleEvents &m_events;
    MemoSink m_memo;
    QNetworkAccessManager *m_network = nullptr;
    QUrl m_webhook;
    int m_firstRetryMs = kFirstRetryMs;
    int m_pending = 0;
};
