#pragma once

#include "content/AdvertLists.h"
#include "content/AdvertSequences.h"
#include "engine/JobActions.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class Engine;
struct Settings;

// The advert and pre-image actions: each takes its rows when asked (the request's, else the stored
// table the settings choose), checks them all, then queues one job. A refusal sends nothing and
// leaves every list file as it was. Rows stored in a database are read by the job itself, under the
// statement deadline, so a database that stops answering never holds this thread; their checks then
// end the job failed instead of refusing it.
//
// The engine's thread (the window's GUI thread, where the API's handlers run too).
class AdvertActions : public QObject
{
    Q_OBJECT

public:
    using Submission = JobActions::Submission;

    explicit AdvertActions(Engine &engine);

    // The terminal model's advert sequence. rows: sent as given, never saved; none: the stored table.
    // A list sent by hand is recorded as shown once its job is done; the schedule records its own.
    Submission sendAdverts(const JobTerminal &terminal, const std::optional<QList<AdvertRow>> &rows,
                           bool isByHand = true);
    // StopAdv, kv_goadv, DeleteAdv on a KV740 or KV760-M.
    Submission advertCommand(const JobTerminal &terminal, AdvertSequences::Command command);
    // The pre-images and their list. names: sent as given; none: the stored table.
    Submission sendPreImages(const JobTerminal &terminal, const std::optional<QStringList> &names);
    // A KV740's pre-image list read back into the stored table.
    Submission receivePreImages(const JobTerminal &terminal);

    // Reply 392: a ks710mgr terminal asks for its adverts. Dropped while that terminal's advert job
    // is queued or running; without a source nothing is sent and one line is logged.
    void terminalAskedForAdverts(int driverTerminal);

    // The stored rows, as the settings choose them (a database read is bounded by the statement
    // deadline). False with the reason.
    bool storedAdverts(const QString &model, QList<AdvertRow> *rows, QString *error);
    bool storedPreImages(QStringList *names, QString *error);

private:
    struct Target;
    std::optional<Target> target(const JobTerminal &terminal, Submission *refusal);
    // The files a job sends, filled in once its rows are checked (on the worker for database rows),
    // recorded as shown when the job is done.
    struct Shown
    {
        QString kind; // "list", "preimage"
        QList<AdvertRow> items;
    };
    qint64 submit(const QString &action, const JobTerminal &terminal, const QString &ip, ContentSequence sequence,
                  std::shared_ptr<JobReport> report, std::shared_ptr<Shown> shown = {});
    // A job whose sequence is made on its worker, from rows read there. False with the reason.
    using ReadSequence = std::function<bool(ContentSequence *sequence, QString *error)>;
    qint64 submitReading(const QString &action, const JobTerminal &terminal, const QString &ip,
                         std::shared_ptr<JobReport> report, ReadSequence read, std::shared_ptr<Shown> shown = {});
    void recordWhenDone(JobSpec *spec, std::shared_ptr<Shown> shown);
    AdvertSequences sequences();
    static bool isTxtAdverts(const Settings &settings, const QString &model);
    void txtAdverts(const QString &model, QList<AdvertRow> *rows);
    void txtPreImages(QStringList *names);
    // The database tables are set; false with the reason (no SQL).
    bool advertTableSet(const Settings &settings, const QString &model, QString *error);
    bool preImageTableSet(const Settings &settings, QString *error);
    // The stored rows read under the statement deadline; any thread (its own connection).
    bool readAdvertTable(const Settings &settings, const QString &model, QList<AdvertRow> *rows, QString *error);
    bool readPreImageTable(const Settings &settings, QStringList *names, QString *error);
    bool replacePreImages(const Settings &settings, const QStringList &names, QString *error);

    Engine &m_engine;
    std::map<int, qint64> m_driverAdvertJobs; // the last advert job of each ks710mgr terminal
};
