/*
 * Reads calendar fields from dates, and shifts, compares, formats and parses them, mostly as seen
 * in the local time zone. Years, months and weeks are shifted on the calendar, days and shorter
 * units by a fixed number of seconds. Week numbers depend on the system locale's first weekday, so
 * the same date can give different numbers on two machines.
 */
#include "NDDateHelper.h"

#include "NDUtilText.h"

#include <QLocale>
#include <QRegularExpression>

namespace {

// The conversion can change the day: 23:30 UTC on 1 May is 2 May at +0100.
QDate localDate(const QDateTime &date) { return date.toLocalTime().date(); }

// Days between the week's first day (by the locale) and the date's weekday.
int daysIntoWeek(const QDate &day)
{
    const int first = QLocale::system().firstDayOfWeek();
    // Qt counts Monday as 1 and Sunday as 7; adding 7 keeps the remainder from going negative.
    // With Sunday first, a Wednesday gives (3 - 7 + 7) % 7 = 3.
    return (day.dayOfWeek() - first + 7) % 7;
}

bool weeksAreIso() { return QLocale::system().firstDayOfWeek() == Qt::Monday; }

// Week number and its year when week 1 is the week holding January 1.
std::pair<int, int> weekHoldingJanuaryFirst(const QDate &day)
{
    const QDate weekStart = day.addDays(-daysIntoWeek(day));
    const QDate nextNewYear(day.year() + 1, 1, 1);
    // A week that reaches the next January 1 is already week 1 of that year: with Sunday first, 30
    // December 2024 gives week 1 of 2025.
    if (weekStart.daysTo(nextNewYear) < 7)
        return {1, day.year() + 1};
    const QDate newYear(day.year(), 1, 1);
    // Counts the days of week 1 that lie in the old year. For 2025 with Sunday first it is 3, so 5
    // January gives (4 + 3) / 7 + 1 = 2.
    const int offset = daysIntoWeek(newYear);
    return {(newYear.daysTo(day) + offset) / 7 + 1, day.year()};
}

// "+0800": the offset from UTC of the date in local time.
QString numericOffset(const QDateTime &local)
{
    const int seconds = local.offsetFromUtc();
    // The sign is written separately, so the division works on a positive number: -12600 seconds
    // become 210 minutes and "-0330".
    const int minutes = std::abs(seconds) / 60;
    return QStringLiteral("%1%2%3")
        .arg(QLatin1Char(seconds < 0 ? '-' : '+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// Whole days, hours and minutes from one date to another, the days counted on
// the calendar (so a day across a daylight-saving change is one day).
struct Span { qint64 days, hours, minutes; };
Span spanBetween(const QDateTime &from, const QDateTime &to)
{
    const qint64 days = nd_numberOfDaysWithOtherDate(from, to);
    // Steps over the whole days first, so only the remainder is split: Monday 10:00 to Wednesday
    // 12:30 leaves 9000 seconds, giving 2 days, 2 hours and 30 minutes.
    const qint64 rest = from.toLocalTime().addDays(days).secsTo(to);
    return {days, rest / 3600, (rest % 3600) / 60};
}

} // namespace

qint64 nd_year(const QDateTime &date) { return localDate(date).year(); }
qint64 nd_month(const QDateTime &date) { return localDate(date).month(); }
qint64 nd_day(const QDateTime &date) { return localDate(date).day(); }
qint64 nd_hour(const QDateTime &date) { return date.toLocalTime().time().hour(); }
qint64 nd_minute(const QDateTime &date) { return date.toLocalTime().time().minute(); }
qint64 nd_second(const QDateTime &date) { return date.toLocalTime().time().second(); }
qint64 nd_nanosecond(const QDateTime &date) { return qint64(date.toLocalTime().time().msec()) * 1000000; }
// Sunday is 1 and Saturday 7, whatever the locale's first weekday.
qint64 nd_weekday(const QDateTime &date) { return localDate(date).dayOfWeek() % 7 + 1; }
// Tells which occurrence of its weekday in the month the date is: day 15 gives 14 / 7 + 1 = 3.
qint64 nd_weekdayOrdinal(const QDateTime &date) { return (localDate(date).day() - 1) / 7 + 1; }
qint64 nd_quarter(const QDateTime &date) { return (localDate(date).month() - 1) / 3 + 1; }
bool nd_isLeapMonth(const QDateTime &) { return false; }

qint64 nd_weekOfMonth(const QDateTime &date)
{
    const QDate day = localDate(date);
    // Week 1 holds the first of the month, however short it is: with Monday first and a month
    // starting on Sunday, day 2 is in week 2.
    return (day.day() - 1 + daysIntoWeek(QDate(day.year(), day.month(), 1))) / 7 + 1;
}

qint64 nd_weekOfYear(const QDateTime &date)
{
    const QDate day = localDate(date);
    return weeksAreIso() ? day.weekNumber() : weekHoldingJanuaryFirst(day).first;
}

qint64 nd_yearForWeekOfYear(const QDateTime &date)
{
    const QDate day = localDate(date);
    if (!weeksAreIso())
        return weekHoldingJanuaryFirst(day).second;
    int year = 0;
    // The ISO year can differ from the calendar year near New Year, so pair this with
    // nd_weekOfYear() rather than nd_year().
    day.weekNumber(&year);
    return year;
}

bool nd_isLeapYear(const QDateTime &date)
{
    const qint64 year = nd_year(date);
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

bool nd_isToday(const QDateTime &date)
{
    const QDateTime now = QDateTime::currentDateTime();
    // This limit lets the next test compare the day of the month alone, as equal day numbers in
    // different months are at least 28 days apart.
    if (std::abs(date.secsTo(now)) >= 86400)
        return false;
    return nd_day(now) == nd_day(date);
}

bool nd_isYesterday(const QDateTime &date)
{
    return nd_isToday(nd_dateByAddingDays(date, 1));
}

QDateTime nd_dateByAddingYears(const QDateTime &date, qint64 years) { return date.toLocalTime().addYears(int(years)); }
// A day the target month lacks becomes its last day: 31 January plus one month is 28 or 29
// February.
QDateTime nd_dateByAddingMonths(const QDateTime &date, qint64 months) { return date.toLocalTime().addMonths(int(months)); }
QDateTime nd_dateByAddingWeeks(const QDateTime &date, qint64 weeks) { return date.toLocalTime().addDays(weeks * 7); }
// Adds exact 24-hour steps, so the wall-clock time shifts across a daylight-saving change, whereas
// nd_dateByAddingWeeks() keeps it.
QDateTime nd_dateByAddingDays(const QDateTime &date, qint64 days) { return date.addSecs(days * 86400); }
QDateTime nd_dateByAddingHours(const QDateTime &date, qint64 hours) { return date.addSecs(hours * 3600); }
QDateTime nd_dateByAddingMinutes(const QDateTime &date, qint64 minutes) { return date.addSecs(minutes * 60); }
QDateTime nd_dateByAddingSeconds(const QDateTime &date, qint64 seconds) { return date.addSecs(seconds); }

bool nd_earlierThanDate(const QDateTime &date, const QDateTime &other)
{
    return date < other;
}

bool nd_isSameDayWithOtherDate(const QDateTime &date, const QDateTime &other)
{
    return localDate(date) == localDate(other);
}

// The result is signed: Monday 10:00 to Wednesday 09:00 is 1, and the reverse is -1.
qint64 nd_numberOfDaysWithOtherDate(const QDateTime &date, const QDateTime &other)
{
    const QDateTime from = date.toLocalTime();
    const QDateTime to = other.toLocalTime();
    qint64 days = from.date().daysTo(to.date());
    // Only whole days count: a day is complete when the wall-clock time is
    // reached again.
    if (days > 0 && to.time() < from.time())
        --days;
    else if (days < 0 && to.time() > from.time())
        ++days;
    return days;
}

QString nd_intervalDisplayStringWithOtherDate(const QDateTime &date, const QDateTime &other)
{
    const Span span = spanBetween(date, other);
    const auto text = [](const char *key) { return NDUtil::getLocalizedStringBy(QString::fromLatin1(key)); };
    // Testing for less than 1 also catches negative spans: an earlier other date, say -1 day and
    // -2 hours, reads as 0 minutes.
    if (span.days < 1 && span.hours < 1 && span.minutes < 1)
        return text("xpired in some minutes").arg(0);
    if (span.days < 1 && span.hours < 1)
        return text("xpired in some minutes").arg(span.minutes);
    if (span.days < 1 && span.minutes < 1)
        return text("Expired in some hours").arg(span.hours);
    // Chained arg() calls fill the lowest-numbered marker first, so the text needs hours before
    // minutes in its numbering.
    if (span.days < 1)
        return text("Expired in some hours and some minutes").arg(span.hours).arg(span.minutes);
    if (span.hours < 1 && span.minutes < 1)
        return text("Expired in some days").arg(span.days);
    return text("Expired in some days and some hours and some minutes")
        .arg(span.days).arg(span.hours).arg(span.minutes);
}

QString nd_stringWithFormat(const QDateTime &date, const QString &format)
{
    const QDateTime local = date.toLocalTime();
    // Outside quotes: "Y" (a week-based year elsewhere) is the calendar year
    // here, and "Z" is written as the numeric offset.
    QString qtFormat;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        // A doubled quote flips the state twice and so leaves it unchanged.
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || (c != u'Y' && c != u'Z')) {
            qtFormat += c;
        } else if (c == u'Y') {
            qtFormat += u'y';
        } else {
            // A run of Z yields a single offset, so "ZZZ" and "Z" print the same.
            while (i + 1 < format.size() && format.at(i + 1) == u'Z')
                ++i;
            qtFormat += u'\'' + numericOffset(local) + u'\'';
        }
    }
    return QLocale::system().toString(local, qtFormat);
}

QString nd_stringWithISOFormat(const QDateTime &date)
{
    const QDateTime local = date.toLocalTime();
    // The C locale keeps the output independent of the system's language;
    // nd_dateWithISOFormatString() reads this form back, without the milliseconds.
    return QLocale::c().toString(local, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) + numericOffset(local);
}

QDateTime nd_dateWithString(const QString &text, const QString &format)
{
    // The format goes to Qt as it is, without the Y and Z handling of nd_stringWithFormat().
    return QLocale::system().toDateTime(text, format);
}

QDateTime nd_dateWithISOFormatString(const QString &text)
{
    // A zone is required, and fractions of a second are refused.
    static const QRegularExpression iso(QStringLiteral(
        "^(\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2})(?:Z|([+-])(\\d{2}):?(\\d{2}))$"));
    const QRegularExpressionMatch match = iso.match(text);
    if (!match.hasMatch())
        return {};
    const QDateTime wall = QLocale::c().toDateTime(match.captured(1), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    // The pattern checks only digits, so month 13 gets this far and is rejected here.
    if (!wall.isValid())
        return {};
    int offset = 0;
    if (!match.captured(2).isEmpty()) {
        // "-03:30" gives (10800 + 1800) * -1 = -12600; for "Z" the sign group is empty and the
        // offset stays 0.
        offset = (match.captured(3).toInt() * 3600 + match.captured(4).toInt() * 60)
            * (match.captured(2) == u"-" ? -1 : 1);
    }
    return QDateTime(wall.date(), wall.time(), Qt::OffsetFromUTC, offset).toLocalTime();
}
