#pragma once

#include "content/FontRegistry.h"
#include "engine/JobActions.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class Engine;

// Font uploads to KV760-M terminals: one job per terminal sends its fonts one file per step with
// kv_sendfontfile, records each font that arrived in Fonts_Sent.txt and goes on after a failure; the
// job then fails, listing the fonts not sent. Any other terminal is refused before anything is sent.
// Copies into the Fonts folder run as jobs too, so the window never waits on a disk.
//
// The engine's thread (the window's GUI thread, where the API's handlers run too); fontRecorded is
// emitted there.
class FontActions : public QObject
{
    Q_OBJECT

public:
    using Submission = JobActions::Submission;

    explicit FontActions(Engine &engine);

    const FontRegistry &registry() const { return *m_registry; }

    // Names of the Fonts folder ("a.ttf"); the API's send.
    Submission sendFonts(const JobTerminal &terminal, const QStringList &names);
    // Every font of the Fonts folder; a folder without fonts gives a job with nothing to send.
    Submission sendFolder(const JobTerminal &terminal);
    // One font file wherever it is (the window's single upload to the selected terminal).
    Submission sendFile(const JobTerminal &terminal, const QString &path);
    // The KV760-M terminals connected now, in the library's order.
    QList<int> connectedMediaTerminals() const;

    // Copies font files into the Fonts folder, one file per step, replacing same-named fonts.
    Submission copyIntoFolder(const QStringList &sourcePaths);

signals:
    // A font was recorded as sent (possibly again): the lists that offer fonts refill.
    void fontRecorded(const QString &name);

private:
    struct Font
    {
        QString name; // as recorded
        QString path;
        qint64 bytes = 0;
    };
    // The refusal for a terminal that is not a connected KV760-M; none when it is one.
    std::optional<Submission> refusal(const JobTerminal &terminal) const;
    Submission submit(const JobTerminal &terminal, const QList<Font> &fonts);

    Engine &m_engine;
    std::shared_ptr<const FontRegistry> m_registry;
};
