#pragma once

#include "window/Page.h"

class Engine;
class QLabel;
class QLineEdit;
class QTableView;

// The product table: the string grid on the TXT table or the data grid on the product database,
// and the image name box. TablePages binds the grids.
class ProductPage : public Page
{
    Q_OBJECT

public:
    ProductPage(Engine &engine, QWidget *parent);

    // Shown for the alias and TXT sources; hidden for a custom SELECT or a procedure.
    TableButtons tableButtonsWhenOpened() const override;
    // A custom SELECT or a procedure source is refreshed when the page opens.
    void opened() override;
    std::optional<TablePages::Page> tableGrid() const override { return TablePages::Page::Product; }

    QTableView *sgProd;
    QTableView *grProd;
    QLabel *lbImgProd;
    QLineEdit *edImgProd;

private:
    bool isEditableSource() const;

    Engine &m_engine;
};
