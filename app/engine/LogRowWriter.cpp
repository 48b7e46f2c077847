#include "engine/LogRowWriter.h"

#include "core/OperationsMetrics.h"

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

LogRowWriter::LogRowWriter(DataSourceRegistry &registry, LogSink diagnostics, LogSink rowsLost)
    : m_registry(registry), m_diagnostics(std::move(diagnostics)), m_rowsLost(std::move(rowsLost))
{
    m_thread = QThread::create([this] { run(); });
    m_thread->setObjectName(QStringLiteral("varnel-log"));
    m_thread->start();
}

LogRowWriter::~LogRowWriter() { stop(); }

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
    std::deque<Job> retry; // rows whose write failed, oldest first
    for (;;) {
        std::deque<Job> taken;
        bool isStopping = false;
        {
            std::unique_lock lock(m_mutex);
            if (retry.empty())
                m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            else
                m_wake.wait_for(lock, std::chrono::milliseconds(kRetryDelayMs), [this] { return m_stopping; });
            isStopping = m_stopping;
            if (m_queue.empty() && retry.empty())
                break;
            taken.swap(m_queue);
            m_busy = true;
        }
        // Rows waiting to be written again go first: the table keeps the order of the events.
        for (Job &job : taken)
            retry.push_back(std::move(job));
        // Stopping while the server hangs: another try would only wait for the timeout again.
        if (!(isStopping && m_hasServerHung))
            writeRuns(retry);
        if (!retry.empty() && isStopping) {
            lost(QStringLiteral("%1 log row(s) lost: %2").arg(retry.size()).arg(m_failure));
            OperationsMetrics::logRowsLost(retry.size());
            retry.clear();
        }
        {
            const std::lock_guard lock(m_mutex);
            m_busy = !retry.empty();
        }
        if (retry.empty())
            m_idle.notify_all();
    }
    m_registry.closeThreadConnections();
    {
        const std::lock_guard lock(m_mutex);
        m_busy = false;
    }
    m_idle.notify_all();
}

void LogRowWriter::writeRuns(std::deque<Job> &jobs)
{
    auto sameTarget = [](const Job &a, const Job &b) {
        return a.alias == b.alias && a.user == b.user && a.password == b.password && a.table == b.table;
    };
    while (!jobs.empty()) {
        // Consecutive rows for the same table and login share a transaction.
        std::vector<Job> batch;
        while (!jobs.empty() && (batch.empty() || sameTarget(batch.front(), jobs.front()))) {
            batch.push_back(std::move(jobs.front()));
            jobs.pop_front();
        }
        Outcome outcome = writeBatch(batch);
        if (outcome == Outcome::ConnectionLost)
            outcome = writeBatch(batch); // on a new connection
        if (!batch.front().alias.isEmpty())
            OperationsMetrics::sourceAnswered(OperationsMetrics::SourceRole::Log, batch.front().alias,
                                              outcome == Outcome::Written);
        switch (outcome) {
        case Outcome::Written:
            OperationsMetrics::logRowsWritten(batch.size());
            m_lastProblem.clear();
            m_hasServerHung = false;
            break;
        case Outcome::Gone:
            lost(QStringLiteral("%1 log row(s) lost: %2").arg(batch.size()).arg(m_failure));
            OperationsMetrics::logRowsLost(batch.size());
            break;
        case Outcome::TryAgain:
        case Outcome::ConnectionLost:
            report(QStringLiteral("Log rows not written yet, trying again: %1").arg(m_failure));
            for (auto job = batch.rbegin(); job != batch.rend(); ++job)
                jobs.push_front(std::move(*job));
            return;
        }
    }
}

LogRowWriter::Outcome LogRowWriter::writeBatch(const std::vector<Job> &jobs)
{
    const Job &first = jobs.front();
    if (first.alias.isEmpty() || first.table.isEmpty()) {
        m_failure = QStringLiteral("no general database alias or log table is configured");
        return Outcome::Gone;
    }
    QString error;
    bool hasTimedOut = false;
    QSqlDatabase db = m_registry.open(first.alias, first.user, first.password, kPurpose, &error, &hasTimedOut);
    if (!db.isOpen()) {
        m_failure = error;
        m_hasServerHung = m_hasServerHung || hasTimedOut;
        return Outcome::Gone;
    }

    // A server that hangs fails the batch after the timeout; the rows are tried again.
    StatementDeadlines::Guard deadline = m_registry.deadline(db);
    const QSqlRecord columns = db.record(first.table);
    if (columns.count() < kLogColumns) {
        m_failure = QStringLiteral("table \"%1\" on data source \"%2\" has %3 columns, %4 needed")
                        .arg(first.table, first.alias)
                        .arg(columns.count())
                        .arg(kLogColumns);
        const bool hasExpired = deadline.hasExpired();
        deadline.release();
        m_hasServerHung = m_hasServerHung || hasExpired;
        if (!m_registry.checkAfterFailure(db))
            return hasExpired ? Outcome::TryAgain : Outcome::ConnectionLost;
        // A table that cannot be read because the file is locked is not gone.
        return db.lastError().type() == QSqlError::NoError ? Outcome::Gone : Outcome::TryAgain;
    }
    QSqlDriver *driver = db.driver();
    const QString table = driver->escapeIdentifier(first.table, QSqlDriver::TableName);
    QStringList names;
    for (int i = 0; i < kLogColumns; ++i)
        names << driver->escapeIdentifier(columns.fieldName(i), QSqlDriver::FieldName);

    const bool inTransaction = db.transaction();
    QSqlQuery query(db);
    auto fail = [&](const QString &step, const QSqlError &cause, bool isCommit = false) {
        m_failure = QStringLiteral("table \"%1\" on data source \"%2\": %3 failed: %4")
                        .arg(first.table, first.alias, step, cause.text());
        query = QSqlQuery();
        // Rolled back at once: a transaction left open would keep its locks and block every other
        // connection to the database.
        if (inTransaction && !db.rollback())
            db.close();
        // SQLITE_BUSY and SQLITE_LOCKED (with their extended codes); a commit that fails is waiting
        // for another connection's lock whatever the driver reports.
        const int code = cause.nativeErrorCode().toInt() & 0xff;
        const bool isBusy = isCommit || (db.driverName() == QLatin1String("QSQLITE") && (code == 5 || code == 6));
        const bool hasExpired = deadline.hasExpired();
        deadline.release();
        m_hasServerHung = m_hasServerHung || hasExpired;
        const bool isAlive = db.isOpen() && m_registry.checkAfterFailure(db);
        // A lost connection is opened again (at once when the server closed it); a statement the
        // live database refuses would be refused again.
        if (!isAlive && !hasExpired && !isBusy)
            return Outcome::ConnectionLost;
        return isBusy || !isAlive ? Outcome::TryAgain : Outcome::Gone;
    };

    // The highest number, not the physical last row: a row whose number is
    // empty must not restart the count and repeat numbers.
    if (!query.exec(QStringLiteral("SELECT MAX(%1) FROM %2").arg(names[0], table)))
        return fail(QStringLiteral("reading the last row number"), query.lastError());
    qint64 number = 0;
    if (query.next() && !query.value(0).isNull())
        number = query.value(0).toLongLong() + 1;
    query.finish();

    if (!query.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (?, ?, ?, ?, ?, ?)").arg(table, names.join(u','))))
        return fail(QStringLiteral("preparing the insert"), query.lastError());
    // PostgreSQL text cannot hold a NUL, and ODBC drivers end a value at one: a scanned NUL would fail
    // the whole batch. Only SQLite stores it as it came; the others get it written as \x00.
    const bool keepsNul = db.driverName() == QLatin1String("QSQLITE");
    auto storable = [keepsNul](const QString &text) {
        return keepsNul || !text.contains(QChar(u'\0')) ? text : QString(text).replace(QChar(u'\0'), QLatin1String("\\x00"));
    };
    for (const Job &job : jobs) {
        query.bindValue(0, number);
        query.bindValue(1, job.row.time);
        query.bindValue(2, job.row.ip);
        query.bindValue(3, job.row.kind);
        query.bindValue(4, storable(job.row.value));
        query.bindValue(5, storable(job.row.product));
        if (!query.exec())
            return fail(QStringLiteral("inserting row %1").arg(number), query.lastError());
        ++number;
    }
    query.finish();
    if (inTransaction && !db.commit())
        return fail(QStringLiteral("commit"), db.lastError(), true);
    return Outcome::Written;
}

void LogRowWriter::lost(const QString &line)
{
    report(line);
    if (m_rowsLost)
        m_rowsLost(line);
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
