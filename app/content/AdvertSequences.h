#pragma once

#include "content/AdvertLists.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class DriverLink;
class Ks740Link;
class ScreenImages;

// The packets that put an advert or pre-image list on one terminal, as steps for the engine's job
// runner. Built from rows already checked (AdvertLists); nothing is sent while a sequence is built.
//
// Built on any thread; the steps run on one job worker, one after the other.

// One send: its result as the library gives it (above 0 sent; 0, -1, -2 failed).
struct ContentStep
{
    QString name;
    qint64 bytes = 0;
    std::function<int()> run;
    // Still runs after a cancel or a failure, so no terminal stays on its updating screen.
    bool isClosing = false;
};

struct ContentSequence
{
    QList<ContentStep> steps;
    QString sentText;                // the memo's text once every step was sent
    bool goesOnAfterFailure = false; // a failed file is listed and the next one goes
};

// What long steps tell whoever watches the job: the file on its way with its percentage, and a
// result to read back. Called on the job worker.
struct ContentReport
{
    std::function<void(const QString &file, int percent)> progress;
    std::function<void(const QJsonObject &result)> result;
    // Why the step about to fail failed, when its send result cannot say it.
    std::function<void(const QString &why)> failure;
};

class AdvertSequences
{
public:
    static constexpr char kUpdatingScreen[] = "updadv.bmp";
    static constexpr char kLoadingScreen[] = "loading.bmp";
    static constexpr char kDriverFrame[] = "upd.bmp";
    // How often a media file's progress is read: a file of a megabyte is sent in a few
    // milliseconds, and each read is one atomic load.
    static constexpr int kMediaPollMs = 1;
    static constexpr int kReceivePollMs = 5; // how often the terminal's answer to a file request is looked for
    static constexpr int kMediaStartTries = 50; // a send that will not start is tried for this many
    static constexpr int kMediaStartStepMs = 10; // steps of this length
    static constexpr int kReceiveWaitMs = 3000; // how long the terminal has to send its list back

    AdvertSequences(Ks740Link &ks740, DriverLink *driver, ScreenImages &screens, QString dataDir);

    // The ks710mgr frame picture: Images/upd.bmp, else the data folder's; empty when neither exists.
    QString driverFramePath() const;

    // KV740: the pictures, then images.cfg (written to the data folder first), between the updating
    // and the loading screen.
    ContentSequence kv740Adverts(int terminalId, const QList<AdvertRow> &rows);
    // KV750/KV760 through ks710mgr: the pictures between upd.bmp frames. slotFromRow: the fifth
    // argument is the row number (TXT and request rows), else 1 (database rows).
    ContentSequence driverAdverts(int terminal, const QList<AdvertRow> &rows, bool slotFromRow);
    // KV760-M: each file to location\file in the background, one at a time, its progress reported.
    ContentSequence mediaAdverts(int terminalId, const QList<AdvertRow> &rows, const ContentReport &report);

    enum class Command { Stop, Start, Delete };
    ContentSequence advertCommand(int terminalId, Command command);

    // Pre-images: the pictures and the list (fromTxt picks "PREIMG.CFG" or "preimg.cfg").
    // onKv760M: the terminal keeps no pre-images of its own to delete.
    ContentSequence preImages(int terminalId, const QStringList &names, bool fromTxt, bool onKv760M,
                              std::function<void()> clearComposer);

    // Reads the terminal's pre-image list back; store gets the names (numbered from 0) and says
    // whether the table took them (false with the reason in *error).
    using PreImageStore = std::function<bool(const QStringList &names, QString *error)>;
    ContentSequence receivePreImages(int terminalId, PreImageStore store, const ContentReport &report);

private:
    ContentStep listStep(int terminalId, const QString &fileName, const QByteArray &bytes, const QByteArray &remote);
    ContentStep screenStep(int terminalId, const char *name, bool isClosing);

    Ks740Link &m_ks740;
    DriverLink *m_driver;
    ScreenImages &m_screens;
    QString m_dataDir;
};
