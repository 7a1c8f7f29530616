/*
 * Checks the date helpers: calendar parts, comparison, arithmetic, expiry texts, and formatting
 * and parsing. Most dates are built in local time, so tests whose result depends on the zone first
 * set one with TimeZoneGuard, and build their dates after that. The expiry texts depend on the
 * language in the saved configuration, which the test therefore writes before asking for a text
 * and which is deleted when the tests are over.
 */
#include "NDConfig.h"
#include "NDDateHelper.h"
#include "TestRegistry.h"

#include <QFile>
#include <QTest>

#include <ctime>

namespace {

// Runs the test in one time zone and puts the old one back.
class TimeZoneGuard
{
public:
    // qgetenv returns an empty value both for an unset variable and for an empty one, so m_had
    // records which it was. Both members are filled before the body changes the variable.
    explicit TimeZoneGuard(const QByteArray &zone) : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        // Makes the C library read TZ again; setting the variable alone need not change the zone
        // already in use.
        tzset();
    }
    // Runs also when a failing check returns early from the test, so the zone does not leak into
    // the next one.
    ~TimeZoneGuard()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    bool m_had;
};

// Builds a date in the zone in force at the time. Noon as the default keeps cases that care only
// about the day away from midnight and from night-time clock changes.
QDateTime local(int y, int m, int d, int h = 12, int min = 0, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s));
}

} // namespace

class TestNDDateHelper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after the last test. It removes the configuration file that expiryTexts
    // writes.
    void cleanupTestCase() { QFile::remove(NDConfig::configFilePath()); }

    void parts()
    {
        const QDateTime date(QDate(2024, 5, 14), QTime(16, 30, 45, 250)); // a Tuesday
        QCOMPARE(nd_year(date), 2024);
        QCOMPARE(nd_month(date), 5);
        QCOMPARE(nd_day(date), 14);
        QCOMPARE(nd_hour(date), 16);
        QCOMPARE(nd_minute(date), 30);
        QCOMPARE(nd_second(date), 45);
        // The 250 milliseconds of the time above, given as nanoseconds.
        QCOMPARE(nd_nanosecond(date), 250000000);
        // Weekdays count from Sunday as 1, so Tuesday is 3; QDate's own dayOfWeek would give 2.
        QCOMPARE(nd_weekday(date), 3);
        QCOMPARE(nd_weekday(local(2024, 5, 12)), 1); // Sunday
        // The 14th is the second Tuesday of the month, after the 7th.
        QCOMPARE(nd_weekdayOrdinal(date), 2);
        QCOMPARE(nd_quarter(date), 2);
        QCOMPARE(nd_quarter(local(2024, 12, 31)), 4);
        QVERIFY(!nd_isLeapMonth(date));
        // The number depends on which day starts a week and on how many days a month's or year's
        // first week must have, so either neighbour is accepted.
        QVERIFY(nd_weekOfMonth(date) >= 2 && nd_weekOfMonth(date) <= 3);
        QVERIFY(nd_weekOfYear(date) >= 19 && nd_weekOfYear(date) <= 20);
        QCOMPARE(nd_yearForWeekOfYear(date), 2024);
        // The days around New Year belong to a week of one year or the other,
        // never to a week 0 or 53 that does not exist.
        QCOMPARE(nd_weekOfYear(local(2025, 1, 1)), 1);
        QCOMPARE(nd_yearForWeekOfYear(local(2025, 1, 1)), 2025);
    }

    void leapYears_data()
    {
        // 2000 is divisible by 400 and is a leap year; 1900 is divisible by 100 but not by 400 and
        // is not.
        QTest::addColumn<int>("year");
        QTest::addColumn<bool>("leap");
        QTest::newRow("2000") << 2000 << true;
        QTest::newRow("2024") << 2024 << true;
        QTest::newRow("1900") << 1900 << false;
        QTest::newRow("2023") << 2023 << false;
    }

    void leapYears()
    {
        QFETCH(int, year);
        QFETCH(bool, leap);
        QCOMPARE(nd_isLeapYear(local(year, 6, 1)), leap);
    }

    void todayAndYesterday()
    {
        const QDateTime now = QDateTime::currentDateTime();
        QVERIFY(nd_isToday(now));
        const QDateTime earlier = now.addSecs(-23 * 3600);
        // Going back 23 hours stays on the same date only late in the evening: from 23:30 it leads
        // to 00:30 of that day, from 12:00 to the day before. The expected answer is therefore
        // worked out from the dates.
        QCOMPARE(nd_isToday(earlier), earlier.date() == now.date());
        QVERIFY(!nd_isToday(now.addSecs(-86400)));
        QVERIFY(!nd_isToday(now.addSecs(86400)));
        QVERIFY(nd_isYesterday(now.addSecs(-86400)));
        QVERIFY(!nd_isYesterday(now));
        // Two hours ahead on the same calendar day.
        const QDateTime morning(now.date(), QTime(8, 0));
        // 08:00 is less than a day away from any other time on the same date, so the right side is
        // true and the helper has to agree.
        QVERIFY(nd_isToday(morning) == (std::abs(morning.secsTo(now)) < 86400));
    }

    void arithmetic()
    {
        // Must come before the dates below, because they are local times and take their meaning
        // from the zone.
        const TimeZoneGuard zone("Europe/Berlin");
        const QDateTime beforeChange = local(2024, 3, 30, 12); // the clocks go forward that night
        const QDateTime dayLater = nd_dateByAddingDays(beforeChange, 1);
        // A day is added as 86400 seconds, so noon becomes 13:00 once the clocks have gone
        // forward. Weeks are added on the calendar instead: noon stays noon, although only 167
        // hours have passed.
        QCOMPARE(beforeChange.secsTo(dayLater), 86400);
        QCOMPARE(nd_hour(dayLater), 13);
        const QDateTime weekLater = nd_dateByAddingWeeks(beforeChange, 1);
        QCOMPARE(nd_hour(weekLater), 12);
        QCOMPARE(nd_day(weekLater), 6);

        // A day the target month does not have becomes its last day: 31 January plus a month is 29
        // February in 2024 and 28 February in 2023.
        QCOMPARE(nd_dateByAddingMonths(local(2024, 1, 31), 1).date(), QDate(2024, 2, 29));
        QCOMPARE(nd_dateByAddingMonths(local(2023, 1, 31), 1).date(), QDate(2023, 2, 28));
        QCOMPARE(nd_dateByAddingYears(local(2024, 2, 29), 1).date(), QDate(2025, 2, 28));
        QCOMPARE(nd_dateByAddingHours(beforeChange, -2), beforeChange.addSecs(-7200));
        QCOMPARE(nd_dateByAddingMinutes(beforeChange, 3), beforeChange.addSecs(180));
        QCOMPARE(nd_dateByAddingSeconds(beforeChange, 5), beforeChange.addSecs(5));

        QVERIFY(!nd_earlierThanDate(beforeChange, beforeChange));
        QVERIFY(nd_earlierThanDate(beforeChange, dayLater));
        QVERIFY(nd_isSameDayWithOtherDate(local(2024, 3, 30, 0), local(2024, 3, 30, 23, 59)));
        QVERIFY(!nd_isSameDayWithOtherDate(local(2024, 3, 30, 23, 59), local(2024, 3, 31, 0)));
        // Counts full periods of 24 hours and drops the rest towards zero. 1 March 12:00 to 4
        // March 11:00 is 71 hours, so 2; the last case is -71 hours, so -2 and not -3.
        QCOMPARE(nd_numberOfDaysWithOtherDate(local(2024, 3, 1, 12), local(2024, 3, 4, 11)), 2);
        QCOMPARE(nd_numberOfDaysWithOtherDate(local(2024, 3, 1, 12), local(2024, 3, 4, 12)), 3);
        QCOMPARE(nd_numberOfDaysWithOtherDate(local(2024, 3, 4, 12), local(2024, 3, 1, 13)), -2);
    }

    void expiryTexts_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        // Units of zero are left out at the ends but kept between two others: 86700 seconds give 1
        // day, 0 hours and 5 minutes, while 7200 give just 2 hours. Less than a minute, or an end
        // before the start, reads as 0 minutes.
        QTest::newRow("2 hours") << qint64(2 * 3600) << "Expires in 2 hours" << "2小时后过期";
        QTest::newRow("1 day 5 minutes") << qint64(86400 + 300) << "Expires in 1 days 0 hours 5 minutes" << "1天0小时5分钟后过期";
        QTest::newRow("30 minutes") << qint64(1800) << "Expires in 30 minutes" << "30分钟后过期";
        QTest::newRow("3 hours 4 minutes") << qint64(3 * 3600 + 240) << "Expires in 3 hours 4 minutes" << "3小时4分钟后过期";
        QTest::newRow("2 days") << qint64(2 * 86400) << "Expires in 2 days" << "2天后过期";
        QTest::newRow("seconds") << qint64(20) << "Expires in 0 minutes" << "0分钟后过期";
        QTest::newRow("earlier") << qint64(-5000) << "Expires in 0 minutes" << "0分钟后过期";
    }

    void expiryTexts()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        const QDateTime start = local(2024, 6, 1, 9);
        // Works on a copy of the current settings and changes only the language. The helper takes
        // no language argument, so each choice must be saved before the text is asked for.
        NDConfigInfoModel config = *NDConfig::getInfoFromXMLConfig();
        config.setLang(QStringLiteral("2"));
        QVERIFY(NDConfig::saveConfigInfo(config));
        QCOMPARE(nd_intervalDisplayStringWithOtherDate(start, start.addSecs(seconds)), english);
        config.setLang(QStringLiteral("1"));
        QVERIFY(NDConfig::saveConfigInfo(config));
        QCOMPARE(nd_intervalDisplayStringWithOtherDate(start, start.addSecs(seconds)), chinese);
    }

    void texts()
    {
        const TimeZoneGuard zone("Asia/Shanghai");
        const QDateTime instant = QDateTime::fromSecsSinceEpoch(1714552200); // 2024-05-01 08:30:00 UTC
        const QString iso = nd_stringWithISOFormat(instant);
        QCOMPARE(iso, QStringLiteral("2024-05-01T16:30:00+0800"));
        // QDateTime compares points in time, so spellings with different offsets are equal: 10:30
        // at +02:00 and 16:30 at +0800 are both 08:30 UTC.
        QCOMPARE(nd_dateWithISOFormatString(iso), instant);
        QCOMPARE(nd_dateWithISOFormatString(QStringLiteral("2024-05-01T08:30:00Z")), instant);
        QCOMPARE(nd_dateWithISOFormatString(QStringLiteral("2024-05-01T10:30:00+02:00")), instant);
        // Without the "T" and an offset the text is not accepted, and the result is an invalid
        // date.
        QVERIFY(!nd_dateWithISOFormatString(QStringLiteral("2024-05-01 16:30:00")).isValid());

        QCOMPARE(nd_stringWithFormat(instant, QStringLiteral("yyyy-MM-dd HH:mm:ss")), QStringLiteral("2024-05-01 16:30:00"));
        QCOMPARE(nd_stringWithFormat(instant, QStringLiteral("yyyy-MM-dd HH:mm:ss Z")), QStringLiteral("2024-05-01 16:30:00 +0800"));
        // "YYYY" is the calendar year, also in the last days of December.
        QCOMPARE(nd_stringWithFormat(local(2024, 12, 30), QStringLiteral("YYYY-MM-dd")), QStringLiteral("2024-12-30"));
        // A text without a zone is read as local time, so 16:30 in Shanghai gives back the same
        // instant.
        QCOMPARE(nd_dateWithString(QStringLiteral("2024-05-01 16:30"), QStringLiteral("yyyy-MM-dd HH:mm")),
                 instant);
        QVERIFY(!nd_dateWithString(QStringLiteral("junk"), QStringLiteral("yyyy-MM-dd HH:mm")).isValid());
    }
};

NIMBRA_TEST(TestNDDateHelper)
#include "tst_NDDateHelper.moc"
