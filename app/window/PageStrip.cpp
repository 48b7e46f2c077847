/*
 * Builds the page strip. Every page is stacked in one cell of the page area, with an optional
 * strip button and menu entry, and an Entry list records page, button and place so row() can
 * gather the buttons of each place. Every page change goes through ShowPage, which hides the
 * current page, shows the new one and moves the italic highlight; m_currentPage and
 * m_currentPageButton are the state each click reads. The table buttons hand off to TablePages
 * through the current page's tableGrid(). Pages must be added before layOutStrip runs and before
 * TablePages is built, since both read them.
 */
#include "window/PageStrip.h"
#include "window/StatsPage.h"

#include "engine/Engine.h"
#include "window/AdvertPage.h"
#include "window/CardPage.h"
#include "window/ComposerPage.h"
#include "window/DatabasePages.h"
#include "window/DefaultPage.h"
#include "window/LogPage.h"
#include "window/MainMenus.h"
#include "window/MessagePage.h"
#include "window/NetworkPage.h"
#include "window/OptionPages.h"
#include "window/PlaceholderPage.h"
#include "window/PreImagePage.h"
#include "window/ProductPage.h"

#include <QAction>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>

namespace {

// Every strip button is bold and italic marks the button of the page that shows. A null button is
// skipped, which covers pages opened without a strip button, such as Statistics.
void setFontStyle(QPushButton *button, bool isItalic)
{
    if (!button)
        return;
    QFont font = button->font();
    font.setBold(true);
    font.setItalic(isItalic);
    button->setFont(font);
}

// Table buttons start hidden; only ShowTableButtons makes them visible, together with their bar.
QPushButton *tableButton(QWidget *parent, const char *name, const char *text)
{
    auto *button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->hide();
    return button;
}

} // namespace

PageStrip::PageStrip(Engine &engine, MainMenus &menus, TablePages::Confirm confirm, TablePages::ChooseFile chooseFile,
                     QWidget *parent)
    : QWidget(parent), m_engine(engine), m_menus(menus)
{
    setObjectName(QStringLiteral("PageStrip"));
    // The page area and the table-button bar are parented to the window rather than the strip, so
    // the window places them itself.
    m_pageArea = new QWidget(parent);
    m_pageArea->setObjectName(QStringLiteral("PageArea"));
    auto *area = new QGridLayout(m_pageArea);
    area->setContentsMargins(0, 0, 0, 0);
    QWidget *at = m_pageArea;

    // The pages in strip order: a new page is one line here.
    gbLog = add(new LogPage(at), Place::Log, &btOpLog, "btOpLog", "Log", menus.Log1);
    // Row A and row B pages get strip buttons, and their menu entries go through runModuleEntry so
    // the right row is swapped in first.
    gbProd = add(new ProductPage(engine, at), Place::RowA, &btOpProd, "btOpProd", "Products", menus.Product1);
    // The advert page gets no entry here; its two advert entries are wired below so each can pick
    // a tab.
    gbAdv = add(new AdvertPage(engine, at), Place::RowA, &btOpAdv, "btOpAdv", "Advertisement");
    gbPre = add(new PreImagePage(engine, at), Place::RowA, &btOpPre, "btOpPre", "Pre-Image", menus.PreImage1);
    gbCard = add(new CardPage(at), Place::RowA, &btOpCard, "btOpCard", "Card", menus.Card1);
    gbMenseger = add(new MessagePage(engine, at), Place::RowB, &btOpMsg, "btOpMsg", "Menseger", menus.Mesenger1);
    // The same page holds the terminals' update, restart and check-live buttons.
    gbMenseger->addPanel(gbMenseger->maintenance = new MaintenancePanel(engine, gbMenseger));
    gbImage = add(new ComposerPage(engine, at), Place::RowB, &btOpImg, "btOpImg", "Image", menus.Image3);
    gbDefault = add(new DefaultPage(engine, at), Place::RowB, &btOpDef, "btOpDef", "Default", menus.Default1);
    // Statistics has the Log place but no button, so its entry calls open() directly and row()
    // skips it.
    gbStats = add(new StatsPage(engine, at), Place::Log, nullptr, "", "Statistics",
                  StatsPage::menuEntry(menus.Relatory1));
    gbOutros = add(new OutrosPage(engine, at), Place::RowB, &btOpGen, "btOpGen", "Extra KV740", menus.General2);
    gbBDProd = add(new ProductDatabasePageView(engine, at), Place::Configuration, &btOpBDProd, "btOpBDProd",
                   "DataBase Product");
    gbBDGeral = add(new GeneralDatabasePageView(engine, at), Place::Configuration, &btOpBDGeral, "btOpBDGeral",
                    "DataBase Configuration");
    // Terminal pages have no strip button; their entries open them through openTerminalPage.
    gbConfWIFI = add(new NetworkPage(engine, at), Place::Terminal, nullptr, nullptr, nullptr, menus.ConfiguraoGeral1);
    GroupBox760 = add(new Panel760Page(engine, at), Place::Terminal, nullptr, nullptr, nullptr, menus.btmTerm760mida);

    btChangeMenu = new QPushButton(QStringLiteral(">>"), this);
    btChangeMenu->setObjectName(QStringLiteral("btChangeMenu"));
    btClose = new QPushButton(QStringLiteral("Close"), this);
    btClose->setObjectName(QStringLiteral("btClose"));
    // Runs after every add(), since it lays out the buttons that row() finds in m_entries.
    layOutStrip();

    m_tableButtonBar = new QWidget(parent);
    m_tableButtonBar->setObjectName(QStringLiteral("TableButtons"));
    btAdd = tableButton(m_tableButtonBar, "btAdd", "Add");
    btDel = tableButton(m_tableButtonBar, "btDel", "Delete");
    btSave = tableButton(m_tableButtonBar, "btSave", "Save");
    btLoad = tableButton(m_tableButtonBar, "btLoad", "Choose Image");
    auto *tableButtons = new QHBoxLayout(m_tableButtonBar);
    tableButtons->setContentsMargins(0, 0, 0, 0);
    tableButtons->addStretch();
    for (QPushButton *button : {btAdd, btDel, btSave, btLoad})
        tableButtons->addWidget(button);
    m_tableButtonBar->hide();

    // Built after the pages, because the views it binds are members that the page constructors
    // create.
    m_tables = new TablePages(engine,
                              TablePages::Views{gbProd->sgProd, gbProd->grProd, gbCard->sgCard, gbCard->grCard,
                                                gbPre->sgPre, gbPre->grPre, gbAdv->sgAdv740, gbAdv->grAdv740,
                                                gbAdv->sgAdv750, gbAdv->grAdv750},
                              std::move(confirm), std::move(chooseFile), this);
    // A file chosen for the product grid also fills the product page's image-name edit.
    m_tables->setImageNameSink([this](const QString &name) { gbProd->edImgProd->setText(name); });
    connect(m_tables, &TablePages::message, this, &PageStrip::message);

    m_currentPage = gbLog;
    m_currentPageButton = btOpLog;
    // The direct children are the page buttons, >> and Close; the table buttons belong to the bar
    // and keep their font.
    for (QPushButton *button : findChildren<QPushButton *>(Qt::FindDirectChildrenOnly))
        setFontStyle(button, false);
    setFontStyle(btOpLog, true);

    connect(btChangeMenu, &QPushButton::clicked, this, &PageStrip::btChangeMenuClick);
    connect(btClose, &QPushButton::clicked, this, &PageStrip::btCloseClick);
    connect(btAdd, &QPushButton::clicked, this, &PageStrip::btAddClick);
    connect(btDel, &QPushButton::clicked, this, &PageStrip::btDelClick);
    connect(btSave, &QPushButton::clicked, this, &PageStrip::btSaveClick);
    connect(btLoad, &QPushButton::clicked, this, &PageStrip::btLoadClick);
    // The two advert entries open the page on their own tab.
    connect(menus.KV7501, &QAction::triggered, this, [this] {
        // The page is opened first and the tab is set afterwards, so the entry always lands on its
        // own tab.
        runModuleEntry(gbAdv);
        gbAdv->PageControl1->setCurrentWidget(gbAdv->gbAdv740);
    });
    connect(menus.KV7502, &QAction::triggered, this, [this] {
        runModuleEntry(gbAdv);
        gbAdv->PageControl1->setCurrentWidget(gbAdv->gbAdv750);
    });
    // These pages have no entry from add(), so openPage needs them here: gbAdv opens on its 740
    // tab and gbBDProd enters configuration mode.
    m_pageEntries.insert(gbAdv->objectName(), menus.KV7501);
    m_pageEntries.insert(gbBDProd->objectName(), menus.ConfigurationVarnel1);
    // The module entries are re-enabled from their buttons each time the menu is about to show.
    connect(menus.Menu1, &QMenu::aboutToShow, this, &PageStrip::Menu1Click);
    connect(menus.ConfigurationVarnel1, &QAction::triggered, this, &PageStrip::ConfigurationVarnel1Click);
    connect(menus.frmCadBDOp, &QAction::triggered, this, &PageStrip::frmCadBDOpClick);
}

void PageStrip::setUp()
{
    const Settings &settings = m_engine.settings();
    // Runs after layOutStrip has disabled btOpProd, and any one of the three settings turns it
    // back on. The other module buttons each follow one flag.
    btOpProd->setEnabled(settings.btOpProdEnabled || !settings.AliasProd.isEmpty() || settings.DataBaseProdType == 1);
    btOpAdv->setEnabled(settings.ckHabAdv);
    btOpPre->setEnabled(settings.ckHabPre);
    btOpCard->setEnabled(settings.ckHabCard);
    gbDefault->setUp();
    gbMenseger->setUp();
    m_tables->setUp();
}

template <typename P>
P *PageStrip::add(P *page, Place place, QPushButton **button, const char *buttonName, const char *caption,
                  QAction *entry)
{
    // Every page shares cell 0,0, so only visibility decides which one shows.
    static_cast<QGridLayout *>(m_pageArea->layout())->addWidget(page, 0, 0);
    // The check relies on m_entries, which is filled below, so it must come before the push_back.
    if (!m_entries.empty())
        page->hide(); // the first page, the Log page, shows at start
    QPushButton *created = nullptr;
    if (button) {
        created = new QPushButton(QString::fromUtf8(caption), this);
        created->setObjectName(QString::fromLatin1(buttonName));
        *button = created;
        connect(created, &QPushButton::clicked, this, [this, page] { open(page); });
    }
    m_entries.push_back({page, created, place});
    connect(page, &Page::message, this, &PageStrip::message);
    connect(page, &Page::tableButtonsRequested, this, &PageStrip::ShowTableButtons);
    if (entry) {
        // Keyed by the page's object name for openPage; a second insert under the same name
        // replaces the first.
        m_pageEntries.insert(page->objectName(), entry);
        // Log entries open their page directly, row entries first swap in their row, and terminal
        // entries take openTerminalPage.
        switch (place) {
        case Place::Log: connect(entry, &QAction::triggered, this, [this, page] { open(page); }); break;
        case Place::RowA:
        case Place::RowB: connect(entry, &QAction::triggered, this, [this, page] { runModuleEntry(page); }); break;
        case Place::Terminal:
            connect(entry, &QAction::triggered, this, [this, page] { openTerminalPage(page); });
            break;
        case Place::Configuration: break; // the configuration entry enters configuration mode
        }
    }
    return page;
}

void PageStrip::layOutStrip()
{
    // The strip order is Log, row A, row B, >>, the configuration buttons, then Close. Hidden
    // buttons take no room, so row A and row B appear in the same places between Log and >>.
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    for (Place place : {Place::Log, Place::RowA, Place::RowB})
        for (QPushButton *button : row(place))
            layout->addWidget(button);
    layout->addWidget(btChangeMenu);
    for (QPushButton *button : row(Place::Configuration)) {
        layout->addWidget(button);
        button->hide();
    }
    layout->addWidget(btClose);
    btClose->hide();
    layout->addStretch();
    // Row A is the row that shows at start.
    for (QPushButton *hidden : row(Place::RowB))
        hidden->hide();
    btOpProd->setEnabled(false); // until a product data source is configured
}

QList<QPushButton *> PageStrip::row(Place place) const
{
    // Buttons come back in add() order; pages without a button, such as Statistics and the
    // terminal pages, are left out.
    QList<QPushButton *> buttons;
    for (const Entry &entry : m_entries)
        if (entry.place == place && entry.button)
            buttons.append(entry.button);
    return buttons;
}

void PageStrip::ShowPage(QPushButton *previousButton, QPushButton *newButton, QWidget *previousPage, QWidget *newPage)
{
    // previousPage may be null, but newPage must be a Page, because it is cast below.
    if (previousPage)
        previousPage->hide();
    newPage->show();
    // When both buttons are the same, the second call wins and the button stays italic.
    setFontStyle(previousButton, false);
    setFontStyle(newButton, true);
    m_currentPage = static_cast<Page *>(newPage);
    m_currentPageButton = newButton;
}

void PageStrip::ShowTableButtons(bool isVisible)
{
    for (QPushButton *button : {btAdd, btDel, btSave, btLoad})
        button->setVisible(isVisible);
    // A bar with nothing on it would still take a row of spacing under the page.
    m_tableButtonBar->setVisible(isVisible);
}

void PageStrip::open(Page *page)
{
    // Stays null for a page without a button, which leaves no strip button highlighted and
    // m_currentPageButton null.
    QPushButton *button = nullptr;
    for (const Entry &entry : m_entries)
        if (entry.page == page)
            button = entry.button;
    ShowPage(m_currentPageButton, button, m_currentPage, page);
    // The rule is applied after the page shows and before opened(), so opened() can still change
    // the table buttons.
    switch (page->tableButtonsWhenOpened()) {
    case Page::TableButtons::Hidden: ShowTableButtons(false); break;
    case Page::TableButtons::Shown: ShowTableButtons(true); break;
    case Page::TableButtons::AsTheyAre: break;
    }
    page->opened();
}

void PageStrip::btOpLogClick() { open(gbLog); }
void PageStrip::btOpProdClick() { open(gbProd); }
void PageStrip::btOpAdvClick() { open(gbAdv); }
void PageStrip::btOpPreClick() { open(gbPre); }
void PageStrip::btOpCardClick() { open(gbCard); }
void PageStrip::btOpMsgClick() { open(gbMenseger); }
void PageStrip::btOpImgClick() { open(gbImage); }
void PageStrip::btOpDefClick() { open(gbDefault); }
void PageStrip::btOpGenClick() { open(gbOutros); }
void PageStrip::btOpBDProdClick() { open(gbBDProd); }
void PageStrip::btOpBDGeralClick() { open(gbBDGeral); }

void PageStrip::btChangeMenuClick()
{
    // btOpProd's visibility stands for row A's. Example: at start row A shows, so row A hides and
    // row B appears; pressing again reverses it.
    const bool isRowAShown = !btOpProd->isHidden();
    for (QPushButton *button : row(Place::RowA))
        button->setVisible(!isRowAShown);
    for (QPushButton *button : row(Place::RowB))
        button->setVisible(isRowAShown);
    // Swapping rows always returns to the Log page and hides the table buttons, since the current
    // page's button may just have been hidden.
    ShowPage(m_currentPageButton, btOpLog, m_currentPage, gbLog);
    ShowTableButtons(false);
}

void PageStrip::runModuleEntry(Page *page)
{
    // If the page's button is hidden, its row is the one swapped out, so >> runs first; that also
    // resets to the Log page before open().
    for (const Entry &entry : m_entries)
        if (entry.page == page && entry.button && entry.button->isHidden())
            btChangeMenuClick();
    open(page);
}

void PageStrip::Menu1Click()
{
    // Each module entry takes its button's enabled state, so a page disabled in the settings can't
    // be reached from the menu.
    m_menus.Advertisement1->menuAction()->setEnabled(btOpAdv->isEnabled());
    m_menus.PreImage1->setEnabled(btOpPre->isEnabled());
    m_menus.Card1->setEnabled(btOpCard->isEnabled());
    m_menus.Mesenger1->setEnabled(btOpMsg->isEnabled());
    m_menus.Image3->setEnabled(btOpImg->isEnabled());
    m_menus.Default1->setEnabled(btOpDef->isEnabled());
    m_menus.General2->setEnabled(btOpGen->isEnabled());
}

void PageStrip::restoreNormalStrip()
{
    // Shows everything that normal mode shows; the callers then hide what their mode doesn't use.
    ShowTableButtons(true);
    for (QPushButton *button : row(Place::RowA))
        button->show();
    btOpLog->show();
    btChangeMenu->show();
    m_currentPage->show();
}

void PageStrip::ConfigurationVarnel1Click()
{
    // The Modules menu is off in configuration mode and comes back on only in btCloseClick.
    m_menus.Menu1->menuAction()->setEnabled(false);
    restoreNormalStrip();
    // restoreNormalStrip has just shown the current page; ShowPage then hides it in favour of the
    // product database page.
    ShowPage(m_currentPageButton, btOpBDProd, m_currentPage, gbBDProd);
    for (QPushButton *button : row(Place::Configuration) + QList<QPushButton *>{btClose})
        button->show();
    for (QPushButton *button : row(Place::RowA) + row(Place::RowB))
        button->hide();
    btOpLog->hide();
    btChangeMenu->hide();
    // Hidden last, which undoes the show in restoreNormalStrip.
    ShowTableButtons(false);
}

void PageStrip::btCloseClick()
{
    // Leaves configuration mode for the normal strip, with row A and the Log page showing.
    m_menus.Menu1->menuAction()->setEnabled(true);
    btOpLog->show();
    for (QPushButton *button : row(Place::RowA))
        button->show();
    for (QPushButton *button : row(Place::RowB))
        button->hide();
    btChangeMenu->show();
    for (QPushButton *button : row(Place::Configuration) + QList<QPushButton *>{btClose})
        button->hide();
    ShowPage(m_currentPageButton, btOpLog, m_currentPage, gbLog);
}

void PageStrip::openTerminalPage(Page *page)
{
    // The current button stays highlighted; ">>" is the way back to the Log page.
    ShowPage(m_currentPageButton, m_currentPageButton, m_currentPage, page);
    // Runs after ShowPage, so the page it shows is the terminal page. Row B and the configuration
    // buttons are then hidden, leaving Log, row A and >>.
    restoreNormalStrip();
    ShowTableButtons(false);
    for (QPushButton *button : row(Place::RowB))
        button->hide();
    btChangeMenu->show();
    for (QPushButton *button : row(Place::Configuration) + QList<QPushButton *>{btClose})
        button->hide();
}

void PageStrip::ConfiguraoGeral1Click() { openTerminalPage(gbConfWIFI); }

void PageStrip::btmTerm760midaClick() { openTerminalPage(GroupBox760); }

// The cast holds because add() created gbBDProd as a ProductDatabasePageView.
void PageStrip::frmCadBDOpClick() { static_cast<ProductDatabasePageView *>(gbBDProd)->openBuilder(); }

bool PageStrip::openPage(const QString &pageName)
{
    // An unknown name yields null and returns false with nothing opened; a known name runs the
    // same path as choosing its menu entry.
    QAction *entry = m_pageEntries.value(pageName);
    if (!entry)
        return false;
    entry->trigger();
    return true;
}

void PageStrip::btAddClick()
{
    // Pages with a grid go to TablePages; among the rest only the advert page uses Add, which adds
    // a media row.
    if (const auto grid = m_currentPage->tableGrid())
        m_tables->btAddClick(*grid);
    else if (m_currentPage == gbAdv)
        gbAdv->addMediaRow();
}

void PageStrip::btDelClick()
{
    // A page with no grid ignores Delete.
    if (const auto grid = m_currentPage->tableGrid())
        m_tables->btDelClick(*grid);
}

void PageStrip::btSaveClick()
{
    if (const auto grid = m_currentPage->tableGrid())
        m_tables->btSaveClick(*grid);
}

void PageStrip::btLoadClick()
{
    // On the advert page, Load chooses a media file instead.
    if (const auto grid = m_currentPage->tableGrid())
        m_tables->btLoadClick(*grid);
    else if (m_currentPage == gbAdv)
        gbAdv->chooseMediaFile();
}
