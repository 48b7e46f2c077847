/*
 * Builds a page that shows only a centred dash and keeps the table-button rule the strip applies
 * when it opens.
 */
#include "window/PlaceholderPage.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderPage::PlaceholderPage(const char *objectName, const char *title, TableButtons rule, QWidget *parent)
    : Page(objectName, QString::fromUtf8(title), parent), m_rule(rule)
{
    auto *layout = new QVBoxLayout(this);
    auto *note = new QLabel(QStringLiteral("—"), this);
    note->setAlignment(Qt::AlignCenter);
    layout->addWidget(note);
}
