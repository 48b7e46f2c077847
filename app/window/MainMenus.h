#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class Engine;
class QAction;
class QMainWindow;
class QMenu;
class QWidget;

// The main window's menu bar with every entry under its given name, the language entries, and
// ApplyLanguage, which sets the captions of every control of the window and of its dialogs from the
// language file. The entries that open pages are wired by the page strip, the others by the window.
//
// GUI thread only.
class MainMenus : public QObject
{
    Q_OBJECT

public:
    MainMenus(Engine &engine, QMainWindow &window);

    // Captions of the window's controls and of the named dialogs ("frmPassword" ...) from the
    // engine's language; the grid titles only of the TXT tables in use.
    void ApplyLanguage(const QHash<QString, QWidget *> &dialogs);
    // Ticks the language entry of the settings' language file.
    void markLanguageMenu();

    void Portuguese1Click();
    void English1Click();
    void Spanish1Click();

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

signals:
    // A language entry loaded another language: the window applies it.
    void languageChosen();

private:
    void chooseLanguage(const QString &fileName);

    Engine &m_engine;
    QMainWindow &m_window;
};
