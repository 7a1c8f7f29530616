#pragma once

#include <QDateTime>
#include <QString>

// Date helpers over QDateTime, in the Gregorian calendar and the process's
// current time zone. An invalid QDateTime stands for "no date".

// Parts of the date in local time. Weekday: 1 Sunday ... 7 Saturday. Weeks
// follow the system locale's first day of the week (ISO weeks where the week
// starts on Monday, week 1 holding January 1 otherwise).
qint64 nd_year(const QDateTime &date);
qint64 nd_month(const QDateTime &date);
qint64 nd_day(const QDateTime &date);
qint64 nd_hour(const QDateTime &date);
qint64 nd_minute(const QDateTime &date);
qint64 nd_second(const QDateTime &date);
qint64 nd_nanosecond(const QDateTime &date);
qint64 nd_weekday(const QDateTime &date);
qint64 nd_weekdayOrdinal(const QDateTime &date);
qint64 nd_weekOfMonth(const QDateTime &date);
qint64 nd_weekOfYear(const QDateTime &date);
qint64 nd_yearForWeekOfYear(const QDateTime &date);
qint64 nd_quarter(const QDateTime &date);
bool nd_isLeapMonth(const QDateTime &date);
bool nd_isLeapYear(const QDateTime &date);

// Today: less than a day away and the same day of the month as now.
bool nd_isToday(const QDateTime &date);
bool nd_isYesterday(const QDateTime &date);

// Calendar arithmetic (January 31 plus one month is the end of February;
// a week keeps the wall-clock time across a daylight-saving change).
QDateTime nd_dateByAddingYears(const QDateTime &date, qint64 years);
QDateTime nd_dateByAddingMonths(const QDateTime &date, qint64 months);
QDateTime nd_dateByAddingWeeks(const QDateTime &date, qint64 weeks);
// Fixed lengths: a day is always 86,400 seconds.
QDateTime nd_dateByAddingDays(const QDateTime &date, qint64 days);
QDateTime nd_dateByAddingHours(const QDateTime &date, qint64 hours);
QDateTime nd_dateByAddingMinutes(const QDateTime &date, qint64 minutes);
QDateTime nd_dateByAddingSeconds(const QDateTime &date, qint64 seconds);

bool nd_earlierThanDate(const QDateTime &date, const QDateTime &other);
bool nd_isSameDayWithOtherDate(const QDateTime &date, const QDateTime &other);
// Whole calendar days from the date to the other (negative when earlier).
qint64 nd_numberOfDaysWithOtherDate(const QDateTime &date, const QDateTime &other);
// The localised "expires in ..." text for the span from the date to the other.
QString nd_intervalDisplayStringWithOtherDate(const QDateTime &date, const QDateTime &other);

// Text with a date pattern ("yyyy-MM-dd HH:mm:ss"); "Y" counts as the calendar
// year "y" and "Z" as the numeric offset from UTC (+0800).
QString nd_stringWithFormat(const QDateTime &date, const QString &format);
// "yyyy-MM-dd'T'HH:mm:ssZ" in the current time zone: 2024-05-01T16:30:00+0800.
QString nd_stringWithISOFormat(const QDateTime &date);
QDateTime nd_dateWithString(const QString &text, const QString &format);
// Reads the ISO form back; the offset may also be written +08:00 or Z.
QDateTime nd_dateWithISOFormatString(const QString &text);
