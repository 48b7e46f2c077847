#pragma once

#include "window/Page.h"

class QTableView;

// The page of the pre-image table: its string grid (TXT table) and data grid (general database). TablePages
// binds the grids.
class PreImagePage : public Page
{
    Q_OBJECT

public:
    explicit PreImagePage(QWidget *parent);

    TableButtons tableButtonsWhenOpened() const override { return TableButtons::Shown; }
    std::optional<TablePages::Page> tableGrid() const override { return TablePages::Page::PreImage; }

    QTableView *sgPre;
    QTableView *grPre;
};
