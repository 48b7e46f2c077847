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
    // The view follows the newest lines unless the operator scrolled up to read older ones; an
    // append never moves it sideways (the text's own cursor would, to the end of a long line).
    QScrollBar *down = Memo1->verticalScrollBar();
    const bool followsNewest = !isVisible() || down->value() >= down->maximum();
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
    Memo1->horizontalScrollBar()->setValue(column);
    if (followsNewest)
        down->setValue(down->maximum());
}

void LogPage::showNewest()
{
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
    Memo1->horizontalScrollBar()->setValue(0);
}

void LogPage::showEvent(QShowEvent *event)
{
    Page::showEvent(event);
    // Once the view has its size: before that the scroll range is not yet the shown one.
    QMetaObject::invokeMethod(this, &LogPage::showNewest, Qt::QueuedConnection);
}

QStringList LogPage::lines() const
{
    if (Memo1->document()->isEmpty())
        return {};
    return Memo1->toPlainText().split(QLatin1Char('\n'));
}
