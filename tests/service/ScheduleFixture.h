// What the schedule tests share: the service on a fake clock with kvsim terminals, and the proof
// table on the embedded SQLite file or the PostgreSQL cluster.
#pragma once

#include "Gate.h"
#include "ServiceFixture.h"

#include "engine/AdvertSchedule.h"
#include "engine/JobRunner.h"
#include "engine/ShownLog.h"
#include "engine/TerminalGroups.h"
#include "queries/DataSourceRegistry.h"
#include "queries/ProductAnswers.h"
#include "queries/TxtTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>

#include <map>
#include <string>
#include <tuple>
#include <vector>

using namespace std::chrono_literals;

namespace scheduletest {
// Command numbers as kvsim reports them in packet events; pictures() and the group broadcast test
// match events on these.
constexpr std::uint16_t kSendFile = 99;
constexpr std::uint16_t kTextCommand = 35;

// A reply whose body is not a JSON array gives an empty array.
inline QJsonArray arrayOf(const HttpReply &reply) { return QJsonDocument::fromJson(reply.body).array(); }

// An unreadable file reads as "<missing>", so a file that is absent differs from one that is
// empty.
inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// 14 December 2026 is a Monday.
inline QDateTime monday(int hour, int minute = 0)
{
    // UTC, matching the zone useClock sets, so the hour given is the hour the schedule sees.
    return QDateTime(QDate(2026, 12, 14), QTime(hour, minute), QTimeZone::utc());
}

// Each test starts the service itself through startScheduled; the pictures are already in Images
// when it starts.
class ScheduleApi : public ServiceFixture
{
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        // Six pictures, each a different colour, so every file is a distinct image; entries and
        // the stored list refer to them by name.
        for (const auto &[name, colour] :
             std::vector<std::pair<QString, Qt::GlobalColor>>{{"a.png", Qt::red},
                                                              {"b.png", Qt::blue},
                                                              {"c.png", Qt::yellow},
                                                              {"default.png", Qt::white},
                                                              {"updadv.bmp", Qt::gray},
                                                              {"loading.bmp", Qt::black}}) {
            QImage picture(64, 48, QImage::Format_RGB32);
            picture.fill(colour);
            ASSERT_TRUE(picture.save(QDir(m_dir.path()).filePath(QStringLiteral("Images/") + name)));
        }
    }

    // The service with its clock in our hands (UTC as the local zone) and the stored KV740 list.
    void startScheduled()
    {
        startService();
        // The stored KV740 list holds one line for default.png; it is what terminals get back when
        // no entry is in force.
        QFile table(QDir(m_dir.path()).filePath(QString::fromLatin1(TxtTable::kAdvert740File)));
        ASSERT_TRUE(table.open(QIODevice::WriteOnly));
        table.write("default.png|5|3|KV740|\r\n");
        table.close();
        // Both settings are set before the table is loaded, and the load must succeed.
        m_engine->settings().ckTxtAdv = true;
        m_engine->settings().ckHabAdv = true;
        ASSERT_TRUE(m_engine->loadTxtTable(m_engine->advert740Table(), TxtTable::kAdvert740File, true));
        useClock(m_engine->advertSchedule());
    }

    // The clock reads m_now at each call, so setting m_now moves time for every schedule that uses
    // this clock; the schedule must not outlive the fixture.
    void useClock(AdvertSchedule &schedule)
    {
        schedule.setTimeZone(QTimeZone::utc());
        schedule.setClock([this] { return m_now; });
    }

    // KV740 terminals with these names, identified and listed by the engine.
    kvsim::Simulator &startNamed(const std::vector<std::string> &names)
    {
        // The simulator connects to the service's port, with one terminal per name.
        kvsim::SimulatorOptions options;
        options.port = m_port;
        options.terminals = static_cast<int>(names.size());
        m_terminals.push_back(std::make_unique<kvsim::Simulator>(options));
        kvsim::Simulator &terminals = *m_terminals.back();
        for (std::size_t i = 0; i < names.size(); ++i)
            terminals.configure(static_cast<int>(i + 1), [&](kvsim::TerminalConfig &config) {
                config.name = names[i];
                // Offsets the last MAC byte by simulator count and index, keeping MACs distinct
                // across simulators while each has fewer than 16 terminals.
                config.mac[5] = static_cast<std::uint8_t>(config.mac[5] + m_terminals.size() * 16 + i);
            });
        std::string error;
        EXPECT_TRUE(terminals.start(&error)) << error;
        // Identification alone is not enough; the loop below waits until the engine's terminal
        // list shows every name.
        EXPECT_TRUE(terminals.waitAllIdentified(5s));
        EXPECT_TRUE(pumpUntil(
            [&] {
                m_engine->refreshTerminalList();
                int named = 0;
                for (const TerminalList::Row &row : m_engine->terminalList().rows())
                    named += std::find(names.begin(), names.end(), row.name.toStdString()) != names.end();
                return named == static_cast<int>(names.size());
            },
            5000));
        return terminals;
    }

    // The advert pictures each terminal of `terminals` received, by kvsim number, in order.
    static std::map<int, std::vector<std::string>> pictures(kvsim::Simulator &terminals)
    {
        std::map<int, std::vector<std::string>> seen;
        for (const kvsim::PacketEvent &event : terminals.events().events()) {
            const std::string name = event.fields.value(QStringLiteral("name")).toString().toStdString();
            if (event.dir == kvsim::Direction::In && event.command == kSendFile && name.rfind("\\Images\\", 0) == 0)
                seen[event.terminal].push_back(name.substr(8));
        }
        return seen;
    }

    // Sums jobs in every state, so the total only grows as jobs are made, and a before-and-after
    // difference counts new jobs.
    qint64 jobsSoFar() const
    {
        const JobRunner::Counts counts = m_engine->jobs().counts();
        return counts.queued + counts.running + counts.done + counts.failed + counts.cancelled;
    }

    // Moves the clock and ticks; then waits until every job has ended.
    void at(const QDateTime &time)
    {
        m_now = time;
        m_engine->advertSchedule().tick();
        idle();
    }

    // Waits up to 15 seconds until no job is queued or running; it does not check that any job
    // succeeded.
    void idle()
    {
        EXPECT_TRUE(pumpUntil(
            [&] {
                const JobRunner::Counts counts = m_engine->jobs().counts();
                return counts.queued == 0 && counts.running == 0;
            },
            15000));
    }

    HttpReply post(const QString &path, const QByteArray &body) { return request("POST", path, body); }
    HttpReply put(const QString &path, const QByteArray &body) { return request("PUT", path, body); }

    // A stored entry answers 201 with its id; on failure the id read is 0 and the EXPECT reports
    // the body.
    qint64 addEntry(const QByteArray &body)
    {
        const HttpReply reply = post(QStringLiteral("/api/v1/schedules"), body);
        EXPECT_EQ(reply.status, 201) << reply.body.constData();
        return objectOf(reply).value(QStringLiteral("id")).toInteger();
    }

    // 05:00 on the fixture's Monday, before every entry the tests add.
    QDateTime m_now = monday(5);
};

using Pictures = std::map<int, std::vector<std::string>>;

// Proof of what was shown, on the embedded SQLite file and on the PostgreSQL cluster.
class ShownProof : public ScheduleApi, public ::testing::WithParamInterface<const char *>
{
protected:
    // The service is torn down first; on PostgreSQL the per-process shown table is then dropped,
    // and the check connection is closed and removed by name.
    void TearDown() override
    {
        ScheduleApi::TearDown();
        if (m_check.isValid()) {
            if (m_isPostgres)
                QSqlQuery(m_check).exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(shownTable()));
            m_check.close();
            m_check = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("shown-check"));
        }
    }

    // The general database of the test; false when it cannot be had.
    void useGeneralDatabase()
    {
        // The test parameter chooses the backend; only "PostgreSQL" selects it.
        m_isPostgres = std::string(GetParam()) == "PostgreSQL";
        // On PostgreSQL the log table name carries the process id, so runs sharing one cluster use
        // tables of their own.
        m_logTable = m_isPostgres ? QStringLiteral("log_%1").arg(QCoreApplication::applicationPid())
                                  : QStringLiteral("log");
        // aliases.ini gets one alias section, naming the database the service will open.
        QFile aliases(QDir(m_dir.path()).filePath(QStringLiteral("aliases.ini")));
        ASSERT_TRUE(aliases.open(QIODevice::WriteOnly));
        if (m_isPostgres) {
            const QByteArray port = qgetenv("VARNEL_PG_PORT");
            // Without the cluster's port in the environment the test stops here with how to start
            // one.
            ASSERT_FALSE(port.isEmpty()) << "no PostgreSQL cluster: run through scripts/test, or "
                                            "eval \"$(scripts/pg-cluster start /tmp/pg)\" first";
            aliases.write("[ShopPg]\ndriver=QPSQL\nhost=" + qgetenv("VARNEL_PG_HOST") + "\nport=" + port
                          + "\ndatabase=" + qgetenv("VARNEL_PG_DATABASE") + "\n");
            // A separate connection named "shown-check" lets the test inspect the database beside
            // the service's own.
            m_check = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("shown-check"));
            m_check.setHostName(QString::fromLocal8Bit(qgetenv("VARNEL_PG_HOST")));
            m_check.setPort(port.toInt());
            m_check.setDatabaseName(QString::fromLocal8Bit(qgetenv("VARNEL_PG_DATABASE")));
            m_check.setUserName(QString::fromLocal8Bit(qgetenv("VARNEL_PG_USER")));
            m_check.setPassword(QString::fromLocal8Bit(qgetenv("VARNEL_PG_PASSWORD")));
        } else {
            aliases.write("[TestDB]\ndriver=QSQLITE\ndatabase=BD/test.db\n");
            m_check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("shown-check"));
            m_check.setDatabaseName(QDir(m_dir.path()).filePath(QStringLiteral("BD/test.db")));
        }
        ASSERT_TRUE(m_check.open()) << qPrintable(m_check.lastError().text());
        // Removes any shown table left from an earlier run before the service creates its own.
        QSqlQuery(m_check).exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(shownTable()));
        if (!m_isPostgres) {
            ASSERT_TRUE(QSqlQuery(m_check).exec(QStringLiteral("CREATE TABLE unrelated (x INTEGER)")));
        }
    }

    void settingsForGeneralDatabase()
    {
        // Rereads aliases.ini so the alias written above is known, then points the settings at it
        // and at the log table.
        m_engine->dataSources().reload();
        Settings &settings = m_engine->settings();
        settings.Alias = m_isPostgres ? QStringLiteral("ShopPg") : QStringLiteral("TestDB");
        settings.TbLog = m_logTable;
        if (m_isPostgres) {
            settings.User = QString::fromLocal8Bit(qgetenv("VARNEL_PG_USER"));
            settings.Password = QString::fromLocal8Bit(qgetenv("VARNEL_PG_PASSWORD"));
        }
    }

    // The shown table is named after the log table with "_shown" appended.
    QString shownTable() const { return m_logTable + QStringLiteral("_shown"); }

    // The index each terminal's last list before a report's span is looked up in.
    bool hasTerminalIndex()
    {
        // Looks the index up by name in the catalogue of either backend and accepts it only if its
        // definition mentions the terminal column.
        QSqlQuery query(m_check);
        query.prepare(m_isPostgres ? QStringLiteral("SELECT indexdef FROM pg_indexes WHERE indexname = ?")
                                   : QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?"));
        query.bindValue(0, shownTable() + QStringLiteral("_terminal_at"));
        return query.exec() && query.next()
               && query.value(0).toString().contains(QLatin1String("terminal"), Qt::CaseInsensitive);
    }

    bool m_isPostgres = false;
    QString m_logTable;
    QSqlDatabase m_check;
};
} // namespace scheduletest
