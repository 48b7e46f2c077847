/*
 * Gives the product grid's font cell an editable drop-down of the names the font registry reports
 * as sent. Each editor is remembered through a QPointer, so editors Qt has deleted turn null and
 * are pruned on every create and refill. When FontActions records a font, refill reloads the names
 * and repopulates each live editor, keeping its text. setModelData writes the text back and, for
 * an SQL table model, submits it at once.
 */
#include "window/FontDelegate.h"

#include "engine/Engine.h"
#include "engine/FontActions.h"

#include <QComboBox>
#include <QSqlTableModel>

namespace {
// The exact, case-sensitive match is selected if there is one; otherwise the text goes into the
// editable line, so "arial" stays "arial" even when the list holds "Arial".
void setText(QComboBox *combo, const QString &text)
{
    const int index = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        combo->setCurrentIndex(index);
    else
        combo->setEditText(text);
}
} // namespace

FontDelegate::FontDelegate(Engine &engine, QObject *parent)
    : QStyledItemDelegate(parent), m_engine(engine), m_names(engine.fonts().registry().sent())
{
    connect(&engine.fonts(), &FontActions::fontRecorded, this, &FontDelegate::refill);
}

QWidget *FontDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const
{
    auto *CBProdFont = new QComboBox(parent);
    CBProdFont->setObjectName(QStringLiteral("CBProdFont"));
    CBProdFont->setEditable(true);
    CBProdFont->addItems(m_names);
    // A choice is written and the overlay closes.
    connect(CBProdFont, &QComboBox::activated, this, [this, CBProdFont] {
        // createEditor is const but the signals are not, hence the casts; committing before
        // closing lets setModelData read the choice while the editor still exists.
        emit const_cast<FontDelegate *>(this)->commitData(CBProdFont);
        emit const_cast<FontDelegate *>(this)->closeEditor(CBProdFont);
    });
    m_editors.removeIf([](const QPointer<QComboBox> &editor) { return editor.isNull(); });
    m_editors.append(CBProdFont);
    return CBProdFont;
}

void FontDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    setText(static_cast<QComboBox *>(editor), index.data(Qt::EditRole).toString());
}

void FontDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    model->setData(index, static_cast<QComboBox *>(editor)->currentText(), Qt::EditRole);
    if (auto *table = qobject_cast<QSqlTableModel *>(model))
        table->submitAll();
}

void FontDelegate::refill()
{
    m_names = m_engine.fonts().registry().sent();
    m_editors.removeIf([](const QPointer<QComboBox> &editor) { return editor.isNull(); });
    for (QComboBox *editor : std::as_const(m_editors)) {
        const QString text = editor->currentText();
        const QSignalBlocker quiet(editor); // refilling is no choice of the operator
        editor->clear();
        editor->addItems(m_names);
        setText(editor, text);
    }
}
