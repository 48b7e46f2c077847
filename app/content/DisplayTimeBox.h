#pragma once

#include <QString>

// The display-time boxes of the message and composer pages. A text with a character of the
// shared non-numeric set gives 3 seconds and the box shows "3"; a text send's empty box becomes
// "0"; anything else must be a whole number from 0 to 65535, or the send is refused with a message.
namespace DisplayTimeBox {
struct Reading
{
    int seconds = -1; // -1: refused
    QString boxText;  // what the box shows afterwards
};
enum class Send { Text, Picture };

// Lower-case letters but k, w and y, blanks and the listed symbols; capitals and digits are not in it.
bool ContainsNonNumeric(const QString &text);
Reading read(const QString &text, Send send);
} // namespace DisplayTimeBox
