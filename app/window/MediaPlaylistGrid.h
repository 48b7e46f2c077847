#pragma once

#include "content/MediaPlaylist.h"

#include <QComboBox>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTableWidget>

class MediaPlaylistGrid;

// The media drop-down of a playlist grid's media column: a QComboBox editor holding the terminal's
// media list. Choosing an item fills the row at once.
class CbBox : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit CbBox(MediaPlaylistGrid *grid);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

private:
    MediaPlaylistGrid *m_grid;
};

// The time and repetitions cells' editor: keeps the digits among the first three characters of what
// is typed or pasted; a video's cells are not edited.
class NumberCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit NumberCellDelegate(MediaPlaylistGrid *grid);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    MediaPlaylistGrid *m_grid;
};

// A KV760-M playlist grid (grConfMedia760M, grConfSP760M): a row number, "MÍDIA", "TEMP. EXIBIÇÃO",
// "REPETIÇÕES", and always one empty last row into which the next entry is typed.
//
// GUI thread.
class MediaPlaylistGrid : public QTableWidget
{
    Q_OBJECT

public:
    enum Column { Number = 0, Media = 1, Time = 2, Repeat = 3 };

    MediaPlaylistGrid(const char *objectName, QWidget *parent);

    // The terminal's media list, offered by the drop-down.
    void setMediaList(const QStringList &media);
    const QStringList &mediaList() const { return m_media; }

    // The rows read back from the terminal; no entries leaves only the empty row.
    void setEntries(const QList<MediaEntry> &entries);
    // The rows Save writes: from the first down to the first empty media cell.
    QList<MediaEntry> entries() const;

    // A media chosen for a row: the row number, "N/A" for a video, else 1 and 1; a new empty row
    // when it was the last. An audio file asks for its picture (audioChosen).
    void choose(int row, const QString &media);
    // Removes the current row; with a single row its cells are emptied.
    void deleteCurrentRow();

signals:
    void audioChosen(int row);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void cellChanged(QTableWidgetItem *item);
    void setCell(int row, int column, const QString &text);
    QString cell(int row, int column) const;
    void ensureEmptyLastRow();

    QStringList m_media;
    bool m_isFilling = false;
};
