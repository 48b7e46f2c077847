#pragma once

#include "PumpUntil.h"
// The engine as a service for the tests: a data folder with an Images folder, the real libks740 on
// a free loopback port, kvsim terminals, the headless drain and the API on a free port, and a small
// HTTP client that runs the event loop while it waits.
#include "core/Ks740Library.h"
#include "engine/Engine.h"
#include "engine/HeadlessService.h"
#include "engine/ServiceApi.h"

#include "Simulator.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <vector>

struct HttpReply
{
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QByteArray allow;
};

QJsonObject objectOf(const HttpReply &reply);
// Appends the answer to the answers file the API document check reads (when the build names one).
void recordAnswer(const QByteArray &method, const QString &path, const HttpReply &reply);

// True once `answer` holds a whole response: its headers and the body its Content-Length announces.
bool isWholeResponse(const QByteArray &answer);
// How many responses `bytes` holds the start of.
int answersIn(const QByteArray &bytes);

// A raw client that keeps its socket: what it has read so far, and whether the server has closed.
struct RawClient
{
    explicit RawClient(quint16 port, const QHostAddress &from = QHostAddress::LocalHost);
    QTcpSocket socket;
    QByteArray answer;
    bool isClosed = false;
};

class ServiceFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the engine and the API; the Images folder holds "logo.jpg" (640 x 240) and "notes.txt".
    void startService();
    // Products from the text table already written in the data folder, answered without the advert
    // and settle waits a shopper would see.
    void answerFromTextTable();
    // `count` terminals of `model` on the engine's port, identified.
    kvsim::Simulator &startTerminals(int count, int model);

    // token: the right one unless given.
    HttpReply request(const QByteArray &method, const QString &path, const QByteArray &body = {},
                      const QByteArray *token = nullptr);
    HttpReply get(const QString &path) { return request("GET", path); }

    // The job of a 202 answer; a failure naming the request otherwise.
    qint64 accepted(const QByteArray &method, const QString &path, const QByteArray &body = {});
    qint64 jobOf(const HttpReply &reply);
    // The job's state once it has ended: done, failed or cancelled.
    QJsonObject finished(qint64 job, int timeoutMs = 20000);
    QJsonObject finished(const HttpReply &accepted) { return finished(jobOf(accepted)); }
    // The packets terminal `number` (0: any) of `terminals` received after event `from`, the commands in
    // `skipped` (keep-alives, refreshes) left out.
    static std::vector<kvsim::PacketEvent> commandsSince(kvsim::Simulator &terminals, std::size_t from,
                                                         const std::set<std::uint16_t> &skipped, int number = 0);

    // Runs the event loop until the predicate holds.
    template <typename Predicate>
    bool pumpUntil(Predicate predicate, int timeoutMs = 5000);

    QTemporaryDir m_dir;
    std::uint16_t m_port = 0;
    Ks740Library m_ks740;
    std::unique_ptr<Engine> m_engine;
    std::FILE *m_memoSink = nullptr;
    std::unique_ptr<HeadlessService> m_headless;
    std::unique_ptr<ServiceApi> m_api;
    QByteArray m_token;
    std::vector<std::unique_ptr<kvsim::Simulator>> m_terminals;
    // Called with the API before it starts listening (TLS, say).
    std::function<void(ServiceApi &api)> m_beforeApiStart;
};

using testsupport::pumpUntil;
inline bool pumpEventsUntil(const std::function<bool()> &predicate, int timeoutMs)
{
    return testsupport::pumpUntil(predicate, timeoutMs);
}

template <typename Predicate>
bool ServiceFixture::pumpUntil(Predicate predicate, int timeoutMs)
{
    return pumpEventsUntil(predicate, timeoutMs);
}
