#pragma once

#include "content/AdvertLists.h"
#include "content/MediaPlaylist.h"
#include "engine/Job.h"
#include "engine/ShownLog.h"
#include "engine/TerminalGroups.h"
#include "engine/TerminalList.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTime>
#include <QTimeZone>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class Engine;
class ImagesFolder;

// One schedule entry: the group's terminals get the advert list on the given days from `from` to
// `to` (local wall-clock time, from before to, within one day). An entry with a KV760-M playlist
// is for the group's KV760-M terminals only.
struct ScheduleEntry
{
    static const QTime kEndOfDay; // "24:00"

    qint64 id = 0;
    QString group;
    int days = 0; // bit 0 Monday ... bit 6 Sunday
    QTime from;
    QTime to;
    std::optional<QList<AdvertRow>> rows;      // none: the stored list of the terminal's model
    std::optional<QList<MediaEntry>> playlist; // the KV760-M "Propaganda" playlist, in place of rows

    bool isOnDay(const QDate &date) const;
    bool isOpenAt(const QDateTime &local) const;
    QJsonObject toJson() const;
    // The entry of a POST body (id left 0); false with the field and the reason. images: the files
    // the rows name must be there.
    static bool fromJson(const QJsonObject &body, const ImagesFolder &images, ScheduleEntry *entry, QString *field,
                         QString *error);
    // The same for a stored entry (with its id); images null: the files are not looked for.
    static bool fromJsonChecking(const QJsonObject &body, const ImagesFolder *images, ScheduleEntry *entry,
                                 QString *field, QString *error);
};

// Sends each connected terminal the advert list of the entry in force for it, whenever that
// changes: at the entries' boundaries, when a terminal connects (or reconnects), when an entry is
// added or removed. The entry in force is the open entry whose group names the terminal most
// closely (by id, then by name, then by pattern), then the one that started later, then the newer
// entry. Outside every entry a terminal that had a scheduled list gets its model's stored list back.
//
// The clock comes from outside (tests give a fake one); wall-clock times are read in the time zone
// given (the system's by default), so daylight-saving changes follow it. After a restart every
// terminal connecting inside an entry gets that entry's list once more; which entry each terminal
// last got is kept in the data folder so a list that ended while Varnel was down is replaced.
//
// The engine's thread.
class AdvertSchedule : public QObject
{
    Q_OBJECT

public:
    static constexpr char kFileName[] = "schedules.json";
    static constexpr char kStateFileName[] = "schedule-sent.json";
    static constexpr int kMaxEntries = 1000;
    static constexpr int kTickMs = 1000;
    static constexpr int kFirstRetrySeconds = 5;
    static constexpr int kMaxRetrySeconds = 300;

    using Clock = std::function<QDateTime()>;

    AdvertSchedule(Engine &engine, TerminalGroups &groups);
    ~AdvertSchedule() override;

    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setTimeZone(const QTimeZone &zone) { m_zone = zone; }
    QDateTime now() const { return m_clock().toTimeZone(m_zone); }

    // Reads the entries and the last sends; missing files are none. False with the reason.
    bool load(QString *error);
    // SIGHUP: the entries read again (what each terminal last got is kept), then applied at once. A
    // file that cannot be read leaves the entries as they were: false with the reason.
    bool reload(QString *error);
    // Ticks every second and on every terminal-list rebuild; records what is sent from then on.
    void start();
    void stop();
    // The proof of the lists sent; null while stopped.
    ShownLog *shownLog() { return m_shown.get(); }
    // The proof report read by a job, for the API and the window: the days from `from` to `to`, only
    // the group's members when one is named, into `counts` (read it once the job is done); with a
    // path the job also writes them there, as CSV or a workbook. Cancel stops the statement running.
    // 0 while stopped.
    struct ReportRequest
    {
        QDate from, to;
        std::optional<TerminalGroup> group;
        QString path;
        bool isWorkbook = false;
    };
    qint64 submitReport(const ReportRequest &request, std::shared_ptr<std::vector<ShownLog::Count>> counts);
    // Proof of what reached a terminal outside the schedule (a list sent by hand, a message, an
    // answer's advert): one "done" row per item, stamped on arrival here with the terminal's name.
    // The sink may be called on any thread and outlive this object: it only posts to the engine's
    // thread while the schedule runs, so a caller never waits on the database.
    // items: one row each (a list's pictures with their pause and loop; a message's text as its file).
    using ShownSink = std::function<void(const JobTerminal &terminal, const QString &kind,
                                         const QList<AdvertRow> &items, const QString &source)>;
    ShownSink shownSink() const;

    const std::vector<ScheduleEntry> &entries() const { return m_entries; }
    bool isGroupUsed(const QString &group) const;
    // Stores the entry with a new id and applies it at once. 0 with the reason.
    qint64 add(ScheduleEntry entry, QString *error);
    // False when there is no such entry (error empty) or it could not be stored (error says why).
    bool remove(qint64 id, QString *error);

    struct InForce
    {
        std::optional<ScheduleEntry> entry; // none: the default list
        QDateTime nextChange;               // invalid: nothing changes within a week
    };
    InForce inForce(const JobTerminal &terminal, const QString &terminalName, const QDateTime &at) const;

    // Sends where the list in force differs from the one last sent, and retries failed sends.
    void tick();

private:
    struct Sent
    {
        qint64 entry = 0; // 0: the default list
        qint64 job = 0;
        QString name;           // the terminal's, when sent
        QList<AdvertRow> items; // the list sent
        QDateTime sentAt;
        bool isConnected = false;
        int attempts = 0;
        QDateTime retryAt;
    };
    std::optional<ScheduleEntry> entryAt(const JobTerminal &terminal, const QString &terminalName,
                                         const QDateTime &local) const;
    void send(const JobTerminal &terminal, const TerminalList::Row &row, Sent &sent,
              const std::optional<ScheduleEntry> &entry);
    // A send's job taken (or its refusal logged, with a retry later).
    void accepted(const JobTerminal &terminal, Sent &sent, qint64 job, bool isAccepted, const QString &field,
                  const QString &error);
    bool isMediaTerminal(const JobTerminal &terminal) const;
    void record(const JobTerminal &terminal, const Sent &sent, const QString &result);
    void recordShown(const JobTerminal &terminal, const QString &kind, const QList<AdvertRow> &items,
                     const QString &source);
    // A terminal that leaves ends its list in force: one row says when.
    void recordDepartures();
    struct ShownRelay
    {
        std::mutex mutex;
        AdvertSchedule *schedule = nullptr; // set while started
    };
    void log(const QString &text);
    void checkFailure(const JobTerminal &terminal, const TerminalList::Row &row, Sent &sent,
                      const std::optional<ScheduleEntry> &entry);
    bool readEntries(std::vector<ScheduleEntry> *entries, qint64 *nextId, QString *error) const;
    bool saveEntries(const std::vector<ScheduleEntry> &entries, qint64 nextId, QString *error) const;
    void saveSent();
    void recordFinishedSends();

    Engine &m_engine;
    TerminalGroups &m_groups;
    Clock m_clock = [] { return QDateTime::currentDateTimeUtc(); };
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    std::vector<ScheduleEntry> m_entries;
    qint64 m_nextId = 1;
    std::map<QString, Sent> m_sent; // by "library/id"
    QTimer m_timer;
    QMetaObject::Connection m_rebuilt;
    std::unique_ptr<ShownLog> m_shown;
    const std::shared_ptr<ShownRelay> m_relay = std::make_shared<ShownRelay>();
    std::vector<std::pair<JobTerminal, Sent>> m_unrecorded;            // sends whose jobs have not ended yet
    std::map<QString, std::pair<JobTerminal, QString>> m_listsInForce; // by "library/id": with the name
};
