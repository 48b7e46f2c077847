#include "dbsetup/StatementCheck.h"

#include <QRegularExpression>

namespace {
// The text with quoted parts and comments blanked, so a ";" or keyword inside them counts for nothing.
QString codeOnly(const QString &sql, QString *problem)
{
    QString code = sql;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    auto blank = [&](qsizetype from, qsizetype to) {
        for (qsizetype k = from; k < to && k < n; ++k)
            code[k] = QLatin1Char(' ');
    };
    while (i < n) {
        const QChar c = sql[i];
        const QChar next = i + 1 < n ? sql[i + 1] : QChar();
        if (c == QLatin1Char('-') && next == QLatin1Char('-')) {
            qsizetype end = sql.indexOf(QLatin1Char('\n'), i);
            end = end < 0 ? n : end;
            blank(i, end);
            i = end;
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            const qsizetype end = sql.indexOf(QStringLiteral("*/"), i + 2);
            if (end < 0) {
                *problem = QStringLiteral("a comment is not closed");
                return {};
            }
            blank(i, end + 2);
            i = end + 2;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            // A doubled quote inside stays inside.
            qsizetype k = i + 1;
            for (;;) {
                k = sql.indexOf(c, k);
                if (k < 0) {
                    *problem = QStringLiteral("a quoted text is not closed");
                    return {};
                }
                if (k + 1 < n && sql[k + 1] == c) {
                    k += 2;
                    continue;
                }
                break;
            }
            blank(i + 1, k);
            i = k + 1;
        } else if (c == QLatin1Char('$') && (next == QLatin1Char('$'))) {
            const qsizetype end = sql.indexOf(QStringLiteral("$$"), i + 2);
            if (end < 0) {
                *problem = QStringLiteral("a quoted text is not closed");
                return {};
            }
            blank(i + 2, end);
            i = end + 2;
        } else {
            ++i;
        }
    }
    return code;
}
} // namespace

QString StatementCheck::check(const QString &sql, QString *statement)
{
    QString problem;
    QString code = codeOnly(sql, &problem);
    if (!problem.isEmpty())
        return problem;
    qsizetype end = code.size();
    while (end > 0 && code[end - 1].isSpace())
        --end;
    if (end > 0 && code[end - 1] == QLatin1Char(';'))
        --end;
    if (code.left(end).contains(QLatin1Char(';')))
        return QStringLiteral("only one statement may be run");
    const QString text = code.left(end).trimmed();
    const QString word =
        text.section(QRegularExpression(QStringLiteral("[^A-Za-z]")), 0, 0, QString::SectionSkipEmpty).toUpper();
    if (text.isEmpty())
        return QStringLiteral("the statement is empty");
    if (!text.startsWith(word, Qt::CaseInsensitive)
        || (word != QLatin1String("SELECT") && word != QLatin1String("WITH")))
        return QStringLiteral("only a SELECT or WITH statement may be run");
    if (statement)
        *statement = sql.left(end).trimmed();
    return {};
}
