#include "window/ColourDelegate.h"

#include "window/DefaultPage.h"

#include <QComboBox>
#include <QSqlTableModel>

QWidget *ColourDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const
{
    auto *cbColor = new QComboBox(parent);
    cbColor->setObjectName(QStringLiteral("cbColor"));
    cbColor->addItems(DefaultPage::colourNames());
    // cbColorChange: a choice is written and the overlay closes.
    connect(cbColor, &QComboBox::activated, this, [this, cbColor] {
        emit const_cast<ColourDelegate *>(this)->commitData(cbColor);
        emit const_cast<ColourDelegate *>(this)->closeEditor(cbColor);
    });
    return cbColor;
}

void ColourDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *cbColor = static_cast<QComboBox *>(editor);
    const int found = cbColor->findText(index.data(Qt::EditRole).toString(), Qt::MatchFixedString);
    cbColor->setCurrentIndex(qMax(0, found));
}

void ColourDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    model->setData(index, static_cast<QComboBox *>(editor)->currentText(), Qt::EditRole);
    // On a data grid the choice is posted at once, as the record's other edits are by Save.
    if (auto *table = qobject_cast<QSqlTableModel *>(model))
        table->submitAll();
}
