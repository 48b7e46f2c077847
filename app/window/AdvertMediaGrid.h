#pragma once

#include <QPointer>
#include <QSqlTableModel>
#include <QTableView>

#include <functional>

class Engine;

// The KV760-M advert rows on the "Mídias" tab (dbgAdv760): the 'KV760' view of the advert table,
// showing the file (column 0) and its location on the terminal (column 5). A double click on the
// file chooses a media file, on the location opens the location chooser (FormCaminho). Every
// change is posted at once, so Send always reads what the grid shows.
//
// GUI thread.
class AdvertMediaGrid : public QTableView
{
    Q_OBJECT

public:
    static constexpr int kFileColumn = 0;
    static constexpr int kLocationColumn = 5;
    static constexpr int kFileWidth = 385;
    static constexpr int kLocationWidth = 70;

    AdvertMediaGrid(Engine &engine, QWidget *parent);

    // (Re)opens the view on the advert table. False with the operator's message when the advert
    // database is not set up (the KV760-M list lives only there).
    bool open(QString *error);
    QSqlTableModel *table() const { return m_model; }

    void dbgAdv760DblClick(const QModelIndex &index);
    // The current row's file (a new row first when the view is empty).
    void chooseFile();
    // The current row's location, from the location chooser.
    void chooseLocation();
    // A new KV760-M row: no file, pause 1, loop 1, "KV760", "INT_MEM".
    void AddRowTable760();

    // Asks for a media file: its name in the Images folder (copied there when it is elsewhere), or
    // an empty text. Tests replace it.
    std::function<QString()> chooseMediaFile;
    // Asks for a location: "INT_MEM" / "SDCARDn", or an empty text when cancelled. Tests replace it.
    std::function<QString()> chooseLocationText;

signals:
    void message(const QString &text);

private:
    int currentRow() const;
    void post(int row, int column, const QVariant &value);

    Engine &m_engine;
    QPointer<QSqlTableModel> m_model;
};
