#include "window/LogPage.h"

#include "engine/MemoTrim.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

LogPage::LogPage(QWidget *parent) : Page("gbLog", QStringLiteral("Log"), parent)
{
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    btLogCls = new QPushButton(QStringLiteral("Clear"), this);
    btLogCls->setObjectName(QStringLiteral("btLogCls"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Memo1);
    layout->addWidget(btLogCls, 0, Qt::AlignRight);
    connect(btLogCls, &QPushButton::clicked, this, &LogPage::btLogClsClick);

    // The view follows the newest lines until the operator scrolls up to read older ones, and
    // again once they scroll back down. The scroll range of a hidden memo is only known later,
    // when it shows: following happens whenever the range changes.
    QScrollBar *down = Memo1->verticalScrollBar();
    connect(down, &QScrollBar::valueChanged, this,
            [this, down](int value) { m_followsNewest = value >= down->maximum(); });
    connect(down, &QScrollBar::rangeChanged, this, [this, down](int, int maximum) {
        if (m_followsNewest)
            down->setValue(maximum);
    });
}

void LogPage::btLogClsClick()
{
    Memo1->clear();
    emit tableButtonsRequested(false);
}

void LogPage::appendLines(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    QStringList split;
    for (const QString &line : lines)
        split += line.split(QLatin1Char('\n'));
    const bool isEmpty = Memo1->document()->isEmpty();
    const int existing = isEmpty ? 0 : Memo1->document()->blockCount();
    const bool followsNewest = m_followsNewest;
    const int column = Memo1->horizontalScrollBar()->value();
    // One insert and at most one cut per drain: a busy store adds hundreds of lines a second.
    Memo1->appendPlainText(split.join(QLatin1Char('\n')));
    const int drop = MemoTrim::linesToDrop(existing, static_cast<int>(split.size()));
    if (drop > 0) {
        QTextCursor cursor(Memo1->document());
        cursor.movePosition(QTextCursor::Start);
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, drop);
        cursor.removeSelectedText();
    }
    if (followsNewest) {
        // The memo's own cursor at the start of the newest line: whatever Qt scrolls into view
        // for it is the bottom, never the end of a long line.
        QTextCursor newest(Memo1->document());
        newest.movePosition(QTextCursor::End);
        newest.movePosition(QTextCursor::StartOfBlock);
        Memo1->setTextCursor(newest);
    }
    Memo1->horizontalScrollBar()->setValue(column);
    m_followsNewest = followsNewest;
    if (followsNewest)
        Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
}

void LogPage::showNewest()
{
    m_followsNewest = true;
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
    Memo1->horizontalScrollBar()->setValue(0);
}

void LogPage::showEvent(QShowEvent *event)
{
    Page::showEvent(event);
    showNewest();
}

QStringList LogPage::lines() const
{
    if (Memo1->document()->isEmpty())
        return {};
    return Memo1->toPlainText().split(QLatin1Char('\n'));
}
