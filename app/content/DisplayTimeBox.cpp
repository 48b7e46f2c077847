/*
 * Turns a display-time box's text into seconds. A text with a character of the non-numeric set
 * gives 3; any other text must parse as 0..65535, or it is refused with -1.
 */
#include "content/DisplayTimeBox.h"

namespace DisplayTimeBox {
namespace {
constexpr int kRuleSeconds = 3;
constexpr int kMaxSeconds = 65535; // the terminal's display time field has 16 bits
} // namespace

bool ContainsNonNumeric(const QString &text)
{
    static const QString symbols = QStringLiteral(" !@#$%¨&*()_+-=§ç´[{ª~^]}º<>,.;:/?|\\`\"");
    for (const QChar c : text) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z') && c != QLatin1Char('k') && c != QLatin1Char('w')
            && c != QLatin1Char('y'))
            return true;
        if (symbols.contains(c))
            return true;
    }
    return false;
}

// For example, "12" gives 12, "abc" gives 3 with box "3", an empty Picture box gives -1, and
// "70000" gives -1 and keeps "70000".
Reading read(const QString &text, Send send)
{
    QString box = text;
    if (send == Send::Text && box.isEmpty())
        box = QStringLiteral("0");
    if (ContainsNonNumeric(box))
        return {kRuleSeconds, QString::number(kRuleSeconds)};
    bool isNumber = false;
    const int seconds = box.toInt(&isNumber);
    if (!isNumber || seconds < 0 || seconds > kMaxSeconds)
        return {-1, box};
    return {seconds, box};
}
} // namespace DisplayTimeBox
