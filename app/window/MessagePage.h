#pragma once

#include "window/Page.h"

#include <QFont>
#include <QImage>

class Engine;
class MaintenancePanel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct JobTerminal;

// The message page: two text lines and the 128 x 64 black-and-white instant image, sent to the
// selected terminal or to all. The sends are jobs of the engine; this page only reads its boxes
// and shows the job's progress.
//
// GUI thread.
class MessagePage : public Page
{
    Q_OBJECT

public:
    static constexpr int kMaxLineLength = 99;

    MessagePage(Engine &engine, QWidget *parent);

    TableButtons tableButtonsWhenOpened() const override { return TableButtons::AsTheyAre; }

    // Adds a part below the message boxes (the terminals' maintenance buttons).
    void addPanel(QWidget *panel);
    MaintenancePanel *maintenance = nullptr;

    // The lines of BD.ini's MESSAGE section and a cleared picture.
    void setUp();

    // The buttons' actions, without their dialogs where a test gives the path or font.
    void btMsgSend740Click();
    void btMsgSendClick();
    void btMsgImgSendClick();
    void drawLine(int line); // 1 or 2
    void clearPicture();
    void setDrawingFont(const QFont &font) { m_font = font; }
    // Shows the path; loads it when it exists (stretched, black and white).
    void loadPicture(const QString &path);
    bool savePicture(const QString &path) const;
    const QImage &picture() const { return m_picture; }
    // The last job started, 0 when none.
    qint64 lastJob() const { return m_lastJob; }

    QLineEdit *edLine1;
    QLineEdit *edLine2;
    QLineEdit *edMsgTimeExib;
    QPushButton *btMsgSend740;
    QPushButton *btMsgSend;
    QCheckBox *ckMsgSendAll;
    QLabel *ImgMsg;
    QPushButton *btSendLine1;
    QPushButton *btSendLine2;
    QLineEdit *edMsgLoad;
    QPushButton *btMsgCls;
    QPushButton *btMsgFont;
    QPushButton *btMsgSave;
    QPushButton *btMsgImgSend;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sendText();
    void showPicture();
    // The selected terminal: KS740 first, then ks710mgr; none when nothing is selected.
    bool selectedTerminal(JobTerminal *terminal) const;
    void started(qint64 job, const QString &error, const QString &title);

    Engine &m_engine;
    QImage m_picture;
    QFont m_font;
    qint64 m_lastJob = 0;
};
