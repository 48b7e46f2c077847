#pragma once

#include "engine/JobActions.h"

#include <QFrame>
#include <QList>
#include <QMessageBox>
#include <QString>

#include <functional>

class Engine;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The font box of the KV760-M panel ("Enviar Fontes para o Terminal"): gathers TrueType files in the
// Fonts folder and uploads one font or the whole folder to the selected KV760-M or to every connected
// one. Copies and uploads are jobs, each shown in its progress dialog. Its messages go out through
// the page it sits on.
//
// GUI thread.
class FontUploadBox : public QFrame
{
    Q_OBJECT

public:
    FontUploadBox(Engine &engine, QWidget *parent);

    void btFontChooseClick();
    void btFontSendClick();
    // The jobs the last click started (a copy, or one upload per terminal).
    const QList<qint64> &lastJobs() const { return m_lastJobs; }

    QLabel *lbSendFont;
    QLineEdit *tbFontSend;
    QPushButton *btFontChoose, *btFontSend;
    QCheckBox *cbSendDirFont, *cbSendFontAllTerm;

    // The dialogs, replaceable where no one answers them: the file chosen in the folder given (empty:
    // cancelled), and the answer to a question with Yes, No and Cancel.
    std::function<QString(const QString &folder)> chooseFile;
    std::function<QMessageBox::StandardButton(const QString &question)> ask;

signals:
    void message(const QString &text);

private:
    void watch(const QList<JobActions::Submission> &submissions);

    Engine &m_engine;
    QList<qint64> m_lastJobs;
};
