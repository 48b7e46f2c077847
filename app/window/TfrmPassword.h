#pragma once

#include <QWidget>

class PasswordStore;
class QLabel;
class QLineEdit;
class QPushButton;

// The password prompt, shown instead of the main window on reopening (password enabled) and always
// before Clear Report. It has no system buttons: Entry or Cancel.
class TfrmPassword : public QWidget
{
    Q_OBJECT

public:
    explicit TfrmPassword(PasswordStore &store, QWidget *parent = nullptr);

    // Empties both edits.
    void clearEntry();

    void BtnEntraClick();
    void BtnCancelClick();

    QLabel *lbUserRel;
    QLineEdit *edUserRel;
    QLabel *lbPasswordRel;
    QLineEdit *edPasswordRel;
    QPushButton *BtnEntra;
    QPushButton *BtnCancel;

signals:
    void message(const QString &text);
    // The user and password match the stored ones; the prompt is hidden.
    void accepted();
    // Cancel; the prompt is hidden.
    void cancelled();

private:
    PasswordStore &m_store;
    QString m_incorrectText;

public:
    // The text shown for a wrong user or password (the language's `incorreto`).
    void setIncorrectText(const QString &text) { m_incorrectText = text; }
};
