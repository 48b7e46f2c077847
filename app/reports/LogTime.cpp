#include "reports/LogTime.h"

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

struct Format {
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

// Qt reads "yy" as 19yy; the log holds this century's rows.
QDateTime centuryFixed(QDateTime when, const QString &pattern)
{
    if (!pattern.contains(QLatin1String("yyyy")) && pattern.contains(QLatin1String("yy"))
        && when.date().year() < 2000)
        when = QDateTime(when.date().addYears(100), when.time());
    return when;
}

} // namespace

std::optional<QDateTime> LogTime::parse(const QString &raw)
{
    const QString text = raw.simplified();
    if (text.isEmpty())
        return std::nullopt;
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

QString LogTime::dayOfUnreadable(const QString &raw)
{
    const QString text = raw.simplified();
    const int blank = text.lastIndexOf(QLatin1Char(' '));
    if (blank > 0 && text.mid(blank + 1).contains(QLatin1Char(':')))
        return text.left(blank);
    return text;
}
