#pragma once

#include "window/Page.h"

#include <QStringList>

class QPlainTextEdit;
class QPushButton;

// The Log page: the memo of terminal events and operator sends, bounded by the memo's append rule,
// and its "Clear" button.
class LogPage : public Page
{
    Q_OBJECT

public:
    explicit LogPage(QWidget *parent = nullptr);

    // Appends the lines in order; a line with line breaks counts as one line per part.
    void appendLines(const QStringList &lines);
    QStringList lines() const;
    // "Clear": empties the memo and hides the table buttons.
    void btLogClsClick();
    // The newest lines at the bottom of the view, from their first column.
    void showNewest();

    QPlainTextEdit *Memo1;
    QPushButton *btLogCls;

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool m_followsNewest = true;
};
