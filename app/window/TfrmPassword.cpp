/*
 * Builds the login prompt that checks a typed user and password against the PasswordStore. Entry,
 * or Return in the password edit, re-reads the store and compares the two edits with it. A match
 * clears the edits, hides the prompt and emits accepted. A read failure or a mismatch emits
 * message and leaves the prompt open for another try. Cancel clears, hides and emits cancelled,
 * and what follows either signal is decided by whoever is connected to it.
 */
#include "window/TfrmPassword.h"

#include "core/PasswordStore.h"
#include "window/PasswordEdit.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// CustomizeWindowHint with only WindowTitleHint gives a title bar without close, minimise or
// maximise buttons; the wrong-entry text starts in English until setIncorrectText replaces it.
TfrmPassword::TfrmPassword(PasswordStore &store, QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_store(store),
      m_incorrectText(QStringLiteral("Incorrect user or password"))
{
    setObjectName(QStringLiteral("frmPassword"));
    setWindowTitle(QStringLiteral("Password"));
    lbUserRel = new QLabel(QStringLiteral("User"), this);
    lbUserRel->setObjectName(QStringLiteral("lbUserRel"));
    edUserRel = new QLineEdit(this);
    edUserRel->setObjectName(QStringLiteral("edUserRel"));
    lbPasswordRel = new QLabel(QStringLiteral("Password"), this);
    lbPasswordRel->setObjectName(QStringLiteral("lbPasswordRel"));
    edPasswordRel = new QLineEdit(this);
    edPasswordRel->setObjectName(QStringLiteral("edPasswordRel"));
    PasswordEdit::setUp(edPasswordRel);
    BtnEntra = new QPushButton(QStringLiteral("Entry"), this);
    BtnEntra->setObjectName(QStringLiteral("BtnEntra"));
    // As the default button, Entry is the one Return triggers in the prompt.
    BtnEntra->setDefault(true);
    BtnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));

    auto *form = new QFormLayout;
    form->addRow(lbUserRel, edUserRel);
    form->addRow(lbPasswordRel, edPasswordRel);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnEntra);
    buttons->addWidget(BtnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    connect(BtnEntra, &QPushButton::clicked, this, &TfrmPassword::BtnEntraClick);
    connect(BtnCancel, &QPushButton::clicked, this, &TfrmPassword::BtnCancelClick);
    // Return in the password edit runs the same check as Entry.
    connect(edPasswordRel, &QLineEdit::returnPressed, this, &TfrmPassword::BtnEntraClick);
}

void TfrmPassword::clearEntry()
{
    edUserRel->clear();
    edPasswordRel->clear();
}

void TfrmPassword::BtnEntraClick()
{
    QString error;
    // The store is read again on every attempt, so a password just saved in the configuration
    // window counts at once.
    if (!m_store.read(&error)) {
        emit message(error);
        return;
    }
    // One message for a wrong user and a wrong password alike.
    if (!m_store.matches(edUserRel->text(), edPasswordRel->text())) {
        emit message(m_incorrectText);
        return;
    }
    // The edits are emptied before hiding, so the next showing starts blank.
    clearEntry();
    hide(); // hidden, not closed: with the main window hidden a close would end the program
    emit accepted();
}

void TfrmPassword::BtnCancelClick()
{
    // Cancel empties the edits too, so a half-typed password does not stay in the hidden prompt.
    clearEntry();
    hide();
    emit cancelled();
}
