/*
 * Turns operator font requests into jobs. Each send method first checks that the terminal is
 * connected, uses the KS740 library and is a KV760-M, then checks the files. It returns a
 * Submission carrying a refusal, field and error, or else builds one job step per font and submits
 * it to the engine's job runner. Steps run later on job workers: each one re-checks the terminal's
 * ident and IP, sends the file, records it in the shared FontRegistry and queues fontRecorded to
 * this object's thread. copyIntoFolder uses the same job path to copy files into the Fonts folder.
 */
#include "engine/FontActions.h"

#include "core/Ks740Link.h"
#include "core/LanguageTable.h"
#include "engine/Engine.h"
#include "engine/JobRunner.h"

#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <limits>

namespace {
// Clamps the count read from the library's table so rows past its arrays are never read.
constexpr int kTableRows = 256; // rows of a connected-terminal table

// A refusal aimed at one input field, such as "files[2]", with its message; job is left unset.
FontActions::Submission badField(const QString &field, const QString &error)
{
    FontActions::Submission submission;
    submission.refusal = FontActions::Submission::Refusal::BadField;
    submission.field = field;
    submission.error = error;
    return submission;
}

// A step's result for a file of that size: above 0 means done.
int doneResult(qint64 bytes) { return static_cast<int>(std::clamp<qint64>(bytes, 1, std::numeric_limits<int>::max())); }
} // namespace

// The registry is shared with every step lambda, so a running step keeps it alive.
FontActions::FontActions(Engine &engine)
    : m_engine(engine), m_registry(std::make_shared<const FontRegistry>(engine.dataDir()))
{}

std::optional<FontActions::Submission> FontActions::refusal(const JobTerminal &terminal) const
{
    // Connection is checked before model, so a terminal that has left gets UnknownTerminal rather
    // than BadField.
    if (!m_engine.jobActions().isConnected(terminal)) {
        Submission unknown;
        unknown.refusal = Submission::Refusal::UnknownTerminal;
        unknown.field = QStringLiteral("terminal");
        unknown.error = QStringLiteral("no connected terminal %1").arg(terminal.text());
        return unknown;
    }
    // Fonts are for the media model only (the library would send them to a KV740 as well).
    if (terminal.library != JobTerminal::Library::Ks740 || Ks740Link::modelFromCode(m_engine.ks740().modelOf(terminal.id)) != Ks740Model::Kv760M)
        return badField(QStringLiteral("terminal"),
                        m_engine.language().message(LanguageTable::MessageSlot::chooseaterminal)
                            + QStringLiteral(" KV760-Mídia"));
    // No refusal: the caller goes on to validate files.
    return std::nullopt;
}

FontActions::Submission FontActions::sendFonts(const JobTerminal &terminal, const QStringList &names)
{
    // Files are checked only for a usable terminal.
    if (const auto refused = refusal(terminal))
        return *refused;
    if (names.isEmpty())
        return badField(QStringLiteral("files"), QStringLiteral("at least one font name is expected"));
    QList<Font> fonts;
    // Every name is checked before anything is submitted. The first bad one refuses the whole
    // request with its index: a bad second name gives field "files[1]".
    for (int i = 0; i < names.size(); ++i) {
        const QString field = QStringLiteral("files[%1]").arg(i);
        if (const QString problem = FontRegistry::nameProblem(names[i]); !problem.isEmpty())
            return badField(field, problem);
        if (!FontRegistry::isTrueTypeName(names[i]))
            return badField(field, QStringLiteral("font \"%1\" is not a *.ttf file").arg(names[i]));
        const QFileInfo file(m_registry->filePath(names[i]));
        if (!file.isFile())
            return badField(field, QStringLiteral("font \"%1\" is not in the Fonts folder").arg(names[i]));
        // The size at submission time becomes the step's byte count.
        fonts.append(Font{names[i], file.filePath(), file.size()});
    }
    return submit(terminal, fonts);
}

FontActions::Submission FontActions::sendFolder(const JobTerminal &terminal)
{
    if (const auto refused = refusal(terminal))
        return *refused;
    QList<Font> fonts;
    // One badly named file in the folder refuses the whole send.
    for (const QString &name : m_registry->folderFonts()) {
        if (const QString problem = FontRegistry::nameProblem(name); !problem.isEmpty())
            return badField(QStringLiteral("files"), problem);
        const QFileInfo file(m_registry->filePath(name));
        fonts.append(Font{name, file.filePath(), file.size()});
    }
    // An empty folder is refused rather than sent as a job with no steps.
    if (fonts.isEmpty())
        return badField(QStringLiteral("files"),
                        QStringLiteral("nothing to send: the Fonts folder holds no *.ttf font"));
    return submit(terminal, fonts);
}

FontActions::Submission FontActions::sendFile(const JobTerminal &terminal, const QString &path)
{
    if (const auto refused = refusal(terminal))
        return *refused;
    const QFileInfo file(path);
    // Only the file name must meet the naming rules; the file itself can be anywhere, and its
    // absolute path is what the step sends.
    if (const QString problem = FontRegistry::nameProblem(file.fileName()); !problem.isEmpty())
        return badField(QStringLiteral("file"), problem);
    if (!file.isFile())
        return badField(QStringLiteral("file"), QStringLiteral("\"%1\" is not a file").arg(path));
    return submit(terminal, {Font{file.fileName(), file.absoluteFilePath(), file.size()}});
}

FontActions::Submission FontActions::submit(const JobTerminal &terminal, const QList<Font> &fonts)
{
    Ks740Link &ks740 = m_engine.ks740();
    const int id = terminal.id;
    // The job belongs to this terminal: once it is gone its id may name the next one to connect.
    const unsigned ident = ks740.kv_getident(id);
    const QString ip = ks740.ipText(id);
    auto report = std::make_shared<JobReport>();

    JobSpec spec;
    spec.action = QStringLiteral("fonts");
    spec.terminal = terminal;
    spec.ip = ip;
    spec.sentText = QStringLiteral("Fonts Sent");
    spec.goesOnAfterFailure = true;
    spec.report = report;
    for (const Font &font : fonts) {
        spec.steps.push_back(
            JobStep{font.name, font.bytes, [this, &ks740, registry = m_registry, report, id, ident, ip, font] {
                        // If the id now names another terminal, the step fails without sending
                        // anything.
                        if (ks740.kv_getident(id) != ident || ks740.ipText(id) != ip) {
                            report->fail(QStringLiteral("terminal %1 (%2) is no longer connected").arg(id).arg(ip));
                            return 0;
                        }
                        // The report names the font only while the transfer runs and is cleared as
                        // soon as kv_sendfontfile returns.
                        report->setCurrent(font.name, 0);
                        const int result = ks740.kv_sendfontfile(id, font.path);
                        report->setCurrent(QString(), -1);
                        // A non-positive library result is returned as the step's failure, and the
                        // font is not recorded.
                        if (result <= 0)
                            return result;
                        QString error;
                        // The terminal already holds the font here, but a failure to record it
                        // still fails the step.
                        if (!registry->record(font.name, &error)) {
                            report->fail(QStringLiteral("sent, but not recorded: ") + error);
                            return 0;
                        }
                        // Outlives the job runner (the engine stops the runner first), so the call is safe.
                        QMetaObject::invokeMethod(
                            this, [this, name = font.name] { emit fontRecorded(name); }, Qt::QueuedConnection);
                        return result;
                    }});
    }
    Submission submission;
    // A successful Submission leaves refusal at its default and holds what the runner returned.
    submission.job = m_engine.jobs().submit(std::move(spec));
    return submission;
}

QList<int> FontActions::connectedMediaTerminals() const
{
    auto table = std::make_unique<KVTermTable>();
    m_engine.ks740().kv_gettermconectados(table.get());
    QList<int> ids;
    // Only KV760-M rows are kept; qBound keeps a negative count from giving a negative loop bound.
    const int count = qBound(0, table->count, kTableRows);
    for (int row = 0; row < count; ++row)
        if (Ks740Link::modelFromCode(table->models[row]) == Ks740Model::Kv760M)
            ids.append(table->ids[row]);
    return ids;
}

FontActions::Submission FontActions::copyIntoFolder(const QStringList &sourcePaths)
{
    auto report = std::make_shared<JobReport>();
    JobSpec spec;
    spec.action = QStringLiteral("fontcopy");
    spec.sentText = QStringLiteral("Fonts copied");
    spec.goesOnAfterFailure = true;
    spec.report = report;
    // Every path is checked while the spec is built, so one missing file refuses the whole copy
    // before any step runs.
    for (int i = 0; i < sourcePaths.size(); ++i) {
        const QFileInfo file(sourcePaths[i]);
        if (!file.isFile())
            return badField(QStringLiteral("files[%1]").arg(i),
                            QStringLiteral("\"%1\" is not a file").arg(file.filePath()));
        spec.steps.push_back(
            JobStep{file.fileName(), file.size(),
                    [registry = m_registry, report, path = file.absoluteFilePath(), bytes = file.size()] {
                        QString error;
                        if (registry->copyIn(path, &error))
                            return doneResult(bytes);
                        report->fail(error);
                        return 0;
                    }});
    }
    Submission submission;
    submission.job = m_engine.jobs().submit(std::move(spec));
    return submission;
}
