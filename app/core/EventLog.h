#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

// The operator's live view of events: the memo line formats and a bounded
// memo buffer (the headless service's memo; the window's memo follows the
// same append rule). Rows of the log table are written by LogRowWriter.
//
// Formatting: any thread. The buffer: any thread (guarded).
class EventLog
{
public:
    // After an append the memo holds at most this many lines...
    static constexpr int kMemoMaxLines = 1000;
    // ...because the oldest lines go in one step of this size, so trimming
    // happens once every 500 lines rather than on every line.
    static constexpr int kMemoTrimLines = 500;

    // Event kinds as the log table stores them.
    enum class EventKind {
        BarCodeRead,
        ReadCard,
        KeyPressed,
        TextSent,
        ImageSent,
        AdvertisementSent,
        PreImageSent,
        ConfigurationSent,
        ConfigurationReceived,
        ChangeTime,
        KeyEnable,
        KeyDesable,
        CardEnable,
        CardDesable,
    };
    static QString kindText(EventKind kind);

    // D: the short date and the long time of the locale, without a time
    // zone, separated by one blank.
    static QString timestamp(const QDateTime &when, const QLocale &locale = QLocale::system());

    // D " - " IP " - " text
    static QString terminalLine(const QString &d, const QString &ip, const QString &text);
    // D " - " text: status lines that name no terminal
    static QString statusLine(const QString &d, const QString &text);
    // The value a terminal sent is shown with its control characters escaped. A barcode a ks710mgr
    // terminal read is shown in double quotes.
    static QString barcodeLine(const QString &d, const QString &ip, const QString &barcode, bool fromDriverTerminal);
    static QString cardLine(const QString &d, const QString &ip, const QString &cardCode);
    static QString keyLine(const QString &d, const QString &ip, const QString &key);

    // Adds the text as the last line(s); a text with line breaks adds one
    // line per part, as the memo shows it, with its control characters
    // escaped. Returns the lines as added, for the views that show them.
    QStringList appendMemoLine(const QString &text);
    QStringList memoLines() const;
    void clearMemo();

    // Memo lines numbered from 1 in the order they were appended, for readers that follow the memo
    // (the service API): the lines after `after` still in the buffer, at most `limit`. *next is the
    // number to ask after next time.
    struct NumberedLine
    {
        qint64 n = 0;
        QString text;
    };
    std::vector<NumberedLine> memoLinesAfter(qint64 after, int limit, qint64 *next) const;
    // Told each line appended, with its number, after the memo holds it. Set before the first append.
    void setAppendedSink(std::function<void(qint64 n, const QString &line)> sink) { m_appended = std::move(sink); }

private:
    std::function<void(qint64 n, const QString &line)> m_appended;
    mutable std::mutex m_mutex;
    std::deque<QString> m_memo;
    qint64 m_appendedLines = 0; // every line ever appended, so numbers survive trims and clears
};
