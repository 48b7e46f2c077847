/*
 * Assembles the operator's main window over an Engine and sends everything its parts report down
 * one message path. The constructor creates the password store and both password windows. It takes
 * the confirm and image-chooser callbacks from Options or falls back to dialogs, then builds the
 * menus, terminal list, page strip, tray icon and report menu, lays them out and calls
 * connectParts. FormCreate must follow: it starts the engine, then the strip, password file,
 * language and the drain timer. The timer moves the engine's queued log lines, status texts and
 * replies into the window, and closeEvent saves the settings and stops the timer before the
 * program ends.
 */
#include "window/TfrmVarnel.h"

#include "engine/JobActions.h"
#include "window/DatabasePages.h"
#include "window/JobWatch.h"
#include "window/NetworkPage.h"
#include "window/OptionPages.h"

#include "core/LanguageTable.h"
#include "core/Version.h"
#include "engine/Engine.h"
#include "engine/EngineQueues.h"
#include "queries/DataSourceRegistry.h"
#include "window/AdvertPage.h"
#include "window/DefaultPage.h"
#include "window/LogPage.h"
#include "window/MessagePage.h"
#include "window/MainMenus.h"
#include "window/OdbcConfigWindow.h"
#include "window/PageStrip.h"
#include "window/ReportMenu.h"
#include "window/TerminalListPanel.h"
#include "window/TfrmConfPassword.h"
#include "window/TfrmPassword.h"
#include "window/TrayIcon.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QStatusBar>
#include <QVBoxLayout>

namespace {

// The drain period, which also sets how long a status text stays visible (see m_statusClock).
constexpr int kDrainIntervalMs = 500;
constexpr int kTrayIconSize = 32;
constexpr int kWidth = 1100, kHeight = 700;

// The caption is "Varnel " followed by the build's version string.
QString caption() { return QStringLiteral("Varnel ") + QString::fromLatin1(kVarnelVersion); }

// Draws the window icon (the tray icon copies it): a blue 32-pixel square with a bold white V
// whose font is 3/4 of the size, 24 px.
QIcon applicationIcon()
{
    QPixmap pixmap(kTrayIconSize, kTrayIconSize);
    pixmap.fill(QColor(0, 96, 160));
    QPainter painter(&pixmap);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(kTrayIconSize * 3 / 4);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("V"));
    return QIcon(pixmap);
}

} // namespace

// Delegates with default Options: tray when the platform has one, message boxes on, default
// password rounds and the usual dialogs.
TfrmVarnel::TfrmVarnel(Engine &engine, QWidget *parent) : TfrmVarnel(engine, Options{}, parent) {}

TfrmVarnel::TfrmVarnel(Engine &engine, Options options, QWidget *parent)
    : QMainWindow(parent), m_engine(engine), m_options(std::move(options))
{
    setObjectName(QStringLiteral("frmVarnel"));
    setWindowTitle(caption());
    setWindowIcon(applicationIcon());

    // The password file lives in the engine's data directory under the store's fixed file name,
    // and new hashes use the configured round count.
    passwordStore = std::make_unique<PasswordStore>(
        QDir(engine.dataDir()).filePath(QString::fromLatin1(PasswordStore::kFileName)), m_options.passwordIterations);
    // Both password windows share the one store, and as children they are deleted with the main
    // window.
    frmPassword = new TfrmPassword(*passwordStore, this);
    frmConfPassword = new TfrmConfPassword(*passwordStore, this);

    TablePages::Confirm confirm = m_options.confirm;
    // An empty confirm callback falls back to a Yes/No box; only Yes counts as true.
    if (!confirm)
        confirm = [this](const QString &question) {
            return QMessageBox::question(this, QStringLiteral("Varnel "), question) == QMessageBox::Yes;
        };
    TablePages::ChooseFile chooseFile = m_options.chooseImageFile;
    // The fallback chooser opens in the data directory's Images folder with a filter built from
    // every format QImageReader reads, e.g. "Pictures (*.bmp *.png)"; a cancelled dialog gives an
    // empty string.
    if (!chooseFile)
        chooseFile = [this] {
            QStringList patterns;
            for (const QByteArray &format : QImageReader::supportedImageFormats())
                patterns.append(QStringLiteral("*.") + QString::fromLatin1(format));
            return QFileDialog::getOpenFileName(this, QString(),
                                                QDir(m_engine.dataDir()).filePath(QStringLiteral("Images")),
                                                QStringLiteral("Pictures (%1)").arg(patterns.join(QLatin1Char(' '))));
        };

    menus = new MainMenus(engine, *this);
    auto *central = new QWidget(this);
    terminals = new TerminalListPanel(engine, central);
    // Kept for closeEvent, which asks through the same callback as the pages.
    m_confirm = confirm;
    strip = new PageStrip(engine, *menus, confirm, std::move(chooseFile), central);
    // The pages that ask before a send take the same question box.
    if (auto *network = qobject_cast<NetworkPage *>(strip->gbConfWIFI))
        network->confirm = confirm;
    if (auto *general = qobject_cast<GeneralDatabasePageView *>(strip->gbBDGeral))
        general->confirm = confirm;
    // The tray receives the store and the prompt, because reopening the window and Clear Report
    // both go through the password check.
    tray = new TrayIcon(engine, *this, *passwordStore, *frmPassword, m_options.hasTray);
    reports = new ReportMenu(engine, *menus, this);
    auto *right = new QVBoxLayout;
    right->addWidget(strip);
    // The page area takes all spare height; the strip and the table button bar keep their natural
    // size.
    right->addWidget(strip->pageArea(), 1);
    right->addWidget(strip->tableButtonBar());
    auto *layout = new QHBoxLayout(central);
    // The terminal list keeps its width (stretch 0) and the right column takes the rest of the
    // width.
    layout->addWidget(terminals, 0);
    layout->addLayout(right, 1);
    setCentralWidget(central);

    StatusBar1 = new QLabel(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    statusBar()->addWidget(StatusBar1, 1);
    TAtualizatela.setObjectName(QStringLiteral("TAtualizatela"));
    // The interval is set here, but the timer starts only in FormCreate, after the engine is
    // running.
    TAtualizatela.setInterval(kDrainIntervalMs);

    connectParts();
    resize(kWidth, kHeight);
}

// Stops the drain before the members it reads are destroyed.
TfrmVarnel::~TfrmVarnel() { TAtualizatela.stop(); }

void TfrmVarnel::connectParts()
{
    // A language choice re-labels the window first and then the terminal panel.
    connect(menus, &MainMenus::languageChosen, this, [this] {
        ApplyLanguage();
        terminals->languageChanged();
    });
    // After the default page reloads its settings, the language menu's check mark is refreshed to
    // match.
    connect(strip->gbDefault, &DefaultPage::settingsReloaded, menus, &MainMenus::markLanguageMenu);
    connect(menus->Close1, &QAction::triggered, tray, &TrayIcon::Close1Click);
    connect(menus->ClearReport1, &QAction::triggered, tray, &TrayIcon::ClearReport1Click);
    connect(reports, &ReportMenu::message, this, &TfrmVarnel::showMessage);
    connect(menus->Toconfig2, &QAction::triggered, this, &TfrmVarnel::Toconfig2Click);
    connect(menus->ConfiguraoparaODBC1, &QAction::triggered, this, &TfrmVarnel::ConfiguraoparaODBC1Click);
    // The list's pop-up opens the terminal pages like their Configuration entries.
    connect(terminals->ConfiguraodoTerminal1, &QAction::triggered, strip, &PageStrip::ConfiguraoGeral1Click);
    connect(terminals->Configurao1, &QAction::triggered, strip, &PageStrip::btmTerm760midaClick);
    // "Configuração Geral" also receives the selected terminal's settings.
    if (auto *network = qobject_cast<NetworkPage *>(strip->gbConfWIFI))
        connect(terminals->ConfiguraodoTerminal1, &QAction::triggered, network, &NetworkPage::btConfWIFIRecvClick);
    // "Terminal 760 Mídia" also asks the panel's values back.
    if (auto *panel = qobject_cast<Panel760Page *>(strip->GroupBox760))
        connect(terminals->Configurao1, &QAction::triggered, panel, &Panel760Page::receive);
    // Restart, update and check-live of the selected terminal, by its library.
    const std::pair<QAction *, TerminalSettings::Maintenance> maintenance[] = {
        {terminals->Reiniciar1, TerminalSettings::Maintenance::Restart},
        {terminals->Atualizar1, TerminalSettings::Maintenance::Update},
        {terminals->ChecarVivo1, TerminalSettings::Maintenance::Check}};
    // Each entry captures its own command by value, so the three actions stay distinct after the
    // loop ends.
    for (const auto &[entry, command] : maintenance)
        connect(entry, &QAction::triggered, this, [this, command = command] { runMaintenance(command); });
    connect(terminals->ConfigSerial1, &QAction::triggered, this, &TfrmVarnel::ConfigSerial1Click);
    // A KV760-M media upload holds the ks710mgr restart button's timers.
    connect(strip->gbAdv, &AdvertPage::mediaUploadRunning, strip->gbMenseger->maintenance,
            &MaintenancePanel::mediaUploadRunning);
    connect(&TAtualizatela, &QTimer::timeout, this, &TfrmVarnel::TAtualizatelaTimer);

    // Engine, strip, tray and both password windows all report through showMessage, which records
    // the text and may show a box.
    connect(&m_engine, &Engine::operatorMessage, this, &TfrmVarnel::showMessage);
    connect(strip, &PageStrip::message, this, &TfrmVarnel::showMessage);
    connect(tray, &TrayIcon::message, this, &TfrmVarnel::showMessage);
    connect(frmPassword, &TfrmPassword::message, this, &TfrmVarnel::showMessage);
    connect(frmConfPassword, &TfrmConfPassword::message, this, &TfrmVarnel::showMessage);
}

// error must be non-null: it is written by start and read back here on failure.
bool TfrmVarnel::FormCreate(QString *error)
{
    if (!m_engine.start(error)) {
        // A desktop user sees no standard error: the reason and the way out in a box, before the
        // program ends.
        m_lastMessage = *error;
        // The start failure is recorded and signalled even when boxes are off; the box has no
        // parent because the window is not shown yet.
        emit messageShown(*error);
        if (m_options.showsMessageBoxes)
            QMessageBox::critical(nullptr, QStringLiteral("Varnel "), *error);
        return false;
    }
    strip->setUp();
    frmConfPassword->FormCreate();
    terminals->showNoSelection();
    menus->markLanguageMenu();
    ApplyLanguage();
    // From here the engine's queues are drained every 500 ms.
    TAtualizatela.start();
    // One immediate drain, so the first texts do not wait half a second for the first tick.
    TAtualizatelaTimer(); // the start-up line shows with the first paint
    return true;
}

void TfrmVarnel::ApplyLanguage()
{
    // The two password windows are handed to the menus' language pass under their object names,
    // alongside the menus' own parts.
    menus->ApplyLanguage(
        {{QStringLiteral("frmPassword"), frmPassword}, {QStringLiteral("frmConfPassword"), frmConfPassword}});
    // The prompt's wrong-entry text is taken from the current language table on every language
    // change.
    frmPassword->setIncorrectText(m_engine.language().message(LanguageTable::MessageSlot::incorreto));
    strip->tables().applyTitles(m_engine.language());
    // The window's own caption is fixed.
    setWindowTitle(caption());
}

bool TfrmVarnel::openPage(const QString &pageName) { return strip->openPage(pageName); }

void TfrmVarnel::TAtualizatelaTimer()
{
    // Runs on every timer tick and once directly after start-up; each take empties its queue, so a
    // line or reply is handled only once.
    EngineQueues &queues = m_engine.queues();
    // The numbered memo the service API serves; the page shows its lines, control characters escaped.
    QStringList lines;
    // Each queued line is appended to the engine's event log memo first, and the lines that call
    // returns are what the Log page receives.
    for (const QString &line : queues.takeLogLines())
        lines += m_engine.eventLog().appendMemoLine(line);
    strip->gbLog->appendLines(lines);
    const QStringList statuses = queues.takeStatusTexts();
    if (!statuses.isEmpty()) {
        // Of several texts queued since the last tick, only the newest is shown; the clock
        // restarts at 0.
        StatusBar1->setText(statuses.last());
        m_statusClock = 0;
    }
    // Trace: the tick that sets a text also counts it, 0 to 1; the next five ticks reach 6 and
    // clear it, about 2.5 s at 500 ms; 7 then keeps the test false until a new text arrives.
    if (m_statusClock < 6 && ++m_statusClock == 6) {
        StatusBar1->clear();
        m_statusClock = 7;
    }
    // Each reply is passed on unchanged as replyArrived for the terminal pages.
    for (const EngineQueues::ReplyTriple &reply : queues.takeReplies())
        emit replyArrived(reply.eventCode, reply.terminalId, reply.slot);
}

void TfrmVarnel::Toconfig2Click()
{
    // Quiet read: a missing file opens the window empty for a first setup, while a failure on an
    // existing file has already been reported and keeps the window shut.
    if (!frmConfPassword->readPasswordFile(true) && QFile::exists(passwordStore->path()))
        return;
    frmConfPassword->show();
    frmConfPassword->raise();
}

void TfrmVarnel::ConfiguraoparaODBC1Click()
{
    // Created once on first use and reused afterwards; later openings refresh it instead of
    // building it again.
    if (!frmOdbcConfig) {
        frmOdbcConfig = new OdbcConfigWindow(this);
        connect(frmOdbcConfig, &OdbcConfigWindow::message, this, &TfrmVarnel::showMessage);
        connect(frmOdbcConfig, &OdbcConfigWindow::dataSourcesChanged, this, [this] {
            // After the data sources change, each problem that reload reports is shown as its own
            // message.
            for (const QString &problem : m_engine.dataSources().reload())
                showMessage(problem);
        });
    } else {
        frmOdbcConfig->refresh();
    }
    frmOdbcConfig->show();
    frmOdbcConfig->raise();
}

// lastMessage and messageShown always see the text; the box is non-modal (open) and deletes itself
// when closed, so several can be on screen at once.
void TfrmVarnel::showMessage(const QString &text)
{
    m_lastMessage = text;
    emit messageShown(text);
    if (!m_options.showsMessageBoxes)
        return;
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Varnel "), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void TfrmVarnel::FormClose()
{
    // The default page's controls are copied into the engine's settings before they are saved, so
    // the values currently on screen are the ones kept.
    strip->gbDefault->store(m_engine.settings());
    m_engine.saveGeneralSettings(); // closing: no box would be seen
}

void TfrmVarnel::closeEvent(QCloseEvent *event)
{
    // Closing ends the program and every terminal goes unanswered: asked, with how many that is.
    const auto connected = static_cast<int>(m_engine.terminalList().rows().size());
    const QString question = QStringLiteral("%1 connected terminal(s) will get no answers until Varnel starts again.\n"
                                            "Stop Varnel? (Close in the menu bar hides the window and keeps serving.)")
                                 .arg(connected);
    // An unasked close skips the question; a No ignores the event and the window stays open.
    if (!m_isClosingUnasked && !m_confirm(question)) {
        event->ignore();
        return;
    }
    // Order: save the settings, stop the drain, remove the tray icon, accept, then tell listeners
    // the program may end.
    FormClose();
    TAtualizatela.stop();
    tray->remove();
    event->accept();
    emit formClosed();
}

void TfrmVarnel::closeUnasked()
{
    // The flag is set before close(), because close() runs closeEvent, which reads it.
    m_isClosingUnasked = true;
    close();
}

void TfrmVarnel::runMaintenance(TerminalSettings::Maintenance command)
{
    // A selected KS740 terminal (id 0 or more) wins over a selected driver terminal; with neither,
    // terminal keeps its default value and the None check reports chooseterminal.
    const TerminalList::Selection selection = m_engine.terminalList().selection();
    JobTerminal terminal;
    if (selection.SelectedTermId >= 0)
        terminal = JobTerminal{JobTerminal::Library::Ks740, selection.SelectedTermId};
    else if (selection.SelectedDriverTerm >= 0)
        terminal = JobTerminal{JobTerminal::Library::Driver, selection.SelectedDriverTerm};
    if (terminal.library == JobTerminal::Library::None) {
        showMessage(m_engine.language().message(LanguageTable::MessageSlot::chooseterminal));
        return;
    }
    // A refused submission is reported as the offending field, a colon and the reason.
    const JobActions::Submission submission = m_engine.jobActions().maintenance(terminal, command);
    if (!submission.isAccepted()) {
        showMessage(submission.field + QStringLiteral(": ") + submission.error);
        return;
    }
    // The job is watched with this window as context, and only a failed job produces a message;
    // success stays silent.
    watchJob(m_engine.jobs(), submission.job, QStringLiteral("Varnel"), this, [this](const JobSnapshot &job) {
        if (job.state == JobState::Failed)
            showMessage(QStringLiteral("Erro no envio do comando: ") + job.error);
    });
}

void TfrmVarnel::ConfigSerial1Click()
{
    const TerminalList::Selection selection = m_engine.terminalList().selection();
    // Only a KS740 selection is accepted here; a selected driver terminal alone gets the
    // choose-a-terminal text with " KV740" appended.
    if (selection.SelectedTermId < 0) {
        showMessage(m_engine.language().message(LanguageTable::MessageSlot::chooseaterminal) + QStringLiteral(" KV740"));
        return;
    }
    const JobActions::Submission submission =
        m_engine.jobActions().openSerialPort(JobTerminal{JobTerminal::Library::Ks740, selection.SelectedTermId});
    if (!submission.isAccepted()) {
        showMessage(submission.field + QStringLiteral(": ") + submission.error);
        return;
    }
    watchJob(m_engine.jobs(), submission.job, QStringLiteral("Varnel"), this, [this](const JobSnapshot &job) {
        if (job.state == JobState::Failed)
            showMessage(QStringLiteral("Erro no envio do comando: ") + job.error);
    });
}
