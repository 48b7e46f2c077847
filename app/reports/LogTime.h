#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// Column 1 of the log table read back. The writer stored the locale's short date, a blank and its
// long time without zone, in whatever locale the program ran under then, so the text is tried
// against the current locale, then C, pt_BR, en_US, es_ES and ISO. Dates hold blanks in some
// locales ("13 Dec 2026 03:46:58"): the text is never cut at its first blank.
//
// Any thread.
namespace LogTime {

// The wall-clock time the text names, as a QDateTime with a UTC time zone: the log holds no zone, and
// comparing such times needs no zone look-up per row (LogTime::at() makes the bounds to compare
// with). Nothing when no format reads the text. A two-digit year is 2000-2099.
std::optional<QDateTime> parse(const QString &text);

// A wall-clock time for comparing with parse()'s results.
inline QDateTime at(QDate date, QTime time) { return QDateTime(date, time, Qt::UTC); }

// The group an unreadable text falls under: the text without its clock time (a last word holding
// ':'), so one day's unreadable rows still group together.
QString dayOfUnreadable(const QString &text);

} // namespace LogTime
