// The terminal-settings endpoints over a real socket, with the real libks740 and kvsim terminals.
#include "ServiceFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <cstdio>

namespace {

// The wireless key the second test searches for in every answer, in the log endpoint, in the
// printed memo and in the log table.
constexpr char kKey[] = "Chave-Secreta-2026";

// A complete, valid network page. Each entry in changes replaces a field, and a null value removes
// the field, which is how one case leaves out ssid. terminalIp is written with a leading zero in
// its last part.
QByteArray networkBody(const QJsonObject &changes = {})
{
    QJsonObject body{{"name", "Caixa 2"},       {"terminalIp", "10.0.0.020"},
                     {"serverIp", "10.0.0.1"},  {"mask", "255.255.255.0"},
                     {"gateway", "10.0.0.254"}, {"dhcp", false},
                     {"interface", "wifi"},     {"ssid", "loja"},
                     {"security", "wpa"},       {"key", QLatin1String(kKey)},
                     {"mode", "adhoc"},         {"channel", 11},
                     {"displayTime", 4}};
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isNull())
            body.remove(it.key());
        else
            body.insert(it.key(), it.value());
    }
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// Collects every finished job so a test can search all the answers for the key at once.
class SettingsApiFixture : public ServiceFixture
{
protected:
    // The job's final answer.
    QJsonObject finishedJob(const HttpReply &accepted)
    {
        const QJsonObject job = finished(accepted);
        m_answers += QJsonDocument(job).toJson();
        return job;
    }

    QByteArray m_answers; // every job answer seen, to look for secrets
};

// Each case must be refused with its status, and the error text must contain the field's name
// followed by a colon. For the 405 cases the text instead holds the methods the route allows.
TEST_F(SettingsApiFixture, RefusalsNameTheFieldAndMakeNoJob)
{
    startService();
    startTerminals(1, 740); // ks740/1 is a KV740
    const struct
    {
        const char *name;
        QByteArray method;
        const char *path;
        QByteArray body;
        int status;
        const char *inError;
    } cases[] = {
        {"a WEP 64 key of 6", "PUT", "network", networkBody({{"security", "wep64"}, {"key", "abcdef"}}), 400, "key:"},
        {"a static terminal 0.0.0.0", "PUT", "network", networkBody({{"terminalIp", "0.0.0.0"}}), 400, "terminalIp:"},
        {"a mask that is not one", "PUT", "network", networkBody({{"mask", "255.0.255.0"}}), 400, "mask:"},
        {"a gateway outside the subnet", "PUT", "network", networkBody({{"gateway", "10.0.1.1"}}), 400, "gateway:"},
        {"the server on the terminal's address", "PUT", "network", networkBody({{"serverIp", "10.0.0.20"}}), 400,
         "serverIp:"},
        {"a read-only MAC", "PUT", "network", networkBody({{"mac", "00:11:22:33:44:55"}}), 400, "mac:"},
        {"keySet is what GET answers", "PUT", "network", networkBody({{"keySet", true}}), 400, "keySet:"},
        {"ks710mgr texts on a KS740", "PUT", "network", networkBody({{"texts", QJsonArray{"a", "b", "c", "d"}}}), 400,
         "texts:"},
        {"the whole page is needed", "PUT", "network", networkBody({{"ssid", QJsonValue::Null}}), 400, "ssid:"},
        {"channel as text", "PUT", "network", networkBody({{"channel", "11"}}), 400, "channel:"},
        {"channel 0 ad hoc", "PUT", "network", networkBody({{"channel", 0}}), 400, "channel:"},
        {"an unknown encryption", "PUT", "network", networkBody({{"security", "wpa3"}}), 400, "security:"},
        {"dhcp as a number", "PUT", "network", networkBody({{"dhcp", 1}}), 400, "dhcp:"},
        {"port 0", "PUT", "network", networkBody({{"serverPort", 0}}), 400, "serverPort:"},
        {"volume on a KV740", "PUT", "options", R"({"volume":10})", 400, "volume:"},
        {"a fractional display time", "PUT", "options", R"({"displayTime":2.5})", 400, "displayTime:"},
        {"display time 65536", "PUT", "options", R"({"displayTime":65536})", 400, "displayTime:"},
        {"keyboard as a number", "PUT", "options", R"({"keyboard":1})", 400, "keyboard:"},
        {"an unknown option", "PUT", "options", R"({"colour":1})", 400, "colour:"},
        {"nothing to set", "PUT", "options", R"({})", 400, "options:"},
        {"check-live on a KS740", "POST", "check", "", 400, "library:"},
        {"a body on restart", "POST", "restart", R"({"now":true})", 400, "now:"},
        {"network by POST", "POST", "network", "{}", 405, "GET, PUT"},
        {"restart by GET", "GET", "restart", "", 405, "POST"},
    };
    for (const auto &c : cases) {
        const HttpReply reply = request(c.method, QStringLiteral("/api/v1/terminals/ks740/1/") + QLatin1String(c.path),
                                        c.body);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body.toStdString();
        EXPECT_TRUE(objectOf(reply).value("error").toString().contains(QLatin1String(c.inError)))
            << c.name << ": " << reply.body.toStdString();
    }
    // Terminal 9 does not exist under either library, so both requests answer 404 before any field
    // is checked.
    EXPECT_EQ(request("GET", QStringLiteral("/api/v1/terminals/ks740/9/network")).status, 404);
    EXPECT_EQ(request("POST", QStringLiteral("/api/v1/terminals/ks710mgr/9/restart")).status, 404);
    // If none of the refusals created a job, looking up job 1 returns an error.
    EXPECT_EQ(objectOf(get(QStringLiteral("/api/v1/jobs/1"))).value("error").toString().isEmpty(), false)
        << "no job was made";
}

TEST_F(SettingsApiFixture, NetworkAndOptionsRoundTripWithoutTheKeyEverShowing)
{
    // The demo installation, so every job also writes its log row.
    const QDir demo(QStringLiteral(VARNEL_DEMO_DIR));
    // Copies the demo configuration and database script into the data folder. The BD folder
    // already exists because SetUp made it.
    ASSERT_TRUE(QFile::copy(demo.filePath(QStringLiteral("BD.ini")), QDir(m_dir.path()).filePath("BD.ini")));
    ASSERT_TRUE(QFile::copy(demo.filePath(QStringLiteral("BD/varnel.sql")),
                            QDir(m_dir.path()).filePath(QStringLiteral("BD/varnel.sql"))));
    startService();
    // A model 760 terminal, where volume is allowed; the first test refused volume on a KV740.
    startTerminals(1, 760);
    const QJsonObject sent = finishedJob(
        request("PUT", QStringLiteral("/api/v1/terminals/ks740/1/network"), networkBody()));
    EXPECT_EQ(sent.value("state").toString(), "done") << QJsonDocument(sent).toJson().toStdString();

    const QJsonObject received = finishedJob(get(QStringLiteral("/api/v1/terminals/ks740/1/network")));
    ASSERT_EQ(received.value("state").toString(), "done");
    const QJsonObject result = received.value("result").toObject();
    EXPECT_EQ(result.value("terminalIp").toString(), "10.0.0.20");
    EXPECT_EQ(result.value("mode").toString(), "adhoc");
    EXPECT_EQ(result.value("channel").toInt(), 11);
    EXPECT_EQ(result.value("security").toString(), "wpa");
    EXPECT_EQ(result.value("displayTime").toInt(), 4);
    // Reading the settings back reports only keySet, never the key itself.
    EXPECT_TRUE(result.value("keySet").toBool());

    const QJsonObject set = finishedJob(
        request("PUT", QStringLiteral("/api/v1/terminals/ks740/1/options"),
                R"({"sensor":{"enabled":true,"active":false},"audio":false,"volume":60,"brightness":20})"));
    EXPECT_EQ(set.value("state").toString(), "done") << QJsonDocument(set).toJson().toStdString();
    const QJsonObject options =
        finishedJob(get(QStringLiteral("/api/v1/terminals/ks740/1/options"))).value("result").toObject();
    EXPECT_EQ(options.value("sensor").toObject(), (QJsonObject{{"enabled", true}, {"active", false}}));
    EXPECT_FALSE(options.value("audio").toBool());
    EXPECT_EQ(options.value("volume").toInt(), 60);
    EXPECT_EQ(options.value("brightness").toInt(), 20);
    EXPECT_EQ(
        finishedJob(request("POST", QStringLiteral("/api/v1/terminals/ks740/1/restart"))).value("state").toString(),
        "done");

    // The key is in no answer, no memo line and nothing the service printed.
    EXPECT_FALSE(m_answers.contains(kKey));
    EXPECT_FALSE(get(QStringLiteral("/api/v1/log?after=0")).body.contains(kKey));
    // The service prints the memo on its own timer: wait for the job's line.
    QByteArray printed;
    // Flushes and rewinds the shared file, then reads it all again from the start on every poll,
    // clearing printed first so nothing is counted twice.
    auto readPrinted = [&] {
        std::fflush(m_memoSink);
        std::rewind(m_memoSink);
        printed.clear();
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, m_memoSink)) > 0;)
            printed.append(buffer, static_cast<qsizetype>(n));
        return printed.contains("Configuration Sent");
    };
    EXPECT_TRUE(pumpUntil(readPrinted, 5000)) << printed.toStdString();
    EXPECT_FALSE(printed.contains(kKey));

    // Each configuration job leaves its row in the log table, the key in none of them.
    QStringList rows;
    EXPECT_TRUE(pumpUntil(
        [&] {
            // The connection is added again under the same name on every poll and removed at the
            // end of the same poll.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("settings-log"));
            db.setDatabaseName(QDir(m_dir.path()).filePath(QStringLiteral("BD/varnel.db")));
            rows.clear();
            if (db.open()) {
                QSqlQuery query(QStringLiteral("SELECT IP, Function, Result, Product FROM log ORDER BY ID"), db);
                while (query.next())
                    rows << QStringList{query.value(0).toString(), query.value(1).toString(),
                                        query.value(2).toString(), query.value(3).toString()}
                                .join(u'|');
            }
            // The handle is released before removeDatabase, because Qt warns when a connection
            // that is still in use is removed.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("settings-log"));
            return rows.size() >= 2;
        },
        5000))
        << rows.join(u'\n').toStdString();
    EXPECT_EQ(rows.value(0), QStringLiteral("127.0.0.1|Configuration Sent||"));
    EXPECT_EQ(rows.value(1), QStringLiteral("127.0.0.1|Configuration Received||"));
    EXPECT_FALSE(rows.join(u'\n').contains(QLatin1String(kKey)));
}

} // namespace
