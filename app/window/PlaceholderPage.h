#pragma once

#include "window/Page.h"

// A page whose feature is not built yet: its group box with its name and title, so navigation,
// menus and captions already reach it. Replaced by the page's own class in the page strip.
class PlaceholderPage : public Page
{
    Q_OBJECT

public:
    PlaceholderPage(const char *objectName, const char *title, TableButtons rule, QWidget *parent);

    TableButtons tableButtonsWhenOpened() const override { return m_rule; }

private:
    TableButtons m_rule;
};
