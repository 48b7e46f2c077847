#pragma once

#include "window/Page.h"

#include "core/TerminalConfiguration.h"
#include "engine/Job.h"
#include "engine/TerminalList.h"
#include "settings/NetworkSettings.h"

#include <functional>

class Engine;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// "Configuração Geral": the network and Wi-Fi settings of one terminal. Receive asks the selected
// terminal and fills the page only from that terminal's records; Send checks the page (the same check
// the API makes) and sends it as a job. The page remembers which terminal it shows.
//
// GUI thread only.
class NetworkPage : public Page
{
    Q_OBJECT

public:
    NetworkPage(Engine &engine, QWidget *parent);

    // Asked before every Send, naming the terminal (and the one the page came from, when that is
    // another); a test answers in place of the box.
    std::function<bool(const QString &question)> confirm;

    void btConfWIFISendClick();
    void btConfWIFIRecvClick();
    // Enables the controls of the selected kind of terminal.
    void applyControlSet(TerminalList::ControlSet set);
    void cbInterfaceChange();
    void cbModoChange();
    // What the controls hold, as the check reads it.
    NetworkSettings::Page page() const;
    // The terminal whose records the page shows; library None before a Receive.
    JobTerminal shownTerminal() const { return m_shown; }
    // The last job the page started; 0 before any.
    qint64 lastJob() const { return m_lastJob; }

    // A record the poll pass delivered; applied only when it is the shown terminal's.
    void applyConfiguration(const TerminalConfiguration &configuration);
    void applyDisplayTime(int terminalId, int seconds);
    // A KS740 Wi-Fi record that came apart from its address record.
    void applyWifi(const TerminalConfiguration &configuration);

    QLineEdit *tbTerminalName, *tbTerminalIP, *tbServidorIP, *tbMask, *tbGateway;
    QRadioButton *rbDHCPAtivo, *rbDHCPInativo;
    QComboBox *cbInterface, *cbCriptografia, *cbModo;
    QLabel *lMac, *lbShownTerminal;
    QLineEdit *tbSSID, *tbSenha, *tbCanal;
    QCheckBox *ckShowKey;
    QLineEdit *tbText[4];
    QLineEdit *tbTempEx, *tbTempExProp, *tbFTPLogin, *tbFTPSenha;
    QPushButton *btConfWIFISend, *btConfWIFIRecv;

private:
    JobTerminal selectedTerminal() const;
    // "KV740 ks740/1 "CAIXA-01" (10.0.0.7)": model, library and id, name and address as listed.
    QString terminalText(const JobTerminal &terminal) const;
    void clearPage();
    void showJob(qint64 job, const QString &title);
    void connectPollLoop();

    Engine &m_engine;
    JobTerminal m_shown;
    TerminalList::ControlSet m_controlSet = TerminalList::ControlSet::None;
    qint64 m_lastJob = 0;
    bool m_isConnected = false;
};
