#pragma once

#include <QWidget>

class PasswordStore;
class QLabel;
class QLineEdit;
class QPushButton;

// The password configuration window: the operator sets the user and password, and switches the
// password on or off for reopening the window from the notification area. The edits start empty:
// the password is stored as a hash and cannot be shown again; an empty password edit keeps the
// stored password.
class TfrmConfPassword : public QWidget
{
    Q_OBJECT

public:
    explicit TfrmConfPassword(PasswordStore &store, QWidget *parent = nullptr);

    // Reads pwd.txt into the user edit. A missing file is no error at start-up (nothing configured
    // yet); other problems are reported.
    void FormCreate();
    // Reads the file and shows the window. False when the file could not be read (reported).
    bool readPasswordFile(bool isMissingFileQuiet);

    void BtnSavePassClick();
    void BtnHabClick();
    void BtnDesClick();

    QLabel *lbUserSis;
    QLineEdit *edUserSis;
    QLabel *lbPasswordSis;
    QLineEdit *edPasswordSis;
    QPushButton *BtnSavePass;
    QPushButton *BtnHab;
    QPushButton *BtnDes;

signals:
    void message(const QString &text);

private:
    void writePasswordFile(int enabled);

    PasswordStore &m_store;
};
