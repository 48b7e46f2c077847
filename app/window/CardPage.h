#pragma once

#include "window/Page.h"

class QTableView;

// The page of the card table: its string grid (TXT table) and data grid (general database). TablePages
// binds the grids.
class CardPage : public Page
{
    Q_OBJECT

public:
    explicit CardPage(QWidget *parent);

    TableButtons tableButtonsWhenOpened() const override { return TableButtons::Shown; }
    std::optional<TablePages::Page> tableGrid() const override { return TablePages::Page::Card; }

    QTableView *sgCard;
    QTableView *grCard;
};
