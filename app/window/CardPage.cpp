/*
 * Builds the card page with its string grid stacked above its data grid; both are left empty here.
 */
#include "window/CardPage.h"

#include <QTableView>
#include <QVBoxLayout>

CardPage::CardPage(QWidget *parent) : Page("gbCard", QStringLiteral("Card"), parent)
{
    sgCard = gridView(this, "sgCard");
    grCard = gridView(this, "grCard");
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(sgCard);
    layout->addWidget(grCard);
}
