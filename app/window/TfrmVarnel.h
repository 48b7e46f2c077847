#pragma once

#include "core/PasswordStore.h"
#include "settings/TerminalSettings.h"

#include <QMainWindow>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>
#include <memory>

class Engine;
class MainMenus;
class OdbcConfigWindow;
class PageStrip;
class QLabel;
class TerminalListPanel;
class TfrmConfPassword;
class TfrmPassword;
class ReportMenu;
class TrayIcon;

// The operator window over one Engine, assembled from its parts: the menus, the connected-terminal
// list on the left, the page strip with its pages on the right, the notification-area icon and the
// password dialogs. Controls carry their given names as members of their part and as object names.
// Everything a headless run needs stays in the engine; the window shows it and hands the operator's
// choices back.
//
// GUI thread only.
class TfrmVarnel : public QMainWindow
{
    Q_OBJECT

public:
    struct Options
    {
        // Hide into the notification area on "Close"; without a tray the window minimises instead.
        bool hasTray = QSystemTrayIcon::isSystemTrayAvailable();
        // Message boxes; off in tests, which read messageShown instead.
        bool showsMessageBoxes = true;
        // PBKDF2 rounds for a newly stored password.
        int passwordIterations = PasswordStore::kDefaultIterations;
        // The yes/no question (grids, network Send) and the image chooser; empty: the usual dialogs.
        std::function<bool(const QString &question)> confirm;
        std::function<QString()> chooseImageFile;
    };

    TfrmVarnel(Engine &engine, Options options, QWidget *parent = nullptr);
    explicit TfrmVarnel(Engine &engine, QWidget *parent = nullptr);
    ~TfrmVarnel() override;

    // The creation sequence: starts the engine, loads the controls, applies the language, starts the
    // window's timer. False with the reason when the terminals cannot be served.
    bool FormCreate(QString *error);
    // Part of the creation sequence and of the Language menu.
    void ApplyLanguage();
    // Opens the page of that object name through its menu entry (used at start-up).
    bool openPage(const QString &pageName);

    // Drains the engine's three queues: log lines, status texts and reply triples.
    void TAtualizatelaTimer();
    void Toconfig2Click();
    void ConfiguraoparaODBC1Click();
    // The pop-up's hidden ConfigSerial1: the selected KS740 terminal's first serial port.
    void ConfigSerial1Click();

    const QString &lastMessage() const { return m_lastMessage; }
    // SIGTERM and SIGINT: the settings saved and the program ended, with nobody asked.
    void closeUnasked();

    MainMenus *menus;
    TerminalListPanel *terminals;
    PageStrip *strip;
    TrayIcon *tray;
    ReportMenu *reports;
    QLabel *StatusBar1; // panel 0: the newest status text
    QTimer TAtualizatela;

    std::unique_ptr<PasswordStore> passwordStore;
    TfrmPassword *frmPassword;
    TfrmConfPassword *frmConfPassword;
    OdbcConfigWindow *frmOdbcConfig = nullptr;

signals:
    // Every operator message, whether a box is shown or not.
    void messageShown(const QString &text);
    // A reply triple the terminal pages act on.
    void replyArrived(int eventCode, int terminalId, int slot);
    // FormClose ran: the settings are saved and the program may end.
    void formClosed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void connectParts();
    // Restart, update or check-live of the selected terminal as a job (the list's pop-up).
    void runMaintenance(TerminalSettings::Maintenance command);
    void showMessage(const QString &text);
    void FormClose();

    Engine &m_engine;
    Options m_options;
    std::function<bool(const QString &question)> m_confirm; // the options' question, or a box
    bool m_isClosingUnasked = false;
    QString m_lastMessage;
    // Ticks since the status text was shown: it stays about 3 s (cleared on the 6th, then 7 = idle).
    int m_statusClock = 7;
};
