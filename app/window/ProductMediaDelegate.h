#pragma once

#include <QStyledItemDelegate>

class Engine;

// The product data grid's local-media field (the field the product query reads as the local media):
// edited with the drop-down CBProdMediaLocal, which offers storage + "\" + file of every KV760-M
// advert row. A choice is written into the field and posted at once; leaving the drop-down closes
// it. Every other field is edited as usual.
//
// GUI thread.
class ProductMediaDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    ProductMediaDelegate(Engine &engine, QObject *parent);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

    // The names the drop-down offers, from the stored KV760-M advert rows.
    QStringList storedMedia() const;

private:
    bool isLocalMedia(const QModelIndex &index) const;

    Engine &m_engine;
};
