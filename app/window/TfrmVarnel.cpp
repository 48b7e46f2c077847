#include "window/TfrmVarnel.h"

#include "queries/DataSourceRegistry.h"
#include "window/DefaultPage.h"
#include "engine/Engine.h"
#include "core/LanguageTable.h"
#include "window/LogPage.h"
#include "engine/LogTableClear.h"
#include "window/OdbcConfigWindow.h"
#include "core/PasswordStore.h"
#include "engine/PollLoop.h"
#include "core/SettingsFile.h"
#include "window/TfrmConfPassword.h"
#include "window/TfrmPassword.h"
#include "window/TablePages.h"

#include <QFileDialog>
#include <QImageReader>
#include <QLineEdit>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextStream>
#include <QVBoxLayout>

namespace {

constexpr char kCaption[] = "Varnel 2.13.6";
constexpr char kTrayTip[] = "Click to reopen the VARNEL";
constexpr char kTrayTipAfterCancel[] = "Varnel";
constexpr int kDrainIntervalMs = 500;
constexpr int kProductRefreshIntervalMs = 540000;  // 9 minutes
constexpr char kFontsSentFile[] = "Fonts/Fonts_Sent.txt";
constexpr int kTrayIconSize = 32;

template <typename T>
T *named(T *object, const char *name)
{
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

QAction *action(QObject *parent, const char *name, const char *text)
{
    return named(new QAction(QString::fromUtf8(text), parent), name);
}

QGroupBox *emptyPage(QWidget *parent, const char *name, const char *title)
{
    auto *page = named(new QGroupBox(QString::fromUtf8(title), parent), name);
    auto *layout = new QVBoxLayout(page);
    auto *note = new QLabel(QStringLiteral("—"), page);
    note->setAlignment(Qt::AlignCenter);
    layout->addWidget(note);
    return page;
}

QTableView *gridView(QWidget *parent, const char *name)
{
    auto *view = named(new QTableView(parent), name);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    return view;
}

void setFontStyle(QPushButton *button, bool isItalic)
{
    if (!button)
        return;
    QFont font = button->font();
    font.setBold(true);
    font.setItalic(isItalic);
    button->setFont(font);
}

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

// A text set on whatever kind of control carries it.
void setCaption(QObject *control, const QString &text)
{
    if (auto *menu = qobject_cast<QMenu *>(control))
        menu->setTitle(text);
    else if (auto *entry = qobject_cast<QAction *>(control))
        entry->setText(text);
    else if (auto *group = qobject_cast<QGroupBox *>(control))
        group->setTitle(text);
    else if (auto *button = qobject_cast<QAbstractButton *>(control))
        button->setText(text);
    else if (auto *label = qobject_cast<QLabel *>(control))
        label->setText(text);
    else if (auto *widget = qobject_cast<QWidget *>(control); widget && widget->isWindow())
        widget->setWindowTitle(text);
}

// Captions that the window completes with a fixed suffix.
QString captionSuffix(const QString &control)
{
    static const QHash<QString, QString> suffixes = {
        {QStringLiteral("sgProd:11"), QStringLiteral("1")},    {QStringLiteral("sgProd:12"), QStringLiteral("2")},
        {QStringLiteral("lbLine1"), QStringLiteral(" 1")},     {QStringLiteral("lbLine2"), QStringLiteral(" 2")},
        {QStringLiteral("btSendLine1"), QStringLiteral(" 1")}, {QStringLiteral("btSendLine2"), QStringLiteral(" 2")},
    };
    return suffixes.value(control);
}

} // namespace

TfrmVarnel::TfrmVarnel(Engine &engine, QWidget *parent) : TfrmVarnel(engine, Options{}, parent) {}

TfrmVarnel::TfrmVarnel(Engine &engine, Options options, QWidget *parent)
    : QMainWindow(parent), m_engine(engine), m_options(options)
{
    setObjectName(QStringLiteral("frmVarnel"));
    setWindowTitle(QString::fromLatin1(kCaption));
    setWindowIcon(applicationIcon());

    passwordStore = std::make_unique<PasswordStore>(
        QDir(engine.dataDir()).filePath(QString::fromLatin1(PasswordStore::kFileName)), options.passwordIterations);
    frmPassword = new TfrmPassword(*passwordStore, this);
    frmConfPassword = new TfrmConfPassword(*passwordStore, this);

    createMenus();
    createTerminalList();
    auto *central = new QWidget(this);
    auto *left = new QVBoxLayout;
    left->addWidget(lbListConec);
    left->addWidget(ListBoxConec, 1);
    left->addWidget(ckNameList);
    left->addWidget(btUpDateTerm);
    left->addWidget(LbSelect);
    left->addWidget(KVSelect);
    auto *right = new QVBoxLayout;
    right->addWidget(createPageStrip());
    right->addWidget(createPages(), 1);
    auto *tableButtons = new QHBoxLayout;
    btAdd = named(new QPushButton(QStringLiteral("Add"), central), "btAdd");
    btDel = named(new QPushButton(QStringLiteral("Delete"), central), "btDel");
    btSave = named(new QPushButton(QStringLiteral("Save"), central), "btSave");
    btLoad = named(new QPushButton(QStringLiteral("Choose Image"), central), "btLoad");
    tableButtons->addStretch();
    for (QPushButton *button : {btAdd, btDel, btSave, btLoad}) {
        tableButtons->addWidget(button);
        button->hide();
    }
    right->addLayout(tableButtons);
    auto *layout = new QHBoxLayout(central);
    layout->addLayout(left, 0);
    layout->addLayout(right, 1);
    ListBoxConec->setMaximumWidth(280);
    setCentralWidget(central);

    StatusBar1 = named(new QLabel(this), "StatusBar1");
    statusBar()->addWidget(StatusBar1, 1);

    TAtualizatela.setObjectName(QStringLiteral("TAtualizatela"));
    TAtualizatela.setInterval(kDrainIntervalMs);
    TimerRefreshProd.setObjectName(QStringLiteral("TimerRefreshProd"));
    TimerRefreshProd.setInterval(kProductRefreshIntervalMs);

    m_currentPage = gbLog;
    m_currentPageButton = btOpLog;
    for (QPushButton *button : findChildren<QPushButton *>())
        if (button->parent() && button->parent()->objectName() == QLatin1String("PageStrip"))
            setFontStyle(button, false);
    setFontStyle(btOpLog, true);

    TablePages::Confirm confirm = m_options.confirm;
    if (!confirm)
        confirm = [this](const QString &question) {
            return QMessageBox::question(this, QStringLiteral("Varnel "), question) == QMessageBox::Yes;
        };
    TablePages::ChooseFile chooseFile = m_options.chooseImageFile;
    if (!chooseFile)
        chooseFile = [this] {
            QStringList patterns;
            for (const QByteArray &format : QImageReader::supportedImageFormats())
                patterns.append(QStringLiteral("*.") + QString::fromLatin1(format));
            return QFileDialog::getOpenFileName(this, QString(), QDir(m_engine.dataDir()).filePath(QStringLiteral("Images")),
                                                QStringLiteral("Pictures (%1)").arg(patterns.join(QLatin1Char(' '))));
        };
    m_tables = new TablePages(m_engine,
                              TablePages::Views{sgProd, grProd, sgCard, grCard, sgPre, grPre, sgAdv740, grAdv740, sgAdv750, grAdv750},
                              confirm, chooseFile, this);
    m_tables->setImageNameSink([this](const QString &name) { edImgProd->setText(name); });
    connectControls();
    resize(1100, 700);
}

TfrmVarnel::~TfrmVarnel()
{
    TAtualizatela.stop();
    TimerRefreshProd.stop();
}

void TfrmVarnel::createMenus()
{
    QMenuBar *bar = menuBar();
    Language1 = named(bar->addMenu(QStringLiteral("Language")), "Language1");
    Portuguese1 = action(Language1, "Portuguese1", "Portuguese");
    English1 = action(Language1, "English1", "English");
    Spanish1 = action(Language1, "Spanish1", "Spanish");
    Portuguese1->setShortcut(QKeySequence(QStringLiteral("Ctrl+P")));
    English1->setShortcut(QKeySequence(QStringLiteral("Ctrl+E")));
    // Ctrl+S stays with Spanish; Close keeps no shortcut, so one key never means two things.
    Spanish1->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    for (QAction *entry : {Portuguese1, English1, Spanish1}) {
        entry->setCheckable(true);
        Language1->addAction(entry);
    }

    Relatory1 = named(bar->addMenu(QStringLiteral("Report")), "Relatory1");
    General1 = named(Relatory1->addMenu(QStringLiteral("General")), "General1");
    View1 = action(General1, "View1", "View");
    ExporttoExcel1 = action(General1, "ExporttoExcel1", "Export to Excel");
    Expor1 = action(General1, "Expor1", "Export to HTML");
    Print1 = action(General1, "Print1", "Print");
    Print1->setVisible(false);
    General1->addActions({View1, ExporttoExcel1, Expor1, Print1});
    SearchedProduct1 = named(Relatory1->addMenu(QStringLiteral("Searched Product")), "SearchedProduct1");
    View2 = action(SearchedProduct1, "View2", "View");
    ExporttoExcel3 = action(SearchedProduct1, "ExporttoExcel3", "Export to Excel");
    ExporttoExcel2 = action(SearchedProduct1, "ExporttoExcel2", "Export to HTML");
    Print2 = action(SearchedProduct1, "Print2", "Print");
    Print2->setVisible(false);
    SearchedProduct1->addActions({View2, ExporttoExcel3, ExporttoExcel2, Print2});
    ClearReport1 = action(Relatory1, "ClearReport1", "Clear Report");
    Relatory1->addAction(ClearReport1);

    Utilitarios1 = named(bar->addMenu(QStringLiteral("Configuration")), "Utilitarios1");
    ConfiguraoparaODBC1 = action(Utilitarios1, "ConfiguraoparaODBC1", "ODBC Configuration");
    ConfigurationVarnel1 = action(Utilitarios1, "ConfigurationVarnel1", "Configuration Varnel");
    frmCadBDOp = action(Utilitarios1, "frmCadBDOp", "Personalizar Configuração");
    frmCadBDOp->setVisible(false);
    Utilitarios1->addActions({ConfiguraoparaODBC1, ConfigurationVarnel1, frmCadBDOp});
    Utilitarios1->addSeparator();
    Configurationofterminal2 = named(Utilitarios1->addMenu(QStringLiteral("Configuration of terminal")), "Configurationofterminal2");
    ConfiguraoGeral1 = action(Configurationofterminal2, "ConfiguraoGeral1", "Configuração Geral");
    btmTerm760mida = action(Configurationofterminal2, "btmTerm760mida", "Terminal 760 Mídia");
    Configurationofterminal2->addActions({ConfiguraoGeral1, btmTerm760mida});

    Menu1 = named(bar->addMenu(QStringLiteral("Modulos")), "Menu1");
    Log1 = action(Menu1, "Log1", "Log");
    Product1 = action(Menu1, "Product1", "Product");
    Menu1->addActions({Log1, Product1});
    Advertisement1 = named(Menu1->addMenu(QStringLiteral("Advertisement")), "Advertisement1");
    KV7501 = action(Advertisement1, "KV7501", "KV740");
    KV7502 = action(Advertisement1, "KV7502", "KV750");
    Advertisement1->addActions({KV7501, KV7502});
    PreImage1 = action(Menu1, "PreImage1", "Pre-Image");
    Card1 = action(Menu1, "Card1", "Card");
    Mesenger1 = action(Menu1, "Mesenger1", "Messenger");
    Image3 = action(Menu1, "Image3", "Image");
    Default1 = action(Menu1, "Default1", "Default");
    General2 = action(Menu1, "General2", "KV740 Extra");
    Menu1->addActions({PreImage1, Card1, Mesenger1, Image3, Default1, General2});

    Password1 = named(bar->addMenu(QStringLiteral("Password")), "Password1");
    Toconfig2 = action(Password1, "Toconfig2", "To config");
    Password1->addAction(Toconfig2);

    Close1 = action(bar, "Close1", "Clo&se");
    bar->addAction(Close1);

    PopupMenu1 = named(new QMenu(this), "PopupMenu1");
    Reiniciar1 = action(PopupMenu1, "Reiniciar1", "Restart");
    ChecarVivo1 = action(PopupMenu1, "ChecarVivo1", "Check live");
    Atualizar1 = action(PopupMenu1, "Atualizar1", "Update");
    StopAdvertisement = action(PopupMenu1, "StopAdvertisement", "Stop Advertisement");
    InitAdv = action(PopupMenu1, "InitAdv", "Start Advertisement");
    ConfiguraodoTerminal1 = action(PopupMenu1, "ConfiguraodoTerminal1", "Configuração do Terminal");
    Configurao1 = action(PopupMenu1, "Configurao1", "Configuração");
    PopupMenu1->addActions({Reiniciar1, ChecarVivo1, Atualizar1, StopAdvertisement, InitAdv});
    PopupMenu1->addSeparator();
    PopupMenu1->addActions({ConfiguraodoTerminal1, Configurao1});
    // Nothing is selected yet; the poll pass enables these once a terminal is.
    for (QAction *entry : {Atualizar1, Reiniciar1, ChecarVivo1, ConfiguraodoTerminal1})
        entry->setEnabled(false);
    btmTerm760mida->setEnabled(false);
}

void TfrmVarnel::createTerminalList()
{
    lbListConec = named(new QLabel(QStringLiteral("List of conected terminal :"), this), "lbListConec");
    ListBoxConec = named(new QListWidget(this), "ListBoxConec");
    ListBoxConec->setContextMenuPolicy(Qt::CustomContextMenu);
    ckNameList = named(new QCheckBox(QStringLiteral("Listar pelo Nome"), this), "ckNameList");
    btUpDateTerm = named(new QPushButton(QStringLiteral("To bring up to date list"), this), "btUpDateTerm");
    LbSelect = named(new QLabel(this), "LbSelect");
    QPalette palette = LbSelect->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    LbSelect->setPalette(palette);
    KVSelect = named(new QLabel(this), "KVSelect");
    KVSelect->hide();
}

QWidget *TfrmVarnel::createPageStrip()
{
    auto *strip = named(new QWidget(this), "PageStrip");
    auto *layout = new QHBoxLayout(strip);
    layout->setContentsMargins(0, 0, 0, 0);
    auto button = [strip, layout](const char *name, const char *text) {
        auto *created = named(new QPushButton(QString::fromUtf8(text), strip), name);
        layout->addWidget(created);
        return created;
    };
    btOpLog = button("btOpLog", "Log");
    btOpProd = button("btOpProd", "Products");
    btOpAdv = button("btOpAdv", "Advertisement");
    btOpPre = button("btOpPre", "Pre-Image");
    btOpCard = button("btOpCard", "Card");
    btOpMsg = button("btOpMsg", "Menseger");
    btOpImg = button("btOpImg", "Image");
    btOpDef = button("btOpDef", "Default");
    btOpGen = button("btOpGen", "Extra KV740");
    btChangeMenu = button("btChangeMenu", ">>");
    btOpBDProd = button("btOpBDProd", "DataBase Product");
    btOpBDGeral = button("btOpBDGeral", "DataBase Configuration");
    btClose = button("btClose", "Close");
    layout->addStretch();
    for (QPushButton *hidden : rowB())
        hidden->hide();
    for (QPushButton *hidden : {btOpBDProd, btOpBDGeral, btClose})
        hidden->hide();
    btOpProd->setEnabled(false);  // until a product data source is configured
    return strip;
}

QWidget *TfrmVarnel::createPages()
{
    auto *area = named(new QWidget(this), "PageArea");
    auto *layout = new QGridLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);

    gbLog = new LogPage(area);

    gbProd = named(new QGroupBox(QStringLiteral("Products"), area), "gbProd");
    sgProd = gridView(gbProd, "sgProd");
    grProd = gridView(gbProd, "grProd");
    grProd->hide();
    lbImgProd = named(new QLabel(QStringLiteral("Image"), gbProd), "lbImgProd");
    edImgProd = named(new QLineEdit(gbProd), "edImgProd");
    auto *productLayout = new QVBoxLayout(gbProd);
    productLayout->addWidget(sgProd);
    productLayout->addWidget(grProd);
    auto *imageRow = new QHBoxLayout;
    imageRow->addWidget(lbImgProd);
    imageRow->addWidget(edImgProd);
    productLayout->addLayout(imageRow);

    gbAdv = named(new QGroupBox(QStringLiteral("Advertisement"), area), "gbAdv");
    PageControl1 = named(new QTabWidget(gbAdv), "PageControl1");
    gbAdv740 = named(new QGroupBox(QStringLiteral("KV740"), PageControl1), "gbAdv740");
    sgAdv740 = gridView(gbAdv740, "sgAdv740");
    grAdv740 = gridView(gbAdv740, "grAdv740");
    auto *advert740Layout = new QVBoxLayout(gbAdv740);
    advert740Layout->addWidget(sgAdv740);
    advert740Layout->addWidget(grAdv740);
    gbAdv750 = named(new QGroupBox(QStringLiteral("KV750"), PageControl1), "gbAdv750");
    sgAdv750 = gridView(gbAdv750, "sgAdv750");
    grAdv750 = gridView(gbAdv750, "grAdv750");
    auto *advert750Layout = new QVBoxLayout(gbAdv750);
    advert750Layout->addWidget(sgAdv750);
    advert750Layout->addWidget(grAdv750);
    gbAdv760 = named(new QGroupBox(QStringLiteral("KV760-M"), PageControl1), "gbAdv760");
    PageControl1->addTab(gbAdv740, QStringLiteral("KV740"));
    PageControl1->addTab(gbAdv750, QStringLiteral("KV750 / KV760"));
    PageControl1->addTab(gbAdv760, QStringLiteral("KV760-M"));
    (new QVBoxLayout(gbAdv))->addWidget(PageControl1);

    gbPre = named(new QGroupBox(QStringLiteral("Pre-Image"), area), "gbPre");
    sgPre = gridView(gbPre, "sgPre");
    grPre = gridView(gbPre, "grPre");
    auto *preImageLayout = new QVBoxLayout(gbPre);
    preImageLayout->addWidget(sgPre);
    preImageLayout->addWidget(grPre);
    gbCard = named(new QGroupBox(QStringLiteral("Card"), area), "gbCard");
    sgCard = gridView(gbCard, "sgCard");
    grCard = gridView(gbCard, "grCard");
    auto *cardLayout = new QVBoxLayout(gbCard);
    cardLayout->addWidget(sgCard);
    cardLayout->addWidget(grCard);

    gbMenseger = emptyPage(area, "gbMenseger", "Menseger");
    gbImage = emptyPage(area, "gbImage", "Image");
    gbDefault = new DefaultPage(area);
    gbOutros = emptyPage(area, "gbOutros", "KV740 Extra");
    gbBDProd = emptyPage(area, "gbBDProd", "DataBase Product");
    gbBDGeral = emptyPage(area, "gbBDGeral", "DataBase Configuration");
    gbConfWIFI = emptyPage(area, "gbConfWIFI", "Configuração Geral");
    GroupBox760 = emptyPage(area, "GroupBox760", "Terminal 760 Mídia");

    // Every page at the same place; exactly one is visible.
    for (QWidget *page : std::initializer_list<QWidget *>{gbLog, gbProd, gbAdv, gbPre, gbCard, gbMenseger, gbImage,
                                                         gbDefault, gbOutros, gbBDProd, gbBDGeral, gbConfWIFI,
                                                         GroupBox760}) {
        layout->addWidget(page, 0, 0);
        if (page != gbLog)
            page->hide();
    }
    return area;
}

QList<QPushButton *> TfrmVarnel::rowA() const { return {btOpProd, btOpAdv, btOpPre, btOpCard}; }

QList<QPushButton *> TfrmVarnel::rowB() const { return {btOpMsg, btOpImg, btOpDef, btOpGen}; }

void TfrmVarnel::connectControls()
{
    connect(btOpLog, &QPushButton::clicked, this, &TfrmVarnel::btOpLogClick);
    connect(btOpProd, &QPushButton::clicked, this, &TfrmVarnel::btOpProdClick);
    connect(btOpAdv, &QPushButton::clicked, this, &TfrmVarnel::btOpAdvClick);
    connect(btOpPre, &QPushButton::clicked, this, &TfrmVarnel::btOpPreClick);
    connect(btOpCard, &QPushButton::clicked, this, &TfrmVarnel::btOpCardClick);
    connect(btOpMsg, &QPushButton::clicked, this, &TfrmVarnel::btOpMsgClick);
    connect(btOpImg, &QPushButton::clicked, this, &TfrmVarnel::btOpImgClick);
    connect(btOpDef, &QPushButton::clicked, this, &TfrmVarnel::btOpDefClick);
    connect(btOpGen, &QPushButton::clicked, this, &TfrmVarnel::btOpGenClick);
    connect(btOpBDProd, &QPushButton::clicked, this, &TfrmVarnel::btOpBDProdClick);
    connect(btOpBDGeral, &QPushButton::clicked, this, &TfrmVarnel::btOpBDGeralClick);
    connect(btChangeMenu, &QPushButton::clicked, this, &TfrmVarnel::btChangeMenuClick);
    connect(btClose, &QPushButton::clicked, this, &TfrmVarnel::btCloseClick);

    connect(Log1, &QAction::triggered, this, &TfrmVarnel::btOpLogClick);
    connect(Product1, &QAction::triggered, this, [this] { runModuleEntry(btOpProd, &TfrmVarnel::btOpProdClick); });
    connect(KV7501, &QAction::triggered, this, [this] {
        runModuleEntry(btOpAdv, &TfrmVarnel::btOpAdvClick);
        PageControl1->setCurrentWidget(gbAdv740);
    });
    connect(KV7502, &QAction::triggered, this, [this] {
        runModuleEntry(btOpAdv, &TfrmVarnel::btOpAdvClick);
        PageControl1->setCurrentWidget(gbAdv750);
    });
    connect(PreImage1, &QAction::triggered, this, [this] { runModuleEntry(btOpPre, &TfrmVarnel::btOpPreClick); });
    connect(Card1, &QAction::triggered, this, [this] { runModuleEntry(btOpCard, &TfrmVarnel::btOpCardClick); });
    connect(Mesenger1, &QAction::triggered, this, [this] { runModuleEntry(btOpMsg, &TfrmVarnel::btOpMsgClick); });
    connect(Image3, &QAction::triggered, this, [this] { runModuleEntry(btOpImg, &TfrmVarnel::btOpImgClick); });
    connect(Default1, &QAction::triggered, this, [this] { runModuleEntry(btOpDef, &TfrmVarnel::btOpDefClick); });
    connect(General2, &QAction::triggered, this, [this] { runModuleEntry(btOpGen, &TfrmVarnel::btOpGenClick); });
    connect(Menu1, &QMenu::aboutToShow, this, &TfrmVarnel::Menu1Click);

    connect(ConfigurationVarnel1, &QAction::triggered, this, &TfrmVarnel::ConfigurationVarnel1Click);
    connect(ConfiguraoGeral1, &QAction::triggered, this, &TfrmVarnel::ConfiguraoGeral1Click);
    connect(ConfiguraodoTerminal1, &QAction::triggered, this, &TfrmVarnel::ConfiguraoGeral1Click);
    connect(btmTerm760mida, &QAction::triggered, this, &TfrmVarnel::btmTerm760midaClick);
    connect(Configurao1, &QAction::triggered, this, &TfrmVarnel::btmTerm760midaClick);
    connect(frmCadBDOp, &QAction::triggered, this, &TfrmVarnel::frmCadBDOpClick);
    connect(ConfiguraoparaODBC1, &QAction::triggered, this, &TfrmVarnel::ConfiguraoparaODBC1Click);

    connect(Portuguese1, &QAction::triggered, this, &TfrmVarnel::Portuguese1Click);
    connect(English1, &QAction::triggered, this, &TfrmVarnel::English1Click);
    connect(Spanish1, &QAction::triggered, this, &TfrmVarnel::Spanish1Click);

    connect(Close1, &QAction::triggered, this, &TfrmVarnel::Close1Click);
    connect(Toconfig2, &QAction::triggered, this, &TfrmVarnel::Toconfig2Click);
    connect(ClearReport1, &QAction::triggered, this, &TfrmVarnel::ClearReport1Click);

    connect(btUpDateTerm, &QPushButton::clicked, this, &TfrmVarnel::btUpDateTermClick);
    connect(ckNameList, &QCheckBox::clicked, this, &TfrmVarnel::ckNameListClick);
    connect(ListBoxConec, &QListWidget::itemClicked, this, &TfrmVarnel::ListBoxConecClick);
    connect(ListBoxConec, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { PopupMenu1->popup(ListBoxConec->viewport()->mapToGlobal(at)); });
    connect(&m_engine, &Engine::terminalListRebuilt, this, &TfrmVarnel::Timer2Timer);
    connect(&m_engine, &Engine::operatorMessage, this, &TfrmVarnel::showMessage);

    connect(gbLog->btLogCls, &QPushButton::clicked, this, &TfrmVarnel::btLogClsClick);
    connect(btAdd, &QPushButton::clicked, this, &TfrmVarnel::btAddClick);
    connect(btDel, &QPushButton::clicked, this, &TfrmVarnel::btDelClick);
    connect(btSave, &QPushButton::clicked, this, &TfrmVarnel::btSaveClick);
    connect(btLoad, &QPushButton::clicked, this, &TfrmVarnel::btLoadClick);
    connect(m_tables, &TablePages::message, this, &TfrmVarnel::showMessage);
    connect(gbDefault->btGravar, &QPushButton::clicked, this, &TfrmVarnel::btGravarClick);
    connect(gbDefault->ColorButton1, &QPushButton::clicked, this, &TfrmVarnel::ColorButton1Click);
    connect(&TAtualizatela, &QTimer::timeout, this, &TfrmVarnel::TAtualizatelaTimer);
    connect(&TimerRefreshProd, &QTimer::timeout, this, &TfrmVarnel::TimerRefreshProdTimer);

    connect(frmPassword, &TfrmPassword::message, this, &TfrmVarnel::showMessage);
    connect(frmConfPassword, &TfrmConfPassword::message, this, &TfrmVarnel::showMessage);
    connect(frmPassword, &TfrmPassword::accepted, this, [this] {
        showNormal();
        activateWindow();
        if (m_isLogClearPending) {
            m_isLogClearPending = false;
            QString error;
            if (!LogTableClear::clear(m_engine.dataSources(), m_engine.settings(), &error))
                showMessage(error);
        }
    });
    connect(frmPassword, &TfrmPassword::cancelled, this, [this] {
        m_isLogClearPending = false;
        SetTrayIcon(QStringLiteral("Add"));
        if (m_trayIcon)
            m_trayIcon->setToolTip(QString::fromLatin1(kTrayTipAfterCancel));
    });
}

bool TfrmVarnel::FormCreate(QString *error)
{
    if (!m_engine.start(error))
        return false;
    m_isStarted = true;
    const Settings &settings = m_engine.settings();
    btOpProd->setEnabled(settings.btOpProdEnabled || !settings.AliasProd.isEmpty() || settings.DataBaseProdType == 1);
    btOpAdv->setEnabled(settings.ckHabAdv);
    btOpPre->setEnabled(settings.ckHabPre);
    btOpCard->setEnabled(settings.ckHabCard);
    QFile fonts(QDir(m_engine.dataDir()).filePath(QString::fromLatin1(kFontsSentFile)));
    if (fonts.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QStringList names;
        QTextStream stream(&fonts);
        while (!stream.atEnd())
            if (const QString line = stream.readLine().trimmed(); !line.isEmpty())
                names.append(line);
        gbDefault->setFontNames(names);
    }
    gbDefault->load(settings);
    m_tables->setUp();
    frmConfPassword->FormCreate();
    LbSelect->setText(m_engine.language().message(LanguageTable::MessageSlot::NSelect));
    markLanguageMenu();
    ApplyLanguage();
    TAtualizatela.start();
    TimerRefreshProd.start();
    TAtualizatelaTimer();  // the start-up line shows with the first paint
    return true;
}

// --- Languages ---------------------------------------------------------------------------------

void TfrmVarnel::ApplyLanguage()
{
    const LanguageTable &language = m_engine.language();
    const Settings &settings = m_engine.settings();
    // Grid titles only for the TXT tables in use; the data grids keep their columns' names.
    const QHash<QString, bool> gridInUse = {
        {QStringLiteral("sgProd"), settings.DataBaseProdType == 1}, {QStringLiteral("sgCard"), settings.ckTxtCard},
        {QStringLiteral("sgPre"), settings.ckTxtPre},               {QStringLiteral("sgAdv740"), settings.ckTxtAdv},
        {QStringLiteral("sgAdv750"), settings.ckTxtAdv},            {QStringLiteral("grDeleteMedia"), true},
        {QStringLiteral("cbDataBaseType"), true},
    };
    const QHash<QString, QWidget *> windows = {
        {QStringLiteral("frmPassword"), frmPassword}, {QStringLiteral("frmConfPassword"), frmConfPassword}};

    for (const LanguageTable::CaptionKey &entry : LanguageTable::captionKeys()) {
        const QString text = language.caption(entry.section, entry.key, entry.englishDefault);
        for (const QString &control : entry.controls) {
            const QString captionText = text + captionSuffix(control);
            if (const int colon = control.indexOf(QLatin1Char(':')); colon > 0) {
                const QString name = control.left(colon);
                const int column = control.mid(colon + 1).toInt();
                if (!gridInUse.value(name))
                    continue;
                QObject *target = findChild<QObject *>(name);
                if (auto *combo = qobject_cast<QComboBox *>(target); combo && column < combo->count())
                    combo->setItemText(column, captionText);
                else if (auto *view = qobject_cast<QTableView *>(target); view && view->model())
                    view->model()->setHeaderData(column, Qt::Horizontal, captionText);
                continue;
            }
            QObject *target = nullptr;
            if (const int dot = control.indexOf(QLatin1Char('.')); dot > 0) {
                QWidget *window = windows.value(control.left(dot));
                if (window)
                    target = window->findChild<QObject *>(control.mid(dot + 1));
            } else if (QWidget *window = windows.value(control)) {
                target = window;
            } else {
                target = findChild<QObject *>(control);
            }
            if (target)
                setCaption(target, captionText);
        }
    }
    frmPassword->setIncorrectText(language.message(LanguageTable::MessageSlot::incorreto));
    m_tables->applyTitles(language);
    // The window's own caption is fixed.
    setWindowTitle(QString::fromLatin1(kCaption));
}

void TfrmVarnel::markLanguageMenu()
{
    const auto entry = LanguageTable::menuEntryFor(m_engine.settings().language);
    if (!entry)
        return;  // another file name: the marks stay as they are
    Portuguese1->setChecked(*entry == LanguageTable::MenuEntry::Portuguese1);
    English1->setChecked(*entry == LanguageTable::MenuEntry::English1);
    Spanish1->setChecked(*entry == LanguageTable::MenuEntry::Spanish1);
}

void TfrmVarnel::chooseLanguage(const QString &fileName)
{
    m_engine.settings().language = fileName;
    m_engine.publishSettings();
    m_engine.loadLanguage();
    ApplyLanguage();
    markLanguageMenu();
    const TerminalList::Selection selection = m_engine.terminalList().selection();
    if (selection.lbSelectKey.isEmpty())
        LbSelect->setText(m_engine.language().message(LanguageTable::MessageSlot::NSelect));
    else
        applySelection(selection);
}

void TfrmVarnel::Portuguese1Click() { chooseLanguage(QStringLiteral("lg_port.ini")); }

void TfrmVarnel::English1Click() { chooseLanguage(QStringLiteral("lg_eng.ini")); }

void TfrmVarnel::Spanish1Click() { chooseLanguage(QStringLiteral("lg_esp.ini")); }

// --- Navigation --------------------------------------------------------------------------------

void TfrmVarnel::ShowPage(QPushButton *previousButton, QPushButton *newButton, QWidget *previousPage, QWidget *newPage)
{
    if (previousPage)
        previousPage->hide();
    newPage->show();
    setFontStyle(previousButton, false);
    setFontStyle(newButton, true);
    m_currentPage = newPage;
    m_currentPageButton = newButton;
}

void TfrmVarnel::ShowTableButtons(bool isVisible)
{
    for (QPushButton *button : {btAdd, btDel, btSave, btLoad})
        button->setVisible(isVisible);
}

void TfrmVarnel::btOpLogClick()
{
    ShowPage(m_currentPageButton, btOpLog, m_currentPage, gbLog);
    ShowTableButtons(false);
}

void TfrmVarnel::btOpProdClick()
{
    ShowPage(m_currentPageButton, btOpProd, m_currentPage, gbProd);
    const int kind = m_engine.settings().DataBaseProdType;
    if (kind == 0 || kind == 1) {
        ShowTableButtons(true);
    } else {
        ShowTableButtons(false);
        m_engine.TimerRefreshProdTimer();
        TimerRefreshProdTimer();
    }
}

void TfrmVarnel::btOpAdvClick()
{
    ShowPage(m_currentPageButton, btOpAdv, m_currentPage, gbAdv);
    gbAdv740->show();
    ShowTableButtons(true);
}

void TfrmVarnel::btOpPreClick()
{
    ShowPage(m_currentPageButton, btOpPre, m_currentPage, gbPre);
    ShowTableButtons(true);
}

void TfrmVarnel::btOpCardClick()
{
    ShowPage(m_currentPageButton, btOpCard, m_currentPage, gbCard);
    ShowTableButtons(true);
}

void TfrmVarnel::btOpMsgClick()
{
    ShowPage(m_currentPageButton, btOpMsg, m_currentPage, gbMenseger);  // table buttons as they are
}

void TfrmVarnel::btOpImgClick()
{
    ShowPage(m_currentPageButton, btOpImg, m_currentPage, gbImage);
    ShowTableButtons(false);
}

void TfrmVarnel::btOpDefClick()
{
    ShowPage(m_currentPageButton, btOpDef, m_currentPage, gbDefault);
    ShowTableButtons(false);
}

void TfrmVarnel::btOpGenClick()
{
    ShowPage(m_currentPageButton, btOpGen, m_currentPage, gbOutros);
    ShowTableButtons(false);
}

void TfrmVarnel::btOpBDProdClick() { ShowPage(m_currentPageButton, btOpBDProd, m_currentPage, gbBDProd); }

void TfrmVarnel::btOpBDGeralClick() { ShowPage(m_currentPageButton, btOpBDGeral, m_currentPage, gbBDGeral); }

void TfrmVarnel::btChangeMenuClick()
{
    const bool isRowAShown = !btOpProd->isHidden();
    for (QPushButton *button : rowA())
        button->setVisible(!isRowAShown);
    for (QPushButton *button : rowB())
        button->setVisible(isRowAShown);
    ShowPage(m_currentPageButton, btOpLog, m_currentPage, gbLog);
    ShowTableButtons(false);
}

void TfrmVarnel::runModuleEntry(QPushButton *button, void (TfrmVarnel::*handler)())
{
    if (button->isHidden())
        btChangeMenuClick();
    (this->*handler)();
}

void TfrmVarnel::Menu1Click()
{
    Advertisement1->menuAction()->setEnabled(btOpAdv->isEnabled());
    PreImage1->setEnabled(btOpPre->isEnabled());
    Card1->setEnabled(btOpCard->isEnabled());
    Mesenger1->setEnabled(btOpMsg->isEnabled());
    Image3->setEnabled(btOpImg->isEnabled());
    Default1->setEnabled(btOpDef->isEnabled());
    General2->setEnabled(btOpGen->isEnabled());
}

void TfrmVarnel::restoreNormalStrip()
{
    ShowTableButtons(true);
    for (QPushButton *button : rowA())
        button->show();
    btOpLog->show();
    btChangeMenu->show();
    m_currentPage->show();
}

void TfrmVarnel::ConfigurationVarnel1Click()
{
    m_isConfigurationMode = true;
    Menu1->menuAction()->setEnabled(false);
    restoreNormalStrip();
    ShowPage(m_currentPageButton, btOpBDProd, m_currentPage, gbBDProd);
    for (QPushButton *button : {btOpBDGeral, btOpBDProd, btClose})
        button->show();
    for (QPushButton *button : rowA() + rowB())
        button->hide();
    btOpLog->hide();
    btChangeMenu->hide();
    ShowTableButtons(false);
}

void TfrmVarnel::btCloseClick()
{
    m_isConfigurationMode = false;
    Menu1->menuAction()->setEnabled(true);
    btOpLog->show();
    for (QPushButton *button : rowA())
        button->show();
    for (QPushButton *button : rowB())
        button->hide();
    btChangeMenu->show();
    for (QPushButton *button : {btOpBDProd, btOpBDGeral, btClose})
        button->hide();
    ShowPage(m_currentPageButton, btOpLog, m_currentPage, gbLog);
}

void TfrmVarnel::openTerminalPage(QWidget *page)
{
    // The current button stays highlighted; ">>" is the way back to the Log page.
    ShowPage(m_currentPageButton, m_currentPageButton, m_currentPage, page);
    restoreNormalStrip();
    ShowTableButtons(false);
    for (QPushButton *button : rowB())
        button->hide();
    btChangeMenu->show();
    for (QPushButton *button : {btOpBDProd, btOpBDGeral, btClose})
        button->hide();
}

void TfrmVarnel::ConfiguraoGeral1Click() { openTerminalPage(gbConfWIFI); }

void TfrmVarnel::btmTerm760midaClick() { openTerminalPage(GroupBox760); }

void TfrmVarnel::frmCadBDOpClick()
{
    m_engine.settings().DataBaseProdType = 2;
    m_engine.publishSettings();
}

bool TfrmVarnel::openPage(const QString &pageName)
{
    const QHash<QString, QAction *> entries = {
        {QStringLiteral("gbLog"), Log1},       {QStringLiteral("gbProd"), Product1},
        {QStringLiteral("gbAdv"), KV7501},     {QStringLiteral("gbPre"), PreImage1},
        {QStringLiteral("gbCard"), Card1},     {QStringLiteral("gbMenseger"), Mesenger1},
        {QStringLiteral("gbImage"), Image3},   {QStringLiteral("gbDefault"), Default1},
        {QStringLiteral("gbOutros"), General2}, {QStringLiteral("gbBDProd"), ConfigurationVarnel1},
        {QStringLiteral("gbConfWIFI"), ConfiguraoGeral1}, {QStringLiteral("GroupBox760"), btmTerm760mida},
    };
    QAction *entry = entries.value(pageName);
    if (!entry)
        return false;
    entry->trigger();
    return true;
}

// --- Connected-terminal list -------------------------------------------------------------------

void TfrmVarnel::Timer2Timer()
{
    TerminalList &list = m_engine.terminalList();
    const QStringList lines = list.lines(ckNameList->isChecked());
    ListBoxConec->clear();
    ListBoxConec->addItems(lines);
    if (lines.isEmpty())
        return;  // no item to select; the selection stays
    const TerminalList::Selection selection = list.selection();
    ListBoxConec->setCurrentRow(qBound(0, selection.row, static_cast<int>(lines.size()) - 1));
    applySelection(selection);
}

void TfrmVarnel::btUpDateTermClick() { m_engine.btUpDateTermClick(); }

void TfrmVarnel::ckNameListClick() { m_engine.btUpDateTermClick(); }

void TfrmVarnel::ListBoxConecClick()
{
    const int row = ListBoxConec->currentRow();
    if (row < 0)
        return;
    applySelection(m_engine.terminalList().select(row));
}

void TfrmVarnel::applySelection(const TerminalList::Selection &selection)
{
    if (selection.controlSet == TerminalList::ControlSet::None)
        return;
    for (const LanguageTable::MessageKey &key : LanguageTable::messageKeys())
        if (key.section == QLatin1String("MOUSE") && key.key == selection.lbSelectKey)
            LbSelect->setText(m_engine.language().message(key.slot));
    KVSelect->setText(selection.KVSelect);
    applyControlSet(selection.controlSet);
    const bool isKs740 = selection.controlSet == TerminalList::ControlSet::Ks740;
    btmTerm760mida->setEnabled(isKs740 && selection.isTerm760Enabled);
    for (const char *name : {"BtnOtherCardHa", "BtnOtherCardDe", "BtnOtherTecHab", "BtnOtherTecDes", "BtnOtherTimeSend"})
        if (auto *extra = findChild<QWidget *>(QString::fromLatin1(name)))
            extra->setEnabled(isKs740 && selection.isExtraEnabled);
}

void TfrmVarnel::applyControlSet(TerminalList::ControlSet set)
{
    const bool isKs740 = set == TerminalList::ControlSet::Ks740;
    // Controls of the terminal pages: enabled (or shown) for one library, not for the other.
    static const char *const ks740Enabled[] = {"lbFTP", "lbFtpLogin", "lbFtpSenha", "tbFTPLogin", "tbFTPSenha", "cbModo",
                                               "EdtOther", "lbTempExib", "lbTempExib2", "tbTempEx"};
    static const char *const driverEnabled[] = {"lbDisplay", "tbText1", "tbText2", "tbText3", "tbText4", "lbTexto1",
                                                "lbTexto2", "lbTexto3", "lbTexto4", "tbTempExProp", "lbTempExProp",
                                                "lbTempExProp2"};
    static const char *const ks740Shown[] = {"btMsgSend740", "btMsgRestart740", "btMsgUpDate740"};
    static const char *const driverShown[] = {"btMsgSend", "btMsgUpDate", "btCheckLive", "btMsgRestart",
                                              "spMsgCheckLive", "spMsgRestart", "spMsgUpDate"};
    auto each = [this](const auto &names, auto apply) {
        for (const char *name : names)
            if (auto *widget = findChild<QWidget *>(QString::fromLatin1(name)))
                apply(widget);
    };
    each(ks740Enabled, [isKs740](QWidget *w) { w->setEnabled(isKs740); });
    each(driverEnabled, [isKs740](QWidget *w) { w->setEnabled(!isKs740); });
    each(ks740Shown, [isKs740](QWidget *w) { w->setVisible(isKs740); });
    each(driverShown, [isKs740](QWidget *w) { w->setVisible(!isKs740); });
    if (!isKs740) {
        if (auto *canal = findChild<QWidget *>(QStringLiteral("tbCanal")))
            canal->setEnabled(false);
        if (auto *image = findChild<QWidget *>(QStringLiteral("btMsgImgSend")))
            image->show();
    }
    btOpGen->setEnabled(isKs740);
    for (QAction *entry : {StopAdvertisement, InitAdv, Configurao1})
        entry->setVisible(isKs740);
}

// --- Log page, status bar, queues --------------------------------------------------------------

void TfrmVarnel::TAtualizatelaTimer()
{
    EngineQueues &queues = m_engine.queues();
    const QStringList lines = queues.takeLogLines();
    for (const QString &line : lines)
        m_engine.eventLog().appendMemoLine(line);  // the numbered memo the service API serves
    gbLog->appendLines(lines);
    const QStringList statuses = queues.takeStatusTexts();
    if (!statuses.isEmpty())
        StatusBar1->setText(statuses.last());
    for (const EngineQueues::ReplyTriple &reply : queues.takeReplies())
        emit replyArrived(reply.eventCode, reply.terminalId, reply.slot);
    if (m_isStarted && m_engine.pollLoop().isTerminalMenuEnabled.load()) {
        for (QAction *entry : {Atualizar1, Reiniciar1, ChecarVivo1, ConfiguraodoTerminal1})
            entry->setEnabled(true);
    }
}

void TfrmVarnel::btLogClsClick()
{
    gbLog->Memo1->clear();
    ShowTableButtons(false);
}

// --- Default page ------------------------------------------------------------------------------

void TfrmVarnel::btGravarClick()
{
    gbDefault->store(m_engine.settings());
    m_engine.publishSettings();
    const SettingsFile file(QDir(m_engine.dataDir()).filePath(QString::fromLatin1(SettingsFile::kFileName)));
    const SettingsOutcome outcome = file.SaveGeneralSettings(m_engine.settings());
    if (!outcome.ok())
        showMessage(outcome.error);
    for (const QString &notice : outcome.notices)
        showMessage(notice);
}

void TfrmVarnel::ColorButton1Click()
{
    const SettingsFile file(QDir(m_engine.dataDir()).filePath(QString::fromLatin1(SettingsFile::kFileName)));
    const SettingsOutcome outcome = file.LoadGeneralSettings(m_engine.settings());
    if (!outcome.ok())
        showMessage(outcome.error);
    m_engine.publishSettings();
    gbDefault->load(m_engine.settings());
    markLanguageMenu();
}

void TfrmVarnel::TimerRefreshProdTimer()
{
    // The engine reloads the TXT table and the lanes' sources on its own 9-minute timer; the data
    // grid re-reads what it shows.
    m_tables->refreshProductView();
}

bool TfrmVarnel::currentTablePage(int *page) const
{
    using Page = TablePages::Page;
    if (m_currentPageButton == btOpProd)
        *page = int(Page::Product);
    else if (m_currentPageButton == btOpCard)
        *page = int(Page::Card);
    else if (m_currentPageButton == btOpPre)
        *page = int(Page::PreImage);
    else if (m_currentPageButton == btOpAdv && PageControl1->currentIndex() <= 1)
        *page = int(PageControl1->currentIndex() == 0 ? Page::Advert740 : Page::Advert750);
    else
        return false;
    return true;
}

void TfrmVarnel::btAddClick()
{
    if (int page = 0; currentTablePage(&page))
        m_tables->btAddClick(static_cast<TablePages::Page>(page));
}

void TfrmVarnel::btDelClick()
{
    if (int page = 0; currentTablePage(&page))
        m_tables->btDelClick(static_cast<TablePages::Page>(page));
}

void TfrmVarnel::btSaveClick()
{
    if (int page = 0; currentTablePage(&page))
        m_tables->btSaveClick(static_cast<TablePages::Page>(page));
}

void TfrmVarnel::btLoadClick()
{
    if (int page = 0; currentTablePage(&page))
        m_tables->btLoadClick(static_cast<TablePages::Page>(page));
}

// --- Tray, password, closing -------------------------------------------------------------------

void TfrmVarnel::SetTrayIcon(const QString &action)
{
    if (action == QLatin1String("Add")) {
        if (!m_trayIcon) {
            m_trayIcon = new QSystemTrayIcon(windowIcon(), this);
            m_trayIcon->setObjectName(QStringLiteral("TrayIcon"));
            connect(m_trayIcon, &QSystemTrayIcon::activated, this, &TfrmVarnel::WMTrayIcon);
        }
        m_trayIcon->setToolTip(QString::fromLatin1(kTrayTip));
        m_trayIcon->show();
    } else if (action == QLatin1String("Delete")) {
        if (m_trayIcon)
            m_trayIcon->hide();
    }
}

bool TfrmVarnel::isTrayIconShown() const { return m_trayIcon && m_trayIcon->isVisible(); }

QString TfrmVarnel::trayToolTip() const { return m_trayIcon ? m_trayIcon->toolTip() : QString(); }

void TfrmVarnel::Close1Click()
{
    frmPassword->clearEntry();
    if (!m_options.hasTray) {
        showMinimized();  // no notification area to hide into
        return;
    }
    SetTrayIcon(QStringLiteral("Add"));
    hide();
}

void TfrmVarnel::WMTrayIcon(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::DoubleClick)
        return;
    SetTrayIcon(QStringLiteral("Delete"));
    if (passwordStore->enabled() != 0) {
        frmPassword->show();
        frmPassword->raise();
        frmPassword->activateWindow();
    } else {
        showNormal();
        activateWindow();
    }
}

void TfrmVarnel::Toconfig2Click()
{
    if (!frmConfPassword->readPasswordFile(true) && QFile::exists(passwordStore->path()))
        return;
    frmConfPassword->show();
    frmConfPassword->raise();
}

void TfrmVarnel::ClearReport1Click()
{
    frmPassword->clearEntry();
    m_isLogClearPending = true;
    frmPassword->show();
    frmPassword->raise();
    frmPassword->activateWindow();
}

void TfrmVarnel::ConfiguraoparaODBC1Click()
{
    if (!frmOdbcConfig) {
        frmOdbcConfig = new OdbcConfigWindow(this);
        connect(frmOdbcConfig, &OdbcConfigWindow::message, this, &TfrmVarnel::showMessage);
        connect(frmOdbcConfig, &OdbcConfigWindow::dataSourcesChanged, this, [this] {
            for (const QString &problem : m_engine.dataSources().reload())
                showMessage(problem);
        });
    } else {
        frmOdbcConfig->refresh();
    }
    frmOdbcConfig->show();
    frmOdbcConfig->raise();
}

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
    gbDefault->store(m_engine.settings());
    m_engine.publishSettings();
    const SettingsFile file(QDir(m_engine.dataDir()).filePath(QString::fromLatin1(SettingsFile::kFileName)));
    file.SaveGeneralSettings(m_engine.settings());  // closing: no box would be seen
}

void TfrmVarnel::closeEvent(QCloseEvent *event)
{
    FormClose();
    TAtualizatela.stop();
    TimerRefreshProd.stop();
    if (m_trayIcon)
        m_trayIcon->hide();
    event->accept();
    emit formClosed();
}
