#pragma once

#include "content/Composition.h"
#include "engine/JobActions.h"

#include <QStringList>

#include <memory>
#include <vector>

class Engine;
struct JobPicture;

// The message page's and the composer's sends to one terminal: two text lines, the 128 x 64
// instant image, and a composition. Every check is made before the job is submitted; the picture
// is rendered and reduced by the job's worker.
//
// The engine's thread.
class ComposerActions
{
public:
    using Submission = JobActions::Submission;

    static constexpr int kMaxLineLength = 99;      // the ks710mgr line buffer; the KS740 record holds more
    static constexpr int kMaxSeconds = 65535;      // the display time is a 16-bit field
    static constexpr int kDriverHoldSeconds = 254; // the ks710mgr keeps such a picture for good

    explicit ComposerActions(Engine &engine);

    // One or two lines; seconds < 0: the message page's default (BD.ini MESSAGE/timeexib).
    Submission sendMessage(const JobTerminal &terminal, const QStringList &lines, int seconds);
    // A picture of the Images folder made the 128 x 64 black-and-white instant image.
    Submission sendImageFile(const JobTerminal &terminal, const QString &fileName, int seconds);
    // The instant image as it stands (the message page).
    Submission sendInstantImage(const JobTerminal &terminal, const QImage &instant, int seconds);
    // A composition; its pictures are read from the Images folder before the job starts.
    Submission sendComposition(const JobTerminal &terminal, Composition composition);

    // The same to every connected terminal of both libraries, as one job: the list is taken at the
    // start, each KS740 terminal gets its own model's layout, a terminal that fails does not stop
    // the others, and ks710mgr terminals that show text only get no pictures.
    Submission sendMessageToAll(const QStringList &lines, int seconds);
    Submission sendImageFileToAll(const QString &fileName, int seconds);
    Submission sendInstantImageToAll(const QImage &instant, int seconds);
    Submission sendCompositionToAll(Composition composition);

    // The message page's default display time, or 3 when BD.ini holds no whole number.
    int defaultSeconds() const;

private:
    std::vector<JobStep> messageSteps(const JobTerminal &terminal, const QList<QByteArray> &lines, int seconds);
    std::vector<JobStep> pictureSteps(const JobTerminal &terminal, const std::shared_ptr<JobPicture> &picture,
                                      int seconds);
    bool encodeLines(const QStringList &lines, QList<QByteArray> *encoded, Submission *refusal) const;
    bool isTextOnly(const JobTerminal &terminal) const;
    std::vector<JobTerminal> connectedTerminals() const;
    // shownItem: what the proof of what was shown names (the message's lines); the action otherwise.
    Submission submit(JobSpec spec, const QString &shownItem = {});
    Submission refuse(Submission::Refusal refusal, const QString &field, const QString &error) const;
    bool checkTerminal(const JobTerminal &terminal, Submission *refusal) const;
    bool checkSeconds(const JobTerminal &terminal, int seconds, bool isPicture, Submission *refusal) const;
    // terminal None: every connected terminal that shows pictures.
    Submission submitPicture(const JobTerminal &terminal, const QString &action, int seconds, const QString &sentText,
                             const QString &folderCopy, std::function<QImage()> make);
    Submission checkedInstantImage(const JobTerminal &terminal, const QImage &instant, int seconds);
    bool readImageFile(const QString &fileName, QImage *picture, Submission *refusal) const;
    QString ipOf(const JobTerminal &terminal) const;

    Engine &m_engine;
};
