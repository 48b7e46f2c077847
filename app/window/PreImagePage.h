#pragma once

#include "window/Page.h"

class Engine;
class QPushButton;
class QTableView;

// The page of the pre-image table: its string grid (TXT table) and data grid (general database). TablePages
// binds the grids. btPreSend sends the stored pre-images to the selected KV740 or KV760-M, btPreRec
// reads a KV740's list back into the table; both as jobs with the window-modal progress dialog.
class PreImagePage : public Page
{
    Q_OBJECT

public:
    PreImagePage(Engine &engine, QWidget *parent);

    TableButtons tableButtonsWhenOpened() const override { return TableButtons::Shown; }
    std::optional<TablePages::Page> tableGrid() const override { return TablePages::Page::PreImage; }

    QTableView *sgPre;
    QTableView *grPre;
    QPushButton *btPreSend;
    QPushButton *btPreRec;

private:
    void run(bool receives);

    Engine &m_engine;
};
