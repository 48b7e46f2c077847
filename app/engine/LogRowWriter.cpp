#include "engine/LogRowWriter.h"

#include "queries/DataSourceRegistry.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>

namespace {
constexpr int kLogColumns = 6; // number, time, IP, kind, value, product
const QString kPurpose = QStringLiteral("log");
} // namespace

LogRowWriter::LogRowWriter(DataSourceRegistry &registry, LogSink diagnostics)
    : m_registry(registry)
    , m_diagnostics(std::move(diagnostics))
{
    m_thread = QThread::create([this] { run(); });
    m_thread->setObjectName(QStringLiteral("varnel-log"));
    m_thread->start();
}

LogRowWriter::~LogRowWriter()
{
    stop();
}

void LogRowWriter::write(const Settings &settings, LogRow row)
{
    if (!settings.ckHabLog)
        return;
    Job job{settings.Alias, settings.User, settings.Password, settings.TbLog, std::move(row)};
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_queue.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void LogRowWriter::flush()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

void LogRowWriter::stop()
{
    if (!m_thread)
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

void LogRowWriter::run()
{
    for (;;) {
        std::deque<Job> taken;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                break;
            taken.swap(m_queue);
            m_busy = true;
        }
        // Consecutive rows for the same table and login share a transaction.
        std::vector<Job> batch;
        auto sameTarget = [](const Job &a, const Job &b) {
            return a.alias == b.alias && a.user == b.user && a.password == b.password && a.table == b.table;
        };
        for (Job &job : taken) {
            if (!batch.empty() && !sameTarget(batch.front(), job)) {
                writeBatch(batch);
                batch.clear();
            }
            batch.push_back(std::move(job));
        }
        if (!batch.empty())
            writeBatch(batch);
        {
            const std::lock_guard lock(m_mutex);
            m_busy = false;
        }
        m_idle.notify_all();
    }
    m_registry.closeThreadConnections();
    m_idle.notify_all();
}

bool LogRowWriter::writeBatch(const std::vector<Job> &jobs)
{
    const Job &first = jobs.front();
    if (first.alias.isEmpty() || first.table.isEmpty()) {
        report(QStringLiteral("Log row not written: no general database alias or log table is configured"));
        return false;
    }
    QString error;
    QSqlDatabase db = m_registry.open(first.alias, first.user, first.password, kPurpose, &error);
    if (!db.isOpen()) {
        report(QStringLiteral("Log row not written: %1").arg(error));
        return false;
    }

    const QSqlRecord columns = db.record(first.table);
    if (columns.count() < kLogColumns) {
        report(QStringLiteral("Log row not written: table \"%1\" on data source \"%2\" has %3 columns, %4 needed")
                   .arg(first.table, first.alias)
                   .arg(columns.count())
                   .arg(kLogColumns));
        return false;
    }
    QSqlDriver *driver = db.driver();
    const QString table = driver->escapeIdentifier(first.table, QSqlDriver::TableName);
    QStringList names;
    for (int i = 0; i < kLogColumns; ++i)
        names << driver->escapeIdentifier(columns.fieldName(i), QSqlDriver::FieldName);

    const bool inTransaction = db.transaction();
    QSqlQuery query(db);
    auto fail = [&](const QString &step) {
        report(QStringLiteral("Log row not written to table \"%1\" on data source \"%2\": %3 failed: %4")
                   .arg(first.table, first.alias, step, query.lastError().text()));
        if (inTransaction)
            db.rollback();
        m_registry.checkAfterFailure(db);
        return false;
    };

    // The highest number, not the physical last row: a row whose number is
    // empty must not restart the count and repeat numbers.
    if (!query.exec(QStringLiteral("SELECT MAX(%1) FROM %2").arg(names[0], table)))
        return fail(QStringLiteral("reading the last row number"));
    qint64 number = 0;
    if (query.next() && !query.value(0).isNull())
        number = query.value(0).toLongLong() + 1;
    query.finish();

    if (!query.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (?, ?, ?, ?, ?, ?)").arg(table, names.join(u','))))
        return fail(QStringLiteral("preparing the insert"));
    for (const Job &job : jobs) {
        query.bindValue(0, number);
        query.bindValue(1, job.row.time);
        query.bindValue(2, job.row.ip);
        query.bindValue(3, job.row.kind);
        query.bindValue(4, job.row.value);
        query.bindValue(5, job.row.product);
        if (!query.exec())
            return fail(QStringLiteral("inserting row %1").arg(number));
        ++number;
    }
    if (inTransaction && !db.commit()) {
        report(QStringLiteral("Log row not written to table \"%1\" on data source \"%2\": commit failed: %3")
                   .arg(first.table, first.alias, db.lastError().text()));
        db.rollback();
        return false;
    }
    m_lastProblem.clear();
    return true;
}

void LogRowWriter::report(const QString &line)
{
    // A missing table would otherwise repeat the same line for every event.
    if (line == m_lastProblem)
        return;
    m_lastProblem = line;
    if (m_diagnostics)
        m_diagnostics(line);
}
