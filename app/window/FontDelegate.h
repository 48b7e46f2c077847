#pragma once

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QStyledItemDelegate>

class Engine;
class QComboBox;

// The font cell of the product data grid (CBProdFont): edited with the list of the fonts sent to the
// terminals. The list refills whenever a font is recorded, an open editor keeping its text; a name
// not in the list may still be typed.
//
// GUI thread.
class FontDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    FontDelegate(Engine &engine, QObject *parent);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

    // The names of Fonts_Sent.txt, read again; open editors get them too.
    void refill();
    const QStringList &names() const { return m_names; }

private:
    Engine &m_engine;
    QStringList m_names;
    mutable QList<QPointer<QComboBox>> m_editors;
};
