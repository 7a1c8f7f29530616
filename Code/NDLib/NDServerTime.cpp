#include "NDServerTime.h"

#include <QDate>
#include <QTime>

#include <algorithm>

namespace NDUtil {

namespace {

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The number of the ASCII digits at [from, from + count), or -1.
int asciiNumber(QStringView text, qsizetype from, qsizetype count)
{
    if (from + count > text.size())
        return -1;
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        if (!isAsciiDigit(text[i]))
            return -1;
        value = value * 10 + (text[i].unicode() - u'0');
    }
    return value;
}

// Read by hand, as the pattern
//   \d{1,16} | \d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}([.,]\d+)?\s*(Z|[+-]\d{2}:?\d{2})
// of ASCII digits and blanks reads it: a list reads one for each row it
// paints, and the pattern's match was most of that.
QDateTime instantOfText(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return QDateTime();
    }
    if (!text.isEmpty() && text.size() <= 16 && std::all_of(text.begin(), text.end(), isAsciiDigit))
        return QDateTime::fromMSecsSinceEpoch(text.toLongLong(), Qt::UTC);
    // yyyy-MM-dd, "T" or a blank, HH:mm:ss
    if (text.size() < 20 || text[4] != u'-' || text[7] != u'-' || (text[10] != u'T' && text[10] != u' ')
        || text[13] != u':' || text[16] != u':')
        return QDateTime();
    const int year = asciiNumber(text, 0, 4), month = asciiNumber(text, 5, 2), day = asciiNumber(text, 8, 2);
    const int hour = asciiNumber(text, 11, 2), minute = asciiNumber(text, 14, 2), second = asciiNumber(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return QDateTime();
    qsizetype at = 19;
    QStringView fraction;
    if (at < text.size() && (text[at] == u'.' || text[at] == u',')) {
        const qsizetype digitsFrom = ++at;
        while (at < text.size() && isAsciiDigit(text[at]))
            ++at;
        if (at == digitsFrom)
            return QDateTime();
        fraction = text.sliced(digitsFrom, at - digitsFrom);
    }
    while (at < text.size() && (text[at] == u' ' || (text[at] >= u'\t' && text[at] <= u'\r')))
        ++at;
    const QStringView zone = text.sliced(at);
    int offset = 0;
    if (zone != u"Z") {
        const bool colon = zone.size() == 6 && zone[3] == u':';
        if ((zone.size() != 5 && !colon) || (zone[0] != u'+' && zone[0] != u'-'))
            return QDateTime();
        const int hours = asciiNumber(zone, 1, 2);
        const int minutes = asciiNumber(zone, colon ? 4 : 3, 2);
        if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59)
            return QDateTime();
        offset = (hours * 3600 + minutes * 60) * (zone[0] == u'-' ? -1 : 1);
    }
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    QDateTime instant = QDateTime(date, time, Qt::UTC).addSecs(-offset);
    // Milliseconds from the first three digits, cut, not rounded.
    if (!fraction.isEmpty())
        instant = instant.addMSecs((fraction.toString() + QStringLiteral("00")).left(3).toInt());
    return instant;
}

} // namespace

QDateTime instantFromServerTime(const QString &text)
{
    return instantOfText(text.trimmed());
}

} // namespace NDUtil
