#pragma once

#include <QString>

// Text that came from outside (barcodes, card codes, terminal names, file contents) on its way to
// the memo, a console or a log file: every control character is written as \xHH, so a scanned code
// cannot move the operator's cursor, clear or retitle the console, cut a line at a NUL or start a
// forged line. Text without control characters comes back unchanged, so escaping twice changes
// nothing.
//
// Any thread.
namespace Printable {

enum class LineBreaks {
    Escape, // one line whatever it holds: values inside a line
    Keep,   // CR and LF stay, for a message of several lines the memo splits
};

QString escaped(const QString &text, LineBreaks lineBreaks = LineBreaks::Escape);

} // namespace Printable
