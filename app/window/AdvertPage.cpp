#include "window/AdvertPage.h"

#include <QGroupBox>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace {

QGroupBox *group(QWidget *parent, const char *name, const char *title)
{
    auto *box = new QGroupBox(QString::fromLatin1(title), parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

} // namespace

AdvertPage::AdvertPage(QWidget *parent) : Page("gbAdv", QStringLiteral("Advertisement"), parent)
{
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    gbAdv740 = group(PageControl1, "gbAdv740", "KV740");
    sgAdv740 = gridView(gbAdv740, "sgAdv740");
    grAdv740 = gridView(gbAdv740, "grAdv740");
    auto *advert740Layout = new QVBoxLayout(gbAdv740);
    advert740Layout->addWidget(sgAdv740);
    advert740Layout->addWidget(grAdv740);
    gbAdv750 = group(PageControl1, "gbAdv750", "KV750");
    sgAdv750 = gridView(gbAdv750, "sgAdv750");
    grAdv750 = gridView(gbAdv750, "grAdv750");
    auto *advert750Layout = new QVBoxLayout(gbAdv750);
    advert750Layout->addWidget(sgAdv750);
    advert750Layout->addWidget(grAdv750);
    gbAdv760 = group(PageControl1, "gbAdv760", "KV760-M");
    PageControl1->addTab(gbAdv740, QStringLiteral("KV740"));
    PageControl1->addTab(gbAdv750, QStringLiteral("KV750 / KV760"));
    PageControl1->addTab(gbAdv760, QStringLiteral("KV760-M"));
    (new QVBoxLayout(this))->addWidget(PageControl1);
}

void AdvertPage::opened() { gbAdv740->show(); }

std::optional<TablePages::Page> AdvertPage::tableGrid() const
{
    switch (PageControl1->currentIndex()) {
    case 0: return TablePages::Page::Advert740;
    case 1: return TablePages::Page::Advert750;
    default: return std::nullopt;
    }
}
