#include "reports/LogTime.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>

#include <vector>

namespace {

// A long time format without its zone ("t", "tttt") and the brackets or blanks around it.
QString withoutZone(QString format)
{
    static const QRegularExpression zone(QStringLiteral("\\s*\\(?t+\\)?"));
    return format.remove(zone).trimmed();
}

struct Format
{
    QLocale locale;
    QString pattern;
};

std::vector<Format> buildFormats()
{
    std::vector<Format> formats;
    auto add = [&](const QLocale &locale) {
        const QString date = locale.dateFormat(QLocale::ShortFormat);
        for (const QString &time : {withoutZone(locale.timeFormat(QLocale::LongFormat)),
                                    withoutZone(locale.timeFormat(QLocale::ShortFormat))}) {
            Format format{locale, date + QLatin1Char(' ') + time};
            for (const Format &known : formats)
                if (known.pattern == format.pattern && known.locale == format.locale)
                    goto skip;
            formats.push_back(format);
        skip:;
        }
    };
    add(QLocale());
    add(QLocale::c());
    add(QLocale(QLocale::Portuguese, QLocale::Brazil));
    add(QLocale(QLocale::English, QLocale::UnitedStates));
    add(QLocale(QLocale::Spanish, QLocale::Spain));
    return formats;
}

// Qt reads "yy" as 19yy (and a short year under "yyyy" as the first century); the log holds this
// century's rows.
QDateTime centuryFixed(QDateTime when, const QString &pattern)
{
    const int year = when.date().year();
    if (year >= 0 && year < 100)
        return QDateTime(when.date().addYears(2000), when.time());
    if (!pattern.contains(QLatin1String("yyyy")) && pattern.contains(QLatin1String("yy")) && year < 2000)
        when = QDateTime(when.date().addYears(100), when.time());
    return when;
}

// The clock part of a time text: "9:05:07", "09:05", with " AM" / " PM" after it.
std::optional<QTime> clockOf(QStringView text, bool isAm, bool isPm)
{
    int parts[3] = {0, 0, 0};
    int part = 0;
    int digits = 0;
    for (const QChar c : text) {
        if (c.isDigit() && c.unicode() < 128) {
            parts[part] = parts[part] * 10 + (c.unicode() - '0');
            if (++digits > 2)
                return std::nullopt;
        } else if (c == QLatin1Char(':') && digits > 0 && part < 2) {
            ++part;
            digits = 0;
        } else {
            return std::nullopt;
        }
    }
    if (part == 0 || digits != 2)
        return std::nullopt;
    int hour = parts[0];
    if (isAm || isPm) {
        if (hour < 1 || hour > 12)
            return std::nullopt;
        hour = hour % 12 + (isPm ? 12 : 0);
    }
    const QTime time(hour, parts[1], parts[2]);
    return time.isValid() ? std::optional<QTime>(time) : std::nullopt;
}

QDateTime wallClock(QDate date, QTime time) { return QDateTime(date, time, Qt::UTC); }

// A log holds the same few date texts over and over: once a date text has been read with the full
// formats, later rows with the same date text only have their clock read.
struct DateCache
{
    static constexpr int kMaxEntries = 4096;
    QHash<QString, QDate> dates;
};

std::optional<QDateTime> fullParse(const QString &text);

} // namespace

std::optional<QDateTime> LogTime::parse(const QString &raw)
{
    const QString text = raw.simplified();
    if (text.isEmpty())
        return std::nullopt;
    QStringView rest(text);
    const bool isAm = rest.endsWith(QLatin1String(" AM"), Qt::CaseInsensitive);
    const bool isPm = rest.endsWith(QLatin1String(" PM"), Qt::CaseInsensitive);
    if (isAm || isPm)
        rest.chop(3);
    qsizetype split = rest.lastIndexOf(QLatin1Char(' '));
    if (split < 0)
        split = rest.indexOf(QLatin1Char('T'));
    if (split <= 0) {
        const std::optional<QDateTime> when = fullParse(text);
        return when ? std::optional<QDateTime>(wallClock(when->date(), when->time())) : std::nullopt;
    }
    const QString date = rest.left(split).toString();
    const std::optional<QTime> clock = clockOf(rest.mid(split + 1), isAm, isPm);
    thread_local DateCache cache;
    if (clock) {
        const auto found = cache.dates.constFind(date);
        if (found != cache.dates.constEnd())
            return wallClock(*found, *clock);
    }
    std::optional<QDateTime> when = fullParse(text);
    if (when)
        when = wallClock(when->date(), when->time());
    // Kept only where the clock alone gives what the full formats gave.
    if (when && clock && when->time() == *clock) {
        if (cache.dates.size() >= DateCache::kMaxEntries)
            cache.dates.clear();
        cache.dates.insert(date, when->date());
    }
    return when;
}

namespace {

std::optional<QDateTime> fullParse(const QString &text)
{
    // Built once per thread: the locale in force can differ between test runs, not within one.
    thread_local const std::vector<Format> formats = buildFormats();
    for (const Format &format : formats) {
        const QDateTime when = format.locale.toDateTime(text, format.pattern);
        if (when.isValid())
            return centuryFixed(when, format.pattern);
    }
    for (const QString &pattern : {QStringLiteral("yyyy-MM-ddTHH:mm:ss"), QStringLiteral("yyyy-MM-dd HH:mm:ss"),
                                   QStringLiteral("yyyy-MM-ddTHH:mm"), QStringLiteral("yyyy-MM-dd HH:mm")}) {
        const QDateTime when = QDateTime::fromString(text, pattern);
        if (when.isValid())
            return when;
    }
    return std::nullopt;
}

} // namespace

QString LogTime::dayOfUnreadable(const QString &raw)
{
    const QString text = raw.simplified();
    const int blank = text.lastIndexOf(QLatin1Char(' '));
    if (blank > 0 && text.mid(blank + 1).contains(QLatin1Char(':')))
        return text.left(blank);
    return text;
}
