/*
 * Builds the product page: a string grid, a data grid hidden at start, and an image-name row
 * beneath them. The data-source kind in the engine's settings decides whether the table buttons
 * show when the page opens, and whether opening it asks the engine to refresh the products.
 */
#include "window/ProductPage.h"

#include "engine/Engine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QVBoxLayout>

ProductPage::ProductPage(Engine &engine, QWidget *parent)
    : Page("gbProd", QStringLiteral("Products"), parent), m_engine(engine)
{
    sgProd = gridView(this, "sgProd");
    grProd = gridView(this, "grProd");
    grProd->hide();
    lbImgProd = new QLabel(QStringLiteral("Image"), this);
    lbImgProd->setObjectName(QStringLiteral("lbImgProd"));
    edImgProd = new QLineEdit(this);
    edImgProd->setObjectName(QStringLiteral("edImgProd"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(sgProd);
    layout->addWidget(grProd);
    auto *imageRow = new QHBoxLayout;
    imageRow->addWidget(lbImgProd);
    imageRow->addWidget(edImgProd);
    layout->addLayout(imageRow);
}

// The setting is read afresh on each call, so a changed source takes effect at the next opening.
bool ProductPage::isEditableSource() const
{
    // Data-source index 0 (alias table) and 1 (TXT table); 2 and 3 are statements.
    const int kind = m_engine.settings().DataBaseProdType;
    return kind == 0 || kind == 1;
}

Page::TableButtons ProductPage::tableButtonsWhenOpened() const
{
    return isEditableSource() ? TableButtons::Shown : TableButtons::Hidden;
}

void ProductPage::opened()
{
    if (!isEditableSource())
        m_engine.refreshProducts(); // productsRefreshed makes the grid read it again
}
