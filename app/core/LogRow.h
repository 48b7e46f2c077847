#pragma once

#include <QString>

// One row of the log table, columns 1 to 5; the writer numbers it (column 0).
struct LogRow
{
    QString time;    // D, as in the memo line
    QString ip;      // dotted text, empty when not available
    QString kind;    // EventLog::kindText()
    QString value;   // barcode, card code or key; empty for other kinds
    QString product; // last product description for "Bar Code Read" rows
};
