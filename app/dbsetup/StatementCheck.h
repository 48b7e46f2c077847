#pragma once

#include <QString>

// The builder runs and stores only one read-only statement: a SELECT or WITH, one trailing ";"
// allowed, no other ";" outside quotes and comments.
namespace StatementCheck {
// Empty when acceptable, else why not; *statement receives the text without its trailing ";".
QString check(const QString &sql, QString *statement);
} // namespace StatementCheck
