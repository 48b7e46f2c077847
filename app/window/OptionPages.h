#pragma once

#include "window/Page.h"

#include "engine/JobActions.h"
#include "settings/TerminalSettings.h"

#include <QJsonObject>
#include <QTimer>

#include <functional>

class LocalMediaBox;
class Engine;
class QCheckBox;
class QFrame;
class QLineEdit;
class QPushButton;
class QSlider;

// What the option pages share: the selected terminal, a job with its progress dialog, and what the
// job answered once it is done.
//
// GUI thread only.
class OptionPage : public Page
{
    Q_OBJECT

public:
    OptionPage(Engine &engine, const char *objectName, const QString &title, QWidget *parent);
    // The last job the page started; 0 before any.
    qint64 lastJob() const { return m_lastJob; }

protected:
    JobTerminal selectedTerminal() const;
    // Shows the job; `done` runs with its result once it is done, `failed` once it failed.
    void run(const JobActions::Submission &submission, std::function<void(const QJsonObject &)> done = {},
             std::function<void()> failed = {});

    Engine &m_engine;
    qint64 m_lastJob = 0;
};

// "KV740 Extra" (gbOutros): display time, keyboard and card reader of a KV740 or KV760-M.
class OutrosPage : public OptionPage
{
    Q_OBJECT

public:
    OutrosPage(Engine &engine, QWidget *parent);

    void BtnOtherTimeSendClick();
    void setOption(bool isKeyboard, bool on);

    QLineEdit *EdtOther;
    QPushButton *BtnOtherTimeSend, *BtnOtherTecHab, *BtnOtherTecDes, *BtnOtherCardHa, *BtnOtherCardDe;

private:
    bool needsKs740(JobTerminal *terminal);
    void sendOptions(const JobTerminal &terminal, const TerminalSettings::Options &options);
};

// "Terminal 760 Mídia" (GroupBox760): sensor, audio with volume, brightness of a KV760-M.
class Panel760Page : public OptionPage
{
    Q_OBJECT

public:
    Panel760Page(Engine &engine, QWidget *parent);

    void sendSensor();
    void sendAudio();
    void sendBrightness();
    // Asks everything the panel shows back; the pop-up's "Terminal 760 Mídia" runs it too.
    void receive();
    void CheckBoxHabSensorClick();
    // A job's answer: the controls of what it carried.
    void applyResult(const QJsonObject &result);

    QCheckBox *CheckBoxHabSensor, *CheckBoxAtivoSensor, *CheckBoxAudio;
    QSlider *TrackBarVolume, *TrackBarBrilho;
    QPushButton *ButtonSensorEnviar, *ButtonAudioEnviar, *ButtonDisplayEnviar;
    QPushButton *ButtonSensorReceber, *ButtonAudioReceber, *ButtonDisplayReceber;
    LocalMediaBox *localMedia; // "Exibir Midia Armazenada no Terminal"

private:
    bool needsMedia(JobTerminal *terminal);
    void set(const TerminalSettings::Options &options);
};

// The maintenance part of the "Menseger" page (gbMenseger): software update, restart and check-live
// with their lamps. A ks710mgr lamp goes yellow when its command leaves and green when that terminal
// acknowledges it.
class MaintenancePanel : public OptionPage
{
    Q_OBJECT

public:
    MaintenancePanel(Engine &engine, QWidget *parent);
    TableButtons tableButtonsWhenOpened() const override { return TableButtons::AsTheyAre; }

    void command(TerminalSettings::Maintenance command, bool isKs740Button);
    // TimerRS2 turns the ks710mgr restart button off (and starts TimerRS1 unless it runs); TimerRS1
    // turns it back on and stops TimerRS2. Only this button: the pop-up and the API restart anyway.
    void TimerRS2Timer();
    void TimerRS1Timer();
    // A KV760-M media upload stops both timers while it runs and starts both when it ends, so the
    // button goes off again 500 ms after the upload and back on 20 s after it.
    void mediaUploadRunning(bool isRunning);

    QPushButton *btMsgUpDate, *btMsgUpDate740, *btMsgRestart, *btMsgRestart740, *btCheckLive;
    QFrame *spMsgUpDate, *spMsgRestart, *spMsgCheckLive;
    // Hold the ks710mgr restart button off after start-up and after each KV760-M media upload.
    QTimer TimerRS1, TimerRS2;

    static void paint(QFrame *lamp, const char *colour);
};
