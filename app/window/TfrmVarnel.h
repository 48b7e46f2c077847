#pragma once

#include "core/PasswordStore.h"
#include "engine/TerminalList.h"

#include <QMainWindow>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>
#include <memory>

class DefaultPage;
class Engine;
class LogPage;
class OdbcConfigWindow;
class PasswordStore;
class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QTabWidget;
class QLineEdit;
class QTableView;
class TablePages;
class TfrmConfPassword;
class TfrmPassword;

// The operator window over one Engine: the connected-terminal list on the left, one page at a time
// on the right, chosen by the page strip, the Modules menu and the configuration entries. Controls
// carry their given names as members and object names. Everything a headless run needs stays in the
// engine; this class shows it and hands the operator's choices back.
//
// GUI thread only.
class TfrmVarnel : public QMainWindow
{
    Q_OBJECT

public:
    struct Options {
        // Hide into the notification area on "Close"; without a tray the window minimises instead.
        bool hasTray = QSystemTrayIcon::isSystemTrayAvailable();
        // Message boxes; off in tests, which read messageShown instead.
        bool showsMessageBoxes = true;
        // PBKDF2 rounds for a newly stored password.
        int passwordIterations = PasswordStore::kDefaultIterations;
        // The grids' yes/no question and image chooser; empty: the usual dialogs.
        std::function<bool(const QString &question)> confirm;
        std::function<QString()> chooseImageFile;
    };

    TfrmVarnel(Engine &engine, Options options, QWidget *parent = nullptr);
    explicit TfrmVarnel(Engine &engine, QWidget *parent = nullptr);
    ~TfrmVarnel() override;

    // The creation sequence: starts the engine, loads the controls, applies the language, starts the
    // window's timers. False with the reason when the terminals cannot be served.
    bool FormCreate(QString *error);

    // Part of the creation sequence and of the Language menu.
    void ApplyLanguage();

    // Navigation.
    void ShowPage(QPushButton *previousButton, QPushButton *newButton, QWidget *previousPage, QWidget *newPage);
    void ShowTableButtons(bool isVisible);
    void btOpLogClick();
    void btOpProdClick();
    void btOpAdvClick();
    void btOpPreClick();
    void btOpCardClick();
    void btOpMsgClick();
    void btOpImgClick();
    void btOpDefClick();
    void btOpGenClick();
    void btOpBDProdClick();
    void btOpBDGeralClick();
    void btChangeMenuClick();
    void Menu1Click();
    void ConfigurationVarnel1Click();
    void btCloseClick();
    void ConfiguraoGeral1Click();
    void btmTerm760midaClick();
    void frmCadBDOpClick();
    // Opens the page of that object name from the strip or the Modules menu (used at start-up).
    bool openPage(const QString &pageName);

    // Terminal list.
    void Timer2Timer();  // the engine rebuilt its list: show it
    void btUpDateTermClick();
    void ckNameListClick();
    void ListBoxConecClick();

    // Log page, status bar and the queues.
    void TAtualizatelaTimer();
    void btLogClsClick();

    // Table buttons of the product, card, pre-image and advert pages.
    void btAddClick();
    void btDelClick();
    void btSaveClick();
    void btLoadClick();
    TablePages &tablePages() { return *m_tables; }

    // Default page.
    void btGravarClick();
    void ColorButton1Click();

    // Languages.
    void Portuguese1Click();
    void English1Click();
    void Spanish1Click();

    // Tray, password and closing.
    void Close1Click();
    void SetTrayIcon(const QString &action);
    void WMTrayIcon(QSystemTrayIcon::ActivationReason reason);
    void Toconfig2Click();
    void ClearReport1Click();
    void ConfiguraoparaODBC1Click();
    void TimerRefreshProdTimer();

    bool isTrayIconShown() const;
    QString trayToolTip() const;
    bool isLogClearPending() const { return m_isLogClearPending; }
    QWidget *currentPage() const { return m_currentPage; }
    QPushButton *currentPageButton() const { return m_currentPageButton; }
    const QString &lastMessage() const { return m_lastMessage; }

    // Menus and entries.
    QMenu *Language1;
    QAction *Portuguese1;
    QAction *English1;
    QAction *Spanish1;
    QMenu *Relatory1;
    QMenu *General1;
    QAction *View1;
    QAction *ExporttoExcel1;
    QAction *Expor1;
    QAction *Print1;
    QMenu *SearchedProduct1;
    QAction *View2;
    QAction *ExporttoExcel3;
    QAction *ExporttoExcel2;
    QAction *Print2;
    QAction *ClearReport1;
    QMenu *Utilitarios1;
    QAction *ConfiguraoparaODBC1;
    QAction *ConfigurationVarnel1;
    QAction *frmCadBDOp;
    QMenu *Configurationofterminal2;
    QAction *ConfiguraoGeral1;
    QAction *btmTerm760mida;
    QMenu *Menu1;
    QAction *Log1;
    QAction *Product1;
    QMenu *Advertisement1;
    QAction *KV7501;
    QAction *KV7502;
    QAction *PreImage1;
    QAction *Card1;
    QAction *Mesenger1;
    QAction *Image3;
    QAction *Default1;
    QAction *General2;
    QMenu *Password1;
    QAction *Toconfig2;
    QAction *Close1;

    // Pop-up menu of the terminal list.
    QMenu *PopupMenu1;
    QAction *Reiniciar1;
    QAction *ChecarVivo1;
    QAction *Atualizar1;
    QAction *StopAdvertisement;
    QAction *InitAdv;
    QAction *ConfiguraodoTerminal1;
    QAction *Configurao1;

    // Connected-terminal list.
    QLabel *lbListConec;
    QListWidget *ListBoxConec;
    QCheckBox *ckNameList;
    QPushButton *btUpDateTerm;
    QLabel *LbSelect;
    QLabel *KVSelect;

    // Page strip.
    QPushButton *btOpLog;
    QPushButton *btOpProd;
    QPushButton *btOpAdv;
    QPushButton *btOpPre;
    QPushButton *btOpCard;
    QPushButton *btOpMsg;
    QPushButton *btOpImg;
    QPushButton *btOpDef;
    QPushButton *btOpGen;
    QPushButton *btChangeMenu;
    QPushButton *btOpBDProd;
    QPushButton *btOpBDGeral;
    QPushButton *btClose;

    // Pages.
    LogPage *gbLog;
    QGroupBox *gbProd;
    QTableView *sgProd;
    QTableView *grProd;
    QLabel *lbImgProd;
    QLineEdit *edImgProd;
    QGroupBox *gbAdv;
    QTabWidget *PageControl1;
    QGroupBox *gbAdv740;
    QGroupBox *gbAdv750;
    QGroupBox *gbAdv760;
    QTableView *sgAdv740;
    QTableView *grAdv740;
    QTableView *sgAdv750;
    QTableView *grAdv750;
    QGroupBox *gbPre;
    QTableView *sgPre;
    QTableView *grPre;
    QGroupBox *gbCard;
    QTableView *sgCard;
    QTableView *grCard;
    QGroupBox *gbMenseger;
    QGroupBox *gbImage;
    DefaultPage *gbDefault;
    QGroupBox *gbOutros;
    QGroupBox *gbBDProd;
    QGroupBox *gbBDGeral;
    QGroupBox *gbConfWIFI;
    QGroupBox *GroupBox760;

    // Table buttons.
    QPushButton *btAdd;
    QPushButton *btDel;
    QPushButton *btSave;
    QPushButton *btLoad;

    QLabel *StatusBar1;  // panel 0: the newest status text

    QTimer TAtualizatela;
    QTimer TimerRefreshProd;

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
    void createMenus();
    void createTerminalList();
    QWidget *createPageStrip();
    QWidget *createPages();
    void connectControls();
    void showMessage(const QString &text);
    void applySelection(const TerminalList::Selection &selection);
    void applyControlSet(TerminalList::ControlSet set);
    void chooseLanguage(const QString &fileName);
    void markLanguageMenu();
    void openTerminalPage(QWidget *page);
    void restoreNormalStrip();
    void runModuleEntry(QPushButton *button, void (TfrmVarnel::*handler)());
    void FormClose();
    QList<QPushButton *> rowA() const;
    QList<QPushButton *> rowB() const;

    bool currentTablePage(int *page) const;

    Engine &m_engine;
    Options m_options;
    TablePages *m_tables = nullptr;
    QWidget *m_currentPage = nullptr;
    QPushButton *m_currentPageButton = nullptr;
    QSystemTrayIcon *m_trayIcon = nullptr;
    bool m_isLogClearPending = false;
    bool m_isConfigurationMode = false;
    bool m_isStarted = false;
    QString m_lastMessage;
};
