#pragma once

#include <QStyledItemDelegate>

// The colour overlay of the product grids (cbColor): a colour cell is edited with a list of the
// colour names the terminals know, and the choice is written into the cell at once.
class ColourDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
};
