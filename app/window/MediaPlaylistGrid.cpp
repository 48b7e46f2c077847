/*
 * Shows a four-column playlist table: a read-only row number, a media column edited through a
 * combo-box delegate, and time and repetitions columns edited through a digits-only line edit.
 * Each write from code goes through setCell while m_isFilling is set, so cellChanged, hooked to
 * itemChanged, reacts only to the user's edits of time and repetitions. choose fills a row from
 * the drop-down, setEntries loads a whole list, and entries reads rows back. ensureEmptyLastRow
 * keeps a blank row at the bottom for the next entry after each of these.
 */
#include "window/MediaPlaylistGrid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>

namespace {
// Column widths in pixels, applied in the constructor.
constexpr int kNumberWidth = 20, kMediaWidth = 340, kTimeWidth = 85, kRepeatWidth = 70;
} // namespace

CbBox::CbBox(MediaPlaylistGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

QWidget *CbBox::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const
{
    auto *box = new QComboBox(parent);
    box->setObjectName(QStringLiteral("CbBox"));
    // The list is copied into the box when the editor opens, so a later setMediaList is seen only
    // by the next editor.
    box->addItems(m_grid->mediaList());
    // A choice fills the row at once, as a click in the list does.
    connect(box, &QComboBox::activated, this, [this, box] {
        emit const_cast<CbBox *>(this)->commitData(box);
        emit const_cast<CbBox *>(this)->closeEditor(box);
    });
    return box;
}

void CbBox::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *box = static_cast<QComboBox *>(editor);
    // findText gives -1 when the cell's text is not in the list, for example on the empty last
    // row, which leaves the box with nothing chosen.
    box->setCurrentIndex(box->findText(index.data().toString()));
}

void CbBox::setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const
{
    const auto *box = static_cast<QComboBox *>(editor);
    // With nothing chosen, or the same media again, the row is left alone, so opening and leaving
    // the editor does not reset time and repetitions to 1.
    if (box->currentIndex() < 0 || box->currentText() == index.data().toString())
        return;
    m_grid->choose(index.row(), box->currentText());
}

NumberCellDelegate::NumberCellDelegate(MediaPlaylistGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

QWidget *NumberCellDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                          const QModelIndex &index) const
{
    // Returning no editor keeps a video row's time and repetitions cells at "N/A".
    const QTableWidgetItem *media = m_grid->item(index.row(), MediaPlaylistGrid::Media);
    if (media && MediaPlaylist::isVideo(media->text()))
        return nullptr;
    auto *editor = qobject_cast<QLineEdit *>(QStyledItemDelegate::createEditor(parent, option, index));
    // textEdited fires only for the user's changes, not for setText, so rewriting the text here
    // does not fire the handler again.
    if (editor) {
        // Typing and pasting alike: what is not a digit among the first three characters goes.
        connect(editor, &QLineEdit::textEdited, editor, [editor](const QString &text) {
            const QString kept = MediaPlaylist::filterNumber(text);
            if (kept != text)
                editor->setText(kept);
        });
    }
    return editor;
}

// The grid starts with one row and four columns.
MediaPlaylistGrid::MediaPlaylistGrid(const char *objectName, QWidget *parent) : QTableWidget(1, 4, parent)
{
    setObjectName(QString::fromLatin1(objectName));
    setHorizontalHeaderLabels(
        {QString(), QStringLiteral("MÍDIA"), QStringLiteral("TEMP. EXIBIÇÃO"), QStringLiteral("REPETIÇÕES")});
    verticalHeader()->hide();
    for (const auto &[column, width] :
         {std::pair{Number, kNumberWidth}, {Media, kMediaWidth}, {Time, kTimeWidth}, {Repeat, kRepeatWidth}})
        setColumnWidth(column, width);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setItemDelegateForColumn(Media, new CbBox(this));
    auto *numbers = new NumberCellDelegate(this);
    setItemDelegateForColumn(Time, numbers);
    setItemDelegateForColumn(Repeat, numbers);
    // Any click or key opens the editor of the cell's column.
    setEditTriggers(QAbstractItemView::AllEditTriggers);
    // itemChanged also fires on every setText made by code, which is why m_isFilling exists.
    connect(this, &QTableWidget::itemChanged, this, &MediaPlaylistGrid::cellChanged);
    ensureEmptyLastRow();
}

void MediaPlaylistGrid::setMediaList(const QStringList &media) { m_media = media; }

QString MediaPlaylistGrid::cell(int row, int column) const
{
    const QTableWidgetItem *cellItem = item(row, column);
    return cellItem ? cellItem->text() : QString();
}

void MediaPlaylistGrid::setCell(int row, int column, const QString &text)
{
    QTableWidgetItem *cellItem = item(row, column);
    // Items are created only when first written; the number column is made read-only only at that
    // point.
    if (!cellItem) {
        cellItem = new QTableWidgetItem;
        if (column == Number)
            cellItem->setFlags(cellItem->flags() & ~Qt::ItemIsEditable);
        setItem(row, column, cellItem);
    }
    cellItem->setText(text);
}

void MediaPlaylistGrid::ensureEmptyLastRow()
{
    // The caller's flag is saved and restored, so a call from deleteCurrentRow, which is filling,
    // does not end its fill early.
    const bool wasFilling = m_isFilling;
    m_isFilling = true;
    // A row is added only when the last row already has media, for example after choose on the
    // blank row; an empty last row is reused and its time or repetitions leftovers are cleared.
    if (rowCount() == 0 || !cell(rowCount() - 1, Media).isEmpty())
        setRowCount(rowCount() + 1);
    for (int column = Number; column <= Repeat; ++column)
        setCell(rowCount() - 1, column, QString());
    m_isFilling = wasFilling;
}

void MediaPlaylistGrid::setEntries(const QList<MediaEntry> &entries)
{
    m_isFilling = true;
    // Dropping every row first discards the old items; with two entries the grid gets three rows,
    // numbered 1 and 2, and the third is the blank row.
    setRowCount(0);
    setRowCount(static_cast<int>(entries.size()) + 1);
    for (int row = 0; row < entries.size(); ++row) {
        setCell(row, Number, QString::number(row + 1));
        setCell(row, Media, MediaPlaylist::mediaCell(entries[row]));
        setCell(row, Time, entries[row].time);
        setCell(row, Repeat, entries[row].repeat);
    }
    m_isFilling = false;
    ensureEmptyLastRow();
}

QList<MediaEntry> MediaPlaylistGrid::entries() const
{
    QList<MediaEntry> found;
    // Reading stops at the first empty media cell: media in rows 0, 1 and 3 gives two entries.
    for (int row = 0; row < rowCount() && !cell(row, Media).isEmpty(); ++row)
        found.append(MediaPlaylist::fromCells(cell(row, Media), cell(row, Time), cell(row, Repeat)));
    return found;
}

void MediaPlaylistGrid::choose(int row, const QString &media)
{
    m_isFilling = true;
    setCell(row, Number, QString::number(row + 1));
    setCell(row, Media, media);
    const bool isVideo = MediaPlaylist::isVideo(media);
    setCell(row, Time, isVideo ? MediaPlaylist::kNotApplicable : QStringLiteral("1"));
    setCell(row, Repeat, isVideo ? MediaPlaylist::kNotApplicable : QStringLiteral("1"));
    m_isFilling = false;
    // Only a choice on the last row adds a new blank row beneath it.
    if (row == rowCount() - 1)
        ensureEmptyLastRow();
    // Emitted after the fill ends, so a handler that edits the media cell is not hidden by the
    // flag.
    if (MediaPlaylist::isAudio(media))
        emit audioChosen(row);
}

void MediaPlaylistGrid::cellChanged(QTableWidgetItem *changed)
{
    if (m_isFilling || (changed->column() != Time && changed->column() != Repeat))
        return;
    const int row = changed->row();
    m_isFilling = true;
    // The media cell goes through fromCells, and the video test uses the media part it yields
    // rather than the raw cell text.
    if (MediaPlaylist::isVideo(MediaPlaylist::fromCells(cell(row, Media), {}, {}).media)) {
        setCell(row, Time, MediaPlaylist::kNotApplicable);
        setCell(row, Repeat, MediaPlaylist::kNotApplicable);
    } else {
        // This setText fires itemChanged again, which the flag set above ignores.
        changed->setText(MediaPlaylist::filterNumber(changed->text()));
    }
    m_isFilling = false;
}

void MediaPlaylistGrid::deleteCurrentRow()
{
    const int row = currentRow();
    if (row < 0)
        return;
    m_isFilling = true;
    if (rowCount() < 2) {
        for (int column = Number; column <= Repeat; ++column)
            setCell(0, column, QString());
    } else {
        // Columns 1 to 3 move up; the numbers stay where they are.
        for (int below = row; below + 1 < rowCount(); ++below)
            for (int column = Media; column <= Repeat; ++column)
                setCell(below, column, cell(below + 1, column));
        setRowCount(rowCount() - 1);
        // When the deleted row was the blank one, the new last row holds media, so a blank row is
        // added again.
        if (!cell(rowCount() - 1, Media).isEmpty() || rowCount() == 0)
            ensureEmptyLastRow();
        // Continuing the example, the last row kept the number "2" from B's old place, so it is
        // cleared here.
        setCell(rowCount() - 1, Number, QString());
    }
    m_isFilling = false;
}

void MediaPlaylistGrid::keyPressEvent(QKeyEvent *event)
{
    // While a cell is being edited, Delete goes to the editor; otherwise it removes the current
    // row and focus comes back to the grid.
    if (event->key() == Qt::Key_Delete && state() != QAbstractItemView::EditingState) {
        deleteCurrentRow();
        setFocus();
        return;
    }
    QTableWidget::keyPressEvent(event);
}
