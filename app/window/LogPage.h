#pragma once

#include <QGroupBox>
#include <QStringList>

class QPlainTextEdit;
class QPushButton;

// The Log page: the memo of terminal events and operator sends, bounded by the memo's append rule,
// and its "Clear" button.
class LogPage : public QGroupBox
{
    Q_OBJECT

public:
    explicit LogPage(QWidget *parent = nullptr);

    // Appends the lines in order; a line with line breaks counts as one line per part.
    void appendLines(const QStringList &lines);
    QStringList lines() const;

    QPlainTextEdit *Memo1;
    QPushButton *btLogCls;
};
