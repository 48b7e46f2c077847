#include "engine/JobActions.h"

#include "content/ScreenImages.h"
#include "core/Ks740Link.h"
#include "engine/Engine.h"
#include "engine/JobRunner.h"

#include <QFileInfo>
#include <QImageReader>

namespace {
constexpr int kModelKv740 = 740;
constexpr int kModelKv760M = 760;
constexpr int kTableRows = 256;  // rows of a connected-terminal table
} // namespace

JobActions::JobActions(Engine &engine) : m_engine(engine) {}

bool JobActions::isConnected(const JobTerminal &terminal) const
{
    switch (terminal.library) {
    case JobTerminal::Library::Ks740: {
        // The library itself, not the list of the last refresh: a terminal may have just come or gone.
        const int model = m_engine.ks740().modelOf(terminal.id);
        return model == kModelKv740 || model == kModelKv760M;
    }
    case JobTerminal::Library::Driver: {
        const auto table = m_engine.terminalList().driverTable();
        const int count = qBound(0, table->count, kTableRows);
        for (int row = 0; row < count; ++row)
            if (table->ids[row] == terminal.id)
                return true;
        return false;
    }
    case JobTerminal::Library::None:
        break;
    }
    return false;
}

JobActions::Submission JobActions::sendScreenImage(const JobTerminal &terminal, const QString &fileName)
{
    Submission submission;
    auto refuse = [&](Submission::Refusal refusal, const QString &field, const QString &error) {
        submission.refusal = refusal;
        submission.field = field;
        submission.error = error;
        return submission;
    };
    if (!isConnected(terminal))
        return refuse(Submission::Refusal::UnknownTerminal, QStringLiteral("terminal"),
                      QStringLiteral("no connected terminal %1").arg(terminal.text()));
    if (terminal.library != JobTerminal::Library::Ks740)
        return refuse(Submission::Refusal::BadField, QStringLiteral("library"),
                      QStringLiteral("screen images go to KV740 and KV760-M terminals (ks740), not %1")
                          .arg(terminal.text()));
    const ImagesFolder &images = m_engine.screenImages().images();
    if (!ImagesFolder::isBareName(fileName))
        return refuse(Submission::Refusal::BadField, QStringLiteral("file"),
                      QStringLiteral("file \"%1\" is not a bare file name of the Images folder").arg(fileName));
    const QString path = images.existingFile(fileName);
    if (path.isEmpty())
        return refuse(Submission::Refusal::BadField, QStringLiteral("file"),
                      QStringLiteral("file \"%1\" is not in the Images folder").arg(fileName));
    if (QImageReader(path).format().isEmpty())
        return refuse(Submission::Refusal::BadField, QStringLiteral("file"),
                      QStringLiteral("file \"%1\" is not a picture").arg(fileName));

    JobSpec spec;
    spec.action = QStringLiteral("screen");
    spec.terminal = terminal;
    spec.ip = m_engine.ks740().ipText(terminal.id);
    spec.sentText = QStringLiteral("Image Sent");
    ScreenImages &screens = m_engine.screenImages();
    const int id = terminal.id;
    spec.steps.push_back(JobStep{QStringLiteral("send image ") + fileName, QFileInfo(path).size(),
                                 [&screens, id, fileName] { return screens.sendScreenImageResult(id, fileName); }});
    submission.job = m_engine.jobs().submit(std::move(spec));
    return submission;
}
