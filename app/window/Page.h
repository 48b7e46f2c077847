#pragma once

#include "window/TablePages.h"

#include <QGroupBox>

#include <optional>

class QTableView;

// One page of the main window: a group box at the page area's one place, chosen by the page strip.
// A page builds and wires its own controls; the strip asks it what opening it does to the table
// buttons below the page area and which grid those buttons act on while it shows.
//
// GUI thread only.
class Page : public QGroupBox
{
    Q_OBJECT

public:
    enum class TableButtons { Hidden, Shown, AsTheyAre };

    Page(const char *objectName, const QString &title, QWidget *parent);

    // The table-button rule of the page's button and menu entries.
    virtual TableButtons tableButtonsWhenOpened() const { return TableButtons::Hidden; }
    // Runs after the strip showed the page and applied the rule.
    virtual void opened() {}
    // The grid btAdd, btDel, btSave and btLoad act on while this page shows.
    virtual std::optional<TablePages::Page> tableGrid() const { return std::nullopt; }

protected:
    // A grid view named after its control, rows as high as a line of text.
    static QTableView *gridView(QWidget *parent, const char *name);

signals:
    // A text for the operator's message box.
    void message(const QString &text);
    // The page's own buttons show or hide the table buttons.
    void tableButtonsRequested(bool isVisible);
};
