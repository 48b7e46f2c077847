/*
 * Masks a line edit's text, with the mask character set by stylesheet.
 */
#include "window/PasswordEdit.h"

#include <QLineEdit>

void PasswordEdit::setUp(QLineEdit *edit)
{
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 35; }")); // '#'
}
