/*
 * Builds the password configuration window and hands its edits to the shared PasswordStore. The
 * constructor lays out the user and password edits with the Save, Enable and Disable buttons, and
 * wires each button to one write that differs only in the enabled flag it passes. readPasswordFile
 * fills the user edit from the store, and writePasswordFile stores both edits with the chosen
 * flag. Both of them empty the password edit. Store errors leave only through the message signal;
 * the window shows no boxes of its own.
 */
#include "window/TfrmConfPassword.h"

#include "core/PasswordStore.h"
#include "window/PasswordEdit.h"

#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// Qt::Window makes this a top-level window even though it has a parent, so the parent still
// deletes it; the store is held by reference and must outlive the window.
TfrmConfPassword::TfrmConfPassword(PasswordStore &store, QWidget *parent) : QWidget(parent, Qt::Window), m_store(store)
{
    setObjectName(QStringLiteral("frmConfPassword"));
    setWindowTitle(QStringLiteral("Password"));
    lbUserSis = new QLabel(QStringLiteral("User"), this);
    lbUserSis->setObjectName(QStringLiteral("lbUserSis"));
    edUserSis = new QLineEdit(this);
    edUserSis->setObjectName(QStringLiteral("edUserSis"));
    lbPasswordSis = new QLabel(QStringLiteral("Password"), this);
    lbPasswordSis->setObjectName(QStringLiteral("lbPasswordSis"));
    edPasswordSis = new QLineEdit(this);
    edPasswordSis->setObjectName(QStringLiteral("edPasswordSis"));
    // The password edit gets the same PasswordEdit setup as the prompt's password edit.
    PasswordEdit::setUp(edPasswordSis);
    BtnSavePass = new QPushButton(QStringLiteral("Save"), this);
    BtnSavePass->setObjectName(QStringLiteral("BtnSavePass"));
    BtnHab = new QPushButton(QStringLiteral("Enable"), this);
    BtnHab->setObjectName(QStringLiteral("BtnHab"));
    BtnDes = new QPushButton(QStringLiteral("Disable"), this);
    BtnDes->setObjectName(QStringLiteral("BtnDes"));

    auto *form = new QFormLayout;
    form->addRow(lbUserSis, edUserSis);
    form->addRow(lbPasswordSis, edPasswordSis);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(BtnSavePass);
    buttons->addWidget(BtnHab);
    buttons->addWidget(BtnDes);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    connect(BtnSavePass, &QPushButton::clicked, this, &TfrmConfPassword::BtnSavePassClick);
    connect(BtnHab, &QPushButton::clicked, this, &TfrmConfPassword::BtnHabClick);
    connect(BtnDes, &QPushButton::clicked, this, &TfrmConfPassword::BtnDesClick);
}

// Start-up passes true, so a pwd file that does not exist yet fails silently instead of reporting
// an error.
void TfrmConfPassword::FormCreate() { readPasswordFile(true); }

// Returns the store's read result; on failure neither edit is touched.
bool TfrmConfPassword::readPasswordFile(bool isMissingFileQuiet)
{
    QString error;
    if (!m_store.read(&error)) {
        // Silent only when quiet mode is on and the file is absent: quiet with no file gives no
        // message, quiet with an unreadable existing file reports, and non-quiet always reports
        // the store's error text.
        if (!(isMissingFileQuiet && !QFile::exists(m_store.path())))
            emit message(error);
        return false;
    }
    // Only the user is shown back; the password edit is emptied on every successful read.
    edUserSis->setText(m_store.user());
    edPasswordSis->clear();
    return true;
}

void TfrmConfPassword::writePasswordFile(int enabled)
{
    QString error;
    if (!m_store.write(edUserSis->text(), edPasswordSis->text(), enabled, &error))
        emit message(error);
    // The typed password is not kept in the window once it is stored.
    edPasswordSis->clear();
}

// Save passes the stored flag back unchanged, so only the user and password are rewritten.
void TfrmConfPassword::BtnSavePassClick() { writePasswordFile(m_store.enabled()); }

// Enable and Disable write the current edits too, with 1 or 0 as the flag.
void TfrmConfPassword::BtnHabClick() { writePasswordFile(1); }

void TfrmConfPassword::BtnDesClick() { writePasswordFile(0); }
