#pragma once

#include "engine/Job.h"

#include <QGroupBox>

class Engine;
class Page;
class QComboBox;
class QLineEdit;
class QPushButton;

// "Exibir Midia Armazenada no Terminal" of the KV760-M panel: a stored file's name
// (TextBoxLocalMedia), a drop-down of the terminal's files laid over it (cbShowLocalMedia, filled
// by a list job when the box is clicked) and "Enviar" (ButtonMediaLocal), which plays the file now.
//
// GUI thread.
class LocalMediaBox : public QGroupBox
{
    Q_OBJECT

public:
    // Messages go out through the page's own message signal.
    LocalMediaBox(Engine &engine, Page *page);

    void TextBoxLocalMediaClick();
    void ButtonMediaLocalClick();
    qint64 lastJob() const { return m_lastJob; }

    QLineEdit *TextBoxLocalMedia;
    QComboBox *cbShowLocalMedia;
    QPushButton *ButtonMediaLocal;

signals:
    void message(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Engine &m_engine;
    JobTerminal m_listed; // the terminal whose files the drop-down holds
    qint64 m_lastJob = 0;
};
