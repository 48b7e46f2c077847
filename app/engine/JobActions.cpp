/*
 * Checks each operator action against the connected terminals and its inputs, and only when every
 * check passes builds a JobSpec and submits it to the engine's job runner. A refusal returns a
 * Submission with no job, naming the field and the reason. Screen images build their single step
 * here. Settings actions take a plan from TerminalSettings through submitPlan, which adds the memo
 * address, an optional report for the result, and the log rows written when the job is done.
 */
#include "engine/JobActions.h"

#include "content/ScreenImages.h"
#include "core/EventLog.h"
#include "core/Ks740Link.h"
#include "core/LogRow.h"
#include "engine/Engine.h"
#include "engine/JobRunner.h"
#include "engine/LogRowWriter.h"
#include "engine/TerminalList.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>

namespace {
constexpr int kTableRows = 256; // rows of a connected-terminal table
} // namespace

JobActions::JobActions(Engine &engine) : m_engine(engine) {}

bool JobActions::isConnected(const JobTerminal &terminal) const
{
    switch (terminal.library) {
    // A model code that maps to Other is taken as no terminal under that id.
    case JobTerminal::Library::Ks740: {
        // The library itself, not the list of the last refresh: a terminal may have just come or gone.
        return Ks740Link::modelFromCode(m_engine.ks740().modelOf(terminal.id)) != Ks740Model::Other;
    }
    case JobTerminal::Library::Driver: {
        const auto table = m_engine.terminalList().driverTable();
        // qBound keeps the scan inside the table even when count is out of range: a count of 300
        // scans 256 rows, and -1 scans none.
        const int count = qBound(0, table->count, kTableRows);
        for (int row = 0; row < count; ++row)
            if (table->ids[row] == terminal.id)
                return true;
        return false;
    }
    case JobTerminal::Library::None: break;
    }
    return false;
}

JobActions::Submission JobActions::sendScreenImage(const JobTerminal &terminal, const QString &fileName)
{
    Submission submission;
    // Fills the one submission and returns a copy of it, so that each check is a single return.
    auto refuse = [&](Submission::Refusal refusal, const QString &field, const QString &error) {
        submission.refusal = refusal;
        submission.field = field;
        submission.error = error;
        return submission;
    };
    // The connection is checked first, so a disconnected ks710mgr terminal is reported as unknown
    // rather than as the wrong library.
    if (!isConnected(terminal))
        return refuse(Submission::Refusal::UnknownTerminal, QStringLiteral("terminal"),
                      QStringLiteral("no connected terminal %1").arg(terminal.text()));
    if (terminal.library != JobTerminal::Library::Ks740)
        return refuse(
            Submission::Refusal::BadField, QStringLiteral("library"),
            QStringLiteral("screen images go to KV740 and KV760-M terminals (ks740), not %1").arg(terminal.text()));
    const ImagesFolder &images = m_engine.screenImages().images();
    // The name must pass isBareName before existingFile resolves it, and an empty path from that
    // lookup means the Images folder has no such file.
    if (!ImagesFolder::isBareName(fileName))
        return refuse(Submission::Refusal::BadField, QStringLiteral("file"),
                      QStringLiteral("file \"%1\" is not a bare file name of the Images folder").arg(fileName));
    const QString path = images.existingFile(fileName);
    if (path.isEmpty())
        return refuse(Submission::Refusal::BadField, QStringLiteral("file"),
                      QStringLiteral("file \"%1\" is not in the Images folder").arg(fileName));
    // QImageReader reports an empty format when Qt recognizes no image format in the file's
    // content.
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
    // The file's size at submission is the step's byte count, which is added to the progress once
    // the send succeeds. The lambda copies the id and the name because it runs later on a worker.
    spec.steps.push_back(JobStep{QStringLiteral("send image ") + fileName, QFileInfo(path).size(),
                                 [&screens, id, fileName] { return screens.sendScreenImageResult(id, fileName); }});
    submission.job = m_engine.jobs().submit(std::move(spec));
    return submission;
}

QString JobActions::ipOf(const JobTerminal &terminal) const
{
    if (terminal.library == JobTerminal::Library::Ks740)
        return m_engine.ks740().ipText(terminal.id);
    const auto table = m_engine.terminalList().driverTable();
    const int count = qBound(0, table->count, kTableRows);
    for (int row = 0; row < count; ++row)
        if (table->ids[row] == terminal.id) {
            const auto *b = reinterpret_cast<const unsigned char *>(&table->ips[row]);
            return QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
        }
    return QString();
}

JobActions::Submission JobActions::submitPlan(const JobTerminal &terminal,
                                              const std::function<TerminalSettings::Plan()> &makePlan)
{
    Submission submission;
    if (!isConnected(terminal)) {
        submission.refusal = Submission::Refusal::UnknownTerminal;
        submission.field = QStringLiteral("terminal");
        submission.error = QStringLiteral("no connected terminal %1").arg(terminal.text());
        return submission;
    }
    // makePlan runs only after the connection check and before this function returns, so the
    // callers' lambdas can capture terminal by reference.
    TerminalSettings::Plan plan = makePlan();
    if (!plan.isAccepted()) {
        submission.refusal = Submission::Refusal::BadField;
        submission.field = plan.field;
        submission.error = plan.error;
        return submission;
    }
    JobSpec spec;
    spec.action = plan.action;
    spec.terminal = terminal;
    spec.ip = ipOf(terminal);
    spec.sentText = plan.sentText;
    spec.goesToTheEndOnceSent = plan.goesToTheEndOnceSent;
    // A report exists only when the plan reads something back; snapshots copy its result from then
    // on.
    if (plan.result)
        spec.report = std::make_shared<JobReport>();
    if (plan.result || !plan.rows.empty()) {
        LogRowWriter &rows = m_engine.logRows();
        // The settings are copied now, so the rows are written with the settings in force at
        // submission.
        const Settings settings = m_engine.settings();
        // Runs on the worker at the end of the job. It first stores the plan's result in the
        // report, then writes one log row per event kind, all with the same timestamp and the
        // job's address.
        spec.onDone = [&rows, settings, ip = spec.ip, kinds = plan.rows, result = std::move(plan.result),
                       report = spec.report] {
            if (result)
                report->setResult(result());
            const QString time = EventLog::timestamp(QDateTime::currentDateTime());
            for (const EventLog::EventKind kind : kinds)
                rows.write(settings, LogRow{time, ip, EventLog::kindText(kind), {}, {}});
        };
    }
    for (TerminalSettings::Step &step : plan.steps)
        spec.steps.push_back(JobStep{step.name, 0, std::move(step.run)});
    submission.job = m_engine.jobs().submit(std::move(spec));
    return submission;
}

namespace {
TerminalSettings::Library settingsLibrary(const JobTerminal &terminal)
{
    // Anything other than Ks740 maps to Driver. None never gets here, because isConnected refuses
    // it before a plan is made.
    return terminal.library == JobTerminal::Library::Ks740 ? TerminalSettings::Library::Ks740
                                                           : TerminalSettings::Library::Driver;
}
} // namespace

JobActions::Submission JobActions::receiveNetwork(const JobTerminal &terminal)
{
    return submitPlan(
        terminal, [&] { return m_engine.terminalSettings().receiveNetwork(settingsLibrary(terminal), terminal.id); });
}

JobActions::Submission JobActions::sendNetwork(const JobTerminal &terminal, const NetworkSettings::Page &page)
{
    return submitPlan(terminal, [&] {
        return m_engine.terminalSettings().sendNetwork(settingsLibrary(terminal), terminal.id, page);
    });
}

JobActions::Submission JobActions::receiveOptions(const JobTerminal &terminal)
{
    return submitPlan(terminal, [&] {
        // The library refusal is returned as a plan, so it comes after the connection check and
        // reaches the caller through submitPlan with the field "library".
        if (terminal.library != JobTerminal::Library::Ks740) {
            TerminalSettings::Plan refused;
            refused.field = QStringLiteral("library");
            refused.error = QStringLiteral("options serve KV740 and KV760-M terminals (ks740)");
            return refused;
        }
        // The model passed is the one the library reports at this moment.
        return m_engine.terminalSettings().receiveOptions(terminal.id, m_engine.ks740().modelOf(terminal.id));
    });
}

JobActions::Submission JobActions::setOptions(const JobTerminal &terminal, const TerminalSettings::Options &options)
{
    return submitPlan(terminal, [&] {
        if (terminal.library != JobTerminal::Library::Ks740) {
            TerminalSettings::Plan refused;
            refused.field = QStringLiteral("library");
            refused.error = QStringLiteral("options serve KV740 and KV760-M terminals (ks740)");
            return refused;
        }
        return m_engine.terminalSettings().setOptions(terminal.id, m_engine.ks740().modelOf(terminal.id), options);
    });
}

JobActions::Submission JobActions::maintenance(const JobTerminal &terminal, TerminalSettings::Maintenance command)
{
    return submitPlan(terminal, [&] {
        return m_engine.terminalSettings().maintenance(settingsLibrary(terminal), terminal.id, command);
    });
}

JobActions::Submission JobActions::openSerialPort(const JobTerminal &terminal)
{
    return submitPlan(terminal, [&] {
        if (terminal.library != JobTerminal::Library::Ks740) {
            TerminalSettings::Plan refused;
            refused.field = QStringLiteral("library");
            refused.error = QStringLiteral("serial ports are set on KV740 and KV760-M terminals (ks740)");
            return refused;
        }
        return m_engine.terminalSettings().openSerialPort(terminal.id);
    });
}
