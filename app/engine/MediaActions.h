#pragma once

#include "content/MediaPlaylist.h"
#include "engine/JobActions.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class Engine;
class TerminalInbox;
struct JobContext;

// The KV760-M stored media and playlists: the terminal's media list, its two playlists read back,
// Save and Send, deleting, cleaning and playing stored files. Each is a job on a KV760-M; any other
// terminal is refused with the "choose a terminal" text and nothing is sent. A job waits only for
// the replies of its own terminal.
//
// The library keeps one Temp copy of each list for all terminals, and Save writes the very file the
// library receives into: one lock is held around every list request and read and around Save + Send,
// so two terminals' lists never mix.
//
// The engine's thread (the window's GUI thread, where the API's handlers run too); the jobs run on
// the job workers.
class MediaActions
{
public:
    using Submission = JobActions::Submission;
    using Clock = std::chrono::steady_clock;

    // How long a job waits for the media list (reply 98) and for a command's reply.
    static constexpr std::chrono::milliseconds kListWait{6000};
    static constexpr std::chrono::milliseconds kReplyWait{10000};

    MediaActions(Engine &engine, TerminalInbox &inbox);

    // Result {"media":[names]}: "INT_MEM\a.jpg".
    Submission mediaList(const JobTerminal &terminal);
    // Result {"entries":[{"media","time","repeat","picture"}]}.
    Submission readPlaylist(const JobTerminal &terminal, MediaPlaylist::Kind kind);
    // The window's refresh: the media list, then both playlists. Result {"media", "adverts", "sensor"};
    // a playlist that did not arrive is missing from it (its grid keeps its rows).
    Submission refresh(const JobTerminal &terminal);
    // Writes the playlist file (no terminal). Every entry is checked first.
    Submission save(MediaPlaylist::Kind kind, const QList<MediaEntry> &entries);
    // Save, then send the playlist and make the terminal reload it.
    Submission send(const JobTerminal &terminal, MediaPlaylist::Kind kind, const QList<MediaEntry> &entries);
    // Deletes a stored file, then reads the media list again. Result {"deleted": name, "media"}.
    Submission deleteMedia(const JobTerminal &terminal, const QString &name);
    enum class Storage { Internal, Card };
    // Erases the internal memory or the card, then reads the media list again. Result {"media"}.
    Submission clean(const JobTerminal &terminal, Storage storage);
    // Plays a stored file now.
    Submission play(const JobTerminal &terminal, const QString &name);

    // Tests shorten the waits for a silent terminal.
    void setWaits(std::chrono::milliseconds list, std::chrono::milliseconds reply);

    static QJsonObject entriesJson(const QList<MediaEntry> &entries);

private:
    struct Run;
    using Work = std::function<bool(Run &run)>;

    Submission checkTerminal(const JobTerminal &terminal);
    Submission refuse(const QString &field, const QString &error) const;
    qint64 submit(const QString &action, const JobTerminal &terminal, const QString &sentText, Work work);

    Engine &m_engine;
    TerminalInbox &m_inbox;
    std::shared_ptr<std::timed_mutex> m_listLock = std::make_shared<std::timed_mutex>();
    std::chrono::milliseconds m_listWait = kListWait;
    std::chrono::milliseconds m_replyWait = kReplyWait;
};
