/*
 * Sets up the base page: the group box keeps its object name, and each grid view gets a name and
 * fixed row heights.
 */
#include "window/Page.h"

#include <QHeaderView>
#include <QTableView>

Page::Page(const char *objectName, const QString &title, QWidget *parent) : QGroupBox(title, parent)
{
    setObjectName(QString::fromLatin1(objectName));
}

QTableView *Page::gridView(QWidget *parent, const char *name)
{
    auto *view = new QTableView(parent);
    view->setObjectName(QString::fromLatin1(name));
    // Example: a 14-pixel font line gives 20-pixel rows.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    return view;
}
