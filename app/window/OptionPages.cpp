/*
 * Builds the option pages that send terminal settings and maintenance commands as jobs. OptionPage
 * holds the shared steps: selectedTerminal turns the terminal list's selection into a JobTerminal,
 * and run either reports a refused submission or watches the accepted job and calls the given done
 * or failed handler. OutrosPage sends display time, keyboard and card reader options to a KS740
 * terminal; Panel760Page sends and receives sensor, audio and brightness options of a KV760 Mídia
 * model and holds the local media and font upload boxes. MaintenancePanel sends update, restart
 * and check commands, colours a lamp as a driver terminal's job progresses, and uses two timers to
 * hold its restart button off.
 */
#include "window/OptionPages.h"

#include "content/ComposerBackground.h"
#include "core/Ks740Link.h"
#include "core/LanguageTable.h"
#include "engine/Engine.h"
#include "engine/JobRunner.h"
#include "engine/TerminalList.h"
#include "settings/NetworkSettings.h"
#include "window/FontUploadBox.h"
#include "window/JobWatch.h"
#include "window/LocalMediaBox.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

namespace {

// Sets the object name, read as Latin-1, and returns the widget so it can be created and named in
// one assignment.
template <typename T>
T *named(T *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The caption is read as UTF-8 so accented texts such as the Portuguese ones below show correctly.
QPushButton *button(QWidget *parent, const char *name, const char *text)
{
    return named(new QPushButton(QString::fromUtf8(text), parent), name);
}

// TimerRS2's interval; kRestartHoldOffMs is TimerRS1's, the length of the restart hold-off.
constexpr int kRestartHoldOffStartMs = 500;
constexpr int kRestartHoldOffMs = 20000;

} // namespace

OptionPage::OptionPage(Engine &engine, const char *objectName, const QString &title, QWidget *parent)
    : Page(objectName, title, parent), m_engine(engine)
{}

// A negative id means nothing of that kind is selected; the KS740 id is tested first, so it wins
// when both are set, and with neither the result is a default JobTerminal.
JobTerminal OptionPage::selectedTerminal() const
{
    const TerminalList::Selection selection = m_engine.terminalList().selection();
    if (selection.SelectedTermId >= 0)
        return JobTerminal{JobTerminal::Library::Ks740, selection.SelectedTermId};
    if (selection.SelectedDriverTerm >= 0)
        return JobTerminal{JobTerminal::Library::Driver, selection.SelectedDriverTerm};
    return JobTerminal{};
}

// A refused submission shows "field: error" and calls failed at once. For an accepted one the id
// goes to m_lastJob and the watch callback calls done with the result on Done; on Failed it shows
// the job's error and calls failed; any other state the watch delivers also calls failed, without
// a message.
void OptionPage::run(const JobActions::Submission &submission, std::function<void(const QJsonObject &)> done,
                     std::function<void()> failed)
{
    if (!submission.isAccepted()) {
        emit message(submission.field + QStringLiteral(": ") + submission.error);
        if (failed)
            failed();
        return;
    }
    m_lastJob = submission.job;
    watchJob(m_engine.jobs(), submission.job, title(), this, [this, done, failed](const JobSnapshot &job) {
        if (job.state == JobState::Done) {
            if (done)
                done(job.result);
            return;
        }
        if (job.state == JobState::Failed)
            emit message(QStringLiteral("Erro no envio do comando: ") + job.error);
        if (failed)
            failed();
    });
}

// ---- KV740 Extra -----------------------------------------------------------------------------

OutrosPage::OutrosPage(Engine &engine, QWidget *parent)
    : OptionPage(engine, "gbOutros", QStringLiteral("KV740 Extra"), parent)
{
    auto *grid = new QGridLayout(this);
    EdtOther = named(new QLineEdit(this), "EdtOther");
    BtnOtherTimeSend = button(this, "BtnOtherTimeSend", "Send");
    BtnOtherTecHab = button(this, "BtnOtherTecHab", "Habilita");
    BtnOtherTecDes = button(this, "BtnOtherTecDes", "Desabilita");
    BtnOtherCardHa = button(this, "BtnOtherCardHa", "Habilita");
    BtnOtherCardDe = button(this, "BtnOtherCardDe", "Desabilita");
    grid->addWidget(new QLabel(QStringLiteral("Tempo"), this), 0, 0);
    grid->addWidget(EdtOther, 0, 1);
    grid->addWidget(BtnOtherTimeSend, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Teclado"), this), 1, 0);
    grid->addWidget(BtnOtherTecHab, 1, 1);
    grid->addWidget(BtnOtherTecDes, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Leitor de cartão"), this), 2, 0);
    grid->addWidget(BtnOtherCardHa, 2, 1);
    grid->addWidget(BtnOtherCardDe, 2, 2);
    connect(BtnOtherTimeSend, &QPushButton::clicked, this, &OutrosPage::BtnOtherTimeSendClick);
    connect(BtnOtherTecHab, &QPushButton::clicked, this, [this] { setOption(true, true); });
    connect(BtnOtherTecDes, &QPushButton::clicked, this, [this] { setOption(true, false); });
    connect(BtnOtherCardHa, &QPushButton::clicked, this, [this] { setOption(false, true); });
    connect(BtnOtherCardDe, &QPushButton::clicked, this, [this] { setOption(false, false); });
}

// The out parameter is filled even when the answer is false; the message is the language table's
// text with " KV740" appended.
bool OutrosPage::needsKs740(JobTerminal *terminal)
{
    *terminal = selectedTerminal();
    if (terminal->library == JobTerminal::Library::Ks740)
        return true;
    emit message(m_engine.language().message(LanguageTable::MessageSlot::chooseaterminal) + QStringLiteral(" KV740"));
    return false;
}

void OutrosPage::BtnOtherTimeSendClick()
{
    JobTerminal terminal;
    if (!needsKs740(&terminal))
        return;
    // The box is rewritten with what the reader made of the text even when it is refused, so the
    // user sees the value that was checked.
    const NetworkSettings::OtherTime read = NetworkSettings::readOtherTime(EdtOther->text());
    EdtOther->setText(read.boxText);
    if (!read.isAccepted) {
        emit message(QStringLiteral("EdtOther: a number of seconds from 0 to 65535"));
        return;
    }
    // Only displayTime is given; the other members keep their defaults.
    TerminalSettings::Options options;
    options.displayTime = read.seconds;
    sendOptions(terminal, options);
}

void OutrosPage::setOption(bool isKeyboard, bool on)
{
    JobTerminal terminal;
    if (!needsKs740(&terminal))
        return;
    TerminalSettings::Options options;
    (isKeyboard ? options.keyboard : options.cardReader) = on;
    sendOptions(terminal, options);
}

void OutrosPage::sendOptions(const JobTerminal &terminal, const TerminalSettings::Options &options)
{
    // run is still called for a refused submission so its error is shown.
    const JobActions::Submission submission = m_engine.jobActions().setOptions(terminal, options);
    // The instant-image box empties once the command is on its way, as after any terminal send.
    if (submission.isAccepted())
        m_engine.composerBackground().clearBox(ComposerBackground::Box::edMsgLoad);
    run(submission);
}

// ---- Terminal 760 Mídia ----------------------------------------------------------------------

Panel760Page::Panel760Page(Engine &engine, QWidget *parent)
    : OptionPage(engine, "GroupBox760", QStringLiteral("Terminal 760 Mídia"), parent)
{
    auto *grid = new QGridLayout(this);
    CheckBoxHabSensor = named(new QCheckBox(QStringLiteral("Habilitado"), this), "CheckBoxHabSensor");
    CheckBoxAtivoSensor = named(new QCheckBox(QStringLiteral("Ativo"), this), "CheckBoxAtivoSensor");
    CheckBoxAudio = named(new QCheckBox(QStringLiteral("Áudio"), this), "CheckBoxAudio");
    TrackBarVolume = named(new QSlider(Qt::Horizontal, this), "TrackBarVolume");
    TrackBarBrilho = named(new QSlider(Qt::Horizontal, this), "TrackBarBrilho");
    // Both sliders take 0 to 100.
    for (QSlider *bar : {TrackBarVolume, TrackBarBrilho})
        bar->setRange(0, 100);
    ButtonSensorEnviar = button(this, "ButtonSensorEnviar", "Enviar Configuriação");
    ButtonAudioEnviar = button(this, "ButtonAudioEnviar", "Enviar Configuriação");
    ButtonDisplayEnviar = button(this, "ButtonDisplayEnviar", "Enviar Configuriação");
    ButtonSensorReceber = button(this, "ButtonSensorReceber", "Receber Configuriação");
    ButtonAudioReceber = button(this, "ButtonAudioReceber", "Receber Configuriação");
    ButtonDisplayReceber = button(this, "ButtonDisplayReceber", "Receber Configuriação");
    // One row per option: its caption, its controls, then Enviar and Receber in the last columns.
    auto caption = [this](const char *name, const char *text) {
        return named(new QLabel(QString::fromUtf8(text), this), name);
    };
    grid->addWidget(caption("LabelSensor", "Sensor de Presença"), 0, 0);
    grid->addWidget(CheckBoxHabSensor, 0, 1);
    grid->addWidget(CheckBoxAtivoSensor, 0, 2);
    grid->addWidget(caption("LabelAudio", "Audio"), 1, 0);
    grid->addWidget(CheckBoxAudio, 1, 1);
    grid->addWidget(caption("LabelVolume", "Volume"), 1, 2);
    grid->addWidget(TrackBarVolume, 1, 3);
    grid->addWidget(caption("LabelDisplay", "Display"), 2, 0);
    grid->addWidget(caption("LabelBrilho", "Brilho"), 2, 2);
    grid->addWidget(TrackBarBrilho, 2, 3);
    QPushButton *const rows[][2] = {{ButtonSensorEnviar, ButtonSensorReceber},
                                    {ButtonAudioEnviar, ButtonAudioReceber},
                                    {ButtonDisplayEnviar, ButtonDisplayReceber}};
    // Enviar goes in column 4 and Receber in column 5 of each row.
    for (int row = 0; row < 3; ++row) {
        grid->addWidget(rows[row][0], row, 4);
        grid->addWidget(rows[row][1], row, 5);
    }
    grid->setColumnStretch(3, 1);
    // The media and font boxes span all six columns beneath the option rows.
    grid->addWidget(localMedia = new LocalMediaBox(engine, this), 3, 0, 1, 6);
    grid->addWidget(new FontUploadBox(engine, this), 4, 0, 1, 6);
    grid->setRowStretch(5, 1);
    // Ativo stays disabled until Habilitado is ticked.
    CheckBoxAtivoSensor->setEnabled(false);
    connect(CheckBoxHabSensor, &QCheckBox::clicked, this, &Panel760Page::CheckBoxHabSensorClick);
    connect(ButtonSensorEnviar, &QPushButton::clicked, this, &Panel760Page::sendSensor);
    connect(ButtonAudioEnviar, &QPushButton::clicked, this, &Panel760Page::sendAudio);
    connect(ButtonDisplayEnviar, &QPushButton::clicked, this, &Panel760Page::sendBrightness);
    for (QPushButton *receiveButton : {ButtonSensorReceber, ButtonAudioReceber, ButtonDisplayReceber})
        connect(receiveButton, &QPushButton::clicked, this, &Panel760Page::receive);
}

// Unticking Habilitado also unticks Ativo, so a disabled sensor is never shown as active.
void Panel760Page::CheckBoxHabSensorClick()
{
    const bool isEnabled = CheckBoxHabSensor->isChecked();
    CheckBoxAtivoSensor->setEnabled(isEnabled);
    if (!isEnabled)
        CheckBoxAtivoSensor->setChecked(false);
}

// Accepts only a KS740 terminal whose model is KV760 Mídia; the out parameter is filled either
// way.
bool Panel760Page::needsMedia(JobTerminal *terminal)
{
    *terminal = selectedTerminal();
    if (terminal->library == JobTerminal::Library::Ks740
        && m_engine.ks740().modelOf(terminal->id) == TerminalSettings::kModelKv760M)
        return true;
    emit message(m_engine.language().message(LanguageTable::MessageSlot::chooseaterminal)
                 + QStringLiteral(" KV760-Mídia"));
    return false;
}

void Panel760Page::set(const TerminalSettings::Options &options)
{
    JobTerminal terminal;
    if (!needsMedia(&terminal))
        return;
    run(m_engine.jobActions().setOptions(terminal, options));
}

void Panel760Page::sendSensor()
{
    TerminalSettings::Options options;
    // Active is sent only together with enabled: Habilitado off and Ativo ticked gives {false,
    // false}.
    options.sensor = TerminalSettings::Sensor{CheckBoxHabSensor->isChecked(),
                                              CheckBoxHabSensor->isChecked() && CheckBoxAtivoSensor->isChecked()};
    set(options);
}

void Panel760Page::sendAudio()
{
    TerminalSettings::Options options;
    options.audio = CheckBoxAudio->isChecked();
    // Volume goes out only with audio on; audio off sends just audio = false.
    if (CheckBoxAudio->isChecked())
        options.volume = TrackBarVolume->value();
    set(options);
}

void Panel760Page::sendBrightness()
{
    TerminalSettings::Options options;
    options.brightness = TrackBarBrilho->value();
    set(options);
}

void Panel760Page::receive()
{
    JobTerminal terminal;
    if (!needsMedia(&terminal))
        return;
    // Only Receive passes a done handler; the sends pass none, so their results are not read back.
    run(m_engine.jobActions().receiveOptions(terminal), [this](const QJsonObject &result) { applyResult(result); });
}

void Panel760Page::applyResult(const QJsonObject &result)
{
    // Each key is applied only when present, so a partial result leaves the other controls alone;
    // a missing enabled or active value reads as false, and Ativo's enabling follows the received
    // Habilitado.
    if (result.contains(QLatin1String("sensor"))) {
        const QJsonObject sensor = result.value(QLatin1String("sensor")).toObject();
        CheckBoxHabSensor->setChecked(sensor.value(QLatin1String("enabled")).toBool());
        CheckBoxAtivoSensor->setChecked(sensor.value(QLatin1String("active")).toBool());
        CheckBoxAtivoSensor->setEnabled(CheckBoxHabSensor->isChecked());
    }
    if (result.contains(QLatin1String("audio")))
        CheckBoxAudio->setChecked(result.value(QLatin1String("audio")).toBool());
    if (result.contains(QLatin1String("volume")))
        TrackBarVolume->setValue(result.value(QLatin1String("volume")).toInt());
    if (result.contains(QLatin1String("brightness")))
        TrackBarBrilho->setValue(result.value(QLatin1String("brightness")).toInt());
}

// ---- Menseger --------------------------------------------------------------------------------

MaintenancePanel::MaintenancePanel(Engine &engine, QWidget *parent)
    : OptionPage(engine, "pnMaintenance", QStringLiteral("Terminals"), parent)
{
    auto *grid = new QGridLayout(this);
    btMsgUpDate = button(this, "btMsgUpDate", "Update Soft");
    btMsgRestart = button(this, "btMsgRestart", "Retart Soft");
    btCheckLive = button(this, "btCheckLive", "Check Live");
    btMsgUpDate740 = button(this, "btMsgUpDate740", "Update Soft");
    btMsgRestart740 = button(this, "btMsgRestart740", "Restart Soft");
    // A 16 by 16 boxed frame whose colour paint sets.
    auto lamp = [this](const char *name) {
        auto *shape = named(new QFrame(this), name);
        shape->setFixedSize(16, 16);
        shape->setFrameShape(QFrame::Box);
        return shape;
    };
    spMsgUpDate = lamp("spMsgUpDate");
    spMsgRestart = lamp("spMsgRestart");
    spMsgCheckLive = lamp("spMsgCheckLive");
    grid->addWidget(new QLabel(QStringLiteral("KV750 / KV760"), this), 0, 0, 1, 2);
    grid->addWidget(btMsgUpDate, 1, 0);
    grid->addWidget(spMsgUpDate, 1, 1);
    grid->addWidget(btMsgRestart, 2, 0);
    grid->addWidget(spMsgRestart, 2, 1);
    grid->addWidget(btCheckLive, 3, 0);
    grid->addWidget(spMsgCheckLive, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("KV740"), this), 0, 2);
    grid->addWidget(btMsgUpDate740, 1, 2);
    grid->addWidget(btMsgRestart740, 2, 2);
    using M = TerminalSettings::Maintenance;
    // false marks the KV750/KV760 buttons, which need a driver terminal; true marks the KV740
    // buttons.
    connect(btMsgUpDate, &QPushButton::clicked, this, [this] { command(M::Update, false); });
    connect(btMsgRestart, &QPushButton::clicked, this, [this] { command(M::Restart, false); });
    connect(btCheckLive, &QPushButton::clicked, this, [this] { command(M::Check, false); });
    connect(btMsgUpDate740, &QPushButton::clicked, this, [this] { command(M::Update, true); });
    connect(btMsgRestart740, &QPushButton::clicked, this, [this] { command(M::Restart, true); });

    // Both run from start-up: the button goes off at 500 ms and back on when TimerRS1 first ticks.
    TimerRS2.setObjectName(QStringLiteral("TimerRS2"));
    TimerRS1.setObjectName(QStringLiteral("TimerRS1"));
    TimerRS2.setInterval(kRestartHoldOffStartMs);
    TimerRS1.setInterval(kRestartHoldOffMs);
    connect(&TimerRS2, &QTimer::timeout, this, &MaintenancePanel::TimerRS2Timer);
    connect(&TimerRS1, &QTimer::timeout, this, &MaintenancePanel::TimerRS1Timer);
    TimerRS2.start();
    TimerRS1.start();
}

// TimerRS2 repeats every 500 ms while it runs, disabling the button again each time.
void MaintenancePanel::TimerRS2Timer()
{
    btMsgRestart->setEnabled(false);
    // A running TimerRS1 keeps its schedule.
    if (!TimerRS1.isActive())
        TimerRS1.start();
}

// Stopping both timers ends the hold-off with the button enabled.
void MaintenancePanel::TimerRS1Timer()
{
    btMsgRestart->setEnabled(true);
    TimerRS2.stop();
    TimerRS1.stop(); // nothing turns the button off again until an upload starts both timers
}

// While an upload runs both timers stop, so the button keeps its current state, disabled if a
// hold-off was under way. When it ends both restart from zero: at 500 ms TimerRS2 disables the
// button, TimerRS1 is already running and keeps its schedule, and at 20000 ms TimerRS1 enables it.
void MaintenancePanel::mediaUploadRunning(bool isRunning)
{
    if (isRunning) {
        TimerRS1.stop();
        TimerRS2.stop();
        return;
    }
    TimerRS1.start();
    TimerRS2.start();
}

// The colour is also stored as the "lamp" property so it can be read from the widget without
// parsing the style sheet.
void MaintenancePanel::paint(QFrame *lamp, const char *colour)
{
    lamp->setStyleSheet(QStringLiteral("background-color: %1;").arg(QLatin1String(colour)));
    lamp->setProperty("lamp", QString::fromLatin1(colour));
}

// A KV740 button with no KS740 terminal selected returns silently; a KV750/KV760 button without a
// driver terminal shows the choose-terminal text, with "KV750" appended for Check. KV740 commands
// use no lamp.
void MaintenancePanel::command(TerminalSettings::Maintenance command, bool isKs740Button)
{
    const JobTerminal terminal = selectedTerminal();
    const bool isKs740 = terminal.library == JobTerminal::Library::Ks740;
    if (isKs740Button && !isKs740)
        return; // no KS740 terminal selected: nothing happens
    if (!isKs740Button && terminal.library != JobTerminal::Library::Driver) {
        const QString text = m_engine.language().message(LanguageTable::MessageSlot::chooseterminal);
        emit message(command == TerminalSettings::Maintenance::Check ? text + QStringLiteral("KV750") : text);
        return;
    }
    if (isKs740Button) {
        run(m_engine.jobActions().maintenance(terminal, command));
        return;
    }
    // Update uses spMsgUpDate, Restart spMsgRestart, and Check spMsgCheckLive.
    QFrame *lamp = command == TerminalSettings::Maintenance::Update    ? spMsgUpDate
                   : command == TerminalSettings::Maintenance::Restart ? spMsgRestart
                                                                       : spMsgCheckLive;
    const JobActions::Submission submission = m_engine.jobActions().maintenance(terminal, command);
    // Yellow only for an accepted job; a refused one leaves the lamp unchanged, and a failed job
    // leaves it yellow.
    if (submission.isAccepted())
        paint(lamp, "yellow");
    // Green only on this terminal's acknowledgement: the job is done exactly then.
    run(submission, [lamp](const QJsonObject &) { paint(lamp, "lime"); });
}
