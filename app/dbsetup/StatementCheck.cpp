/*
 * Accepts only a single SELECT or WITH statement. codeOnly first blanks comments and quoted text
 * so that only real code is inspected. check then drops one trailing semicolon, refuses any other,
 * and tests the leading word. It can also report whether ORDER, GROUP or OVER appears as a word.
 * An empty return means the statement is accepted; otherwise the return is the reason.
 */
#include "dbsetup/StatementCheck.h"

namespace {
// The text with quoted parts and comments blanked, so a ";" or keyword inside them counts for nothing.
QString codeOnly(const QString &sql, QString *problem)
{
    QString code = sql;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    // Blanking keeps every position, so an index into code is also an index into sql; check relies
    // on this when it cuts sql at end.
    auto blank = [&](qsizetype from, qsizetype to) {
        for (qsizetype k = from; k < to && k < n; ++k)
            code[k] = QLatin1Char(' ');
    };
    while (i < n) {
        const QChar c = sql[i];
        const QChar next = i + 1 < n ? sql[i + 1] : QChar();
        if (c == QLatin1Char('-') && next == QLatin1Char('-')) {
            // A line comment is blanked up to its newline, and the newline itself stays.
            qsizetype end = sql.indexOf(QLatin1Char('\n'), i);
            end = end < 0 ? n : end;
            blank(i, end);
            i = end;
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            const qsizetype end = sql.indexOf(QStringLiteral("*/"), i + 2);
            // An unclosed block comment refuses the statement rather than blanking to the end.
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
                // For 'it''s', the search stops at the quote after "it", sees a second quote,
                // skips both, and ends at the quote after "s".
                if (k + 1 < n && sql[k + 1] == c) {
                    k += 2;
                    continue;
                }
                break;
            }
            // The quote characters themselves are kept; only the text between them is blanked.
            blank(i + 1, k);
            i = k + 1;
        } else if (c == QLatin1Char('$') && (next == QLatin1Char('$'))) {
            // Only the bare $$ ... $$ form is recognised; its delimiters stay and its contents are
            // blanked.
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

QString StatementCheck::check(const QString &sql, QString *statement, bool *isSorted)
{
    QString problem;
    QString code = codeOnly(sql, &problem);
    if (!problem.isEmpty())
        return problem;
    qsizetype end = code.size();
    // "SELECT 1 ;  " loses its trailing blanks, then the one ";". Any ";" still inside means a
    // second statement.
    while (end > 0 && code[end - 1].isSpace())
        --end;
    if (end > 0 && code[end - 1] == QLatin1Char(';'))
        --end;
    if (code.left(end).contains(QLatin1Char(';')))
        return QStringLiteral("only one statement may be run");
    const QString text = code.left(end).trimmed();
    if (text.isEmpty())
        return QStringLiteral("the statement is empty");
    // The leading word, letters only: "SELECT(" counts, "(SELECT" does not.
    qsizetype letters = 0;
    while (letters < text.size()
           && ((text[letters] >= QLatin1Char('A') && text[letters] <= QLatin1Char('Z'))
               || (text[letters] >= QLatin1Char('a') && text[letters] <= QLatin1Char('z'))))
        ++letters;
    const QStringView word = QStringView(text).left(letters);
    if (word.compare(QLatin1String("SELECT"), Qt::CaseInsensitive) != 0
        && word.compare(QLatin1String("WITH"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("only a SELECT or WITH statement may be run");
    if (statement)
        *statement = sql.left(end).trimmed();
    if (isSorted) {
        *isSorted = false;
        auto isNamePart = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
        // Words are read from the blanked text, so a keyword inside a comment or string does not
        // count. Only whole words match, so "ORDERS" does not. The scan stops at the first match.
        for (qsizetype i = 0; i < text.size() && !*isSorted;) {
            if (!isNamePart(text[i])) {
                ++i;
                continue;
            }
            qsizetype k = i;
            while (k < text.size() && isNamePart(text[k]))
                ++k;
            const QStringView word = QStringView(text).mid(i, k - i);
            for (const char *sorting : {"ORDER", "GROUP", "OVER"})
                *isSorted = *isSorted || word.compare(QLatin1String(sorting), Qt::CaseInsensitive) == 0;
            i = k;
        }
    }
    return {};
}
