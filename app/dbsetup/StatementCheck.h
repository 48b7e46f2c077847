#pragma once

#include <QString>

// The builder runs and stores only one read-only statement: a SELECT or WITH, one trailing ";"
// allowed, no other ";" outside quotes and comments.
namespace StatementCheck {
// Empty when acceptable, else why not; *statement receives the text without its trailing ";".
// *isSorted: the statement orders, groups or windows its rows outside quotes and comments, so a
// database must read all of them before the first one unless it is told how many are wanted.
QString check(const QString &sql, QString *statement, bool *isSorted = nullptr);
} // namespace StatementCheck
