/*
 * Gives the product grid's local-media column a drop-down editor and leaves every other column to
 * the standard delegate. createEditor builds the combo box named CBProdMediaLocal only when
 * isLocalMedia matches the column's field name; setEditorData and setModelData recognise that
 * editor by its object name, so the name ties the three overrides together. The entries come from
 * storedMedia, and a pick is committed, written and submitted at once.
 */
#include "window/ProductMediaDelegate.h"

#include "content/AdvertLists.h"
#include "engine/AdvertActions.h"
#include "engine/Engine.h"
#include "queries/FieldNameMap.h"

#include <QComboBox>
#include <QDir>
#include <QSqlRecord>
#include <QSqlTableModel>

ProductMediaDelegate::ProductMediaDelegate(Engine &engine, QObject *parent)
    : QStyledItemDelegate(parent), m_engine(engine)
{}

// Compares the column's field name, ignoring case, with the local-media name from the field name
// map, which is read from the data directory on every call; a model that is not a QSqlTableModel
// never gets the drop-down.
bool ProductMediaDelegate::isLocalMedia(const QModelIndex &index) const
{
    const auto *table = qobject_cast<const QSqlTableModel *>(index.model());
    if (!table)
        return false;
    const FieldNameMap names = FieldNameMap::read(
        QDir(m_engine.dataDir()).filePath(QString::fromLatin1(FieldNameMap::kFileName)));
    return table->record().fieldName(index.column()).compare(names.IDLocalMedia, Qt::CaseInsensitive) == 0;
}

QStringList ProductMediaDelegate::storedMedia() const
{
    QList<AdvertRow> rows;
    QString error;
    QStringList names;
    // A failed read leaves the drop-down empty; the error text is not shown anywhere.
    if (!m_engine.adverts().storedAdverts(QStringLiteral("KV760"), &rows, &error))
        return names;
    for (const AdvertRow &row : rows)
        names.append(row.location + QLatin1Char('\\') + row.file);
    return names;
}

QWidget *ProductMediaDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                            const QModelIndex &index) const
{
    if (!isLocalMedia(index))
        return QStyledItemDelegate::createEditor(parent, option, index);
    auto *box = new QComboBox(parent);
    box->setObjectName(QStringLiteral("CBProdMediaLocal"));
    box->addItems(storedMedia());
    // activated fires only on a user choice, so one pick commits and closes the editor; the
    // const_cast is needed because createEditor is const while the signals are not.
    connect(box, &QComboBox::activated, this, [this, box] {
        emit const_cast<ProductMediaDelegate *>(this)->commitData(box);
        emit const_cast<ProductMediaDelegate *>(this)->closeEditor(box);
    });
    return box;
}

void ProductMediaDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (auto *box = qobject_cast<QComboBox *>(editor); box && box->objectName() == QLatin1String("CBProdMediaLocal")) {
        // A stored value missing from the list gives index -1 and nothing selected, which
        // setModelData then declines to write.
        box->setCurrentIndex(box->findText(index.data(Qt::EditRole).toString()));
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void ProductMediaDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    auto *box = qobject_cast<QComboBox *>(editor);
    if (!box || box->objectName() != QLatin1String("CBProdMediaLocal")) {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    // With nothing chosen the field keeps its old value and nothing is submitted.
    if (box->currentIndex() < 0)
        return;
    model->setData(index, box->currentText(), Qt::EditRole);
    // Posted at once: the choice is the whole edit.
    if (auto *table = qobject_cast<QSqlTableModel *>(model))
        table->submitAll();
}
