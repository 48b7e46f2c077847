#pragma once

#include "window/TablePages.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <vector>

class AdvertPage;
class CardPage;
class DefaultPage;
class StatsPage;
class MessagePage;
class ComposerPage;
class Engine;
class LogPage;
class MainMenus;
class Page;
class PreImagePage;
class ProductPage;
class QAction;
class QPushButton;

// The page strip above the page area and the pages behind it: one page shows at a time, chosen by
// its strip button, its Modules entry or a configuration entry. Row A and row B share the strip's
// four middle places and ">>" swaps them; configuration mode offers only the database pages. The
// table buttons below the page area act on the grid of the page that shows.
//
// A page is one class of its own and one add() line in the constructor, in strip order.
//
// GUI thread only.
class PageStrip : public QWidget
{
    Q_OBJECT

public:
    // Where a page's button stands on the strip; terminal pages have none.
    enum class Place { Log, RowA, RowB, Configuration, Terminal };

    PageStrip(Engine &engine, MainMenus &menus, TablePages::Confirm confirm, TablePages::ChooseFile chooseFile,
              QWidget *parent);

    // Every page at the same place; the window lays these out below and beside the strip.
    QWidget *pageArea() const { return m_pageArea; }
    QWidget *tableButtonBar() const { return m_tableButtonBar; }
    TablePages &tables() { return *m_tables; }
    // Start-up, once the engine runs: the page buttons the settings enable, the controls of the
    // pages that load them, the grids.
    void setUp();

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
    // Opens the page of that object name through its menu entry (start-up's --page).
    bool openPage(const QString &pageName);

    void btAddClick();
    void btDelClick();
    void btSaveClick();
    void btLoadClick();

    Page *currentPage() const { return m_currentPage; }
    QPushButton *currentPageButton() const { return m_currentPageButton; }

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

    QPushButton *btAdd;
    QPushButton *btDel;
    QPushButton *btSave;
    QPushButton *btLoad;

    LogPage *gbLog;
    ProductPage *gbProd;
    AdvertPage *gbAdv;
    PreImagePage *gbPre;
    CardPage *gbCard;
    MessagePage *gbMenseger;
    ComposerPage *gbImage;
    DefaultPage *gbDefault;
    StatsPage *gbStats;
    Page *gbOutros;
    Page *gbBDProd;
    Page *gbBDGeral;
    Page *gbConfWIFI;
    Page *GroupBox760;

signals:
    void message(const QString &text);

private:
    struct Entry
    {
        Page *page;
        QPushButton *button;
        Place place;
    };

    // Puts the page in the area, its button on the strip and wires both and its menu entry.
    template <typename P>
    P *add(P *page, Place place, QPushButton **button = nullptr, const char *buttonName = nullptr,
           const char *caption = nullptr, QAction *entry = nullptr);
    void open(Page *page);
    void runModuleEntry(Page *page);
    void openTerminalPage(Page *page);
    void restoreNormalStrip();
    void layOutStrip();
    QList<QPushButton *> row(Place place) const;

    Engine &m_engine;
    MainMenus &m_menus;
    QWidget *m_pageArea;
    QWidget *m_tableButtonBar;
    TablePages *m_tables = nullptr;
    std::vector<Entry> m_entries;
    QHash<QString, QAction *> m_pageEntries;
    Page *m_currentPage = nullptr;
    QPushButton *m_currentPageButton = nullptr;
};
