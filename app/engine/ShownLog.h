#pragma once

#include "core/Settings.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

class DataSourceRegistry;
class QSqlDatabase;
struct TerminalGroup;

// Proof of what was shown: one row per advert of each list sent, in a table of the general
// database beside the log table (the log table's name with "_shown" after it), created when
// missing. Rows are written on a thread of their own; a row the database refuses is given up with
// one memo line.
//
// write(), flush(): any thread. report(): any thread, on a connection of its own.
class ShownLog
{
public:
    using LogSink = std::function<void(const QString &line)>;
    static constexpr char kTableSuffix[] = "_shown";
    static constexpr char kTimeFormat[] = "yyyy-MM-dd HH:mm:ss";

    struct Row
    {
        QDateTime at;     // local wall-clock time
        QString terminal; // "ks740/1"
        QString name;     // the terminal's name when sent
        QString kind;     // "list"
        QString item;     // the advert's file
        QString source;   // "schedule 3", "hand", "answer"
        QString result;   // "done", "failed"
        QString pause{};  // a list's picture: its pause and loop as sent, for the estimate of plays
        QString loop{};
    };
    // Kind of the row that ends a terminal's list in force when the terminal leaves.
    static constexpr char kLeftKind[] = "left";

    struct Count
    {
        QString day; // "yyyy-MM-dd"
        QString terminal;
        QString name;
        QString kind;
        QString item;
        qint64 times = 0; // rows whose send was done
        // Lists the terminal loops by itself: the hours the list holding the item was in force that
        // day (from its send to the next send, the terminal leaving, or the report's end), and the
        // plays that makes from the list's pauses and loops: an estimate, none without pauses.
        double hoursInForce = 0;
        std::optional<double> estimatedPlays;
    };

    ShownLog(DataSourceRegistry &registry, LogSink diagnostics);
    ~ShownLog();
    ShownLog(const ShownLog &) = delete;
    ShownLog &operator=(const ShownLog &) = delete;

    static QString tableFor(const QString &logTable);

    // Queued for the general database the settings name; nothing without an alias or log table.
    void write(const Settings &settings, std::vector<Row> rows);
    // Returns once every row queued before the call has been written or given up.
    void flush();
    void stop();

    // Counts per day, terminal and item of the days from `from` to `to` (both included), lists in
    // force counted up to `until` (now). The stored wall-clock times are read in until's time zone:
    // a day across a daylight-saving change has 23 or 25 hours. Read a day at a time, each statement
    // under the database timeout, so a year's span completes. `isCancelled` stops the statement
    // running and the read (error kCancelled). False with the reason.
    static constexpr char kCancelled[] = "cancelled";
    bool report(const Settings &settings, const QDate &from, const QDate &to, const QDateTime &until,
                std::vector<Count> *counts, QString *error, const std::function<bool()> &isCancelled = {});

    // The report's rows as the exports hold them: only the group's members (by terminal and name
    // as recorded); CSV text; a workbook like the other reports' exports (false with the reason).
    static void keepMembers(const TerminalGroup &group, std::vector<Count> *counts);
    static QByteArray csvText(const std::vector<Count> &counts);
    static bool writeWorkbook(const std::vector<Count> &counts, const QString &path, QString *error);

    // The table's columns, in order.
    static const QStringList &columns();

private:
    struct Batch
    {
        QString alias, user, password, table;
        std::vector<Row> rows;
    };
    void run();
    bool writeBatch(const Batch &batch, QString *error);
    // The table made ready once per run: created when missing, its columns and indexes added.
    QString readyTable(QSqlDatabase &db, const QString &alias, const QString &name, QString *error);
    DataSourceRegistry &m_registry;
    const LogSink m_diagnostics;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Batch> m_queue;
    bool m_busy = false;
    bool m_stopping = false;
    std::mutex m_readyMutex;
    std::set<QString> m_readyTables; // alias + table
    std::thread m_thread;
};
