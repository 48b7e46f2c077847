/*
 * Formats event-log lines and keeps a bounded, numbered memo of them. Each appended line gets a
 * sequence number that counts every line ever appended. The memo drops its oldest block when it
 * grows too large, so numbers stay continuous while early lines disappear. Readers poll
 * memoLinesAfter() from the last number they saw. Text coming from terminals is escaped through
 * Printable before it enters a line.
 */
#include "core/EventLog.h"

#include "core/Printable.h"

#include <QRegularExpression>

#include <algorithm>

QString EventLog::kindText(EventKind kind)
{
    switch (kind) {
    case EventKind::BarCodeRead: return QStringLiteral("Bar Code Read");
    case EventKind::ReadCard: return QStringLiteral("Read Card");
    case EventKind::KeyPressed: return QStringLiteral("Key Pressed");
    case EventKind::TextSent: return QStringLiteral("Text Sent");
    case EventKind::ImageSent: return QStringLiteral("Image Sent");
    case EventKind::AdvertisementSent: return QStringLiteral("Advertisement Sent");
    case EventKind::PreImageSent: return QStringLiteral("Pre-Image Sent");
    case EventKind::ConfigurationSent: return QStringLiteral("Configuration Sent");
    case EventKind::ConfigurationReceived: return QStringLiteral("Configuration Received");
    case EventKind::ChangeTime: return QStringLiteral("Change time");
    case EventKind::KeyEnable: return QStringLiteral("Key Enable");
    case EventKind::KeyDesable: return QStringLiteral("Key Desable");
    case EventKind::CardEnable: return QStringLiteral("Card Enable");
    case EventKind::CardDesable: return QStringLiteral("Card Desable");
    }
    // Reached only for a value outside the enum, which gives an empty text.
    return QString();
}

namespace {

// Qt's long time formats end in a time zone ("HH:mm:ss t", "H:mm:ss (t)");
// the log shows the plain clock time. Quoted literals are left alone.
QString withoutTimeZone(const QString &format)
{
    QString out;
    bool quoted = false;
    // The quote check runs first, so quote characters are copied. "HH:mm:ss t" becomes "HH:mm:ss",
    // and "H:mm:ss (t)" becomes "H:mm:ss" once "()" is removed and spaces are simplified.
    for (const QChar ch : format) {
        if (ch == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && ch == QLatin1Char('t'))
            continue;
        out += ch;
    }
    out.remove(QStringLiteral("()"));
    return out.simplified();
}

} // namespace

QString EventLog::timestamp(const QDateTime &when, const QLocale &locale)
{
    return locale.toString(when.date(), locale.dateFormat(QLocale::ShortFormat)) + QLatin1Char(' ')
           + locale.toString(when.time(), withoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
}

QString EventLog::terminalLine(const QString &d, const QString &ip, const QString &text)
{
    return d + QStringLiteral(" - ") + ip + QStringLiteral(" - ") + text;
}

QString EventLog::statusLine(const QString &d, const QString &text) { return d + QStringLiteral(" - ") + text; }

QString EventLog::barcodeLine(const QString &d, const QString &ip, const QString &barcode, bool fromDriverTerminal)
{
    const QString code = Printable::escaped(barcode);
    // Driver barcodes are shown in quotes and KS740 barcodes bare, so the two sources look
    // different in the log.
    const QString shown = fromDriverTerminal ? QLatin1Char('"') + code + QLatin1Char('"') : code;
    return terminalLine(d, ip, QStringLiteral("Bar Code Read: ") + shown);
}

QString EventLog::cardLine(const QString &d, const QString &ip, const QString &cardCode)
{
    return terminalLine(d, ip, QStringLiteral("Read Card :") + Printable::escaped(cardCode));
}

QString EventLog::keyLine(const QString &d, const QString &ip, const QString &key)
{
    return terminalLine(d, ip, QStringLiteral("Key Pressed: ") + Printable::escaped(key));
}

QStringList EventLog::appendMemoLine(const QString &text)
{
    // CRLF is listed before the lone CR, so "a\r\nb" splits into two lines, not three.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(lineBreak);
    for (QString &line : lines)
        line = Printable::escaped(line);
    qint64 first = 0;
    {
        const std::lock_guard lock(m_mutex);
        // Numbers are assigned under the lock, so appends from several threads get separate
        // ranges.
        first = m_appendedLines + 1;
        for (const QString &line : std::as_const(lines)) {
            m_memo.push_back(line);
            ++m_appendedLines;
            // Past kMemoMaxLines the oldest kMemoTrimLines go in one erase instead of one line per
            // append.
            if (m_memo.size() > static_cast<std::size_t>(kMemoMaxLines))
                m_memo.erase(m_memo.begin(), m_memo.begin() + kMemoTrimLines);
        }
    }
    // The callback runs after the lock is released, so it may read the memo back without
    // deadlocking. The numbers it gets are the ones memoLinesAfter() reports.
    if (m_appended)
        for (const QString &line : std::as_const(lines))
            m_appended(first++, line);
    return lines;
}

QStringList EventLog::memoLines() const
{
    const std::lock_guard lock(m_mutex);
    return QStringList(m_memo.begin(), m_memo.end());
}

std::vector<EventLog::NumberedLine> EventLog::memoLinesAfter(qint64 after, int limit, qint64 *next) const
{
    const std::lock_guard lock(m_mutex);
    // first is the number of the oldest line still held: with 1000 lines appended and 200 held, it
    // is 801.
    const qint64 first = m_appendedLines - static_cast<qint64>(m_memo.size()) + 1;
    std::vector<NumberedLine> lines;
    // Starts after what the caller saw but never before the oldest held line; lines already
    // trimmed are skipped without notice.
    qint64 n = std::max(after + 1, first);
    for (; n <= m_appendedLines && static_cast<int>(lines.size()) < limit; ++n)
        lines.push_back({n, m_memo[static_cast<std::size_t>(n - first)]});
    *next = std::min(std::max(after, n - 1), m_appendedLines);
    return lines;
}

void EventLog::clearMemo()
{
    const std::lock_guard lock(m_mutex);
    // The line counter is kept, so numbering continues after a clear and readers simply find no
    // older lines.
    m_memo.clear();
}
