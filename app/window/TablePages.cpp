/*
 * Runs the five table pages (products, cards, pre-images and the two advert families), each shown
 * either as a TXT grid over one of the engine's TxtTable models or as a database grid over a
 * QSqlTableModel opened through the engine's data sources; isTxt picks which from the settings,
 * and every button handler branches on that same choice. setUp must run before the handlers: it
 * shows one grid per page, sets widths and reopens the database models, then calls
 * refreshProductView, which also runs on the engine's productsRefreshed signal. Loading an image
 * asks for a file through the chooser callback, copies it via the engine and hands the resulting
 * name to setImage. Confirmation and file choice come in as constructor callbacks, and every
 * failure is reported through the message signal.
 */
#include "window/TablePages.h"

#include "content/ImageFileCopier.h"
#include "core/LanguageTable.h"
#include "engine/Engine.h"
#include "queries/DataSourceRegistry.h"
#include "queries/ProductLookup.h"
#include "queries/TxtTable.h"
#include "window/ColourDelegate.h"
#include "window/FontDelegate.h"
#include "window/ProductMediaDelegate.h"

#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QTableView>

namespace {

// Purpose names handed to the data-source registry when a connection opens: the general one for
// the card, pre-image and advert tables, the product one for the product table.
constexpr char kGeneralPurpose[] = "general";
constexpr char kProductPurpose[] = "product";

// Column widths in pixels, as the operators know the grids.
const QList<int> kProductWidths = {110, 140, 50, 80, 80, 80, 80, 80, 80, 80, 70, 80, 80};
// setWidths applies these from column 0 up to the list's length; any column past the list keeps
// its current width.
const QList<int> kCardWidths = {220, 150, 40, 55, 100};
const QList<int> kPreImageWidths = {120, 220};
const QList<int> kAdvertWidths = {140, 40, 40, 40};
// Cut to the model's column count in refreshProductView, so a ten-column product table takes only
// the first ten entries.
const QList<int> kProductDataWidths = {150, 200, 50, 50, 50, 100, 50, 50, 100, 150, 60, 80, 300, 300, 60, 300};
// Applied to the advert data grids only once their family filter has been set.
const QList<int> kAdvert740DataWidths = {220, 85, 85};
const QList<int> kAdvert750DataWidths = {270, 85, 85};

// Product columns the Default page fills in a new TXT row (3-9), from those settings.
constexpr int kFirstFormatColumn = 3;
// Image columns of the product TXT grid; the product data grid uses columns 12 and 13 instead, in
// setImage and in its double-click handler.
constexpr int kProductImageColumns[] = {11, 12};
// Colour-delegate columns of the product TXT grid; the data grid's list below differs in its last
// entry because its columns are laid out differently.
constexpr int kProductColourColumns[] = {5, 8, 9};
constexpr int kDataProductColourColumns[] = {5, 8, 11};
constexpr int kDataProductFontColumn = 9;
// Card image column in the TXT grid; the card data grid writes its image into column 3.
constexpr int kCardImageColumn = 4;
constexpr int kPreImageImageColumn = 1;
// Column holding the model family ("KV740" or "KV750"), used both to filter the shared advert
// table and to fill new advert rows.
constexpr int kAdvertModelColumn = 3;
// Pause and loop written into a new TXT advert row (columns 1 and 2); a new database advert row
// gets "1" and "1" instead.
constexpr char kNewAdvertPause[] = "5";
constexpr char kNewAdvertLoop[] = "3";

// Runs the statement and keeps fetching until the driver has nothing more, so rowCount covers the
// whole result and not just the first batch.
void setFetchedQuery(QSqlQueryModel *model, const QString &statement, const QSqlDatabase &db)
{
    model->setQuery(statement, db);
    while (model->canFetchMore())
        model->fetchMore();
}

} // namespace

// select is virtual, so every select call through a QSqlTableModel pointer, including the reselect
// after setFilter, also fetches every row; false only when the underlying select fails.
bool FetchedTableModel::select()
{
    if (!QSqlTableModel::select())
        return false;
    while (canFetchMore())
        fetchMore();
    return true;
}

// Builds a setFilter fragment such as <escaped name> ='KV740': the name of column 3 is escaped by
// the connection's driver, while the family goes in unescaped between single quotes, so it must
// never contain a quote.
QString TablePages::advertModelFilter(const QSqlTableModel &model, const QString &family)
{
    // The model field's name comes from the table itself, quoted; the family is one of ours.
    const QString column = model.database().driver()->escapeIdentifier(model.record().fieldName(kAdvertModelColumn),
                                                                        QSqlDriver::FieldName);
    return column + QStringLiteral(" ='") + family + QLatin1Char('\'');
}

namespace {

// Touches only the first widths.size() columns.
void setWidths(QTableView *view, const QList<int> &widths)
{
    for (int column = 0; column < widths.size(); ++column)
        view->setColumnWidth(column, widths[column]);
}

// Single selection keeps currentIndex to one cell, which is the row and column every button
// handler acts on.
void prepareView(QTableView *view)
{
    // Fixed row heights: the view never measures the rows of a large table.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
}

} // namespace

// The ten views must all be non-null, since each is prepared and the product grids receive
// delegates and an event filter here.
TablePages::TablePages(Engine &engine, Views views, Confirm confirm, ChooseFile chooseFile, QObject *parent)
    : QObject(parent), m_engine(engine), m_views(views), m_confirm(std::move(confirm)),
      m_chooseFile(std::move(chooseFile))
{
    for (QTableView *view : {m_views.sgProd, m_views.grProd, m_views.sgCard, m_views.grCard, m_views.sgPre,
                             m_views.grPre, m_views.sgAdv740, m_views.grAdv740, m_views.sgAdv750, m_views.grAdv750})
        prepareView(view);
    connectDoubleClicks();
    // The engine's product refresh (every 9 minutes, or opening the page): the data grid re-reads.
    connect(&m_engine, &Engine::productsRefreshed, this, &TablePages::refreshProductView);
    // Lets eventFilter catch the Delete key on the product data grid.
    m_views.grProd->installEventFilter(this);
    // Colour cells: description, price and background colour.
    auto *colours = new ColourDelegate(this);
    for (int column : kProductColourColumns)
        m_views.sgProd->setItemDelegateForColumn(column, colours);
    for (int column : kDataProductColourColumns)
        m_views.grProd->setItemDelegateForColumn(column, colours);
    // Default delegate for the product data grid's remaining columns; the per-column colour and
    // font delegates take precedence over it for columns 5, 8, 9 and 11.
    m_views.grProd->setItemDelegate(new ProductMediaDelegate(m_engine, this)); // CBProdMediaLocal
    m_views.grProd->setItemDelegateForColumn(kDataProductFontColumn, new FontDelegate(m_engine, this));
}

// The product page is TXT when the product lookup type is the TXT file; the others follow their
// own checkboxes, and both advert pages share one. The final false is reached only for a value
// outside the enum.
bool TablePages::isTxt(Page page) const
{
    const Settings &settings = m_engine.settings();
    switch (page) {
    case Page::Product: return settings.DataBaseProdType == ProductLookup::TxtFile;
    case Page::Card: return settings.ckTxtCard;
    case Page::PreImage: return settings.ckTxtPre;
    case Page::Advert740:
    case Page::Advert750: return settings.ckTxtAdv;
    }
    return false;
}

// Advert750 breaks out to the final return, which also covers any value outside the enum; the next
// four lookups follow the same pattern.
TxtTable &TablePages::txtTable(Page page) const
{
    switch (page) {
    case Page::Product: return m_engine.productTable();
    case Page::Card: return m_engine.cardTable();
    case Page::PreImage: return m_engine.preImageTable();
    case Page::Advert740: return m_engine.advert740Table();
    case Page::Advert750: break;
    }
    return m_engine.advert750Table();
}

const char *TablePages::txtFile(Page page) const
{
    switch (page) {
    case Page::Product: return TxtTable::kProductFile;
    case Page::Card: return TxtTable::kCardFile;
    case Page::PreImage: return TxtTable::kPreImageFile;
    case Page::Advert740: return TxtTable::kAdvert740File;
    case Page::Advert750: break;
    }
    return TxtTable::kAdvert750File;
}

QTableView *TablePages::stringGrid(Page page) const
{
    switch (page) {
    case Page::Product: return m_views.sgProd;
    case Page::Card: return m_views.sgCard;
    case Page::PreImage: return m_views.sgPre;
    case Page::Advert740: return m_views.sgAdv740;
    case Page::Advert750: break;
    }
    return m_views.sgAdv750;
}

QTableView *TablePages::dataGrid(Page page) const
{
    switch (page) {
    case Page::Product: return m_views.grProd;
    case Page::Card: return m_views.grCard;
    case Page::PreImage: return m_views.grPre;
    case Page::Advert740: return m_views.grAdv740;
    case Page::Advert750: break;
    }
    return m_views.grAdv750;
}

// Can be null: the page is disabled or TXT, its table failed to open, or, for products, the lookup
// is not AliasTable (the custom-select model is never returned here).
QSqlTableModel *TablePages::generalModel(Page page) const
{
    switch (page) {
    case Page::Product: return m_productModel;
    case Page::Card: return m_cardModel;
    case Page::PreImage: return m_preImageModel;
    case Page::Advert740: return m_advert740Model;
    case Page::Advert750: break;
    }
    return m_advert750Model;
}

// Returns null without a message when the alias or table name is empty, and with a message when
// the connection or the first read fails. On success the model is owned by this object and is
// already set on the view.
QSqlTableModel *TablePages::openTable(const QString &alias, const QString &user, const QString &password,
                                      const char *purpose, const QString &table, QTableView *view)
{
    if (alias.isEmpty() || table.isEmpty())
        return nullptr;
    QString error;
    QSqlDatabase db = m_engine.dataSources().open(alias, user, password, QString::fromLatin1(purpose), &error);
    if (!db.isOpen()) {
        emit message(error);
        return nullptr;
    }
    auto *model = new FetchedTableModel(this, db);
    model->setTable(table);
    // Edits stay in the model until submitAll, which only the save, delete and setImage handlers
    // call.
    model->setEditStrategy(QSqlTableModel::OnManualSubmit);
    if (!model->select()) {
        emit message(QStringLiteral("Table \"%1\" on alias \"%2\" cannot be read: %3")
                         .arg(table, alias, model->lastError().text()));
        // Deleted here because no view holds it yet.
        delete model;
        return nullptr;
    }
    view->setModel(model);
    return model;
}

void TablePages::setUp()
{
    const Settings &settings = m_engine.settings();
    for (Page page : {Page::Product, Page::Card, Page::PreImage, Page::Advert740, Page::Advert750}) {
        const bool txt = isTxt(page);
        stringGrid(page)->setVisible(txt);
        dataGrid(page)->setVisible(!txt);
        if (txt && stringGrid(page)->model() != &txtTable(page))
            stringGrid(page)->setModel(&txtTable(page));
    }
    setWidths(m_views.sgProd, kProductWidths);
    setWidths(m_views.sgCard, kCardWidths);
    setWidths(m_views.sgPre, kPreImageWidths);
    setWidths(m_views.sgAdv740, kAdvertWidths);
    setWidths(m_views.sgAdv750, kAdvertWidths);

    // Old models go first; their QPointers turn null on deletion, so a page that is skipped or
    // fails below is left with a null model rather than a dangling one.
    for (QPointer<QSqlTableModel> *model : {&m_cardModel, &m_preImageModel, &m_advert740Model, &m_advert750Model})
        delete model->data();
    // A database table opens only when its page is enabled and not in TXT mode.
    if (settings.ckHabCard && !settings.ckTxtCard)
        m_cardModel = openTable(settings.Alias, settings.User, settings.Password, kGeneralPurpose, settings.TbCard,
                                m_views.grCard);
    if (settings.ckHabPre && !settings.ckTxtPre)
        m_preImageModel = openTable(settings.Alias, settings.User, settings.Password, kGeneralPurpose, settings.TbPre,
                                    m_views.grPre);
    if (settings.ckHabAdv && !settings.ckTxtAdv) {
        m_advert740Model = openTable(settings.Alias, settings.User, settings.Password, kGeneralPurpose, settings.TbAdv,
                                     m_views.grAdv740);
        // The same table is opened twice so each advert grid has its own model and its own filter.
        m_advert750Model = openTable(settings.Alias, settings.User, settings.Password, kGeneralPurpose, settings.TbAdv,
                                     m_views.grAdv750);
        // One advert table, two views: the fourth column names the model family.
        // The KV740 grid hides the model, spare and location columns; the KV750 grid keeps the spare one.
        const auto filter = [](QSqlTableModel *model, QTableView *view, const char *family, const QList<int> &widths,
                               const QList<int> &hiddenColumns) {
            // With no model or fewer than four columns the grid stays unfiltered, showing both
            // families with default widths.
            if (!model || model->columnCount() <= kAdvertModelColumn)
                return;
            model->setFilter(advertModelFilter(*model, QString::fromLatin1(family)));
            // A new filter takes effect only on the next select, which here also fetches every
            // row.
            model->select();
            setWidths(view, widths);
            // Only columns that exist are hidden: KV740 hides 3, 4 and 5, while KV750 hides 3 and
            // 5 and keeps 4.
            for (int hidden : hiddenColumns)
                if (hidden < model->columnCount())
                    view->setColumnHidden(hidden, true);
        };
        filter(m_advert740Model, m_views.grAdv740, "KV740", kAdvert740DataWidths, {3, 4, 5});
        filter(m_advert750Model, m_views.grAdv750, "KV750", kAdvert750DataWidths, {3, 5});
    }
    refreshProductView();
}

// Both product models are deleted first, so the data grid ends up empty unless a new one opens:
// AliasTable gives an editable table, CustomSelect with a statement gives a read-only query, and
// any other type, or a failed connection, leaves no model.
void TablePages::refreshProductView()
{
    const Settings &settings = m_engine.settings();
    delete m_productModel.data();
    delete m_productQueryModel.data();
    if (settings.DataBaseProdType == ProductLookup::AliasTable) {
        m_productModel = openTable(settings.AliasProd, settings.UserProd, settings.PasswordProd, kProductPurpose,
                                   settings.TbProd, m_views.grProd);
        m_views.grProd->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                        | QAbstractItemView::AnyKeyPressed);
    } else if (settings.DataBaseProdType == ProductLookup::CustomSelect && !settings.productViewSelect.isEmpty()) {
        QString error;
        QSqlDatabase db = m_engine.dataSources().open(settings.AliasProd, settings.UserProd, settings.PasswordProd,
                                                      QString::fromLatin1(kProductPurpose), &error);
        if (db.isOpen()) {
            m_productQueryModel = new QSqlQueryModel(this);
            setFetchedQuery(m_productQueryModel, settings.productViewSelect, db);
            m_views.grProd->setModel(m_productQueryModel);
            m_views.grProd->setEditTriggers(QAbstractItemView::NoEditTriggers); // a statement's rows are read-only
        }
    }
    // Stored-procedure lookups keep whatever widths the grid has; otherwise the first columnCount
    // entries apply, the whole list when the model is wider than sixteen columns.
    if (settings.DataBaseProdType != ProductLookup::StoredProcedure && m_views.grProd->model())
        setWidths(m_views.grProd, kProductDataWidths.mid(0, m_views.grProd->model()->columnCount()));
}

// Only tables in TXT mode get headers. Each caption is looked up by section and key with the
// English text as fallback; the product list has thirteen titles, one per entry of kProductWidths,
// with the two image headers built from one caption as "Image1" and "Image2".
void TablePages::applyTitles(const LanguageTable &language)
{
    const Settings &settings = m_engine.settings();
    auto text = [&language](const char *section, const char *key, const char *english) {
        return language.caption(QString::fromLatin1(section), QString::fromLatin1(key), QString::fromUtf8(english));
    };
    if (settings.DataBaseProdType == ProductLookup::TxtFile) {
        const QString image = text("IMAGE", "Image", "Image");
        m_engine.productTable().setHeaderTexts(
            {text("PRODUCT", "BarCode", "Bar Code"), text("PRODUCT", "Product", "Products"),
             text("PRODUCT", "Price", "Price"), text("PRODUCT", "PosX", "Pos X Prod"),
             text("PRODUCT", "ProdY", "Pos Y Prod"), text("PRODUCT", "Color", "Color Prod"),
             text("PRODUCT", "PosXPrice", "Pos X Price"), text("PRODUCT", "PosYPrice", "Pos Y Price"),
             text("PRODUCT", "PriceColor", "Price Color"), text("PRODUCT", "BackGround", "BackGround"),
             text("PREIMG", "PreImage", "Pre-Image"), image + QLatin1Char('1'), image + QLatin1Char('2')});
    }
    if (settings.ckTxtCard)
        m_engine.cardTable().setHeaderTexts({text("CARD", "Code", "Card Code"), text("CARD", "Name", "Name"),
                                             text("CARD", "Bonus", "Bonus"), text("PREIMG", "PreImage", "Pre-Image"),
                                             text("IMAGE", "Image", "Image")});
    if (settings.ckTxtPre)
        m_engine.preImageTable().setHeaderTexts(
            {text("PREIMG", "ImgNum", "Pos Image"), text("IMAGE", "Image", "Image")});
    if (settings.ckTxtAdv) {
        // Both advert tables share one list, and "Loop" and "KV" are not translated.
        const QStringList titles = {text("DEFAULT", "pdrFile", "File"), text("DEFAULT", "pdrPause", "Pause"),
                                    QStringLiteral("Loop"), QStringLiteral("KV")};
        m_engine.advert740Table().setHeaderTexts(titles);
        m_engine.advert750Table().setHeaderTexts(titles);
    }
}

// Returns the row to fill. When the table's only data row has an empty first cell, that row 0 is
// reused; otherwise a row is appended at rowCount(). The grid's current cell moves to column 0 of
// that row.
int TablePages::addTxtRow(Page page)
{
    TxtTable &table = txtTable(page);
    QTableView *view = stringGrid(page);
    int row = 0;
    // An empty table shows one blank row: that row is used instead of a new one.
    if (!(table.dataRowCount() == 1 && table.rowCells(0).value(0).isEmpty())) {
        row = table.rowCount();
        table.insertRows(row, 1);
    }
    view->setCurrentIndex(table.index(row, 0));
    return row;
}

void TablePages::btAddClick(Page page)
{
    const Settings &settings = m_engine.settings();
    if (isTxt(page)) {
        TxtTable &table = txtTable(page);
        const int row = addTxtRow(page);
        // Columns 0 to 2 are blanked, then the seven format settings go into columns 3 to 9
        // (kFirstFormatColumn + i for i = 0..6), and the editor opens on the bar code cell.
        if (page == Page::Product) {
            const QStringList format = {settings.PosXProd,  settings.PosYProd, settings.CorProd, settings.PosXPreco,
                                        settings.PosYPreco, settings.CorPreco, settings.CorBG};
            for (int column = 0; column < kFirstFormatColumn; ++column)
                table.setData(table.index(row, column), QString());
            for (int i = 0; i < format.size(); ++i)
                table.setData(table.index(row, kFirstFormatColumn + i), format[i]);
            stringGrid(page)->edit(table.index(row, 0));
        } else if (page == Page::Advert740 || page == Page::Advert750) {
            table.setData(table.index(row, 1), QString::fromLatin1(kNewAdvertPause));
            table.setData(table.index(row, 2), QString::fromLatin1(kNewAdvertLoop));
            table.setData(table.index(row, 3),
                          page == Page::Advert740 ? QStringLiteral("KV740") : QStringLiteral("KV750"));
        }
        // Pre-image and advert rows go straight to the image chooser; card and product rows do
        // not.
        if (page == Page::PreImage || page == Page::Advert740 || page == Page::Advert750)
            btLoadClick(page);
        return;
    }
    QSqlTableModel *model = generalModel(page);
    if (!model)
        return;
    // The new database row is only pending (manual submit) until a save, or until setImage submits
    // it after an image is chosen.
    const int row = model->rowCount();
    if (!model->insertRow(row)) {
        emit message(m_engine.language().message(LanguageTable::MessageSlot::arqexistente));
        return;
    }
    const int columns = model->columnCount();
    // Writes are skipped for columns past the table's width, so narrower tables simply get fewer
    // defaults.
    auto set = [&](int column, const QVariant &value) {
        if (column < columns)
            model->setData(model->index(row, column), value);
    };
    if (page == Page::Product) {
        if (columns > 3 && !settings.PosXProd.isEmpty())
            set(3, settings.PosXProd);
        if (columns > 3 && !settings.PosYProd.isEmpty())
            set(4, settings.PosYProd);
        if (columns > 5)
            set(5, QStringLiteral("BLUE"));
        if (columns > 6) {
            set(6, settings.PosXPreco);
            set(7, settings.PosYPreco);
        }
        if (columns > 8)
            set(8, QStringLiteral("BLUE"));
        if (columns > 9)
            set(9, QStringLiteral("swz721m.ttf"));
        if (columns > 10)
            set(10, 30);
        if (columns > 11)
            set(11, QStringLiteral("TRANSP"));
    } else if (page == Page::PreImage) {
        // The next number is the highest in column 0 plus one: rows holding 1, 4 and 2 give 5, and
        // an empty table gives 1.
        int last = 0;
        for (int r = 0; r < row; ++r)
            last = qMax(last, model->data(model->index(r, 0)).toInt());
        set(0, last + 1);
    } else if (page == Page::Advert740 || page == Page::Advert750) {
        set(0, page == Page::Advert740 ? QStringLiteral(" ") : QString());
        set(1, QStringLiteral("1"));
        set(2, QStringLiteral("1"));
        set(3, page == Page::Advert740 ? QStringLiteral("KV740") : QStringLiteral("KV750"));
    }
    dataGrid(page)->setCurrentIndex(model->index(row, 0));
    if (page == Page::PreImage || page == Page::Advert740 || page == Page::Advert750)
        btLoadClick(page);
}

void TablePages::saveTxt(Page page)
{
    QString error;
    // The TXT file is written into the engine's data directory under that page's fixed file name.
    const QString path = QDir(m_engine.dataDir()).filePath(QString::fromLatin1(txtFile(page)));
    if (!txtTable(page).save(path, &error))
        emit message(error);
}

void TablePages::btDelClick(Page page)
{
    if (page == Page::Card)
        return; // cards are never deleted from the window
    const QString question = m_engine.language().message(LanguageTable::MessageSlot::confdel);
    if (isTxt(page)) {
        TxtTable &table = txtTable(page);
        // A lone row whose cells are all empty counts as nothing to delete, so no question is
        // asked.
        if (table.dataRowCount() == 1 && table.rowCells(0).join(QString()).isEmpty())
            return;
        if (!m_confirm(question))
            return;
        // With no current cell the first row is used.
        const int row = qMax(0, stringGrid(page)->currentIndex().row());
        // The last remaining row is blanked instead of removed, so the table keeps the one blank
        // row that addTxtRow reuses.
        if (table.dataRowCount() < 2) {
            for (int column = 0; column < table.columnCount(); ++column)
                table.setData(table.index(0, column), QString());
        } else {
            table.removeRows(row, 1);
        }
        // TXT deletions are written to the file at once, unlike additions.
        saveTxt(page);
        return;
    }
    QSqlTableModel *model = generalModel(page);
    if (!model || model->rowCount() == 0 || !m_confirm(question))
        return;
    // submitAll sends every pending change of the model, not only this removal.
    const int row = qMax(0, dataGrid(page)->currentIndex().row());
    // A delete that fails is tried once more before giving up.
    if (!(model->removeRow(row) && model->submitAll()) && !(model->removeRow(row) && model->submitAll()))
        emit message(model->lastError().text());
    // The reselect reloads from the table and discards whatever is still unsubmitted, including a
    // removal that failed twice.
    model->select();
    dataGrid(page)->setCurrentIndex(model->index(0, 0));
}

void TablePages::btSaveClick(Page page)
{
    if (isTxt(page)) {
        saveTxt(page);
        return;
    }
    QSqlTableModel *model = generalModel(page);
    if (!model)
        return;
    const int row = dataGrid(page)->currentIndex().row();
    // Refuses only when a row is current and its first column is null; with no current row it
    // submits straight away, and submitAll writes every pending change of the model.
    if (row >= 0 && model->data(model->index(row, 0)).isNull()) {
        emit message(m_engine.language().message(LanguageTable::MessageSlot::nullvar));
        return;
    }
    if (!model->submitAll())
        emit message(QStringLiteral("Table \"%1\" not saved: %2").arg(model->tableName(), model->lastError().text()));
}

void TablePages::btLoadClick(Page page)
{
    if (!isTxt(page)) {
        QSqlTableModel *model = generalModel(page);
        if (!model)
            return;
        const int row = dataGrid(page)->currentIndex().row();
        if (row < 0)
            return;
        // Products, cards and pre-images need a key in column 0 first, either stored or typed but
        // not yet saved; advert rows skip the check.
        if (page != Page::Advert740 && page != Page::Advert750 && model->data(model->index(row, 0)).isNull()
            && !model->isDirty(model->index(row, 0))) {
            emit message(m_engine.language().message(LanguageTable::MessageSlot::valorcod));
            return;
        }
    }
    // An empty choice means cancelled, and a row added just before stays pending.
    const QString chosen = m_chooseFile();
    if (chosen.isEmpty())
        return;
    // Whatever name the copier returns is what setImage stores.
    setImage(page, m_engine.imageCopier().copyIntoImages(chosen));
}

void TablePages::setImage(Page page, const QString &name)
{
    if (isTxt(page)) {
        TxtTable &table = txtTable(page);
        const QModelIndex current = stringGrid(page)->currentIndex();
        // With no current cell the name goes into the first row.
        const int row = qMax(0, current.row());
        int column = 0;
        switch (page) {
        case Page::Product:
            // On the product page the name is stored only when an image column is current;
            // otherwise it is passed to the image-name sink, if one is set, and the table is left
            // unchanged.
            if (current.column() != kProductImageColumns[0] && current.column() != kProductImageColumns[1]) {
                if (m_imageNameSink)
                    m_imageNameSink(name);
                return;
            }
            column = current.column();
            break;
        case Page::Card: column = kCardImageColumn; break;
        case Page::PreImage: column = kPreImageImageColumn; break;
        case Page::Advert740:
        case Page::Advert750: column = 0; break;
        }
        table.setData(table.index(row, column), name);
        return;
    }
    QSqlTableModel *model = generalModel(page);
    const QModelIndex current = dataGrid(page)->currentIndex();
    if (!model || current.row() < 0)
        return;
    int column = 0;
    switch (page) {
    case Page::Product:
        if (current.column() != 12 && current.column() != 13) {
            if (m_imageNameSink)
                m_imageNameSink(name);
            return;
        }
        column = current.column();
        break;
    case Page::Card: column = 3; break;
    case Page::PreImage: column = 1; break;
    case Page::Advert740:
    case Page::Advert750: column = 0; break;
    }
    model->setData(model->index(current.row(), column), name);
    // Submitting here also saves a row that btAddClick has just inserted, since the add flow for
    // pre-images and adverts leads straight here.
    if (!model->submitAll())
        emit message(m_engine.language().message(LanguageTable::MessageSlot::arqexistente));
}

// Only while the product data grid shows the editable table model: Delete sets the current cell to
// null, pending until a save, and the key press is consumed. The read-only query model falls
// through to default handling.
bool TablePages::eventFilter(QObject *watched, QEvent *event)
{
    // grProdKeyDown: the Delete key clears the selected field of the product record.
    if (watched == m_views.grProd && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete && m_productModel
        && m_views.grProd->model() == m_productModel.data()) {
        const QModelIndex current = m_views.grProd->currentIndex();
        if (current.isValid()) {
            m_productModel->setData(current, QVariant());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TablePages::connectDoubleClicks()
{
    // Image cells open the image chooser.
    connect(m_views.sgProd, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        // Product TXT image columns 11 and 12; the data grid reacts only for AliasTable and on its
        // columns 12 and 13.
        if (index.column() == kProductImageColumns[0] || index.column() == kProductImageColumns[1])
            btLoadClick(Page::Product);
    });
    connect(m_views.grProd, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        if (m_engine.settings().DataBaseProdType == ProductLookup::AliasTable
            && (index.column() == 12 || index.column() == 13))
            btLoadClick(Page::Product);
    });
    // Double-clicking the card code also opens the chooser, but the name is still written into the
    // image column. The card data grid and the pre-image grids have no double-click handler.
    connect(m_views.sgCard, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        if (index.column() == 0 || index.column() == kCardImageColumn)
            btLoadClick(Page::Card);
    });
    for (auto [view, page] :
         {std::pair{m_views.sgAdv740, Page::Advert740}, std::pair{m_views.grAdv740, Page::Advert740},
          std::pair{m_views.sgAdv750, Page::Advert750}, std::pair{m_views.grAdv750, Page::Advert750}}) {
        // The init-capture copies the page into the lambda, since a structured binding cannot be
        // captured directly before C++20.
        connect(view, &QTableView::doubleClicked, this, [this, page = page](const QModelIndex &index) {
            if (index.column() == 0)
                btLoadClick(page);
        });
    }
}
