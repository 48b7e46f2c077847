/*
 * Builds the terminal network form and moves its values between the widgets and the engine. A
 * receive clears the form, remembers the terminal in m_shown and submits a job, and the records
 * that come back through the poll loop and the engine's signal fill boxes only for that terminal.
 * A send reads the boxes into a NetworkSettings::Page, checks it for the terminal's library, asks
 * confirm, then submits it as a job watched through watchJob. Which boxes are editable follows
 * from m_controlSet and the interface and mode combos, recomputed along the chain applyControlSet,
 * cbInterfaceChange, cbModoChange.
 */
#include "window/NetworkPage.h"

#include "core/Ks740Link.h"
#include "core/LanguageTable.h"
#include "engine/Engine.h"
#include "engine/JobActions.h"
#include "engine/PollLoop.h"
#include "window/JobWatch.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

namespace {

// Shown in lMac before any record arrives and again after clearPage.
const QString kNoMac = QStringLiteral("00:00:00:00:00:00");

template <typename T>
T *named(T *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Creates a named line edit with its typing limit.
QLineEdit *edit(QWidget *parent, const char *name, int maxLength)
{
    auto *box = named(new QLineEdit(parent), name);
    box->setMaxLength(maxLength);
    return box;
}

// The digits among the first `count` characters, caret to the end.
void keepDigits(QLineEdit *box, int count)
{
    // Only ASCII digits are kept, so digits from other scripts are dropped. For example, "1a23"
    // with count 2 looks only at "1a" and leaves "1".
    QString digits;
    for (const QChar c : box->text().left(count))
        if (c.isDigit() && c.unicode() < 128)
            digits += c;
    box->setText(digits);
    box->setCursorPosition(static_cast<int>(digits.size()));
}

void maskAddress(QLineEdit *box)
{
    // Replaces the box with whatever NetworkSettings::ValidaIP returns for its text and puts the
    // caret after it.
    const QString masked = NetworkSettings::ValidaIP(box->text());
    box->setText(masked);
    box->setCursorPosition(static_cast<int>(masked.size()));
}

} // namespace

NetworkPage::NetworkPage(Engine &engine, QWidget *parent)
    : Page("gbConfWIFI", QStringLiteral("Configuração Geral"), parent), m_engine(engine)
{
    auto *form = new QFormLayout(this);
    lbShownTerminal = named(new QLabel(this), "lbShownTerminal");
    form->addRow(lbShownTerminal);
    tbTerminalName = edit(this, "tbTerminalName", 32);
    form->addRow(QStringLiteral("Nome do Terminal:"), tbTerminalName);
    tbTerminalIP = edit(this, "tbTerminalIP", 15);
    form->addRow(QStringLiteral("IP Terminal:"), tbTerminalIP);
    tbServidorIP = edit(this, "tbServidorIP", 15);
    form->addRow(QStringLiteral("IP Servidor:"), tbServidorIP);
    tbMask = edit(this, "tbMask", 15);
    form->addRow(QStringLiteral("Mascara:"), tbMask);
    tbGateway = edit(this, "tbGateway", 15);
    form->addRow(QStringLiteral("Gateway:"), tbGateway);
    for (QLineEdit *box : {tbTerminalIP, tbServidorIP, tbMask, tbGateway})
        connect(box, &QLineEdit::textEdited, this, [box] { maskAddress(box); });

    auto *dhcp = new QHBoxLayout;
    rbDHCPAtivo = named(new QRadioButton(QStringLiteral("Ativo"), this), "rbDHCPAtivo");
    rbDHCPInativo = named(new QRadioButton(QStringLiteral("Inativo"), this), "rbDHCPInativo");
    // DHCP starts off; only a received record or the user changes it.
    rbDHCPInativo->setChecked(true);
    dhcp->addWidget(rbDHCPAtivo);
    dhcp->addWidget(rbDHCPInativo);
    form->addRow(QStringLiteral("DHCP:"), dhcp);

    cbInterface = named(new QComboBox(this), "cbInterface");
    cbInterface->addItems({QStringLiteral("Ethernet"), QStringLiteral("WIFI")});
    form->addRow(QStringLiteral("Interface:"), cbInterface);
    lMac = named(new QLabel(kNoMac, this), "lMac");
    form->addRow(QStringLiteral("MAC:"), lMac);
    tbSSID = edit(this, "tbSSID", 20);
    form->addRow(QStringLiteral("SSID:"), tbSSID);
    cbCriptografia = named(new QComboBox(this), "cbCriptografia");
    cbCriptografia->addItems({QStringLiteral("Nenhuma"), QStringLiteral("WEP 64"), QStringLiteral("WEP 128"),
                              QStringLiteral("WPA/PSK"), QStringLiteral("WPA2/PSK")});
    form->addRow(QStringLiteral("Criptografia:"), cbCriptografia);
    auto *key = new QHBoxLayout;
    tbSenha = edit(this, "tbSenha", 64);
    tbSenha->setEchoMode(QLineEdit::Password); // keys are never shown unless asked for
    ckShowKey = named(new QCheckBox(QStringLiteral("Mostrar"), this), "ckShowKey");
    key->addWidget(tbSenha);
    key->addWidget(ckShowKey);
    form->addRow(QStringLiteral("Senha:"), key);
    cbModo = named(new QComboBox(this), "cbModo");
    cbModo->addItems({QStringLiteral("Infraestrutura"), QStringLiteral("Ad-hoc")});
    form->addRow(QStringLiteral("Modo:"), cbModo);
    tbCanal = edit(this, "tbCanal", 2);
    tbCanal->setText(QStringLiteral("5"));
    form->addRow(QStringLiteral("Canal:"), tbCanal);
    // The channel keeps at most two digits.
    connect(tbCanal, &QLineEdit::textEdited, this, [this] { keepDigits(tbCanal, 2); });

    static const char *const textNames[] = {"tbText1", "tbText2", "tbText3", "tbText4"};
    for (int i = 0; i < 4; ++i) {
        tbText[i] = edit(this, textNames[i], 21);
        form->addRow(QStringLiteral("Texto %1:").arg(i + 1), tbText[i]);
    }
    tbTempEx = edit(this, "tbTempEx", 5);
    form->addRow(QStringLiteral("Tempo de exibição da consulta (Segundos)"), tbTempEx);
    tbTempExProp = edit(this, "tbTempExProp", 5);
    form->addRow(QStringLiteral("Tempo de exibição da Propaganda (Segundos)"), tbTempExProp);
    for (QLineEdit *box : {tbTempEx, tbTempExProp})
        connect(box, &QLineEdit::textEdited, this, [box] { keepDigits(box, 5); });
    tbFTPLogin = edit(this, "tbFTPLogin", 21);
    tbFTPSenha = edit(this, "tbFTPSenha", 21);
    tbFTPSenha->setEchoMode(QLineEdit::Password);
    // The FTP boxes are never placed in the form. They hold only what a DriverExtra record fills
    // in, clearPage empties them, and page() does not read them.
    tbFTPLogin->setVisible(false);
    tbFTPSenha->setVisible(false);
    // One checkbox reveals both the network key and the FTP password.
    connect(ckShowKey, &QCheckBox::toggled, this, [this](bool isShown) {
        tbSenha->setEchoMode(isShown ? QLineEdit::Normal : QLineEdit::Password);
        tbFTPSenha->setEchoMode(isShown ? QLineEdit::Normal : QLineEdit::Password);
    });

    auto *buttons = new QHBoxLayout;
    btConfWIFISend = named(new QPushButton(QStringLiteral("Enviar"), this), "btConfWIFISend");
    btConfWIFIRecv = named(new QPushButton(QStringLiteral("Receber"), this), "btConfWIFIRecv");
    buttons->addWidget(btConfWIFISend);
    buttons->addWidget(btConfWIFIRecv);
    form->addRow(buttons);
    connect(btConfWIFISend, &QPushButton::clicked, this, &NetworkPage::btConfWIFISendClick);
    connect(btConfWIFIRecv, &QPushButton::clicked, this, &NetworkPage::btConfWIFIRecvClick);
    connect(cbInterface, &QComboBox::currentIndexChanged, this, &NetworkPage::cbInterfaceChange);
    connect(cbModo, &QComboBox::currentIndexChanged, this, &NetworkPage::cbModoChange);

    // confirm is a replaceable function member, so the question can be answered without a dialog.
    // By default, only a Yes in a message box accepts.
    confirm = [this](const QString &question) {
        return QMessageBox::question(this, title(), question) == QMessageBox::Yes;
    };
    // With no terminal yet, the None set enables the same boxes as a KS740 terminal and runs the
    // interface and mode rules once.
    applyControlSet(TerminalList::ControlSet::None);
}

void NetworkPage::applyControlSet(TerminalList::ControlSet set)
{
    // Stored so that cbInterfaceChange and cbModoChange can tell a ks710mgr terminal apart.
    m_controlSet = set;
    const bool isDriver = set == TerminalList::ControlSet::Driver;
    tbTerminalName->setEnabled(!isDriver); // ks710mgr reports it; it is not sent
    tbGateway->setEnabled(!isDriver);
    tbTempEx->setEnabled(!isDriver);
    // Advert time and the four texts are editable only for ks710mgr, while name, gateway and
    // display time are editable only otherwise.
    tbTempExProp->setEnabled(isDriver);
    for (QLineEdit *text : tbText)
        text->setEnabled(isDriver);
    // Re-runs the interface rules, which in turn re-run the mode rules, so the Wi-Fi boxes match
    // the new set.
    cbInterfaceChange();
}

void NetworkPage::cbInterfaceChange()
{
    const bool isWifi = cbInterface->currentIndex() == 1;
    const bool isDriver = m_controlSet == TerminalList::ControlSet::Driver;
    tbSSID->setEnabled(isWifi);
    tbSenha->setEnabled(isWifi);
    cbCriptografia->setEnabled(isWifi);
    // Mode stays locked for ks710mgr even on Wi-Fi.
    cbModo->setEnabled(isWifi && !isDriver);
    cbModoChange();
}

void NetworkPage::cbModoChange()
{
    const bool isWifi = cbInterface->currentIndex() == 1;
    const bool isDriver = m_controlSet == TerminalList::ControlSet::Driver;
    // A ks710mgr terminal's channel is shown as received and sent back unchanged.
    tbCanal->setEnabled(isWifi && !isDriver && cbModo->currentIndex() == 1);
}

NetworkSettings::Page NetworkPage::page() const
{
    NetworkSettings::Page page;
    page.name = tbTerminalName->text();
    page.terminalIp = tbTerminalIP->text();
    page.serverIp = tbServidorIP->text();
    page.mask = tbMask->text();
    page.gateway = tbGateway->text();
    page.dhcp = rbDHCPAtivo->isChecked();
    // qMax turns the -1 of a combo with no current item into 0.
    page.networkInterface = qMax(0, cbInterface->currentIndex());
    page.ssid = tbSSID->text();
    page.security = qMax(0, cbCriptografia->currentIndex());
    page.key = tbSenha->text();
    page.mode = qMax(0, cbModo->currentIndex());
    // toInt gives 0 for an empty or non-numeric box.
    page.channel = tbCanal->text().toInt();
    page.displayTime = tbTempEx->text().toInt();
    for (int i = 0; i < 4; ++i)
        page.texts[i] = tbText[i]->text();
    page.advertTime = tbTempExProp->text().toInt();
    return page;
}

JobTerminal NetworkPage::selectedTerminal() const
{
    const TerminalList::Selection selection = m_engine.terminalList().selection();
    // A KS740 id of zero or more wins over a ks710mgr id. With neither, a default JobTerminal is
    // returned, and callers compare its library with None.
    if (selection.SelectedTermId >= 0)
        return JobTerminal{JobTerminal::Library::Ks740, selection.SelectedTermId};
    if (selection.SelectedDriverTerm >= 0)
        return JobTerminal{JobTerminal::Library::Driver, selection.SelectedDriverTerm};
    return JobTerminal{};
}

QString NetworkPage::terminalText(const JobTerminal &terminal) const
{
    for (const TerminalList::Row &row : m_engine.terminalList().rows()) {
        const bool isKs740 = TerminalList::isKs740Model(row.model);
        // A row matches only on both id and library, since a KS740 and a ks710mgr terminal can
        // carry the same id.
        if (row.id != terminal.id || isKs740 != (terminal.library == JobTerminal::Library::Ks740))
            continue;
        const auto *b = reinterpret_cast<const unsigned char *>(&row.ip);
        QStringList parts{terminal.text()};
        if (!row.label.isEmpty())
            parts.prepend(row.label);
        if (!row.name.isEmpty())
            parts.append(QLatin1Char('"') + row.name + QLatin1Char('"'));
        parts.append(QStringLiteral("(%1.%2.%3.%4)").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]));
        // The result joins label, terminal text, quoted name and address with spaces. A terminal
        // not found in the list is named by its text alone.
        return parts.join(QLatin1Char(' '));
    }
    return terminal.text();
}

void NetworkPage::clearPage()
{
    // Combos, DHCP radios and the channel are not reset; they change only as records arrive.
    for (QLineEdit *box : {tbTerminalName, tbTerminalIP, tbServidorIP, tbMask, tbGateway, tbSSID, tbSenha, tbTempEx,
                           tbTempExProp, tbFTPLogin, tbFTPSenha})
        box->clear();
    for (QLineEdit *text : tbText)
        text->clear();
    lMac->setText(kNoMac);
}

void NetworkPage::connectPollLoop()
{
    // Connected once, on the first receive, so each record reaches this page a single time however
    // often the button is pressed.
    if (m_isConnected)
        return;
    m_isConnected = true;
    connect(&m_engine.pollLoop(), &PollLoop::configurationReceived, this, &NetworkPage::applyConfiguration);
    connect(&m_engine.pollLoop(), &PollLoop::displayTimeReceived, this, &NetworkPage::applyDisplayTime);
    connect(&m_engine, &Engine::ks740WifiReceived, this, &NetworkPage::applyWifi);
}

void NetworkPage::showJob(qint64 job, const QString &title)
{
    m_lastJob = job;
    // Only a failed job produces a message here.
    watchJob(m_engine.jobs(), job, title, this, [this](const JobSnapshot &snapshot) {
        if (snapshot.state == JobState::Failed)
            emit message(QStringLiteral("Erro no envio do comando: ") + snapshot.error);
    });
}

void NetworkPage::btConfWIFIRecvClick()
{
    const JobTerminal terminal = selectedTerminal();
    if (terminal.library == JobTerminal::Library::None) {
        emit message(m_engine.language().message(LanguageTable::MessageSlot::chooseaterminal));
        return;
    }
    connectPollLoop();
    // The form is emptied and m_shown set before submitting. Records for this terminal then pass
    // the filter in applyConfiguration, and no box keeps the previous terminal's values.
    clearPage();
    m_shown = terminal;
    applyControlSet(terminal.library == JobTerminal::Library::Ks740 ? TerminalList::ControlSet::Ks740
                                                                    : TerminalList::ControlSet::Driver);
    lbShownTerminal->setText(QStringLiteral("Terminal: %1").arg(terminal.text()));
    const JobActions::Submission submission = m_engine.jobActions().receiveNetwork(terminal);
    // When the engine refuses the job, the form stays cleared and m_shown keeps the new terminal.
    if (!submission.isAccepted()) {
        emit message(submission.field + QStringLiteral(": ") + submission.error);
        return;
    }
    showJob(submission.job, QStringLiteral("Configuração Geral"));
}

void NetworkPage::btConfWIFISendClick()
{
    const JobTerminal terminal = selectedTerminal();
    if (terminal.library == JobTerminal::Library::None) {
        emit message(m_engine.language().message(LanguageTable::MessageSlot::chooseaterminal));
        return;
    }
    // Refusals first, so the question is only asked of a page that would be sent.
    const NetworkSettings::Page sent = page();
    const NetworkSettings::Check check = NetworkSettings::check(terminal.library == JobTerminal::Library::Ks740
                                                                    ? NetworkSettings::Library::Ks740
                                                                    : NetworkSettings::Library::Driver,
                                                                sent, m_engine.ks740().listenerPort());
    if (!check.isAccepted()) {
        emit message(check.field + QStringLiteral(": ") + check.error);
        return;
    }
    // One wrong address takes a terminal off the network: always asked, naming the terminal.
    QString question;
    // m_shown is the last terminal received, so sending its page to a different one adds a line
    // naming where it came from.
    if (m_shown.library != JobTerminal::Library::None && !(m_shown == terminal))
        question = QStringLiteral("Esta página foi recebida de %1.\n").arg(m_shown.text());
    question += QStringLiteral(
                    "Enviar a configuração de rede para %1?\nUm endereço errado deixa o terminal fora da rede.")
                    .arg(terminalText(terminal));
    if (!confirm(question))
        return;
    // The page that was checked and confirmed is the one sent, not a fresh read of the boxes.
    const JobActions::Submission submission = m_engine.jobActions().sendNetwork(terminal, sent);
    if (!submission.isAccepted()) {
        emit message(submission.field + QStringLiteral(": ") + submission.error);
        return;
    }
    showJob(submission.job, QStringLiteral("Configuração Geral"));
}

void NetworkPage::applyConfiguration(const TerminalConfiguration &c)
{
    using Source = TerminalConfiguration::Source;
    // Every source other than Ks740 is a ks710mgr record, so from gets the Driver library.
    const bool isDriverRecord = c.source != Source::Ks740;
    const JobTerminal from{isDriverRecord ? JobTerminal::Library::Driver : JobTerminal::Library::Ks740, c.terminal};
    if (!(from == m_shown))
        return; // another terminal's record: not this page's
    switch (c.source) {
    case Source::Ks740:
        tbTerminalIP->setText(c.terminalIp);
        tbMask->setText(c.mask);
        tbGateway->setText(c.gateway);
        tbTerminalName->setText(c.name);
        tbServidorIP->setText(c.serverIp);
        (c.isDhcp ? rbDHCPAtivo : rbDHCPInativo)->setChecked(true);
        // A MAC of 12 characters or fewer leaves lMac as it was.
        if (c.mac.size() > 12)
            lMac->setText(c.mac);
        if (c.hasWifi)
            applyWifi(c);
        break;
    case Source::DriverExtra:
        tbGateway->setText(c.gateway);
        tbTerminalName->setText(c.name);
        tbFTPLogin->setText(c.ftpLogin);
        tbFTPSenha->setText(c.ftpPassword);
        lMac->setText(QStringLiteral("Sem Suporte"));
        break;
    // DriverParam carries only the DHCP flag.
    case Source::DriverParam: (c.isDhcp ? rbDHCPAtivo : rbDHCPInativo)->setChecked(true); break;
    case Source::DriverAddress:
        tbServidorIP->setText(c.serverIp);
        tbTerminalIP->setText(c.terminalIp);
        tbMask->setText(c.mask);
        for (int i = 0; i < 4; ++i)
            tbText[i]->setText(c.displayTexts[i]);
        tbTempExProp->setText(QString::number(c.advertSeconds));
        break;
    case Source::DriverWlan:
        tbSSID->setText(c.ssid);
        tbSenha->setText(c.key);
        // Any non-zero interface selects WIFI.
        cbInterface->setCurrentIndex(c.networkInterface != 0 ? 1 : 0);
        // Security is clamped to the five entries of cbCriptografia, so 7 becomes 4 (WPA2/PSK).
        cbCriptografia->setCurrentIndex(qBound(0, c.security, 4));
        tbCanal->setText(QString::number(c.channel));
        break;
    }
    // Setting cbInterface's index fires cbInterfaceChange only when the index changes. This call
    // reapplies the rules when it does not, or when no index was set.
    cbInterfaceChange();
}

void NetworkPage::applyWifi(const TerminalConfiguration &c)
{
    // Only a KS740 record for the shown terminal that carries Wi-Fi data is applied. It arrives
    // both through applyConfiguration and through the engine's ks740WifiReceived signal.
    if (!(m_shown == JobTerminal{JobTerminal::Library::Ks740, c.terminal}) || !c.hasWifi)
        return;
    tbSSID->setText(c.ssid);
    tbSenha->setText(c.key);
    // Any non-zero mode selects Ad-hoc.
    cbModo->setCurrentIndex(c.wifiMode == 0 ? 0 : 1);
    cbInterface->setCurrentIndex(c.networkInterface == 0 ? 0 : 1);
    tbCanal->setText(QString::number(c.channel));
    // WEP with a key of neither size leaves the choice as it was.
    if (c.security != 1 || c.key.size() == 10 || c.key.size() == 26)
        cbCriptografia->setCurrentIndex(NetworkSettings::securityFromKs740(c.security, static_cast<int>(c.key.size())));
    // Re-applies the enable rules for the new interface and mode.
    cbInterfaceChange();
}

void NetworkPage::applyDisplayTime(int terminalId, int seconds)
{
    // Display times are taken only for a shown KS740 terminal, so a shown ks710mgr terminal
    // ignores them.
    if (m_shown == JobTerminal{JobTerminal::Library::Ks740, terminalId})
        tbTempEx->setText(QString::number(seconds));
}
