#pragma once

#include <QObject>
#include <QPointer>
#include <QSqlQueryModel>
#include <QSqlTableModel>
#include <QStringList>

#include <functional>

class Engine;
class LanguageTable;
class QSqlQueryModel;
class QSqlTableModel;
class QTableView;
class QWidget;
class TxtTable;

// A data grid's model that reads every row of its statement at once. A model that reads lazily
// keeps its statement open between event-loop turns, and on an SQLite file an open statement is a
// read transaction: it held the lock the log writer and the answers wait for.
class FetchedTableModel : public QSqlTableModel
{
public:
    using QSqlTableModel::QSqlTableModel;
    bool select() override;
};

// The product, card, pre-image and advert grids: string grids on the engine's TXT tables, data
// grids on the product and general databases, and what the table buttons (Add, Delete, Save,
// Choose Image) do on each. The models hold the rows; the views only show the visible part, so a
// table of a million rows opens at once.
//
// GUI thread only.
class TablePages : public QObject
{
    Q_OBJECT

public:
    enum class Page { Product, Card, PreImage, Advert740, Advert750 };

    struct Views
    {
        QTableView *sgProd;
        QTableView *grProd;
        QTableView *sgCard;
        QTableView *grCard;
        QTableView *sgPre;
        QTableView *grPre;
        QTableView *sgAdv740;
        QTableView *grAdv740;
        QTableView *sgAdv750;
        QTableView *grAdv750;
    };
    // Asks a yes/no question; true for yes.
    using Confirm = std::function<bool(const QString &question)>;
    // Asks for an image file; an empty text when none was chosen.
    using ChooseFile = std::function<QString()>;

    TablePages(Engine &engine, Views views, Confirm confirm, ChooseFile chooseFile, QObject *parent = nullptr);

    // Binds every grid to its table as the settings say (start-up, database pages applied).
    void setUp();
    // The grid titles of the TXT tables in use, from the language.
    void applyTitles(const LanguageTable &language);
    // The product view again: the data grid re-reads its table or statement.
    void refreshProductView();

    void btAddClick(Page page);
    void btDelClick(Page page);
    void btSaveClick(Page page);
    void btLoadClick(Page page);

    // The text box that receives a product image name when no image cell is selected (edImgProd).
    void setImageNameSink(std::function<void(const QString &)> sink) { m_imageNameSink = std::move(sink); }

    // The filter of an advert table's view of one model family ("KV740", "KV750", "KV760"): the
    // table's fourth field, quoted, " =" and the family in single quotes.
    static QString advertModelFilter(const QSqlTableModel &model, const QString &family);

    QSqlTableModel *productModel() const { return m_productModel; }
    QSqlTableModel *generalModel(Page page) const;

signals:
    void message(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isTxt(Page page) const;
    TxtTable &txtTable(Page page) const;
    const char *txtFile(Page page) const;
    QTableView *stringGrid(Page page) const;
    QTableView *dataGrid(Page page) const;
    QSqlTableModel *openTable(const QString &alias, const QString &user, const QString &password, const char *purpose,
                              const QString &table, QTableView *view);
    int addTxtRow(Page page);
    void saveTxt(Page page);
    void setImage(Page page, const QString &name);
    void connectDoubleClicks();

    Engine &m_engine;
    Views m_views;
    Confirm m_confirm;
    ChooseFile m_chooseFile;
    std::function<void(const QString &)> m_imageNameSink;
    QPointer<QSqlTableModel> m_productModel;
    QPointer<QSqlQueryModel> m_productQueryModel;
    QPointer<QSqlTableModel> m_cardModel;
    QPointer<QSqlTableModel> m_preImageModel;
    QPointer<QSqlTableModel> m_advert740Model;
    QPointer<QSqlTableModel> m_advert750Model;
};
