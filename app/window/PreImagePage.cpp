#include "window/PreImagePage.h"

#include <QTableView>
#include <QVBoxLayout>

PreImagePage::PreImagePage(QWidget *parent) : Page("gbPre", QStringLiteral("Pre-Image"), parent)
{
    sgPre = gridView(this, "sgPre");
    grPre = gridView(this, "grPre");
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(sgPre);
    layout->addWidget(grPre);
}
