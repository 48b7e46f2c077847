#pragma once

class QLineEdit;

// Password edits show "#" for every character typed.
namespace PasswordEdit {
void setUp(QLineEdit *edit);
}
